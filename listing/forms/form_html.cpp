// The HTML form: one page, no script and nothing from outside it. A
// folder's list is opened only when its first entry comes, since an empty
// list is not allowed; a folder's item stays open until the next event
// shows whether a list follows.

#include <string>
#include <vector>

#include "listing/forms/forms.h"

namespace verlamo {
namespace {

constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:1em 2em}\n"
    "h1{font-size:1.3em;word-break:break-all}\n"
    "ul{list-style:none;margin:0;padding-left:1.4em}\n"
    "body>ul{padding-left:0}\n"
    "li{margin:.1em 0}\n"
    "li.file,summary{white-space:pre-wrap}\n"
    "li.file{padding-left:1.1em}\n"
    "summary{cursor:pointer;font-weight:bold}\n"
    ".size{color:#666;margin-left:.8em;font-size:.9em}\n"
    ".report{margin-top:1em;color:#444}\n";

class HtmlForm : public EntrySink {
 public:
  HtmlForm(const FormOptions& options, FormBuffer& out) : options_(options), out_(out) {}

  void Begin(std::string_view root) override {
    const std::string path = ShownRoot(root, options_);
    std::string& text = out_.text();
    text +=
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n<title>";
    AppendHtmlText(text, path);
    text += "</title>\n<style>\n";
    text += kStyle;
    text += "</style>\n</head>\n<body>\n<h1>";
    AppendHtmlText(text, path);
    text += "</h1>\n";
    lists_.assign(1, false);
  }

  void Entry(const ListedEntry& entry) override {
    if (count_.Hidden(entry, options_)) return;
    CloseFolderItem();
    std::string& text = out_.text();
    if (!lists_.back()) {
      text += "<ul>\n";
      lists_.back() = true;
    }
    const bool folder = entry.kind == EntryKind::kFolder;
    text += folder ? "<li><details open><summary>" : "<li class=\"file\">";
    const std::string_view name = ShownNameView(entry, options_, scratch_);
    if (ShownNameLacks(entry, options_, tk::kControlMark | tk::kMarkupMark)) text += name;
    else AppendHtmlText(text, name);
    if (HasShownSize(entry, options_)) {
      text += "<span class=\"size\">";
      text += SizeText(ShownSize(entry), options_.human);
      text += "</span>";
    }
    text += folder ? "</summary>" : "</li>\n";
    item_open_ = folder;
    count_.Add(entry);
    out_.Wrote();
  }

  void EnterFolder(std::size_t) override {
    out_.text() += '\n';
    item_open_ = false;
    lists_.push_back(false);
  }

  void LeaveFolder(std::size_t) override { CloseFolder(); }

  void End(bool) override {
    while (lists_.size() > 1) CloseFolder();
    CloseFolderItem();
    std::string& text = out_.text();
    if (lists_.back()) text += "</ul>\n";
    if (options_.report) text += "<p class=\"report\">" + count_.Line(options_) + "</p>\n";
    text += "</body>\n</html>\n";
    out_.Flush();
  }

 private:
  // The item of a folder that is not walked: it holds its summary alone.
  void CloseFolderItem() {
    if (item_open_) out_.text() += "</details></li>\n";
    item_open_ = false;
  }

  void CloseFolder() {
    CloseFolderItem();
    if (lists_.back()) out_.text() += "</ul>\n";
    lists_.pop_back();
    out_.text() += "</details></li>\n";
  }

  const FormOptions options_;
  FormBuffer& out_;
  std::vector<bool> lists_;  // per folder entered: its <ul> is open
  bool item_open_ = false;   // a folder's <li><details> waits for its contents
  ReportCount count_;
  std::string scratch_;  // a name that had to be changed to be shown
};

}  // namespace

std::unique_ptr<EntrySink> MakeHtmlForm(const FormOptions& options, FormBuffer& out) {
  return std::make_unique<HtmlForm>(options, out);
}

}  // namespace verlamo
