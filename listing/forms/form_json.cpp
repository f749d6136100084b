// The JSON form: an array holding the chosen folder's directory object and
// the report, written as the entries come. An entry's object stays open
// until the next event shows whether contents follow, so nothing but that
// one flag and the depth is kept.

#include <string>

#include "listing/forms/forms.h"

namespace verlamo {
namespace {

class JsonForm : public EntrySink {
 public:
  JsonForm(const FormOptions& options, FormBuffer& out) : options_(options), out_(out) {}

  void Begin(std::string_view root) override {
    std::string& text = out_.text();
    text += "[\n  {\"type\":\"directory\",\"name\":";
    AppendJsonString(text, ShownRoot(root, options_));
    text += ",\"contents\":[";
    depth_ = 1;
    first_ = true;
  }

  void Entry(const ListedEntry& entry) override {
    if (count_.Hidden(entry, options_)) return;
    std::string& text = out_.text();
    CloseEntry();
    text += first_ ? "\n" : ",\n";
    Indent();
    text += entry.kind == EntryKind::kFolder ? "{\"type\":\"directory\",\"name\":" : "{\"type\":\"file\",\"name\":";
    const std::string_view name = ShownNameView(entry, options_, scratch_);
    if (ShownNameLacks(entry, options_, tk::kControlMark | tk::kQuoteMark)) {
      text += '"';
      text += name;
      text += '"';
    } else {
      AppendJsonString(text, name);
    }
    if (HasShownSize(entry, options_)) text += ",\"size\":" + std::to_string(ShownSize(entry));
    open_ = true;
    first_ = false;
    count_.Add(entry);
    out_.Wrote();
  }

  void EnterFolder(std::size_t) override {
    out_.text() += ",\"contents\":[";
    open_ = false;
    first_ = true;
    ++depth_;
  }

  void LeaveFolder(std::size_t) override { CloseFolder(); }

  void End(bool) override {
    // A stopped walk leaves folders open: they are closed as they stand.
    while (depth_ > 0) CloseFolder();
    std::string& text = out_.text();
    text += ",\n  {\"type\":\"report\"";
    if (options_.du) text += ",\"size\":" + std::to_string(count_.bytes());
    text += ",\"directories\":" + std::to_string(count_.folders());
    if (!options_.folders_only) text += ",\"files\":" + std::to_string(count_.files());
    text += "}\n]\n";
    out_.Flush();
  }

 private:
  void Indent() { out_.text().append(2 * (depth_ + 1), ' '); }

  void CloseEntry() {
    if (open_) out_.text() += '}';
    open_ = false;
  }

  void CloseFolder() {
    CloseEntry();
    --depth_;
    if (!first_) {
      out_.text() += '\n';
      Indent();
    }
    out_.text() += "]}";
    first_ = false;
  }

  const FormOptions options_;
  FormBuffer& out_;
  std::size_t depth_ = 0;  // arrays open below the outer one
  bool open_ = false;      // the last entry's object is not closed yet
  bool first_ = true;      // nothing written yet in the innermost array
  ReportCount count_;
  std::string scratch_;  // a name that had to be changed to be shown
};

}  // namespace

std::unique_ptr<EntrySink> MakeJsonForm(const FormOptions& options, FormBuffer& out) {
  return std::make_unique<JsonForm>(options, out);
}

}  // namespace verlamo
