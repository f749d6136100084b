#include "save/writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "save/errno_text.h"
#include "save/writer_sys.h"

namespace verlamo {

std::size_t NormaliseLineEnds(char* text, std::size_t size) {
  // Every separator becomes one byte, so the result never outgrows the text.
  char* o = text;
  const char* p = text;
  const char* const end = text + size;
  while (p < end) {
    const char c = *p;
    if (c == '\r') {
      *o++ = '\n';
      ++p;
      if (p < end && *p == '\n') ++p;
    } else if (c == '\xE2' && end - p >= 3 && p[1] == '\x80' && p[2] == '\xA9') {
      *o++ = '\n';  // U+2029 PARAGRAPH SEPARATOR
      p += 3;
    } else {
      *o++ = c;
      ++p;
    }
  }
  return static_cast<std::size_t>(o - text);
}

std::string FileContentFromText(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  out.reserve(text.size() + 1);
  out.assign(text);
  out.resize(NormaliseLineEnds(out.data(), out.size()));
  // Every LF left came from a separator, so a last byte other than LF
  // means the last line is unterminated.
  if (out.back() != '\n') out += '\n';
  return out;
}

namespace writer_sys {
namespace {

constexpr char kStreamWriteError[] = "Stream write error";

template <typename Call>
auto RetryOnEintr(Call call) {
  decltype(call()) r;
  do {
    r = call();
  } while (r == -1 && errno == EINTR);
  return r;
}

// Returns 0, or the errno of a failed close.
int CloseFd(const SysCalls& sys, int fd) {
  // Not retried: Linux frees the descriptor even when close reports EINTR,
  // and a second close could hit a descriptor just reused elsewhere. The
  // data has been handed over by then, so EINTR counts as closed.
  if (sys.close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

// Owns a descriptor so every early return closes it. The file's last
// close goes through Close() so its error can be reported.
class Fd {
 public:
  Fd(const SysCalls& sys, int fd) : sys_(sys), fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      const int saved = errno;
      CloseFd(sys_, fd_);
      errno = saved;
    }
  }
  int get() const { return fd_; }
  int Close() {
    const int e = CloseFd(sys_, fd_);
    fd_ = -1;
    return e;
  }

 private:
  const SysCalls& sys_;
  int fd_;
};

bool IsLockedOut(int e) {
  return e == EWOULDBLOCK || e == EAGAIN || e == EDEADLK;
}

WriteResult CreateFailure(const std::string& path, int e) {
  return {false, "Unable to create file \"" + path + "\": " + ErrnoText(e)};
}

WriteResult StreamFailure() { return {false, kStreamWriteError}; }

int LockNoWait(const SysCalls& sys, int fd) {
  return RetryOnEintr([&] { return sys.flock(fd, LOCK_EX | LOCK_NB); });
}

}  // namespace

SysCalls RealSysCalls() {
  SysCalls sys;
  sys.open = [](const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
  };
  sys.flock = ::flock;
  sys.fstat = ::fstat;
  sys.fallocate = ::fallocate;
  sys.write = ::write;
  sys.ftruncate = ::ftruncate;
  sys.close = ::close;
  return sys;
}

WriteResult WriteFileContentWith(const SysCalls& sys, const std::string& path,
                                 std::string_view content, std::string_view tail) {
  // Look for another writer's lock before opening for writing: that open
  // already disturbs the file's other users (breaks their leases, wakes
  // their watchers), and a locked file is left alone. O_NONBLOCK keeps the
  // look at a FIFO from waiting for a writer.
  const int probe_fd = RetryOnEintr([&] {
    return sys.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  });
  if (probe_fd >= 0) {
    Fd probe(sys, probe_fd);
    struct stat st {};
    const bool folder = sys.fstat(probe_fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (!folder && LockNoWait(sys, probe_fd) != 0 && IsLockedOut(errno)) {
      return CreateFailure(path, errno);
    }
  }

  // No O_TRUNC: the old content stays until the new one is known to fit.
  const int fd = RetryOnEintr([&] {
    return sys.open(path.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  });
  if (fd < 0) return CreateFailure(path, errno);
  Fd file(sys, fd);
  // Held until the close. Other flock errors (a file system without
  // locks) do not stop the save: there is no lock anyone could hold.
  if (LockNoWait(sys, fd) != 0 && IsLockedOut(errno)) {
    return CreateFailure(path, errno);
  }

  struct stat st {};
  if (sys.fstat(fd, &st) != 0) return StreamFailure();
  // Devices, pipes and FIFOs take the bytes as they come; they have no
  // space to reserve and no length to set.
  const bool regular = S_ISREG(st.st_mode);
  const auto size = static_cast<off_t>(content.size() + tail.size());

  if (regular && size > 0) {
    // Reserve every block the new content needs before the first byte of
    // the old one is overwritten, so a full disk or quota fails here.
    const int r = RetryOnEintr(
        [&] { return sys.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size); });
    // Without support for it the writes go ahead unreserved. Any other
    // refusal (file too large, I/O error, ...) means the writes would most
    // likely fail part-way, so stopping now keeps the old content whole.
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
      return StreamFailure();
    }
  }

  // The descriptor is new and not O_APPEND, so writing starts at offset 0.
  for (const std::string_view piece : {content, tail}) {
    const char* p = piece.data();
    size_t left = piece.size();
    while (left > 0) {
      const size_t chunk = std::min(left, kMaxWriteChunk);
      const ssize_t n = RetryOnEintr([&] { return sys.write(fd, p, chunk); });
      if (n <= 0) return StreamFailure();
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  // Cuts off what is left of a longer old content.
  if (regular && RetryOnEintr([&] { return sys.ftruncate(fd, size); }) != 0) {
    return StreamFailure();
  }
  if (file.Close() != 0) return StreamFailure();
  return {};
}

}  // namespace writer_sys

WriteResult WriteFileContent(const std::string& path, std::string_view content, std::string_view tail) {
  static const writer_sys::SysCalls real = writer_sys::RealSysCalls();
  return writer_sys::WriteFileContentWith(real, path, content, tail);
}

}  // namespace verlamo
