// The cost of git's ignore rules on a walk: walks a tree depth first and
// writes the path of every entry that is not ignored, one a line, as a
// listing would, with the rules asked in one of three ways:
//
//   bench_gitignore none|ours|libgit2 ROOT OUT
//
// none: no rules (the floor); ours: GitIgnore, each folder's .gitignore
// read once as the walk enters it, told which of .gitignore and .git the
// folder's names hold; libgit2 (when built with it):
// git_ignore_path_is_ignored for every entry. An ignored folder is not
// walked. The .git folder is left out in every mode. Prints the number of
// lines written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "listing/rules/git_ignore.h"
#ifdef VERLAMO_BENCH_LIBGIT2
#include <git2.h>
#endif

namespace {

class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kBlock + 4096); }
  ~FileSink() { Drain(); }
  void Line(std::string_view line) {
    buffer_.append(line);
    buffer_ += '\n';
    ++lines_;
    if (buffer_.size() >= kBlock) Drain();
  }
  long lines() const { return lines_; }

 private:
  void Drain() {
    const char* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
      const ssize_t n = write(fd_, p, left);
      if (n < 0) {
        std::perror("write");
        std::exit(1);
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }
  static constexpr std::size_t kBlock = 1 << 16;
  int fd_;
  std::string buffer_;
  long lines_ = 0;
};

enum class Mode { kNone, kOurs, kLibgit2 };

struct Walker {
  Walker(Mode m, FileSink& s) : mode(m), sink(s) {}
  Mode mode;
  FileSink& sink;
  verlamo::GitIgnore* ours = nullptr;
#ifdef VERLAMO_BENCH_LIBGIT2
  git_repository* repo = nullptr;
#endif
  std::string path;  // below the root, "" or ending in '/'

  bool Ignored(const char* name, bool is_folder) {
    switch (mode) {
      case Mode::kNone:
        return std::strcmp(name, ".git") == 0;
      case Mode::kOurs:
        return ours->Ignored(name, is_folder);
      case Mode::kLibgit2: {
#ifdef VERLAMO_BENCH_LIBGIT2
        if (std::strcmp(name, ".git") == 0) return true;
        const std::size_t size = path.size();
        path += name;
        if (is_folder) path += '/';
        int ignored = 0;
        git_ignore_path_is_ignored(&ignored, repo, path.c_str());
        path.resize(size);
        return ignored != 0;
#else
        return false;
#endif
      }
    }
    return false;
  }

  // Reads the folder's names first, as the listing's walk does, so that
  // the rules are told which of .gitignore and .git are there.
  void Folder(int fd, const char* name) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      return;
    }
    struct Item {
      std::string name;
      unsigned char type;
    };
    std::vector<Item> items;
    verlamo::GitIgnore::Seen seen;
    while (const dirent* e = readdir(dir)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      if (n[0] == '.') {
        seen.git = seen.git || std::strcmp(n, ".git") == 0;
        seen.gitignore = seen.gitignore || std::strcmp(n, ".gitignore") == 0;
      }
      items.push_back({n, e->d_type});
    }
    if (ours != nullptr && name != nullptr) ours->EnterFolder(dirfd(dir), name, seen);
    for (const Item& item : items) {
      bool is_folder = item.type == DT_DIR;
      if (item.type == DT_UNKNOWN) {
        struct stat st;
        is_folder = fstatat(dirfd(dir), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (Ignored(item.name.c_str(), is_folder)) continue;
      const std::size_t size = path.size();
      path += item.name;
      sink.Line(path);
      if (is_folder) {
        const int sub = openat(dirfd(dir), item.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0) {
          path += '/';
          Folder(sub, item.name.c_str());
        }
      }
      path.resize(size);
    }
    if (ours != nullptr && name != nullptr) ours->LeaveFolder();
    closedir(dir);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_gitignore none|ours|libgit2 ROOT OUT\n");
    return 2;
  }
  Mode mode;
  if (std::strcmp(argv[1], "none") == 0) {
    mode = Mode::kNone;
  } else if (std::strcmp(argv[1], "ours") == 0) {
    mode = Mode::kOurs;
  } else if (std::strcmp(argv[1], "libgit2") == 0) {
    mode = Mode::kLibgit2;
  } else {
    std::fprintf(stderr, "bench_gitignore: unknown mode %s\n", argv[1]);
    return 2;
  }
  const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::perror(argv[3]);
    return 1;
  }
  long lines;
  {
    FileSink sink(out);
    Walker walker{mode, sink};
    std::unique_ptr<verlamo::GitIgnore> ours;
    if (mode == Mode::kOurs) {
      ours = verlamo::GitIgnore::ForRoot(argv[2]);
      walker.ours = ours.get();
    }
#ifdef VERLAMO_BENCH_LIBGIT2
    if (mode == Mode::kLibgit2) {
      git_libgit2_init();
      if (git_repository_open(&walker.repo, argv[2]) != 0) {
        std::fprintf(stderr, "bench_gitignore: %s is not the top of a git work tree\n", argv[2]);
        return 1;
      }
    }
#else
    if (mode == Mode::kLibgit2) {
      std::fprintf(stderr, "bench_gitignore: built without libgit2\n");
      return 1;
    }
#endif
    const int root = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
      std::perror(argv[2]);
      return 1;
    }
    walker.Folder(root, nullptr);
    lines = sink.lines();
  }
  close(out);
  std::printf("%ld\n", lines);
  return 0;
}
