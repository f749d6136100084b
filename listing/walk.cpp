#include "listing/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "listing/ext_rule.h"
#include "listing/name_decoder.h"

namespace verlamo {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// nullptr when the folder cannot be read: it then has nothing below it.
DirPtr OpenFolder(int parent_fd, const char* name) {
  int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) close(fd);
  return DirPtr(dir);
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

Names ReadNames(DIR* dir) {
  Names names;
  while (const dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.entries.push_back(
        {names.bytes.size(), name.size(), e->d_type, Kind::kUnreadable});
    names.bytes.append(name);
    names.bytes.push_back('\0');
  }
  return names;
}

// The listing must equal that of a plain walk that stats every entry by its
// full path (following links). Differences it would show are emulated:
// - a full path of PATH_MAX bytes or more, the terminating zero not counted,
//   cannot be looked at (ENAMETOOLONG; 4095 bytes plus the zero still can);
// - nothing in a folder without search permission can be looked at.
// Not emulated: the kernel's limit of 40 links followed along one whole path
// (ELOOP across components); every link here counts on its own.
void Classify(int fd, Names& names, size_t folder_path_size) {
  // Types from readdir need no search permission; stat does. One lstat
  // tells whether the folder can be searched before any type is trusted.
  struct stat st;
  const bool trust_types =
      !names.entries.empty() &&
      fstatat(fd, names.c_str(names.entries.front()), &st,
              AT_SYMLINK_NOFOLLOW) == 0;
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

class Walker {
 public:
  Walker(WalkMode mode, const WalkSettings& settings)
      : mode_(mode), settings_(settings) {}

  bool Run() {
    DirPtr dir = OpenFolder(AT_FDCWD, settings_.root.c_str());
    struct stat st;
    if (!dir || fstat(dirfd(dir.get()), &st) != 0) return true;
    const Frame root{st.st_dev, st.st_ino, nullptr};
    return WalkFolder(dir.get(), root, 0, settings_.root.size());
  }

 private:
  bool WalkFolder(DIR* dir, const Frame& here, size_t level,
                  size_t path_size) {
    const int fd = dirfd(dir);
    Names names = ReadNames(dir);
    Classify(fd, names, path_size);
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
    DirPtr dir = OpenFolder(parent_fd, name);
    struct stat st;
    if (!dir || fstat(dirfd(dir.get()), &st) != 0) return true;
    if (OnDescent(&up, st)) return true;  // a link cycle: line only
    const Frame here{st.st_dev, st.st_ino, &up};
    return WalkFolder(dir.get(), here, level, path_size);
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
};

}  // namespace

bool Walk(WalkMode mode, const WalkSettings& settings) {
  return Walker(mode, settings).Run();
}

}  // namespace verlamo
