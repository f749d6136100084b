/*
 * Builds file system fixtures for tests and runs test code in a forked child. Failed system calls
 * become exceptions through one helper that reads errno. The temporary folder is created reachable
 * for other users and unlocked again before removal. A child sends its result through a pipe as
 * one string, and the packing functions let that string carry a list of lines.
 */
#include "listing/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace verlamo::testutil {
namespace {

// Reads errno itself, so nothing may overwrite it between the failing call and this one.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Makes every folder enterable again so that removal works for non-root.
void Unlock(const std::string& path) {
  struct stat st;
  // lstat keeps a link to a folder from being followed, so folders outside the tree keep their
  // modes.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // This has to come before ReadNames, which throws when the folder cannot be opened.
  chmod(path.c_str(), 0755);
  for (const std::string& name : ReadNames(path)) Unlock(path + "/" + name);
}

// One write may take only part of the data, above all on a pipe, so the loop resumes at `done` and
// retries after a signal.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

[[noreturn]] void ChildExit(int fd, const std::string& message, int code) {
  WriteAll(fd, message);
  // _exit runs no destructors or exit handlers, so the child cannot remove a temporary folder that
  // the parent still uses.
  _exit(code);
}

}  // namespace

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "verlamo-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
  // The temp folder may itself lie behind a link; resolving it here lets tests compare paths
  // literally.
  char* real = realpath(pattern.c_str(), nullptr);
  if (real == nullptr) Fail("realpath " + pattern);
  path_ = real;
  free(real);
  // mkdtemp creates the folder with mode 0700, which would shut out a child running as uid 65534.
  if (chmod(path_.c_str(), 0755) != 0) Fail("chmod " + path_);
}

TempDir::~TempDir() {
  try {
    // ReadNames can throw from in here, and an exception leaving a destructor would end the
    // process.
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
  // O_EXCL makes a name that already exists an error instead of reusing its file.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Fail("create " + path);
  bool written = WriteAll(fd, content);
  close(fd);
  if (!written) Fail("write " + path);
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
  // A path as long as the array is refused too, since the terminating null needs a place; errno is
  // set by hand for Fail.
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    Fail("socket path " + path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  // close may change errno, and Fail should report the reason bind gave.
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

// {"ab", ""} becomes "2:ab0:"; the length tells where a line ends, so colons and newlines inside
// it do no harm.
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
  while (pos < packed.size()) {
    size_t colon = packed.find(':', pos);
    if (colon == std::string::npos) throw std::runtime_error("bad packing");
    size_t size = std::stoul(packed.substr(pos, colon - pos));
    if (colon + 1 + size > packed.size()) throw std::runtime_error("short");
    lines.push_back(packed.substr(colon + 1, size));
    // In "2:ab0:" the first colon is at 1 and the size is 2, so the next length starts at 4.
    pos = colon + 1 + size;
  }
  return lines;
}

ChildResult RunInChild(RunAs who, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    close(fds[0]);
    if (who == RunAs::kNobody) {
      // Groups and gid go first, because after setuid the process no longer has the right to
      // change them.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
          setuid(65534) != 0 || getuid() != 65534 || geteuid() != 65534) {
        ChildExit(fds[1],
                  std::string("could not become user nobody (the test must "
                              "run as root): ") +
                      std::strerror(errno),
                  2);
      }
    }
    try {
      std::string result = body();
      // Exit codes tell the failures apart: 2 for the user switch, 3 for an exception, 4 for a
      // failed write.
      _exit(WriteAll(fds[1], result) ? 0 : 4);
    } catch (const std::exception& e) {
      ChildExit(fds[1], std::string("exception in child: ") + e.what(), 3);
    }
  }
  // While the parent holds this write end open, the read loop below would never see the end of the
  // data.
  close(fds[1]);
  ChildResult result;
  char buf[65536];
  // The pipe is drained before waitpid: a child whose result exceeds the pipe's capacity blocks in
  // write until someone reads, so waiting first could hang both.
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, n);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal is not ok even if its output arrived in full.
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!result.ok && WIFSIGNALED(status)) {
    result.output += " [child killed by signal " +
                     std::to_string(WTERMSIG(status)) + "]";
  }
  return result;
}

}  // namespace verlamo::testutil
