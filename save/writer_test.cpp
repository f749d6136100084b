#include "save/writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "save/writer_sys.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;
using testutil::ChildResult;
using testutil::FifoReader;
using testutil::InSyscall;
using testutil::OpenDescriptorsTo;
using testutil::RunAs;
using testutil::RunInChild;
using testutil::Skip;
using testutil::TempDir;
using writer_sys::SysCalls;

constexpr uid_t kNobody = 65534;

// ---------------------------------------------------------------------------
// Helpers

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void PutFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

// Indented text lines of a known pattern, `size` bytes long; `seed`
// shifts the letters, so two contents of one size differ.
std::string Lines(size_t size, char seed) {
  std::string s;
  s.reserve(size);
  for (size_t i = 0; s.size() < size; ++i) {
    s += '\t';
    s += static_cast<char>('a' + (seed + i) % 26);
    s += std::to_string(i);
    s += '\n';
  }
  s.resize(size);
  return s;
}

// Reads `fd` to its end, `piece` bytes at a time at the most, pausing
// `pause_us` after each read (a slow reader).
std::string ReadAll(int fd, size_t piece = 65536, useconds_t pause_us = 0) {
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
    if (pause_us > 0) ::usleep(pause_us);
  }
  return out;
}

// In a child with the privilege (RunAs::kPrivileged): a mount namespace of
// its own with a fresh tmpfs at `dir`. Throws Skip naming what the system
// refused.
void MountOwnTmpfs(const std::string& dir, const char* options) {
  if (::unshare(CLONE_NEWNS) != 0) {
    throw Skip(std::string("unshare(CLONE_NEWNS) refused: ") + std::strerror(errno));
  }
  // Keeps the new mount from propagating back into the test runner's view.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    throw Skip(std::string("making / private refused: ") + std::strerror(errno));
  }
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options) != 0) {
    throw Skip(std::string("mounting tmpfs refused: ") + std::strerror(errno));
  }
}

std::string Outcome(const WriteResult& r) { return r.ok ? "ok" : r.message; }

std::string CreateError(const std::string& path, const char* cause) {
  return "Unable to create file \"" + path + "\": " + cause;
}

// Sets the process umask for one scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

class WriterTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return dir_.path() + "/" + std::string(name); }
  // A file of mode 0600, longer than the text SaveShortOver writes.
  std::string LongFile(std::string_view name) const {
    const std::string path = Path(name);
    PutFile(path, Lines(10000, 'x'));
    EXPECT_EQ(::chmod(path.c_str(), 0600), 0) << std::strerror(errno);
    return path;
  }
  // Saves "short\n" over `path`, a LongFile: the same file holds it alone,
  // its mode kept. Returns the file's status after.
  static struct stat SaveShortOver(const std::string& path) {
    const struct stat before = StatOf(path);
    const WriteResult r = WriteFileContent(path, "short\n");
    EXPECT_TRUE(r.ok) << r.message;
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_size, 6);  // the longer old content is cut off
    EXPECT_EQ(ReadFile(path), "short\n");
    return after;
  }

  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Writing real files

TEST_F(WriterTest, NewFileModeFollowsUmask) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{027, 0640}, {077, 0600}, {022, 0644}};
  for (const auto& c : cases) {
    const std::string path = Path("new-" + std::to_string(c.umask) + ".txt");
    {
      UmaskScope scope(c.umask);
      const WriteResult r = WriteFileContent(path, "root\n\tchild\n");
      EXPECT_TRUE(r.ok) << r.message;
      EXPECT_TRUE(r.message.empty());
    }
    EXPECT_EQ(ReadFile(path), "root\n\tchild\n");
    EXPECT_EQ(StatOf(path).st_mode & 07777, c.mode) << "umask " << std::oct << c.umask;
  }
}

TEST_F(WriterTest, ExistingFileRewrittenInPlace) {
  const std::string path = LongFile("list.txt");
  const std::string link = Path("hard-link.txt");
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  SaveShortOver(path);
  EXPECT_EQ(ReadFile(link), "short\n");
}

TEST_F(WriterTest, ExistingFileOfAnotherUserKeepsItsOwner) {
  // Only root can give a file to another user (CAP_CHOWN); no namespace
  // maps a second user without root's help.
  if (!testutil::IsRoot()) GTEST_SKIP() << "needs root: giving a file to another user (chown)";
  const std::string path = LongFile("list.txt");
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  const struct stat after = SaveShortOver(path);
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_gid, kNobody);
}

TEST_F(WriterTest, LongerAndEmptyContentReplaceOld) {
  const std::string path = Path("list.txt");
  PutFile(path, "old\n");
  const std::string longer = Lines(300000, 'k');
  EXPECT_TRUE(WriteFileContent(path, longer).ok);
  EXPECT_EQ(ReadFile(path), longer);

  EXPECT_TRUE(WriteFileContent(path, "").ok);
  EXPECT_EQ(StatOf(path).st_size, 0);

  EXPECT_TRUE(WriteFileContent(path, "unterminated", "\n").ok);  // a tail goes after
  EXPECT_EQ(ReadFile(path), "unterminated\n");
}

TEST_F(WriterTest, SymlinkIsFollowedToItsTarget) {
  const std::string target = Path("target.txt");
  const std::string link = Path("link.txt");
  PutFile(target, "old target\n");
  ASSERT_EQ(::symlink("target.txt", link.c_str()), 0);

  const WriteResult r = WriteFileContent(link, "via link\n");

  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(ReadFile(target), "via link\n");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(WriterTest, PathsThatCannotBeOpened) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  PutFile(Path("plain.txt"), "plain\n");
  ASSERT_EQ(::symlink("loop-b", Path("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", Path("loop-b").c_str()), 0);
  const struct {
    std::string path;
    const char* cause;
  } cases[] = {
      {Path("folder"), "Is a directory"},
      {Path("missing/list.txt"), "No such file or directory"},
      {Path("plain.txt/list.txt"), "Not a directory"},
      {Path(std::string(300, 'n')), "File name too long"},
      {Path("loop-a"), "Too many symbolic links encountered"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(WriteFileContent(c.path, "x\n")), CreateError(c.path, c.cause));
  }
  EXPECT_TRUE(fs::is_directory(Path("folder")));
  EXPECT_FALSE(fs::exists(Path("missing")));
  EXPECT_EQ(ReadFile(Path("plain.txt")), "plain\n");
}

TEST_F(WriterTest, NoWritePermission) {
  // A file and a folder nobody may write to, saved to by a user the mode
  // keeps out (root writes anywhere, so it drops to user nobody).
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string file = Path("read-only-file.txt");
  const std::string folder = Path("read-only-folder");
  const std::string new_file = folder + "/list.txt";
  PutFile(file, "old\n");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

  const ChildResult child = RunInChild(RunAs::kUnprivileged, [&] {
    return Outcome(WriteFileContent(file, "new\n")) + "\n" + Outcome(WriteFileContent(new_file, "new\n")) + "\n";
  });

  ASSERT_TRUE(child.ok) << child.output;
  EXPECT_EQ(child.output,
            CreateError(file, "Permission denied") + "\n" + CreateError(new_file, "Permission denied") + "\n");
  EXPECT_EQ(ReadFile(file), "old\n");
  EXPECT_FALSE(fs::exists(new_file));
}

TEST_F(WriterTest, LockHeldByAnotherProcess) {
  const std::string path = Path("list.txt");
  PutFile(path, "old\n");
  testutil::LockHolder holder(path);

  const WriteResult locked_out = WriteFileContent(path, "new\n");
  EXPECT_EQ(Outcome(locked_out), CreateError(path, "Try again"));
  EXPECT_EQ(ReadFile(path), "old\n");

  holder.Release();

  // With the holder gone the same save goes through.
  EXPECT_TRUE(WriteFileContent(path, "new\n").ok);
  EXPECT_EQ(ReadFile(path), "new\n");
}

TEST_F(WriterTest, ReadOnlyFileSystem) {
  const std::string mnt = Path("ro");
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  const std::string old_file = mnt + "/old.txt";
  const std::string new_file = mnt + "/new.txt";

  const ChildResult child = RunInChild(RunAs::kPrivileged, [&] {
    MountOwnTmpfs(mnt, "size=64k");
    PutFile(old_file, "old\n");
    if (::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      throw Skip(std::string("read-only remount refused: ") + std::strerror(errno));
    }
    return Outcome(WriteFileContent(old_file, "new\n")) + "\n" + Outcome(WriteFileContent(new_file, "new\n")) + "\n" +
           "old: " + ReadFile(old_file) + "new exists: " + (fs::exists(new_file) ? "yes" : "no");
  });

  if (child.skipped) GTEST_SKIP() << child.output;
  ASSERT_TRUE(child.ok) << child.output;
  EXPECT_EQ(child.output, CreateError(old_file, "Read-only file system") + "\n" +
                              CreateError(new_file, "Read-only file system") + "\n" + "old: old\nnew exists: no");
}

TEST_F(WriterTest, FullFileSystemKeepsOldFile) {
  const std::string mnt = Path("small");
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  const std::string path = mnt + "/list.txt";

  const ChildResult child = RunInChild(RunAs::kPrivileged, [&] {
    MountOwnTmpfs(mnt, "size=256k");
    const std::string old = Lines(32 * 1024, 'o');
    PutFile(path, old);
    PutFile(mnt + "/filler", std::string(160 * 1024, 'f'));
    struct statvfs vfs {};
    if (::statvfs(mnt.c_str(), &vfs) != 0) return std::string("statvfs failed");
    const size_t free_bytes = vfs.f_bavail * vfs.f_frsize;

    // More than the old file's blocks and all free ones together: written
    // straight over the old content, this would destroy it half-way.
    const std::string too_big = Lines(old.size() + free_bytes + 64 * 1024, 'b');
    std::string out = "too big: " + Outcome(WriteFileContent(path, too_big)) + "\n";
    out += std::string("old kept: ") + (ReadFile(path) == old ? "yes" : "no") + "\n";

    // Needs some of the free blocks besides the old file's own.
    const std::string fits = Lines(old.size() + free_bytes / 2, 'f');
    out += "fits: " + Outcome(WriteFileContent(path, fits)) + "\n";
    out += std::string("new written: ") + (ReadFile(path) == fits ? "yes" : "no") + "\n";
    return out;
  });

  if (child.skipped) GTEST_SKIP() << child.output;
  ASSERT_TRUE(child.ok) << child.output;
  EXPECT_EQ(child.output, "too big: Stream write error\nold kept: yes\nfits: ok\nnew written: yes\n");
}

TEST(DeviceWriteTest, CharacterDevicesWrittenAsTheyAre) {
  // /dev/full refuses every byte; /dev/null takes them but could not be
  // reserved or cut to length, so ok there shows neither was tried.
  EXPECT_EQ(Outcome(WriteFileContent("/dev/full", "a\nb\n")), "Stream write error");
  EXPECT_EQ(Outcome(WriteFileContent("/dev/null", "a\nb\n")), "ok");
}

// ---------------------------------------------------------------------------
// Calls interrupted by a real signal

volatile sig_atomic_t g_alarms = 0;
int g_alarm_ack_fd = -1;
// Tells the signalling process that the interrupted call has returned:
// handlers run only on the way back to user space.
void AckAlarm(int) {
  g_alarms = g_alarms + 1;
  const int saved = errno;
  if (::write(g_alarm_ack_fd, "a", 1) != 1) {
  }
  errno = saved;
}

bool InWrite(pid_t pid) { return InSyscall(pid, SYS_write); }

TEST_F(WriterTest, FifoWriteResumesAfterSignals) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string content = Lines(256 * 1024, 'p');  // four times a pipe's room

  int ack[2];
  ASSERT_EQ(::pipe(ack), 0);
  g_alarm_ack_fd = ack[1];
  g_alarms = 0;
  struct sigaction alarm_action {};
  struct sigaction old_action {};
  alarm_action.sa_handler = AckAlarm;
  sigemptyset(&alarm_action.sa_mask);
  alarm_action.sa_flags = 0;  // no SA_RESTART: a blocked write returns early
  ASSERT_EQ(::sigaction(SIGALRM, &alarm_action, &old_action), 0);

  const pid_t writer = ::getpid();
  FifoReader reader(fifo, [&](int fd, const std::function<void()>&) {
    // Signals the writer twice while it sleeps in write on the full FIFO,
    // reading nothing until both calls have returned: the first had put
    // some bytes in (a short write), the second, retried, none (EINTR).
    std::string note;
    for (int i = 0; i < 2; ++i) {
      int polls = 0;
      while (!InWrite(writer) && ++polls < 20000) ::usleep(500);  // bounded if it never blocks
      if (polls >= 20000) note = " (writer never seen in write)";
      ::kill(writer, SIGALRM);
      char c;
      if (::read(ack[0], &c, 1) != 1) note = " (no acknowledgement)";
    }
    const std::string got = ReadAll(fd);
    return (got == content ? "received whole" : "received " + std::to_string(got.size()) + " bytes") + note;
  });

  int interrupted = 0;
  int short_writes = 0;
  SysCalls sys = writer_sys::RealSysCalls();
  sys.write = [&](int fd, const void* buf, size_t n) {
    const ssize_t r = ::write(fd, buf, n);
    if (r < 0 && errno == EINTR) ++interrupted;
    if (r > 0 && static_cast<size_t>(r) < n) ++short_writes;
    return r;
  };
  const WriteResult r = writer_sys::WriteFileContentWith(sys, fifo, content);
  const std::string received = reader.Report();
  ::sigaction(SIGALRM, &old_action, nullptr);
  for (int fd : {ack[0], ack[1]}) ::close(fd);

  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(received, "received whole");
  EXPECT_EQ(static_cast<int>(g_alarms), 2);
  EXPECT_EQ(short_writes, 1);
  EXPECT_EQ(interrupted, 1);
}

// ---------------------------------------------------------------------------
// Causes the file system cannot be made to give, through the call table

// The real calls, each of which can be made to fail in turn. Calls on the
// lock probe's descriptor are told apart with a "probe " prefix.
class FaultyCalls {
 public:
  static constexpr int kWriteNothing = -1;  // a write that returns 0

  // Errors for the next calls of that name, in order; 0 lets one through.
  std::map<std::string, std::deque<int>> plan;
  std::map<std::string, int> calls;
  int opened = 0;
  int closed = 0;
  size_t max_write = writer_sys::kMaxWriteChunk;
  std::function<void()> during_write;

  SysCalls Make() {
    SysCalls sys;
    sys.open = [this](const char* path, int flags, mode_t mode) {
      const bool probe = (flags & O_CREAT) == 0;
      if (Fail(probe ? "probe open" : "open")) return -1;
      const int fd = ::open(path, flags, mode);
      if (fd >= 0) {
        ++opened;
        if (probe) probe_fd_ = fd;
      }
      return fd;
    };
    sys.flock = [this](int fd, int op) { return Fail(Name("flock", fd)) ? -1 : ::flock(fd, op); };
    sys.fstat = [this](int fd, struct stat* st) { return Fail(Name("fstat", fd)) ? -1 : ::fstat(fd, st); };
    sys.fallocate = [this](int fd, int mode, off_t offset, off_t len) {
      return Fail("fallocate") ? -1 : ::fallocate(fd, mode, offset, len);
    };
    sys.write = [this](int fd, const void* buf, size_t n) -> ssize_t {
      const int e = Planned("write");
      if (e == kWriteNothing) return 0;
      if (e != 0) {
        errno = e;
        return -1;
      }
      if (during_write) during_write();
      return ::write(fd, buf, std::min(n, max_write));
    };
    sys.ftruncate = [this](int fd, off_t len) { return Fail("ftruncate") ? -1 : ::ftruncate(fd, len); };
    sys.fcntl = [](int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); };
    sys.close = [this](int fd) {
      // As on Linux: the descriptor is gone whatever close then reports.
      const std::string name = Name("close", fd);
      if (fd == probe_fd_) probe_fd_ = -1;
      ++closed;
      const int real = ::close(fd);
      const int e = Planned(name);
      if (e != 0) {
        errno = e;
        return -1;
      }
      return real;
    };
    return sys;
  }

 private:
  std::string Name(const char* call, int fd) const { return fd == probe_fd_ ? std::string("probe ") + call : call; }
  int Planned(const std::string& name) {
    ++calls[name];
    std::deque<int>& errors = plan[name];
    if (errors.empty()) return 0;
    const int e = errors.front();
    errors.pop_front();
    return e;
  }
  bool Fail(const std::string& name) {
    const int e = Planned(name);
    if (e == 0) return false;
    errno = e;
    return true;
  }

  int probe_fd_ = -1;
};

// Saves "new\n" to `path` with the call `call` failing once with `error`:
// returns the outcome; whatever it is, every descriptor opened is closed.
std::string SaveWithFault(const std::string& path, const char* call, int error) {
  FaultyCalls faulty;
  faulty.plan[call] = {error};
  const std::string outcome = Outcome(writer_sys::WriteFileContentWith(faulty.Make(), path, "new\n"));
  EXPECT_EQ(faulty.closed, faulty.opened) << call << " " << error;
  return outcome;
}

TEST_F(WriterTest, EveryInterruptedCallIsRetried) {
  const char* const names[] = {"probe open", "probe flock", "open", "flock", "fallocate", "write", "ftruncate"};
  for (const char* name : names) {
    const std::string path = Path("list.txt");
    PutFile(path, Lines(5000, 'o'));
    FaultyCalls faulty;
    faulty.plan[name] = {EINTR, EINTR};
    const WriteResult r = writer_sys::WriteFileContentWith(faulty.Make(), path, "new\n");
    EXPECT_TRUE(r.ok) << name << ": " << r.message;
    EXPECT_EQ(ReadFile(path), "new\n") << name;
    EXPECT_EQ(faulty.calls[name], 3) << name;
  }
}

TEST_F(WriterTest, InterruptedCloseCountsAsClosed) {
  const std::string path = Path("list.txt");
  FaultyCalls faulty;
  faulty.plan["close"] = {EINTR};
  const WriteResult r = writer_sys::WriteFileContentWith(faulty.Make(), path, "new\n");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(faulty.closed, faulty.opened);  // a retried close would be one more
  EXPECT_EQ(ReadFile(path), "new\n");
}

TEST_F(WriterTest, ReservationRefusals) {
  const std::string old = Lines(5000, 'o');
  const struct {
    int error;
    const char* outcome;
  } cases[] = {
      {ENOSPC, "Stream write error"},
      {EDQUOT, "Stream write error"},
      {EFBIG, "Stream write error"},
      {EIO, "Stream write error"},
      {EOPNOTSUPP, "ok"},  // a file system without reservations
      {ENOSYS, "ok"},
  };
  for (const auto& c : cases) {
    const std::string path = Path("list.txt");
    PutFile(path, old);
    const std::string outcome = SaveWithFault(path, "fallocate", c.error);
    EXPECT_EQ(outcome, c.outcome) << "fallocate errno " << c.error;
    EXPECT_EQ(ReadFile(path), outcome == "ok" ? "new\n" : old) << "fallocate errno " << c.error;
  }
}

TEST_F(WriterTest, FailuresAfterOpening) {
  const struct {
    const char* call;
    int error;
  } cases[] = {
      {"write", FaultyCalls::kWriteNothing},  // must not loop for ever
      {"write", EIO},
      {"fstat", EIO},
      {"ftruncate", EIO},
      {"close", EIO},
      {"close", ENOSPC},  // delayed allocation found no room
  };
  for (const auto& c : cases) {
    const std::string path = Path("list.txt");
    PutFile(path, "old\n");
    EXPECT_EQ(SaveWithFault(path, c.call, c.error), "Stream write error") << c.call << " " << c.error;
  }
}

TEST_F(WriterTest, LockRefusals) {
  const std::string path = Path("list.txt");
  const struct {
    const char* call;
    int error;
    std::string outcome;
  } cases[] = {
      {"probe flock", EWOULDBLOCK, CreateError(path, "Try again")},
      {"probe flock", EDEADLK, CreateError(path, "Resource deadlock would occur")},
      {"flock", EWOULDBLOCK, CreateError(path, "Try again")},
      {"flock", EDEADLK, CreateError(path, "Resource deadlock would occur")},
      // No lock support: nobody can hold one, so the save goes on.
      {"probe flock", ENOLCK, "ok"},
      {"flock", ENOLCK, "ok"},
      // A file that can be written but not read skips the probe.
      {"probe open", EACCES, "ok"},
  };
  for (const auto& c : cases) {
    PutFile(path, "old\n");
    const std::string outcome = SaveWithFault(path, c.call, c.error);
    EXPECT_EQ(outcome, c.outcome) << c.call << " " << c.error;
    EXPECT_EQ(ReadFile(path), c.outcome == "ok" ? "new\n" : "old\n") << c.call << " " << c.error;
  }
}

TEST_F(WriterTest, LockHeldWhileWriting) {
  const std::string path = Path("list.txt");
  FaultyCalls faulty;
  int other_lock = 0;
  faulty.during_write = [&] {
    // flock locks belong to the open file, so a second open of the same
    // file competes with the writer even from this process.
    const int fd = ::open(path.c_str(), O_RDONLY);
    other_lock = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    ::close(fd);
  };
  EXPECT_TRUE(writer_sys::WriteFileContentWith(faulty.Make(), path, "new\n").ok);
  EXPECT_EQ(other_lock, EWOULDBLOCK);
}

TEST_F(WriterTest, ContentGoesOutInLargePieces) {
  const std::string path = Path("list.txt");
  const std::string content = Lines(8 * 1024 * 1024, 'c');

  FaultyCalls whole;
  EXPECT_TRUE(writer_sys::WriteFileContentWith(whole.Make(), path, content).ok);
  EXPECT_EQ(whole.calls["write"], 1);  // not one call per line
  EXPECT_EQ(ReadFile(path), content);

  // A file system that takes less than asked each time still gets it all.
  FaultyCalls partial;
  partial.max_write = 4099;
  const std::string other = Lines(1024 * 1024, 'd');
  EXPECT_TRUE(writer_sys::WriteFileContentWith(partial.Make(), path, other).ok);
  EXPECT_EQ(partial.calls["write"], static_cast<int>((other.size() + 4098) / 4099));
  EXPECT_EQ(ReadFile(path), other);
}

// ---------------------------------------------------------------------------
// Targets that may not take every byte at once

// Waits until `fd` can be written, then continues the save, until it is over.
WriteResult FinishPending(std::unique_ptr<PendingSave> pending, int* waits) {
  *waits = 0;
  while (pending->Continue() == PendingSave::Step::kWaiting) {
    ++*waits;
    pollfd p{pending->Fd(), POLLOUT, 0};
    while (::poll(&p, 1, 10000) < 0 && errno == EINTR) {
    }
  }
  return pending->Result();
}

TEST_F(WriterTest, FifoWithoutReaderFailsAtOnceAndLeavesNothingOpen) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string expected = CreateError(fifo, "No such device or address");
  EXPECT_EQ(Outcome(WriteFileContent(fifo, "a\n")), expected);
  std::unique_ptr<PendingSave> pending;
  EXPECT_EQ(Outcome(StartFileSave(fifo, Lines(300000, 'f'), "\n", &pending)), expected);
  EXPECT_EQ(pending, nullptr);
  EXPECT_EQ(OpenDescriptorsTo(fifo), 0);
  EXPECT_TRUE(IsStreamTarget(fifo));
  EXPECT_FALSE(IsStreamTarget(Path("missing")));
  EXPECT_FALSE(IsStreamTarget(dir_.path()));
}

// A reader that takes small pieces with pauses: the save never waits in a
// write, hands its rest over, and every byte arrives in order.
TEST_F(WriterTest, SlowReaderGetsEveryByteWithoutTheWriterWaiting) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string content = Lines(1 << 20, 's');
  FifoReader reader(fifo, [&](int fd, const std::function<void()>& wait_for_go) {
    wait_for_go();  // once the save is handed back
    const std::string got = ReadAll(fd, 16384, 1000);
    return got == content + "\n" ? "whole" : "got " + std::to_string(got.size()) + " bytes";
  });

  std::unique_ptr<PendingSave> pending;
  const WriteResult started = StartFileSave(fifo, content, "\n", &pending);
  ASSERT_TRUE(started.ok) << started.message;
  ASSERT_NE(pending, nullptr) << "a pipe's room cannot hold 1 MiB";
  EXPECT_GT(pending->Left(), 0u);
  EXPECT_EQ(pending->Path(), fifo);
  EXPECT_NE(::fcntl(pending->Fd(), F_GETFL) & O_NONBLOCK, 0);
  reader.Go();
  int waits = 0;
  const WriteResult r = FinishPending(std::move(pending), &waits);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_GT(waits, 0);
  EXPECT_EQ(reader.Report(), "whole");
  EXPECT_EQ(OpenDescriptorsTo(fifo), 0);
}

// A text given in pieces: what is written is the pieces joined, to a file
// (a longer old content cut off) and to a FIFO that stops taking bytes
// part-way through one piece, which then gets the rest of it and of all
// those after.
TEST_F(WriterTest, TextInPiecesIsWrittenWhole) {
  class Pieces : public SaveText {
   public:
    explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    std::size_t Size() const override {
      std::size_t n = 0;
      for (const std::string& p : pieces_) n += p.size();
      return n;
    }
    void ForEachPiece(const std::function<bool(std::string_view piece)>& take) const override {
      for (const std::string& p : pieces_) {
        if (!take(p)) return;
      }
    }
    std::string Joined() const {
      std::string all;
      for (const std::string& p : pieces_) all += p;
      return all;
    }

   private:
    std::vector<std::string> pieces_;
  };
  std::vector<std::string> parts;
  for (char c = 'a'; c <= 'h'; ++c) parts.push_back(Lines(100000, c));
  parts.push_back("");
  parts.push_back("last line\n");
  const Pieces text(parts);

  const std::string path = Path("pieces.txt");
  testutil::MakeFile(path, text.Joined() + "an old longer tail\n");
  std::unique_ptr<PendingSave> pending;
  const WriteResult to_file = StartFileSave(path, text, &pending);
  EXPECT_TRUE(to_file.ok) << to_file.message;
  EXPECT_EQ(pending, nullptr);
  EXPECT_EQ(ReadFile(path), text.Joined());

  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FifoReader reader(fifo, [&](int fd, const std::function<void()>& wait_for_go) {
    wait_for_go();
    const std::string got = ReadAll(fd);
    return got == text.Joined() ? "whole" : "got " + std::to_string(got.size()) + " bytes";
  });
  const WriteResult started = StartFileSave(fifo, text, &pending);
  ASSERT_TRUE(started.ok) << started.message;
  ASSERT_NE(pending, nullptr) << "a pipe's room cannot hold the text";
  // The pipe's room took part of the first piece.
  EXPECT_GT(pending->Left(), text.Size() - parts[0].size());
  EXPECT_LT(pending->Left(), text.Size());
  reader.Go();
  int waits = 0;
  const WriteResult r = FinishPending(std::move(pending), &waits);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(reader.Report(), "whole");
}

// A reader that leaves early: the save fails with the stream error instead
// of the process dying of SIGPIPE; one dropped half-way closes the FIFO,
// and the reader sees its end.
TEST_F(WriterTest, ReaderThatLeavesAndSaveThatIsDropped) {
  for (const bool drop : {false, true}) {
    const std::string fifo = Path(drop ? "dropped" : "left");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo, [&](int fd, const std::function<void()>& wait_for_go) {
      char buf[1000];
      wait_for_go();  // reads only once the save has been handed back
      std::string note = ::read(fd, buf, sizeof buf) > 0 ? "read" : "nothing";
      if (drop) {
        // The end must come without the whole content: within 10 s.
        pollfd p{fd, POLLIN, 0};
        std::string rest;
        bool end = false;
        while (!end && ::poll(&p, 1, 10000) > 0) {
          const ssize_t n = ::read(fd, buf, sizeof buf);
          end = n == 0;
          if (n > 0) rest.append(buf, static_cast<size_t>(n));
        }
        note += end && rest.size() + 1000 < (4u << 20) ? ", end" : ", no end";
      }
      ::close(fd);
      return note;
    });
    std::unique_ptr<PendingSave> pending;
    const WriteResult started = StartFileSave(fifo, Lines(4 << 20, 'l'), "", &pending);
    ASSERT_TRUE(started.ok) << started.message;
    ASSERT_NE(pending, nullptr);
    reader.Go();
    if (drop) {
      pending.reset();
      EXPECT_EQ(reader.Report(), "read, end");
    } else {
      int waits = 0;
      EXPECT_EQ(Outcome(FinishPending(std::move(pending), &waits)), "Stream write error");
      EXPECT_EQ(reader.Report(), "read");
    }
    EXPECT_EQ(OpenDescriptorsTo(fifo), 0) << (drop ? "dropped" : "reader left");
  }
}

TEST_F(WriterTest, StartedSaveOfAFileIsOverWhenItReturns) {
  const std::string path = Path("list.txt");
  PutFile(path, Lines(5000, 'o'));
  std::unique_ptr<PendingSave> pending;
  EXPECT_TRUE(StartFileSave(path, "new\n", "x\n", &pending).ok);
  EXPECT_EQ(pending, nullptr);
  EXPECT_EQ(ReadFile(path), "new\nx\n");
  EXPECT_EQ(Outcome(StartFileSave("/dev/full", "a\n", "", &pending)), "Stream write error");
  EXPECT_EQ(pending, nullptr);
  EXPECT_TRUE(StartFileSave("/dev/null", Lines(4 << 20, 'n'), "", &pending).ok);
  EXPECT_EQ(pending, nullptr);
  EXPECT_TRUE(IsStreamTarget("/dev/null"));
  EXPECT_FALSE(IsStreamTarget(path));
}

}  // namespace
}  // namespace verlamo
