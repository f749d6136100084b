// The text form with what the form options add to it: each file's size
// (and each folder's total) after its name, the report after the lines.

#include <string>

#include "listing/forms/forms.h"
#include "listing/forms/text_form.h"

namespace verlamo {
namespace {

// text_ makes the line and hands it back through Line, which looks at current_ to learn whose line
// it is. The size is added after text_ has dealt with the extension, so the dot in "2.0K" is not
// taken for one.
class CountedText : public EntrySink {
 public:
  // The callback holds this, so the object must stay at its address; the maker creates it on the
  // heap.
  CountedText(const FormOptions& options, std::string indent_unit, std::function<void(std::string_view)> line)
      : options_(options),
        line_(std::move(line)),
        text_(
            std::move(indent_unit), [this](std::string_view l) { Line(l); },
            [strip = options.strip_extension] { return strip; }, options.decoder) {}

  void Begin(std::string_view root) override {
    current_ = nullptr;
    text_.Begin(root);
  }

  void Entry(const ListedEntry& entry) override {
    // A hidden file gets no line, but at level 1 its bytes still go into the report.
    if (count_.Hidden(entry, options_)) return;
    // Points at the caller's entry, so it is set just for this call; a line that comes outside it
    // gets no size.
    current_ = &entry;
    text_.Entry(entry);
    current_ = nullptr;
    count_.Add(entry);
  }

  void End(bool completed) override {
    text_.End(completed);
    if (options_.report) {
      line_("");
      line_(count_.Line(options_));
    }
  }

 private:
  void Line(std::string_view line) {
    if (current_ == nullptr || !HasShownSize(*current_, options_)) {
      line_(line);
      return;
    }
    sized_.assign(line);
    sized_ += "  [";
    sized_ += SizeText(ShownSize(*current_), options_.human);
    sized_ += ']';
    line_(sized_);
  }

  const FormOptions options_;
  const std::function<void(std::string_view)> line_;
  TextForm text_;
  const ListedEntry* current_ = nullptr;  // the entry whose line comes
  std::string sized_;
  ReportCount count_;
};

}  // namespace

std::unique_ptr<EntrySink> MakeCountedTextForm(const FormOptions& options, std::string indent_unit,
                                               std::function<void(std::string_view)> line) {
  return std::make_unique<CountedText>(options, std::move(indent_unit), std::move(line));
}

}  // namespace verlamo
