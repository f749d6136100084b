#pragma once
// One entry of a listing, as the listing run hands it to whatever makes
// the output (the window's indented lines, the print form's formats).
//
// The run calls a sink in listing order: Begin once, then for each entry
// shown Entry, and for a folder that is walked EnterFolder right after its
// Entry and LeaveFolder once everything below it is out (also when nothing
// below it was shown); End once the walk is over, stopped or not.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"

namespace verlamo {

enum class EntryKind : unsigned char { kFile, kFolder };

struct ListedEntry {
  /// The chosen folder's own entries are level 1.
  std::size_t level = 0;
  /// The name as read from its folder: raw bytes, not converted.
  std::string_view name;
  EntryKind kind = EntryKind::kFile;
  /// No entry is shown after it in its folder.
  bool last = false;
  /// The entry's status (links followed) when the run was asked for sizes
  /// or times; nullptr otherwise.
  const struct stat* status = nullptr;
  /// A folder's total, when the run was asked for folder totals: the sizes
  /// of every file shown below it. Zero otherwise.
  std::uint64_t total = 0;
  /// What the name holds that a form may have to write otherwise
  /// (tk::NameMarks); all of them when it was not looked at.
  unsigned char marks = tk::kAnyMark;
};

class EntrySink {
 public:
  virtual ~EntrySink() = default;
  /// The chosen folder as handed to the operating system (raw bytes).
  virtual void Begin(std::string_view root) = 0;
  virtual void Entry(const ListedEntry& entry) = 0;
  /// The folder of the Entry just before is walked: what follows up to the
  /// matching LeaveFolder lies below it.
  virtual void EnterFolder(std::size_t level) { (void)level; }
  virtual void LeaveFolder(std::size_t level) { (void)level; }
  /// `completed`: the whole tree was walked (false when stopped).
  virtual void End(bool completed) { (void)completed; }
};

}  // namespace verlamo
