/*
 * Decides which entries a listing shows. Exclude patterns are tried before include patterns, so an
 * exclude match wins, and only what passes both reaches the optional further filter, which also
 * receives the folder enter and leave calls.
 */
#include "listing/filters.h"

namespace verlamo {

NameFilter::NameFilter(const std::vector<std::string>& exclude, const std::vector<std::string>& include, bool no_hidden,
                       std::unique_ptr<EntryFilter> more)
    : no_hidden_(no_hidden), more_(std::move(more)) {
  for (const std::string& p : exclude) exclude_.emplace_back(p);
  for (const std::string& p : include) include_.emplace_back(p);
}

bool NameFilter::Shown(const Candidate& c) {
  if (no_hidden_ && c.name.starts_with('.')) return false;
  const bool folder = c.kind == EntryKind::kFolder;
  for (const NamePattern& p : exclude_) {
    if (p.Matches(c.folder, c.name, folder)) return false;
  }
  // Folders skip the include test: with "*.cpp" as the sole include, a folder "src" still passes
  // here, while a file "a.txt" is dropped.
  if (!folder && !include_.empty()) {
    bool any = false;
    for (const NamePattern& p : include_) {
      if ((any = p.Matches(c.folder, c.name, folder))) break;
    }
    if (!any) return false;
  }
  return !more_ || more_->Shown(c);
}

void NameFilter::EnterFolder(std::string_view folder, int fd, const std::function<bool(std::string_view)>& holds,
                             const std::string* file) {
  if (more_) more_->EnterFolder(folder, fd, holds, file);
}

void NameFilter::LeaveFolder() {
  if (more_) more_->LeaveFolder();
}

}  // namespace verlamo
