#pragma once
// What the tests of every layer share, GTK-free: a scoped temp folder,
// builders for the kinds of entries real disks hold, running code in a
// forked child (as another user where the case needs it) that hands back a
// string, and a process that holds a file locked. Every helper throws
// std::runtime_error when the system refuses, so a broken fixture fails
// the test instead of weakening it.

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace verlamo::testutil {

/// A fresh folder below the temp folder, searchable by everyone (the
/// unprivileged cases must reach it), removed with all its content at the
/// end, folders that were made unreadable included.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// Absolute, without symbolic links.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void MakeDir(const std::string& path, mode_t mode = 0755);
void MakeFile(const std::string& path, const std::string& content = "");
void MakeLink(const std::string& target, const std::string& path);
void MakeFifo(const std::string& path);
void MakeSocket(const std::string& path);
/// The tree of what real disks hold, made at `root` (which must not
/// exist): hidden names, spaces, Japanese and invalid UTF-8 names, a line
/// feed in a name, extensions of every kind, links to files and folders,
/// dangling and self links, link cycles, a FIFO and a socket, a folder
/// that cannot be read and one that cannot be searched (mode 0333 and
/// 0644), an empty folder and a chain 13 folders deep.
void MakeOddNameTree(const std::string& root);
/// Names in the folder in readdir order, without "." and "..".
std::vector<std::string> ReadNames(const std::string& folder);
/// Number of open file descriptors of this process.
int CountOpenFds();
/// Number of threads of this process.
int CountThreads();
/// Waits up to 10 s for the process to have `count` threads: a joined
/// thread may still be listed for a moment after it is gone.
bool ThreadsBackTo(int count);
/// The number of threads once any just joined are gone from /proc too: the
/// same count read twice 50 ms apart (or the last one read after 10 s). A
/// count taken right after a join may still hold a thread that is gone.
int SettledThreadCount();
/// For a child: sets the open-file limit `free_fds` above the highest open
/// descriptor (the limit bounds descriptor numbers, and inherited ones may
/// sit high) and, with `fill`, takes every free number below the limit but
/// `free_fds`. Returns the limit.
rlim_t LimitFreeDescriptors(int free_fds, bool fill);
/// Number of this process's descriptors that lead to `path`.
int OpenDescriptorsTo(const std::string& path);

/// Length-prefixed, so lines may hold any byte.
std::string PackLines(const std::vector<std::string>& lines);
std::vector<std::string> UnpackLines(const std::string& packed);

/// Thrown by a child's body when the system refuses what the case needs
/// (a mount, a namespace): the case is skipped with this reason.
class Skip : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ChildResult {
  bool ok = false;       // the child finished `body` and exited 0
  bool skipped = false;  // the child could not set up the case: output says why
  std::string output;    // what `body` returned, or why the child failed
};

enum class RunAs {
  kSameUser,
  /// A user that permission bits keep out: root drops to nobody (uid and
  /// gid 65534, no groups); an ordinary user stays itself, since mode bits
  /// that keep nobody out of root's files keep an owner out of its own.
  kUnprivileged,
  /// A user that permission bits do not stop: root stays root; an ordinary
  /// user becomes root of a user namespace of its own, which may read and
  /// write the files that user owns whatever their mode, mount file systems
  /// in a mount namespace of its own, and chroot. Skipped where the system
  /// allows no user namespaces.
  kPrivileged,
};

/// True when the process runs as root.
bool IsRoot();

/// Forks; the child becomes `who`, runs `body` and sends its result back.
/// The child never returns into the test framework.
ChildResult RunInChild(RunAs who, const std::function<std::string()>& body);

/// Another process holding an exclusive flock on a file, from construction
/// until Release() or destruction.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  /// Ends the holder; the lock is gone when this returns.
  void Release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

/// Whether process `pid` is inside system call `number` (by its
/// /proc/PID/syscall), as one that sleeps in it is.
bool InSyscall(pid_t pid, long number);

/// A child process that opens `fifo` for reading and runs `body` on the
/// descriptor; what `body` returns is the child's report. The constructor
/// returns once the child sleeps in its open, since a save opens a FIFO
/// without waiting and would find no reader (ENXIO) if it came first; it
/// throws when the child has not got there within 10 s. Each call of
/// `wait_for_go` in the body returns once the parent has called Go() once
/// more. The support code makes only system calls in the child, so a
/// process with threads may start one; `body` must do the same there (a
/// short report stays in the string itself).
class FifoReader {
 public:
  using Body = std::function<std::string(int fd, const std::function<void()>& wait_for_go)>;
  FifoReader(const std::string& fifo, const Body& body);
  /// Kills the child if it still runs.
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  /// Lets the body's next wait_for_go return.
  void Go();
  /// Whether the child has ended; never waits.
  bool Ended();
  /// What the body returned, waiting for the child to end; empty when it
  /// ended another way.
  std::string Report();

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int go_ = -1;
};

}  // namespace verlamo::testutil
