#pragma once
// The walk's questions to the rules that choose what is listed, and how a
// folder's entries are ordered. The walk asks them once a folder's entries
// are read and classified, before it hands any of them on.

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "listing/forms/entry.h"

namespace verlamo {

/// One readable entry of the folder being listed.
struct Candidate {
  /// Followed by a zero byte.
  std::string_view name;
  /// The path of the folder holding it, below the chosen folder: "" for the
  /// chosen folder itself, else "a/b" (raw bytes, no "/" at either end).
  std::string_view folder;
  EntryKind kind = EntryKind::kFile;
  /// Its level (the chosen folder's entries are level 1).
  std::size_t level = 0;
  /// A folder that is a symbolic link to one (false for files).
  bool link = false;
};

class EntryFilter {
 public:
  virtual ~EntryFilter() = default;
  /// Whether the entry is shown; a folder not shown is not walked.
  virtual bool Shown(const Candidate& entry) = 0;
  /// The name of a file EnterFolder wants the bytes of from every folder
  /// that holds one (a folder's own rules), read with the folder's names;
  /// nullptr for none. A link in its place is not read: it counts as none.
  virtual const char* FolderFile() const { return nullptr; }
  /// Whether EnterFolder needs the folder open to read from it, given what
  /// it holds and the file read with its names (as for EnterFolder). A
  /// folder the walk has no other use for is then not opened at all.
  virtual bool NeedsFolder(const std::function<bool(std::string_view)>& holds, const std::string* file) const {
    (void)holds;
    (void)file;
    return true;
  }
  /// The walk has read the names of the folder at `folder` (as in
  /// Candidate), open as `fd` for the length of the call (-1 when it was
  /// not needed, or could not be opened again), and is about to ask about
  /// them; `holds` tells whether a name is among them. `file`: the bytes of
  /// its FolderFile() when they were read with the names (empty when it
  /// holds none it could read), else nullptr. Each EnterFolder is matched
  /// by one LeaveFolder, innermost first; the chosen folder is entered too.
  virtual void EnterFolder(std::string_view folder, int fd, const std::function<bool(std::string_view)>& holds,
                           const std::string* file) {
    (void)folder;
    (void)fd;
    (void)holds;
    (void)file;
  }
  virtual void LeaveFolder() {}
};

/// The order of one folder's entries, within its files and within its
/// folders. `a_status` and `b_status` are null unless NeedsStatus().
class EntryOrder {
 public:
  virtual ~EntryOrder() = default;
  virtual bool NeedsStatus() const = 0;
  /// True when `a` goes before `b`.
  virtual bool Before(std::string_view a, const struct stat* a_status, std::string_view b,
                      const struct stat* b_status) const = 0;
  /// The same order, for threads that sort ahead of the walk and may
  /// outlive it; nullptr: the walk sorts every folder itself.
  virtual std::shared_ptr<const EntryOrder> Share() const { return nullptr; }
};

}  // namespace verlamo
