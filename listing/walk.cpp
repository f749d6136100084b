#include "listing/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "listing/ext_rule.h"
#include "listing/folder_reader.h"
#include "listing/name_decoder.h"

namespace verlamo {
namespace {

using folder::Entry;
using folder::Identify;
using folder::kEntriesPerPump;
using folder::Kind;
using folder::Names;

// One folder on the way down from the chosen one, with its identity for
// the cycle check. Its descriptor may be closed while deeper folders are
// walked, so that a tree of any depth fits the open-file limit; it is then
// opened again by name from the folder above, exactly as it was first
// reached, and must still be the same folder.
struct Level {
  int fd;
  dev_t dev;
  ino_t ino;
  const char* name;  // in the level above's names; the chosen path for level 0
  bool lost;         // could not be opened again as the same folder
};

constexpr size_t kNoLevel = static_cast<size_t>(-1);

// Open folders the walk keeps at most: a quarter of the soft limit (the
// rest is the application's, and a nested run's), and never so many that
// a deep tree holds the kernel's open files for nothing.
size_t FolderBudget() {
  constexpr size_t kMost = 256;
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kMost;
  return std::clamp<size_t>(lim.rlim_cur / 4, 2, kMost);
}

class Walker {
 public:
  Walker(WalkMode mode, const WalkSettings& settings) : mode_(mode), settings_(settings), budget_(FolderBudget()) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  ~Walker() {
    for (const Level& l : levels_) {
      if (l.fd >= 0) close(l.fd);
    }
  }

  bool Run() {
    const char* root = settings_.root.c_str();
    const int fd = OpenAt(AT_FDCWD, root, kNoLevel);
    struct stat st;
    bool searchable;
    if (fd < 0) return error_ == 0;
    if (!Identify(fd, st, searchable)) {
      close(fd);
      return true;
    }
    Push(fd, st, root);
    const LevelScope scope(*this);
    return WalkFolder(0, searchable, settings_.root.size());
  }

  int error() const { return error_; }

 private:
  // Closes the deepest level's descriptor and leaves the level, on every
  // way out of its walk.
  class LevelScope {
   public:
    explicit LevelScope(Walker& walker) : walker_(walker) {}
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;
    ~LevelScope() {
      walker_.CloseLevel(walker_.levels_.size() - 1);
      walker_.levels_.pop_back();
    }

   private:
    Walker& walker_;
  };

  bool WalkFolder(size_t level, bool searchable, size_t path_size) {
    // Each level keeps its names storage from folder to folder, so the walk
    // stops allocating once the tree's widest folders have been seen.
    if (names_by_level_.size() <= level) names_by_level_.resize(level + 1);
    Names& names = names_by_level_[level];
    const int fd = levels_[level].fd;
    const auto pump = [this] { return Pump(); };
    const Entry* last_folder;
    if (!ReadNames(fd, read_buffer_, names, pump) || !Classify(fd, names, path_size, searchable, last_folder, pump)) {
      return false;
    }
    if (last_folder == nullptr) CloseLevel(level);  // nothing to open from it
    if (mode_ == WalkMode::kFilesAndFolders) {
      size_t files = 0;
      const bool went_on = names.ForEach([&](const Entry& e, const char* name) {
        if (e.kind != Kind::kFile) return true;
        AppendFileLine(level + 1, {name, e.size});
        return ++files % kEntriesPerPump != 0 || Pump();
      });
      if (!went_on) return false;
    }
    const bool went_on = names.ForEach([&](const Entry& e, const char* name) {
      if (e.kind == Kind::kUnreadable) return true;
      if (e.kind == Kind::kFolder) {
        AppendLine(level + 1, {name, e.size});
        if (!WalkSubfolder(level, name, &e == last_folder, path_size + 1 + e.size)) {
          return false;
        }
      }
      return Pump();
    });
    return went_on && names.Trim(pump);
  }

  bool WalkSubfolder(size_t parent, const char* name, bool last, size_t path_size) {
    const int parent_fd = FolderAt(parent);
    if (parent_fd < 0) return error_ == 0;
    const int fd = OpenAt(parent_fd, name, parent);
    if (last) CloseLevel(parent);  // no other subfolder is opened from it
    if (fd < 0) return error_ == 0;
    struct stat st;
    bool searchable;
    if (!Identify(fd, st, searchable) || OnDescent(st)) {  // a link cycle: line only
      close(fd);
      return true;
    }
    Push(fd, st, name);
    const LevelScope scope(*this);
    return WalkFolder(parent + 1, searchable, path_size);
  }

  bool OnDescent(const struct stat& st) const {
    for (const Level& l : levels_) {
      if (l.dev == st.st_dev && l.ino == st.st_ino) return true;
    }
    return false;
  }

  // Opens a folder; when the process is out of descriptors, closes the
  // walk's own (but `keep`'s, which `dir` belongs to) until it succeeds.
  // With none left to close the walk cannot go on: sets error_.
  int OpenAt(int dir, const char* name, size_t keep) {
    for (;;) {
      const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
      const int err = errno;
      if (!CloseShallowest(keep)) {
        error_ = err;
        return -1;
      }
    }
  }

  void Push(int fd, const struct stat& st, const char* name) {
    try {
      levels_.push_back({fd, st.st_dev, st.st_ino, name, false});
    } catch (...) {
      close(fd);
      throw;
    }
    Adopted(levels_.size() - 1);
  }

  // Level `level` holds a new descriptor: keep within the budget.
  void Adopted(size_t level) {
    ++open_;
    lowest_open_ = std::min(lowest_open_, level);
    while (open_ > budget_ && CloseShallowest(level)) {
    }
  }

  void CloseLevel(size_t level) {
    Level& l = levels_[level];
    if (l.fd < 0) return;
    close(l.fd);
    l.fd = -1;
    --open_;
  }

  // The shallowest levels are the ones needed again last.
  bool CloseShallowest(size_t keep) {
    while (lowest_open_ < levels_.size() && levels_[lowest_open_].fd < 0) {
      ++lowest_open_;
    }
    for (size_t i = lowest_open_; i < levels_.size(); ++i) {
      if (levels_[i].fd < 0 || i == keep) continue;
      CloseLevel(i);
      return true;
    }
    return false;
  }

  // The level's descriptor, opened again down from the nearest open level
  // above it (or from the chosen path) if it was closed; -1 when a folder
  // on the way is no longer the one the walk went through.
  int FolderAt(size_t level) {
    if (levels_[level].fd >= 0) return levels_[level].fd;
    if (levels_[level].lost) return -1;
    size_t from = level;
    while (from > 0 && levels_[from - 1].fd < 0) --from;
    for (size_t j = from; j <= level; ++j) {
      Level& l = levels_[j];
      const int fd = j == 0 ? OpenAt(AT_FDCWD, l.name, kNoLevel) : OpenAt(levels_[j - 1].fd, l.name, j - 1);
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino) {
        l.fd = fd;
        Adopted(j);
        continue;
      }
      if (fd >= 0) close(fd);
      if (error_ != 0) return -1;
      l.lost = true;
      levels_[level].lost = true;
      return -1;
    }
    return levels_[level].fd;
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
  const size_t budget_;
  int error_ = 0;                     // why the walk could not go on
  std::vector<Level> levels_;         // from the chosen folder down
  size_t open_ = 0;                   // levels holding a descriptor
  size_t lowest_open_ = 0;            // no level above it holds one
  std::string indents_;               // indent_unit repeated for the deepest level so far
  std::string line_;                  // reused for every line
  std::deque<Names> names_by_level_;  // a deque: growing keeps references valid
  std::vector<char> read_buffer_ = std::vector<char>(32 << 10);
};

}  // namespace

bool Walk(WalkMode mode, const WalkSettings& settings, WalkReport* report) {
  Walker walker(mode, settings);
  const bool whole = walker.Run();
  if (report != nullptr) report->error = walker.error();
  return whole;
}

}  // namespace verlamo
