#pragma once
// The walk's events held back by a sink in front of another until it
// knows what to hand on (whether a folder is shown, what its total is):
// copies of the entries, names and status included, handed on later in
// the order they came.

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listing/forms/entry.h"

namespace verlamo {

struct NoMark {};

/// Events held in the order they came, each numbered (the first ever
/// held is 0, the next 1, and so on, whatever was handed on or dropped
/// meanwhile) and carrying a `Mark` of the holder's own: what it has
/// still to learn about that event.
template <class Mark = NoMark>
class HeldEvents {
 public:
  enum class Event : unsigned char { kEntry, kEnter, kLeave };
  struct Held {
    Event event;
    /// The entry (for the folder events, its level alone). Its name and
    /// status are set as it is handed on; until then they are kept here.
    ListedEntry entry;
    Mark mark{};
    std::size_t name_at = 0, name_size = 0;  // in names_
    bool has_status = false;
    struct stat status;
  };

  bool Empty() const { return front_ == held_.size(); }
  /// The number the next event held gets.
  std::size_t Next() const { return base_ + (held_.size() - front_); }
  /// Event `seq` is still held: not handed on (nor dropped).
  bool Holds(std::size_t seq) const { return seq >= base_ && seq < Next(); }
  Held& At(std::size_t seq) { return held_[front_ + (seq - base_)]; }

  /// Holds a copy of `entry`; returns its number.
  std::size_t HoldEntry(const ListedEntry& entry, Mark mark = {}) {
    Held& h = Push(Event::kEntry, entry.level, mark);
    h.entry = entry;
    h.entry.name = {};
    h.entry.status = nullptr;
    h.name_at = names_.size();
    h.name_size = entry.name.size();
    names_ += entry.name;
    h.has_status = entry.status != nullptr;
    if (h.has_status) h.status = *entry.status;
    return Next() - 1;
  }
  void HoldEnter(std::size_t level, Mark mark = {}) { Push(Event::kEnter, level, mark); }
  void HoldLeave(std::size_t level, Mark mark = {}) { Push(Event::kLeave, level, mark); }

  /// Forgets event `seq` and every one held after it.
  void DropFrom(std::size_t seq) {
    const std::size_t at = front_ + (seq - base_);
    for (std::size_t i = at; i < held_.size(); ++i) {
      if (held_[i].event == Event::kEntry) {
        names_.resize(held_[i].name_at);
        break;
      }
    }
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(at), held_.end());
    if (Empty()) Forget();
  }

  /// Hands on to `out`, oldest first, every event that `ready` (called
  /// with each held event) lets go, up to the first it keeps.
  template <class Ready>
  void HandOn(EntrySink& out, Ready ready) {
    while (!Empty()) {
      Held& h = held_[front_];
      if (!ready(std::as_const(h))) break;
      switch (h.event) {
        case Event::kEntry:
          h.entry.name = std::string_view(names_).substr(h.name_at, h.name_size);
          h.entry.status = h.has_status ? &h.status : nullptr;
          out.Entry(h.entry);
          break;
        case Event::kEnter:
          out.EnterFolder(h.entry.level);
          break;
        case Event::kLeave:
          out.LeaveFolder(h.entry.level);
          break;
      }
      ++front_;
      ++base_;
    }
    if (Empty()) Forget();
    else if (front_ >= kCompactAfter && front_ >= held_.size() / 2) Compact();
  }
  void HandOnAll(EntrySink& out) {
    HandOn(out, [](const Held&) { return true; });
  }
  /// Forgets everything held; numbering goes on where it was.
  void Clear() {
    base_ = Next();
    Forget();
  }

 private:
  // Events handed on, at the front, are given back once they outnumber
  // those still held.
  static constexpr std::size_t kCompactAfter = 1024;

  Held& Push(Event event, std::size_t level, const Mark& mark) {
    Held& h = held_.emplace_back();
    h.event = event;
    h.entry.level = level;
    h.mark = mark;
    return h;
  }
  void Forget() {
    held_.clear();
    front_ = 0;
    names_.clear();
  }
  void Compact() {
    std::size_t names_gone = names_.size();
    for (std::size_t i = front_; i < held_.size(); ++i) {
      if (held_[i].event == Event::kEntry) {
        names_gone = held_[i].name_at;
        break;
      }
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(front_));
    front_ = 0;
    names_.erase(0, names_gone);
    for (Held& h : held_) {
      if (h.event == Event::kEntry) h.name_at -= names_gone;
    }
  }

  std::vector<Held> held_;  // from front_ on; those before it were handed on
  std::size_t front_ = 0;
  std::size_t base_ = 0;  // the number of held_[front_]
  std::string names_;     // the held entries' names, one after another
};

}  // namespace verlamo
