#include "save/writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "save/errno_text.h"
#include "save/writer_sys.h"

namespace verlamo {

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
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  const SysCalls& sys_;
  int fd_;
};

bool IsLockedOut(int e) { return e == EWOULDBLOCK || e == EAGAIN || e == EDEADLK; }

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
  sys.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  sys.flock = ::flock;
  sys.fstat = ::fstat;
  sys.fallocate = ::fallocate;
  sys.write = ::write;
  sys.ftruncate = ::ftruncate;
  sys.close = ::close;
  sys.fcntl = [](int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); };
  return sys;
}

namespace {

// A FIFO whose reader has gone raises SIGPIPE, which would end the
// program; the write's EPIPE is the report that counts. The signal is
// held back for the call and, if the call raised it, taken off again, so
// the process's own handling of SIGPIPE stays as it was.
ssize_t WriteWithoutSigpipe(const SysCalls& sys, int fd, const char* p, size_t n) {
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t r = RetryOnEintr([&] { return sys.write(fd, p, n); });
  const int e = errno;
  if (r < 0 && e == EPIPE && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_set, nullptr, &no_wait) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = e;
  return r;
}

// The largest piece handed to one write on a non-blocking target: a
// device that takes its time despite O_NONBLOCK holds the caller at most
// for this much.
constexpr size_t kMaxStreamChunk = size_t{1} << 20;

enum class Out { kDone, kWouldBlock, kFailed };

// Writes `bytes` from *done on. On a non-blocking target, EAGAIN ends it
// early with kWouldBlock.
Out WriteOut(const SysCalls& sys, int fd, bool stream, bool nonblocking, std::string_view bytes, size_t* done) {
  const size_t max_chunk = nonblocking ? kMaxStreamChunk : kMaxWriteChunk;
  while (*done < bytes.size()) {
    const size_t chunk = std::min(bytes.size() - *done, max_chunk);
    const char* p = bytes.data() + *done;
    const ssize_t n =
        stream ? WriteWithoutSigpipe(sys, fd, p, chunk) : RetryOnEintr([&] { return sys.write(fd, p, chunk); });
    if (n < 0 && nonblocking && (errno == EAGAIN || errno == EWOULDBLOCK)) return Out::kWouldBlock;
    if (n <= 0) return Out::kFailed;
    *done += static_cast<size_t>(n);
  }
  return Out::kDone;
}

// Sets or clears O_NONBLOCK; false if the target refuses.
bool SetNonBlocking(const SysCalls& sys, int fd, bool on) {
  const int flags = sys.fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return wanted == flags || sys.fcntl(fd, F_SETFL, wanted) == 0;
}

// The content and its tail as the two pieces of a text.
class TwoPieces : public SaveText {
 public:
  TwoPieces(std::string_view content, std::string_view tail) : content_(content), tail_(tail) {}
  std::size_t Size() const override { return content_.size() + tail_.size(); }
  void ForEachPiece(const std::function<bool(std::string_view piece)>& take) const override {
    if (take(content_)) take(tail_);
  }

 private:
  std::string_view content_, tail_;
};

WriteResult Save(const SysCalls& sys, const std::string& path, const SaveText& text,
                 std::unique_ptr<PendingSave>* pending) {
  // Look for another writer's lock before opening for writing: that open
  // already disturbs the file's other users (breaks their leases, wakes
  // their watchers), and a locked file is left alone. O_NONBLOCK keeps the
  // look at a FIFO from waiting for a writer.
  bool stream_target = false;
  const int probe_fd =
      RetryOnEintr([&] { return sys.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0); });
  if (probe_fd >= 0) {
    Fd probe(sys, probe_fd);
    struct stat st {};
    const bool known = sys.fstat(probe_fd, &st) == 0;
    const bool folder = known && S_ISDIR(st.st_mode);
    stream_target = known && !folder && !S_ISREG(st.st_mode);
    if (!folder && LockNoWait(sys, probe_fd) != 0 && IsLockedOut(errno)) {
      return CreateFailure(path, errno);
    }
  }

  // No O_TRUNC: the old content stays until the new one is known to fit.
  // A FIFO or device is opened write-only without waiting: read-write, a
  // FIFO would count the writer itself as its reader and never report
  // that nobody reads; write-only and waiting, the open would hang until
  // a reader comes. Without a reader it fails at once with ENXIO.
  const int open_flags = stream_target ? O_WRONLY | O_NONBLOCK : O_RDWR;
  const int fd =
      RetryOnEintr([&] { return sys.open(path.c_str(), open_flags | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666); });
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
  const auto size = static_cast<off_t>(text.Size());

  if (regular && size > 0) {
    // Reserve every block the new content needs before the first byte of
    // the old one is overwritten, so a full disk or quota fails here.
    const int r = RetryOnEintr([&] { return sys.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size); });
    // Without support for it the writes go ahead unreserved. Any other
    // refusal (file too large, I/O error, ...) means the writes would most
    // likely fail part-way, so stopping now keeps the old content whole.
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
      return StreamFailure();
    }
  }

  // Only a caller that can come back later gets a non-blocking target.
  const bool nonblocking = !regular && pending != nullptr;
  if (!regular && !SetNonBlocking(sys, fd, nonblocking)) return StreamFailure();

  // The descriptor is new and not O_APPEND, so writing starts at offset 0.
  // What a target that stops taking bytes leaves goes into `rest`, the
  // pieces after it included.
  Out out = Out::kDone;
  size_t written = 0;
  std::string rest;
  text.ForEachPiece([&](std::string_view piece) {
    if (out == Out::kWouldBlock) {
      rest.append(piece);
      return true;
    }
    size_t done = 0;
    out = WriteOut(sys, fd, !regular, nonblocking, piece, &done);
    written += done;
    if (out == Out::kWouldBlock) {
      rest.reserve(static_cast<size_t>(size) - written);
      rest.append(piece.substr(done));
    }
    return out != Out::kFailed;
  });
  if (out == Out::kFailed) return StreamFailure();
  if (out == Out::kWouldBlock) {
    const int kept = file.Release();
    *pending = std::make_unique<PendingSave>(sys, path, kept, std::move(rest));
    return {};
  }

  // Cuts off what is left of a longer old content.
  if (regular && RetryOnEintr([&] { return sys.ftruncate(fd, size); }) != 0) {
    return StreamFailure();
  }
  if (file.Close() != 0) return StreamFailure();
  return {};
}

}  // namespace

WriteResult WriteFileContentWith(const SysCalls& sys, const std::string& path, std::string_view content,
                                 std::string_view tail) {
  return Save(sys, path, TwoPieces(content, tail), nullptr);
}

WriteResult StartFileSaveWith(const SysCalls& sys, const std::string& path, std::string_view content,
                              std::string_view tail, std::unique_ptr<PendingSave>* pending) {
  pending->reset();
  return Save(sys, path, TwoPieces(content, tail), pending);
}

WriteResult StartTextSaveWith(const SysCalls& sys, const std::string& path, const SaveText& text,
                              std::unique_ptr<PendingSave>* pending) {
  pending->reset();
  return Save(sys, path, text, pending);
}

}  // namespace writer_sys

namespace {

const writer_sys::SysCalls& RealCalls() {
  static const writer_sys::SysCalls real = writer_sys::RealSysCalls();
  return real;
}

}  // namespace

PendingSave::PendingSave(const writer_sys::SysCalls& sys, std::string path, int fd, std::string rest)
    : sys_(sys), path_(std::move(path)), fd_(fd), rest_(std::move(rest)) {}

PendingSave::~PendingSave() {
  if (fd_ >= 0) writer_sys::CloseFd(sys_, fd_);
}

PendingSave::Step PendingSave::Continue() {
  if (fd_ < 0) return Step::kDone;
  const auto out = writer_sys::WriteOut(sys_, fd_, true, true, rest_, &written_);
  if (out == writer_sys::Out::kWouldBlock) return Step::kWaiting;
  const int e = writer_sys::CloseFd(sys_, fd_);
  fd_ = -1;
  if (out == writer_sys::Out::kFailed || e != 0) result_ = writer_sys::StreamFailure();
  std::string().swap(rest_);
  return Step::kDone;
}

WriteResult WriteFileContent(const std::string& path, std::string_view content, std::string_view tail) {
  return writer_sys::WriteFileContentWith(RealCalls(), path, content, tail);
}

WriteResult StartFileSave(const std::string& path, std::string_view content, std::string_view tail,
                          std::unique_ptr<PendingSave>* pending) {
  return writer_sys::StartFileSaveWith(RealCalls(), path, content, tail, pending);
}

bool IsStreamTarget(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

WriteResult StartFileSave(const std::string& path, const SaveText& text, std::unique_ptr<PendingSave>* pending) {
  return writer_sys::StartTextSaveWith(RealCalls(), path, text, pending);
}

}  // namespace verlamo
