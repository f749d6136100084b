/*
 * Builds the files, links, FIFOs and sockets that tests run against, and forks child processes to
 * run code as another user, hold a lock or wait on a FIFO. System refusals mostly go through Fail,
 * which turns errno into an exception, so cleanup that may disturb errno has to save and restore
 * it. Parent and child talk over pipes, where end of file is itself a signal: each side must close
 * the ends it doesn't use, or the other side waits forever. Children leave through _exit, and the
 * parent reaps them with waitpid.
 */
#include "tests/support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "save/write_all.h"

namespace verlamo::testutil {
namespace {

constexpr uid_t kNobody = 65534;
// Must differ from the other exit codes in RunInChild (0 success, 3 exception, 4 result not
// written), since the parent tells a skip from a failure by this number.
constexpr int kSkipExit = 5;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Makes every folder enterable again so that removal works for non-root.
void Unlock(const std::string& path) {
  struct stat st;
  // lstat keeps links from being followed: chmod would otherwise reach targets outside the tree,
  // and a link cycle would recurse without end.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Comes before the listing, because a folder of mode 0333 can't be opened for reading and one of
  // mode 0644 can't be descended into.
  chmod(path.c_str(), 0755);
  for (const std::string& name : ReadNames(path)) Unlock(path + "/" + name);
}

// Collects bytes until end of file, which comes once no process holds the write end. Another read
// error than EINTR also ends the loop, keeping what has arrived.
std::string ReadAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

void WriteProcFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  const int error = WriteAll(fd, text);
  close(fd);
  // WriteAll hands back an error number, 0 for success. It goes into errno after the close, which
  // could have overwritten it, so that Fail reports the write's error.
  errno = error;
  if (error != 0) Fail("write " + path);
}

// _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
// run or be flushed a second time.
[[noreturn]] void ChildExit(int fd, const std::string& message, int code) {
  WriteAll(fd, message);
  _exit(code);
}

// In the child: become `who`, or throw (Skip where the system refuses a
// namespace to an ordinary user).
void Become(RunAs who) {
  // Root asked to be privileged (true == true) and an ordinary user asked to be unprivileged
  // (false == false) already fit. What remains is root dropping to nobody, or an ordinary user
  // entering a namespace.
  if (who == RunAs::kSameUser || IsRoot() == (who == RunAs::kPrivileged)) return;
  if (who == RunAs::kUnprivileged) {
    // The user id goes last: once it is given up, the process may no longer change its groups or
    // group id.
    if (setgroups(0, nullptr) != 0) Fail("setgroups");
    if (setgid(kNobody) != 0) Fail("setgid");
    if (setuid(kNobody) != 0) Fail("setuid");
    if (getuid() != kNobody || geteuid() != kNobody) throw std::runtime_error("still not user nobody");
    return;
  }
  // Read before unshare, since inside the new namespace the ids show as unmapped until the maps
  // are written.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER) != 0) {
    throw Skip(std::string("needs root, or a user namespace, which the system refused (unshare: ") +
               std::strerror(errno) + ")");
  }
  // The kernel refuses an unprivileged gid_map until setgroups is denied, so this write comes
  // first.
  WriteProcFile("/proc/self/setgroups", "deny");
  // For user 1000 the line is "0 1000 1": id 0 inside stands for id 1000 outside, for a range of
  // one id.
  WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "verlamo-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so the pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
  char* real = realpath(pattern.c_str(), nullptr);
  if (real == nullptr) Fail("realpath " + pattern);
  path_ = real;
  free(real);
  // mkdtemp makes the folder with mode 0700, which would keep a child that became nobody out.
  if (chmod(path_.c_str(), 0755) != 0) Fail("chmod " + path_);
}

TempDir::~TempDir() {
  try {
    Unlock(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  } catch (...) {
    // Leftovers in the temp folder are not worth aborting the run.
  }
}

void MakeDir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), 0700) != 0) Fail("mkdir " + path);
  // Explicit chmod: the umask must not change the fixture.
  if (chmod(path.c_str(), mode) != 0) Fail("chmod " + path);
}

void MakeFile(const std::string& path, const std::string& content) {
  // O_EXCL makes an existing name an error, a link included, so a fixture can't overwrite an entry
  // made earlier.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Fail("create " + path);
  const int error = WriteAll(fd, content);
  close(fd);
  errno = error;
  if (error != 0) Fail("write " + path);
  if (chmod(path.c_str(), 0644) != 0) Fail("chmod " + path);
}

void MakeLink(const std::string& target, const std::string& path) {
  if (symlink(target.c_str(), path.c_str()) != 0) Fail("symlink " + path);
}

void MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0644) != 0) Fail("mkfifo " + path);
}

void MakeSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equal length is refused too, because the copy below includes the terminating null byte.
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    Fail("socket path " + path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int saved = errno;
  close(fd);  // the socket file stays after the close
  errno = saved;
  if (rc != 0) Fail("bind " + path);
}

std::vector<std::string> ReadNames(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) Fail("opendir " + folder);
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

int CountOpenFds() {
  // The listing holds one extra descriptor of its own: subtract it.
  return static_cast<int>(ReadNames("/proc/self/fd").size()) - 1;
}

rlim_t LimitFreeDescriptors(int free_fds, bool fill) {
  auto open_fds = [] {
    std::vector<int> fds;
    for (int fd = 0; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) fds.push_back(fd);
    }
    return fds;
  };
  const std::vector<int> before = open_fds();
  // The limit is one above the highest number allowed. With 0, 1, 2 and 7 open and free_fds 3, it
  // is 7 + 1 + 3 = 11.
  const rlim_t limit = before.back() + 1 + free_fds;
  // The hard limit stays: lowering it could not be undone without
  // CAP_SYS_RESOURCE, and a test in the GUI process must undo it.
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) throw std::runtime_error("rlimit");
  lim.rlim_cur = limit;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) throw std::runtime_error("rlimit");
  if (fill) {
    // open takes the lowest free number, so this fills the gaps. In the example i runs from 4 to
    // 7, taking 3, 4, 5 and 6 and leaving 8, 9 and 10 free. The descriptors stay open on purpose.
    for (size_t i = before.size(); i < limit - free_fds; ++i) {
      if (open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) throw std::runtime_error("fill");
    }
    if (open_fds().size() != limit - free_fds) throw std::runtime_error("count");
  }
  return limit;
}

int CountThreads() { return static_cast<int>(ReadNames("/proc/self/task").size()); }

bool ThreadsBackTo(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The count is checked before the deadline, so a process already at the wanted count returns
  // true at once.
  while (CountThreads() != count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

int SettledThreadCount() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int count = CountThreads();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int now = CountThreads();
    if (now == count || std::chrono::steady_clock::now() >= deadline) return now;
    count = now;
  }
}

int OpenDescriptorsTo(const std::string& path) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Compares path text, so `path` must be absolute with its links resolved. A descriptor closed
    // since the listing gives an empty path and an error code instead of an exception.
    if (std::filesystem::read_symlink(e.path(), ec) == path) ++n;
  }
  return n;
}

// {"a:b", ""} becomes "3:a:b0:". The size says where a line ends, so colons and line feeds inside
// it need no escaping.
std::string PackLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += std::to_string(line.size());
    out += ':';
    out += line;
  }
  return out;
}

std::vector<std::string> UnpackLines(const std::string& packed) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // On "3:a:b0:" the first colon is at 1 and the size is 3, giving "a:b" and pos 5; then the colon
  // at 6 with size 0 gives an empty line and pos 7, the end.
  while (pos < packed.size()) {
    size_t colon = packed.find(':', pos);
    if (colon == std::string::npos) throw std::runtime_error("bad packing");
    size_t size = std::stoul(packed.substr(pos, colon - pos));
    if (colon + 1 + size > packed.size()) throw std::runtime_error("short");
    lines.push_back(packed.substr(colon + 1, size));
    pos = colon + 1 + size;
  }
  return lines;
}

bool IsRoot() { return geteuid() == 0; }

ChildResult RunInChild(RunAs who, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    close(fds[0]);
    try {
      Become(who);
      std::string result = body();
      _exit(WriteAll(fds[1], result) == 0 ? 0 : 4);
    } catch (const Skip& e) {
      // Skip derives from std::runtime_error, so this handler must stand before the general one,
      // or skips would count as failures.
      ChildExit(fds[1], e.what(), kSkipExit);
    } catch (const std::exception& e) {
      ChildExit(fds[1], std::string("exception in child: ") + e.what(), 3);
    }
  }
  close(fds[1]);
  ChildResult result;
  // Read before waiting: a result larger than the pipe's buffer would block the child in its write
  // while the parent waited for its exit.
  result.output = ReadAll(fds[0]);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.skipped = WIFEXITED(status) && WEXITSTATUS(status) == kSkipExit;
  // A killed child has no exit code, so ok and skipped both stay false and the output names the
  // signal.
  if (WIFSIGNALED(status)) {
    result.output += " [child killed by signal " + std::to_string(WTERMSIG(status)) + "]";
  }
  return result;
}

LockHolder::LockHolder(const std::string& path) {
  int ready[2], release[2];
  if (pipe2(ready, O_CLOEXEC) != 0) Fail("pipe");
  if (pipe2(release, O_CLOEXEC) != 0) Fail("pipe");
  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    // Its own copy of the release end would keep it from ever seeing EOF.
    close(release[1]);
    close(ready[0]);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // flock waits while another process holds the lock, and the constructor waits with it. The
    // file is opened after the fork, so the parent shares no descriptor that could keep the lock
    // alive.
    const char state = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'L' : 'F';
    WriteAll(ready[1], std::string(1, state));
    char c;
    while (read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  release_fd_ = release[1];
  // Stays 0 if the child dies before reporting, which then counts as a failure to lock.
  char state = 0;
  while (read(ready[0], &state, 1) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  if (state != 'L') {
    // A constructor that throws gets no destructor call, so the child must be ended here.
    Release();
    throw std::runtime_error("the lock holder could not lock " + path);
  }
}

LockHolder::~LockHolder() { Release(); }

// The close must precede the wait, as the child exits on that end of file. Both members are reset
// to -1, so a second call does nothing.
void LockHolder::Release() {
  if (release_fd_ >= 0) close(release_fd_);  // the holder reads end of file
  release_fd_ = -1;
  if (pid_ > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

void MakeOddNameTree(const std::string& root) {
  const std::string& t = root;
  MakeDir(t);
  MakeFile(t + "/.profile");
  MakeDir(t + "/.config");
  MakeFile(t + "/.config/settings.ini");
  MakeFile(t + "/plain.txt");
  MakeFile(t + "/archive.tar.gz");
  MakeFile(t + "/README");
  MakeFile(t + "/with space.txt");
  MakeDir(t + "/with space dir");
  MakeFile(t + "/with space dir/a b.txt");
  MakeFile(t + "/日本語.txt");
  MakeDir(t + "/日本");
  MakeFile(t + "/日本/ファイル.md");
  MakeFile(t + "/bad\xff");
  MakeDir(t + "/bad\xfe.dir");
  MakeFile(t + "/bad\xfe.dir/x.y");
  MakeFile(t + "/line\nfeed.txt");
  MakeDir(t + "/real");
  MakeFile(t + "/real/a.txt");
  MakeDir(t + "/real/sub");
  MakeFile(t + "/real/sub/b.txt");
  // Link targets count from the folder holding the link: from real/sub, "../.." is the root and
  // ".." is real, so both form cycles.
  MakeLink("../..", t + "/real/sub/up");
  MakeLink("..", t + "/real/sub/back");
  MakeLink("plain.txt", t + "/to_file");
  MakeLink("real", t + "/to_dir");
  MakeLink("nowhere", t + "/dangling");
  MakeLink("self", t + "/self");
  MakeFifo(t + "/fifo");
  MakeLink("fifo", t + "/to_fifo");
  MakeSocket(t + "/sock");
  MakeDir(t + "/noread");
  MakeFile(t + "/noread/secret.txt");
  chmod((t + "/noread").c_str(), 0333);
  MakeDir(t + "/nosearch");
  MakeFile(t + "/nosearch/hidden.txt");
  MakeDir(t + "/nosearch/inner");
  MakeFile(t + "/nosearch/inner/deeper.txt");
  // Mode 0644 lets names be listed but nothing inside be reached, so the contents had to be made
  // first.
  chmod((t + "/nosearch").c_str(), 0644);
  MakeDir(t + "/empty");
  std::string deep = t + "/deep";
  MakeDir(deep);
  // += lengthens `deep` itself, so each turn goes one level further down, and the leaf ends up in
  // d12.
  for (int i = 1; i <= 12; ++i) MakeDir(deep += "/d" + std::to_string(i));
  MakeFile(deep + "/leaf.txt");
}

bool InSyscall(pid_t pid, long number) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string line;
  std::getline(in, line);
  // The space after the number keeps 25 from matching 257. A process that is running, or whose
  // file can't be read, gives false.
  return line.rfind(std::to_string(number) + " ", 0) == 0;
}

FifoReader::FifoReader(const std::string& fifo, const Body& body) {
  int report[2], go[2];
  if (pipe2(report, O_CLOEXEC) != 0) Fail("pipe");
  if (pipe2(go, O_CLOEXEC) != 0) Fail("pipe");
  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    close(report[0]);
    close(go[1]);  // a test that ends early ends the reader too
    // Without O_NONBLOCK this sleeps until a writer opens the FIFO; it is the call the parent
    // polls for below.
    const int fd = open(fifo.c_str(), O_RDONLY);
    const std::string note = body(fd, [&] {
      char c;
      if (read(go[0], &c, 1) != 1) _exit(1);
    });
    _exit(WriteAll(report[1], note) == 0 ? 0 : 1);
  }
  close(report[1]);
  close(go[0]);
  report_ = report[0];
  go_ = go[1];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!InSyscall(pid_, SYS_openat)) {
    if (std::chrono::steady_clock::now() > give_up)
      throw std::runtime_error("the reader of " + fifo + " did not reach its open within 10 s");
    usleep(500);
  }
}

FifoReader::~FifoReader() {
  if (go_ >= 0) close(go_);
  if (report_ >= 0) close(report_);
  // Ended and Report set pid_ to -1 after reaping, so no signal goes to a number the system may
  // have reused. SIGKILL also ends a child still asleep in its open, which closing go_ wouldn't
  // wake.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void FifoReader::Go() {
  // One byte answers one wait. The pipe keeps it, so a Go that comes before the body waits is not
  // lost.
  if (write(go_, "g", 1) != 1) Fail("letting the FIFO's reader go");
}

bool FifoReader::Ended() {
  if (pid_ <= 0) return true;
  // WNOHANG gives 0 while the child runs. Success reaps it, but its report stays readable in the
  // pipe.
  if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

std::string FifoReader::Report() {
  std::string report;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(report_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return report;
}

}  // namespace verlamo::testutil
