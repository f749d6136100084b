// The CSV form: one row per entry with its path below the chosen folder,
// made from the names of the folders on the way down.

#include <string>
#include <vector>

#include "listing/forms/forms.h"

namespace verlamo {
namespace {

class CsvForm : public EntrySink {
 public:
  CsvForm(const FormOptions& options, FormBuffer& out) : options_(options), out_(out) {}

  void Begin(std::string_view) override { out_.text() += "path,type,size,modified\r\n"; }

  void Entry(const ListedEntry& entry) override {
    if (count_.Hidden(entry, options_)) return;
    name_ = ShownName(entry, options_);
    std::string& text = out_.text();
    AppendCsvField(text, path_.empty() ? name_ : path_ + '/' + name_);
    const bool folder = entry.kind == EntryKind::kFolder;
    text += folder ? ",directory," : ",file,";
    if (folder ? options_.du : entry.status != nullptr) text += std::to_string(ShownSize(entry));
    text += ',';
    if (entry.status != nullptr) text += IsoTime(entry.status->st_mtim);
    text += "\r\n";
    out_.Wrote();
  }

  void EnterFolder(std::size_t) override {
    folder_ends_.push_back(path_.size());
    if (!path_.empty()) path_ += '/';
    path_ += name_;
  }

  void LeaveFolder(std::size_t) override {
    if (folder_ends_.empty()) return;
    path_.resize(folder_ends_.back());
    folder_ends_.pop_back();
  }

  void End(bool) override { out_.Flush(); }

 private:
  const FormOptions options_;
  FormBuffer& out_;
  std::string path_;                      // of the folder the next entry is in
  std::vector<std::size_t> folder_ends_;  // per folder entered: path_'s size before it
  std::string name_;                      // the last entry's, for the folder it may be
  ReportCount count_;                     // for Hidden alone: CSV has no report
};

}  // namespace

std::unique_ptr<EntrySink> MakeCsvForm(const FormOptions& options, FormBuffer& out) {
  return std::make_unique<CsvForm>(options, out);
}

}  // namespace verlamo
