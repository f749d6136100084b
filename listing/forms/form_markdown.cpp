// The Markdown form: a bullet list with the chosen folder as its one top
// item and each entry an item two spaces deeper than its folder, every
// name escaped so that it renders as itself.

#include <string>

#include "listing/forms/forms.h"

namespace verlamo {
namespace {

class MarkdownForm : public EntrySink {
 public:
  MarkdownForm(const FormOptions& options, FormBuffer& out) : options_(options), out_(out) {}

  void Begin(std::string_view root) override {
    out_.text() += "- ";
    AppendMarkdownText(out_.text(), ShownRoot(root, options_));
    out_.text() += '\n';
  }

  void Entry(const ListedEntry& entry) override {
    if (count_.Hidden(entry, options_)) return;
    std::string& text = out_.text();
    text.append(2 * entry.level, ' ');
    text += "- ";
    AppendMarkdownText(text, ShownName(entry, options_));
    AppendShownSize(text, entry, options_, " \\[", "\\]");
    text += '\n';
    count_.Add(entry);
    out_.Wrote();
  }

  void End(bool) override { count_.EndLines(out_, options_); }

 private:
  const FormOptions options_;
  FormBuffer& out_;
  ReportCount count_;
};

}  // namespace

std::unique_ptr<EntrySink> MakeMarkdownForm(const FormOptions& options, FormBuffer& out) {
  return std::make_unique<MarkdownForm>(options, out);
}

}  // namespace verlamo
