#include "listing/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "listing/ext_rule.h"
#include "listing/name_decoder.h"

namespace verlamo {
namespace {

// An open folder's descriptor, closed on every way out.
class FolderFd {
 public:
  explicit FolderFd(int fd) : fd_(fd) {}
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  ~FolderFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Not open when the folder cannot be read: it then has nothing below it.
// The entries are read with getdents64 straight into the walk's own
// buffer: a DIR stream would cost three more system calls per folder
// (fdopendir's checks) for nothing the walk uses.
FolderFd OpenFolder(int parent_fd, const char* name) {
  return FolderFd(openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

enum class Kind : unsigned char { kFolder, kFile, kUnreadable };

struct Entry {
  size_t offset;  // into Names::bytes; each name ends with a zero byte
  size_t size;
  unsigned char type;  // d_type
  Kind kind;
};

// One folder's names, kept while its files and subfolders are handled.
struct Names {
  std::string bytes;
  std::vector<Entry> entries;
  const char* c_str(const Entry& e) const { return bytes.data() + e.offset; }
  std::string_view view(const Entry& e) const { return {c_str(e), e.size}; }
};

// The folders from the chosen one down to the one being walked.
struct Frame {
  dev_t dev;
  ino_t ino;
  const Frame* up;
};

bool OnDescent(const Frame* frame, const struct stat& st) {
  for (; frame != nullptr; frame = frame->up) {
    if (frame->dev == st.st_dev && frame->ino == st.st_ino) return true;
  }
  return false;
}

// The kernel's record for one entry (getdents64), as readdir sees it.
struct KernelDirent {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Reads every entry in directory order; a read error ends the folder's
// entries as readdir's would.
void ReadNames(int fd, std::vector<char>& buffer, Names& names) {
  names.bytes.clear();
  names.entries.clear();
  for (;;) {
    const ssize_t got = getdents64(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    for (ssize_t pos = 0; pos < got;) {
      const auto* e = reinterpret_cast<const KernelDirent*>(buffer.data() + pos);
      pos += e->d_reclen;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.entries.push_back(
          {names.bytes.size(), name.size(), e->d_type, Kind::kUnreadable});
      names.bytes.append(name);
      names.bytes.push_back('\0');
    }
  }
}

// The listing must equal that of a plain walk that stats every entry by its
// full path (following links). Differences it would show are emulated:
// - a full path of PATH_MAX bytes or more, the terminating zero not counted,
//   cannot be looked at (ENAMETOOLONG; 4095 bytes plus the zero still can);
// - nothing in a folder without search permission can be looked at.
// Not emulated: the kernel's limit of 40 links followed along one whole path
// (ELOOP across components); every link here counts on its own.
// Types from readdir need no search permission; stat does, so they are
// trusted only in a folder that can be searched (see Identify).
void Classify(int fd, Names& names, size_t folder_path_size, bool trust_types) {
  struct stat st;
  for (Entry& e : names.entries) {
    if (folder_path_size + 1 + e.size >= PATH_MAX) {
      e.kind = Kind::kUnreadable;
    } else if (trust_types && e.type == DT_DIR) {
      e.kind = Kind::kFolder;
    } else if (trust_types && e.type != DT_LNK && e.type != DT_UNKNOWN) {
      e.kind = Kind::kFile;
    } else if (fstatat(fd, names.c_str(e), &st, 0) != 0) {
      e.kind = Kind::kUnreadable;
    } else {
      e.kind = S_ISDIR(st.st_mode) ? Kind::kFolder : Kind::kFile;
    }
  }
}

// The open folder's identity, for the cycle check. Looking up "." needs
// search permission like a stat of any entry in it, so one call also tells
// whether the folder can be searched; only when it cannot does the folder
// cost a second call.
bool Identify(int fd, struct stat& st, bool& searchable) {
  searchable = fstatat(fd, ".", &st, AT_SYMLINK_NOFOLLOW) == 0;
  return searchable || fstat(fd, &st) == 0;
}

class Walker {
 public:
  Walker(WalkMode mode, const WalkSettings& settings)
      : mode_(mode), settings_(settings) {}

  bool Run() {
    FolderFd dir = OpenFolder(AT_FDCWD, settings_.root.c_str());
    struct stat st;
    bool searchable;
    if (!dir || !Identify(dir.get(), st, searchable)) return true;
    const Frame root{st.st_dev, st.st_ino, nullptr};
    return WalkFolder(dir.get(), searchable, root, 0, settings_.root.size());
  }

 private:
  bool WalkFolder(int fd, bool searchable, const Frame& here, size_t level,
                  size_t path_size) {
    // Each level keeps its names storage from folder to folder, so the walk
    // stops allocating once the tree's widest folders have been seen.
    if (names_by_level_.size() <= level) names_by_level_.resize(level + 1);
    Names& names = names_by_level_[level];
    ReadNames(fd, read_buffer_, names);
    Classify(fd, names, path_size, searchable);
    if (mode_ == WalkMode::kFilesAndFolders) {
      for (const Entry& e : names.entries) {
        if (e.kind == Kind::kFile) AppendFileLine(level + 1, names.view(e));
      }
    }
    for (const Entry& e : names.entries) {
      if (e.kind == Kind::kUnreadable) continue;
      if (e.kind == Kind::kFolder) {
        AppendLine(level + 1, names.view(e));
        if (!WalkSubfolder(fd, names.c_str(e), here, level + 1,
                           path_size + 1 + e.size)) {
          return false;
        }
      }
      if (!Pump()) return false;
    }
    return true;
  }

  bool WalkSubfolder(int parent_fd, const char* name, const Frame& up,
                     size_t level, size_t path_size) {
    FolderFd dir = OpenFolder(parent_fd, name);
    struct stat st;
    bool searchable;
    if (!dir || !Identify(dir.get(), st, searchable)) return true;
    if (OnDescent(&up, st)) return true;  // a link cycle: line only
    const Frame here{st.st_dev, st.st_ino, &up};
    return WalkFolder(dir.get(), searchable, here, level, path_size);
  }

  void BuildLine(size_t level, std::string_view name) {
    const size_t indent = level * settings_.indent_unit.size();
    while (indents_.size() < indent) indents_ += settings_.indent_unit;
    line_.assign(indents_, 0, indent);
    if (settings_.decoder != nullptr) {
      line_ += settings_.decoder->Decode(name);
    } else {
      line_ += name;
    }
  }

  void AppendLine(size_t level, std::string_view name) {
    BuildLine(level, name);
    settings_.append_line(line_);
  }

  void AppendFileLine(size_t level, std::string_view name) {
    BuildLine(level, name);
    if (settings_.strip_extension && settings_.strip_extension()) {
      settings_.append_line(StripExtension(line_));
    } else {
      settings_.append_line(line_);
    }
  }

  bool Pump() { return !settings_.pump || settings_.pump(); }

  const WalkMode mode_;
  const WalkSettings& settings_;
  std::string indents_;  // indent_unit repeated for the deepest level so far
  std::string line_;     // reused for every line
  std::deque<Names> names_by_level_;  // a deque: growing keeps references valid
  std::vector<char> read_buffer_ = std::vector<char>(32 << 10);
};

}  // namespace

bool Walk(WalkMode mode, const WalkSettings& settings) {
  return Walker(mode, settings).Run();
}

}  // namespace verlamo
