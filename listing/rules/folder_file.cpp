/*
 * Opens a file relative to an open folder, reads it into a string and sorts the outcome into the
 * FileRead cases. ReadFileAt owns the descriptor and closes it whatever ReadFile returns.
 */
#include "listing/rules/folder_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace verlamo::folder {

namespace {

FileRead ReadFile(int fd, std::size_t most, std::string& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FileRead::kFailed;
  if (!S_ISREG(st.st_mode)) return FileRead::kNone;
  if (static_cast<std::size_t>(st.st_size) > most) return FileRead::kTooLarge;
  const auto size = static_cast<std::size_t>(st.st_size);
  // This size bounds the loop: bytes appended meanwhile are not read, and if the file shrank, the
  // resize at the end cuts `out` to what came.
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, out.data() + done, size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return FileRead::kFailed;
    }
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return FileRead::kRead;
}

}  // namespace

FileRead ReadFileAt(int dir_fd, const char* name, int flags, std::size_t most, std::string& out) {
  out.clear();
  // O_NONBLOCK: a FIFO put in the file's place must not hold the walk.
  const int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
  if (fd < 0) {
    // These errors say nothing about the file itself, so they must not pass for "no such file".
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == EINTR ? FileRead::kFailed
                                                                                   : FileRead::kNone;
  }
  const FileRead got = ReadFile(fd, most, out);
  close(fd);
  return got;
}

}  // namespace verlamo::folder
