#pragma once
// Folder totals for a form that shows them: a sink in front of the form
// that holds back the entries below each folder the chosen folder holds
// until that folder is done, then hands them on with every folder's total
// (the sizes of the files shown below it) filled in.
//
// Memory: what one folder directly in the chosen folder holds, all of its
// subtree (the names and a status per entry), while it is walked; only
// down to the depth given, when one is.

#include <cstddef>
#include <string_view>
#include <vector>

#include "listing/forms/entry.h"
#include "listing/forms/held_events.h"

namespace verlamo {

class FolderTotals : public EntrySink {
 public:
  /// `form` gets everything this sink gets, in the same order. Entries
  /// need their status for the files' sizes (none counts as 0).
  /// With a `depth` (0: none) the entries below it count for the totals
  /// of the folders above them but are not handed on, nor the entering
  /// and leaving of the folders at that level: `form` gets what a walk
  /// bounded there gives, with the totals of the whole tree.
  explicit FolderTotals(EntrySink& form, std::size_t depth = 0) : form_(form), depth_(depth) {}

  void Begin(std::string_view root) override;
  void Entry(const ListedEntry& entry) override;
  void EnterFolder(std::size_t level) override;
  void LeaveFolder(std::size_t level) override;
  /// Hands on what is held (a stopped walk: the totals found so far).
  void End(bool completed) override;

 private:
  void Replay();

  // Below the depth: counted, not held.
  bool Below(std::size_t level) const { return depth_ != 0 && level > depth_; }

  EntrySink& form_;
  const std::size_t depth_;
  HeldEvents<> held_;
  std::vector<std::size_t> open_;  // the held entry of each folder entered and not left
  bool folder_pending_ = false;    // the last held entry is a folder that may be entered
};

}  // namespace verlamo
