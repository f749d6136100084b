/*
 * Puts the summed file sizes of a folder on its own entry, which goes out ahead of its contents.
 * Events are therefore held from the folder's entry until the outermost open folder is left, then
 * replayed to the form in their first order. Entries below the depth are only added to a total and
 * not passed on.
 */
#include "listing/folder_totals.h"

namespace verlamo {

void FolderTotals::Begin(std::string_view root) { form_.Begin(root); }

void FolderTotals::Entry(const ListedEntry& entry) {
  if (Below(entry.level)) {
    // Inside a folder at the depth, which is open.
    if (entry.kind == EntryKind::kFile && entry.status != nullptr && entry.status->st_size > 0)
      held_[open_.back()].entry.total += static_cast<std::uint64_t>(entry.status->st_size);
    return;
  }
  // A folder that was not entered is done with its total of 0; with
  // nothing open above it, it goes on at once.
  if (folder_pending_ && open_.empty()) Replay();
  folder_pending_ = false;
  // With nothing held, a file can go straight out; otherwise it must queue, or it would overtake
  // earlier events.
  if (held_.empty() && entry.kind == EntryKind::kFile) {
    form_.Entry(entry);
    return;
  }
  Hold(Event::kEntry, &entry, entry.level);
  if (entry.kind == EntryKind::kFolder) {
    held_.back().entry.total = 0;
    // Only the next call tells whether this folder is entered, so its replay waits until then.
    folder_pending_ = true;
  } else if (!open_.empty() && entry.status != nullptr && entry.status->st_size > 0) {
    held_[open_.back()].entry.total += static_cast<std::uint64_t>(entry.status->st_size);
  }
}

void FolderTotals::EnterFolder(std::size_t level) {
  if (Below(level)) return;
  folder_pending_ = false;
  // The folder's own entry must be the last event held, since its index is what later sizes are
  // added to.
  open_.push_back(held_.size() - 1);
  if (level != depth_) Hold(Event::kEnter, nullptr, level);
}

void FolderTotals::LeaveFolder(std::size_t level) {
  if (Below(level)) return;
  if (folder_pending_ && open_.empty()) Replay();
  folder_pending_ = false;
  if (level != depth_) Hold(Event::kLeave, nullptr, level);
  if (open_.empty()) return;
  const std::uint64_t total = held_[open_.back()].entry.total;
  open_.pop_back();
  // For example, 5 bytes in a/b and 3 directly in a give b 5, then a 8 once b is left.
  if (!open_.empty()) held_[open_.back()].entry.total += total;
  else Replay();
}

void FolderTotals::End(bool completed) {
  // Folders left open by a stop pass their totals up as they stand.
  while (open_.size() > 1) {
    const std::uint64_t total = held_[open_.back()].entry.total;
    open_.pop_back();
    held_[open_.back()].entry.total += total;
  }
  open_.clear();
  Replay();
  form_.End(completed);
}

void FolderTotals::Hold(Event event, const ListedEntry* entry, std::size_t level) {
  Held h;
  h.event = event;
  if (entry != nullptr) {
    h.entry = *entry;
    // An offset is kept, not a view, because names_ may move as it grows; the status pointer is
    // likewise set only at replay.
    h.name_at = names_.size();
    h.name_size = entry->name.size();
    names_ += entry->name;
    h.has_status = entry->status != nullptr;
    if (h.has_status) h.status = *entry->status;
  }
  h.entry.level = level;
  h.entry.name = {};
  h.entry.status = nullptr;
  held_.push_back(h);
}

void FolderTotals::Replay() {
  for (Held& h : held_) {
    switch (h.event) {
      case Event::kEntry:
        h.entry.name = std::string_view(names_).substr(h.name_at, h.name_size);
        h.entry.status = h.has_status ? &h.status : nullptr;
        form_.Entry(h.entry);
        break;
      case Event::kEnter:
        form_.EnterFolder(h.entry.level);
        break;
      case Event::kLeave:
        form_.LeaveFolder(h.entry.level);
        break;
    }
  }
  // Clearing makes the indexes in open_ meaningless, so callers replay only when open_ is empty.
  held_.clear();
  names_.clear();
  folder_pending_ = false;
}

}  // namespace verlamo
