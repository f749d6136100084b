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
  const std::size_t seq = held_.HoldEntry(e, {false, e.last || !exact_last_});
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
  held_.HoldEnter(level);
}

void PruneSink::LeaveFolder(std::size_t level) {
  DropUnentered();
  FolderDone(level + 1);
  const Frame f = frames_.back();
  frames_.pop_back();
  if (!held_.Holds(f.seq) || held_.At(f.seq).mark.shown) {
    held_.HoldLeave(level);
  } else {
    Drop(f.seq);
  }
  Release();
}

void PruneSink::End(bool completed) {
  DropUnentered();
  if (completed) FolderDone(1);
  Release();
  held_.Clear();  // a stopped walk leaves undecided folders: they go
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
  const std::size_t level = held_.At(seq).entry.level;
  held_.DropFrom(seq);
  for (std::size_t l = level + 1; l < waiting_.size(); ++l) waiting_[l].reset();
}

// The entry `seq` is shown: an entry before it in its folder is not the
// last one, and it may be unless the walk said it is not.
void PruneSink::Shown(std::size_t seq) {
  if (!held_.Holds(seq)) return;  // passed on already
  Held& h = held_.At(seq);
  if (h.mark.shown) return;
  h.mark.shown = true;
  std::optional<std::size_t>& waiting = waiting_[h.entry.level];
  if (waiting && *waiting != seq) {
    Held& before = held_.At(*waiting);
    before.entry.last = false;
    before.mark.last_known = true;
  }
  waiting.reset();
  if (!h.mark.last_known) waiting = seq;
}

// The folder holding the entries of `level` is done: the one still waiting
// is its last.
void PruneSink::FolderDone(std::size_t level) {
  if (level >= waiting_.size() || !waiting_[level]) return;
  Held& h = held_.At(*waiting_[level]);
  h.entry.last = true;
  h.mark.last_known = true;
  waiting_[level].reset();
}

// Hands on what is decided, up to the first entry that is not.
void PruneSink::Release() {
  held_.HandOn(out_, [](const Held& h) {
    return h.event != HeldEvents<Mark>::Event::kEntry || (h.mark.shown && h.mark.last_known);
  });
}

}  // namespace verlamo
