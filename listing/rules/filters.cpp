/*
 * Decides whether an entry is shown by testing, in this order, the leading dot, the exclude
 * patterns, the include patterns and the filter behind this one. The constructor sorts the
 * patterns' indexes into one bucket per possible last byte, so Shown tries just those that could
 * end as the name does. EnterFolder and LeaveFolder are passed straight on, which keeps that
 * filter in step with the walk.
 */
#include "listing/rules/filters.h"

namespace verlamo {

NameFilter::NameFilter(const std::vector<std::string>& exclude, const std::vector<std::string>& include, bool no_hidden,
                       std::unique_ptr<EntryFilter> more)
    : no_hidden_(no_hidden), more_(std::move(more)) {
  for (const std::string& p : exclude) exclude_.emplace_back(p);
  for (const std::string& p : include) include_.emplace_back(p);
  // A pattern that may end with several bytes is listed under each. `b` is wider than a byte so
  // that the loop can reach 256 and end.
  for (unsigned b = 0; b < 256; ++b) {
    for (std::uint32_t i = 0; i < exclude_.size(); ++i) {
      if (exclude_[i].MayEndWith(static_cast<unsigned char>(b))) exclude_by_end_[b].push_back(i);
    }
    for (std::uint32_t i = 0; i < include_.size(); ++i) {
      if (include_[i].MayEndWith(static_cast<unsigned char>(b))) include_by_end_[b].push_back(i);
    }
  }
}

bool NameFilter::Shown(const Candidate& c) {
  if (no_hidden_ && c.name.starts_with('.')) return false;
  const bool folder = c.kind == EntryKind::kFolder;
  // A path a pattern matches ends with the entry's name.
  const unsigned char end = c.name.empty() ? 0 : static_cast<unsigned char>(c.name.back());
  const unsigned char start = c.name.empty() ? 0 : static_cast<unsigned char>(c.name.front());
  const auto matches = [&](const NamePattern& p) {
    return p.MayStartWith(start) && p.Matches(c.folder, c.name, folder);
  };
  for (const std::uint32_t i : exclude_by_end_[end]) {
    if (matches(exclude_[i])) return false;
  }
  // Folders skip the include patterns: with "*.txt" a folder "docs" must stay shown, or the walk
  // would not reach the files in it.
  if (!folder && !include_.empty()) {
    bool any = false;
    for (const std::uint32_t i : include_by_end_[end]) {
      if ((any = matches(include_[i]))) break;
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
