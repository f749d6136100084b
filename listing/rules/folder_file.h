#pragma once
// A small file of a folder read whole (a .gitignore beside the entries it
// rules): by the walk, or by a reader ahead of it while it holds the
// folder open.

#include <cstddef>
#include <string>

namespace verlamo::folder {

enum class FileRead {
  kRead,      // `out` holds the file
  kNone,      // no such regular file: not there, a link (with
              // O_NOFOLLOW), another kind
  kTooLarge,  // a regular file of more than `most` bytes
  kFailed,    // it could not be read now (no descriptor, a read error)
};

/// Reads the regular file `name` of the folder open as `dir_fd`, opened
/// with `flags` added, into `out` (empty unless kRead). Read to its size as
/// it is now: one read for a small file.
FileRead ReadFileAt(int dir_fd, const char* name, int flags, std::size_t most, std::string& out);

}  // namespace verlamo::folder
