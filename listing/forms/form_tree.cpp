// The tree form: the lines of the indented text with connectors drawn
// before each name instead of indentation.

#include <string>
#include <vector>

#include "listing/forms/forms.h"

namespace verlamo {
namespace {

class TreeForm : public EntrySink {
 public:
  TreeForm(const FormOptions& options, FormBuffer& out) : options_(options), out_(out) {}

  void Begin(std::string_view root) override {
    out_.text() += ShownRoot(root, options_);
    out_.text() += '\n';
  }

  void Entry(const ListedEntry& entry) override {
    if (entry.level == 0 || count_.Hidden(entry, options_)) return;
    // last_[i]: the ancestor (or the entry itself) at level i + 1 is the
    // last in its folder, so nothing more hangs below its column.
    last_.resize(entry.level);
    last_[entry.level - 1] = entry.last;
    std::string& text = out_.text();
    for (std::size_t i = 0; i + 1 < entry.level; ++i) text += last_[i] ? "    " : Pipe();
    text += entry.last ? (options_.ascii ? "`-- " : "└── ") : (options_.ascii ? "|-- " : "├── ");
    text += ShownNameView(entry, options_, scratch_);
    AppendShownSize(text, entry, options_, "  [", "]");
    text += '\n';
    count_.Add(entry);
    out_.Wrote();
  }

  void End(bool) override { count_.EndLines(out_, options_); }

 private:
  // "│", two no-break spaces and a space: what tree draws, so that the
  // column stays put where a renderer collapses runs of spaces.
  const char* Pipe() const { return options_.ascii ? "|   " : "\u2502\u00a0\u00a0 "; }

  const FormOptions options_;
  FormBuffer& out_;
  std::vector<bool> last_;
  ReportCount count_;
  std::string scratch_;  // a name that had to be changed to be shown
};

}  // namespace

std::unique_ptr<EntrySink> MakeTreeForm(const FormOptions& options, FormBuffer& out) {
  return std::make_unique<TreeForm>(options, out);
}

}  // namespace verlamo
