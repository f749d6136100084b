#include "listing/forms/folder_totals.h"

#include <cstdint>

namespace verlamo {

void FolderTotals::Begin(std::string_view root) { form_.Begin(root); }

void FolderTotals::Entry(const ListedEntry& entry) {
  if (Below(entry.level)) {
    // Inside a folder at the depth, which is open.
    if (entry.kind == EntryKind::kFile && entry.status != nullptr && entry.status->st_size > 0)
      held_.At(open_.back()).entry.total += static_cast<std::uint64_t>(entry.status->st_size);
    return;
  }
  // A folder that was not entered is done with its total of 0; with
  // nothing open above it, it goes on at once.
  if (folder_pending_ && open_.empty()) Replay();
  folder_pending_ = false;
  if (held_.Empty() && entry.kind == EntryKind::kFile) {
    form_.Entry(entry);
    return;
  }
  const std::size_t seq = held_.HoldEntry(entry);
  if (entry.kind == EntryKind::kFolder) {
    held_.At(seq).entry.total = 0;
    folder_pending_ = true;
  } else if (!open_.empty() && entry.status != nullptr && entry.status->st_size > 0) {
    held_.At(open_.back()).entry.total += static_cast<std::uint64_t>(entry.status->st_size);
  }
}

void FolderTotals::EnterFolder(std::size_t level) {
  if (Below(level)) return;
  folder_pending_ = false;
  open_.push_back(held_.Next() - 1);
  if (level != depth_) held_.HoldEnter(level);
}

void FolderTotals::LeaveFolder(std::size_t level) {
  if (Below(level)) return;
  if (folder_pending_ && open_.empty()) Replay();
  folder_pending_ = false;
  if (level != depth_) held_.HoldLeave(level);
  if (open_.empty()) return;
  const std::uint64_t total = held_.At(open_.back()).entry.total;
  open_.pop_back();
  if (!open_.empty()) held_.At(open_.back()).entry.total += total;
  else Replay();
}

void FolderTotals::End(bool completed) {
  // Folders left open by a stop pass their totals up as they stand.
  while (open_.size() > 1) {
    const std::uint64_t total = held_.At(open_.back()).entry.total;
    open_.pop_back();
    held_.At(open_.back()).entry.total += total;
  }
  open_.clear();
  Replay();
  form_.End(completed);
}

void FolderTotals::Replay() {
  held_.HandOnAll(form_);
  folder_pending_ = false;
}

}  // namespace verlamo
