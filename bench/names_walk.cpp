// The machine's own mark for a walk: threads that only open folders and
// read their names (open + getdents64) from one shared stack, in no order,
// writing nothing. Whatever a listing costs beyond this is ours.
//
//   names_walk THREADS ROOT
//
// Prints the number of entries read and the seconds from the first open
// to the last folder read, timed inside the process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct KernelDirent {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

class Stack {
 public:
  void Push(std::vector<std::string>& folders) {
    if (folders.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::string& f : folders) folders_.push_back(std::move(f));
    }
    folders.clear();
    ready_.notify_all();
  }
  // Takes a folder, or returns false once every folder has been read.
  bool Pop(std::string& folder) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !folders_.empty() || busy_ == 0; });
    if (folders_.empty()) return false;
    folder = std::move(folders_.back());
    folders_.pop_back();
    ++busy_;
    return true;
  }
  // A folder's read is over; its subfolders were pushed before.
  void Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0 && folders_.empty()) ready_.notify_all();
  }
  void Seed(std::string root) { folders_.push_back(std::move(root)); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> folders_;
  int busy_ = 0;
};

std::atomic<long> entries{0};

void Reader(Stack& stack) {
  std::vector<char> buffer(64 * 1024);
  std::vector<std::string> found;
  std::string folder;
  long read = 0;
  while (stack.Pop(folder)) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      for (;;) {
        const long n = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        for (long at = 0; at < n;) {
          const auto* d = reinterpret_cast<const KernelDirent*>(buffer.data() + at);
          at += d->d_reclen;
          const char* name = d->d_name;
          if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
          ++read;
          bool folder_entry = d->d_type == DT_DIR;
          if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            folder_entry = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
          }
          if (folder_entry) found.push_back(folder + '/' + name);
        }
      }
      close(fd);
    }
    stack.Push(found);
    stack.Done();
  }
  entries += read;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc == 3 ? std::atoi(argv[1]) : 0;
  if (threads < 1 || threads > 1024) {
    std::fprintf(stderr, "usage: names_walk THREADS ROOT\n");
    return 2;
  }
  Stack stack;
  stack.Seed(argv[2]);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(Reader, std::ref(stack));
  for (std::thread& t : pool) t.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%ld %.4f\n", entries.load(), took.count());
  return 0;
}
