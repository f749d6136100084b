#pragma once
// Internal to save/: the system calls the writer makes, as a table, so
// tests can stand in for causes a real file system cannot be made to give
// on demand (a quota, an interruption at one exact call, a failing close).

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "save/writer.h"

namespace verlamo::writer_sys {

/// Each entry behaves as the system call of that name: -1 and errno set on
/// failure. `open` always receives a mode (ignored without O_CREAT).
struct SysCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<int(int fd, int operation)> flock;
  std::function<int(int fd, struct stat* st)> fstat;
  std::function<int(int fd, int mode, off_t offset, off_t len)> fallocate;
  std::function<ssize_t(int fd, const void* buf, size_t count)> write;
  std::function<int(int fd, off_t length)> ftruncate;
  std::function<int(int fd)> close;
  std::function<int(int fd, int cmd, int arg)> fcntl;
};

/// The real system calls.
SysCalls RealSysCalls();

/// WriteFileContent making its calls through `sys`.
WriteResult WriteFileContentWith(const SysCalls& sys, const std::string& path, std::string_view content,
                                 std::string_view tail = {});

/// StartFileSave making its calls through `sys` (which must outlive a
/// pending save).
WriteResult StartFileSaveWith(const SysCalls& sys, const std::string& path, std::string_view content,
                              std::string_view tail, std::unique_ptr<PendingSave>* pending);

/// StartFileSave of a text in pieces, making its calls through `sys`.
WriteResult StartTextSaveWith(const SysCalls& sys, const std::string& path, const SaveText& text,
                              std::unique_ptr<PendingSave>* pending);

/// The largest piece handed to one write call.
inline constexpr size_t kMaxWriteChunk = size_t{1} << 30;

}  // namespace verlamo::writer_sys
