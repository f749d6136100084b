#include "listing/rules/prune.h"

namespace verlamo {

void PruneSink::Entry(const ListedEntry& e) {
  DropUnentered();
  if (waiting_.size() <= e.level) waiting_.resize(e.level + 1);
  if (e.kind == EntryKind::kFile) {
    // Every folder on the way down to it is shown now.
    for (const Frame& f : frames_) Shown(f.seq);
    if (!files_shown_) {
      Release();
      return;
    }
  }
  const std::size_t seq = base_ + held_.size();
  held_.push_back({Event::kEntry, e.level, std::string(e.name), e.kind, e.last, e.last || !exact_last_, false,
                   e.status ? std::optional<struct stat>(*e.status) : std::nullopt, e.total});
  if (e.kind == EntryKind::kFile) {
    Shown(seq);
  } else {
    unentered_ = seq;
  }
  Release();
}

void PruneSink::EnterFolder(std::size_t level) {
  frames_.push_back({*unentered_, level});
  unentered_.reset();
  held_.push_back({Event::kEnter, level, {}, EntryKind::kFolder, false, true, true, std::nullopt, 0});
}

void PruneSink::LeaveFolder(std::size_t level) {
  DropUnentered();
  FolderDone(level + 1);
  const Frame f = frames_.back();
  frames_.pop_back();
  if (f.seq < base_ || At(f.seq).shown) {
    held_.push_back({Event::kLeave, level, {}, EntryKind::kFolder, false, true, true, std::nullopt, 0});
  } else {
    Drop(f.seq);
  }
  Release();
}

void PruneSink::End(bool completed) {
  DropUnentered();
  if (completed) FolderDone(1);
  Release();
  held_.clear();  // a stopped walk leaves undecided folders: they go
  out_.End(completed);
}

// A folder entry followed by anything but its EnterFolder was not walked:
// nothing below it is shown.
void PruneSink::DropUnentered() {
  if (!unentered_) return;
  const std::size_t seq = *unentered_;
  unentered_.reset();
  Drop(seq);
}

// The folder entry `seq` is left out, with everything held after it (its
// own content, all of it undecided).
void PruneSink::Drop(std::size_t seq) {
  const std::size_t level = At(seq).level;
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(seq - base_), held_.end());
  for (std::size_t l = level + 1; l < waiting_.size(); ++l) waiting_[l].reset();
}

// The entry `seq` is shown: an entry before it in its folder is not the
// last one, and it may be unless the walk said it is not.
void PruneSink::Shown(std::size_t seq) {
  if (seq < base_) return;  // passed on already
  Held& h = At(seq);
  if (h.shown) return;
  h.shown = true;
  std::optional<std::size_t>& waiting = waiting_[h.level];
  if (waiting && *waiting != seq) {
    Held& before = At(*waiting);
    before.last = false;
    before.last_known = true;
  }
  waiting.reset();
  if (!h.last_known) waiting = seq;
}

// The folder holding the entries of `level` is done: the one still waiting
// is its last.
void PruneSink::FolderDone(std::size_t level) {
  if (level >= waiting_.size() || !waiting_[level]) return;
  Held& h = At(*waiting_[level]);
  h.last = true;
  h.last_known = true;
  waiting_[level].reset();
}

void PruneSink::Release() {
  while (!held_.empty()) {
    const Held& h = held_.front();
    if (h.event == Event::kEntry) {
      if (!h.shown || !h.last_known) return;
      ListedEntry e;
      e.level = h.level;
      e.name = h.name;
      e.kind = h.kind;
      e.last = h.last;
      e.status = h.status ? &*h.status : nullptr;
      e.total = h.total;
      out_.Entry(e);
    } else if (h.event == Event::kEnter) {
      out_.EnterFolder(h.level);
    } else {
      out_.LeaveFolder(h.level);
    }
    held_.pop_front();
    ++base_;
  }
}

}  // namespace verlamo
