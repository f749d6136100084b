#include "listing/walk/walk.h"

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

#include "listing/rules/entry_filter.h"
#include "listing/walk/folder_reader.h"
#include "listing/walk/read_ahead.h"
#include "listing/forms/text_form.h"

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
  const char* name;        // in the level above's names; the chosen path for level 0
  bool lost;               // could not be opened again as the same folder
  ReadAhead::Node* ahead;  // the folder among those read ahead; nullptr: none are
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
  Walker(WalkMode mode, EntrySink& sink, const std::function<bool()>& pump, const WalkChoices& choices)
      : mode_(mode),
        sink_(sink),
        pump_(pump),
        choices_(choices),
        choosing_(choices.filter || choices.order || choices.max_depth > 0 || choices.no_follow),
        budget_(FolderBudget()) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  ~Walker() {
    ahead_.reset();  // the readers stop before the folders go
    for (const Level& l : levels_) {
      if (l.fd >= 0) close(l.fd);
    }
  }

  bool Run(const std::string& root_path) {
    // Each reader holds a descriptor while it reads: they come out of the
    // walk's budget, and too small a budget leaves the reading to the walk.
    const size_t readers =
        std::min(choices_.readers != 0 ? choices_.readers : ReadersFromEnvironment(), budget_ / 4);
    if (readers >= 2) {
      const char* const folder_file = choices_.filter ? choices_.filter->FolderFile() : nullptr;
      const bool statuses = choices_.need_status || (choices_.order && choices_.order->NeedsStatus());
      ahead_ = std::make_unique<ReadAhead>(root_path, readers, folder_file, statuses);
      budget_ -= ahead_->readers() * (folder_file ? 2 : 1);
    }
    const char* root = root_path.c_str();
    const int fd = OpenAt(AT_FDCWD, root, kNoLevel);
    struct stat st;
    bool searchable;
    if (fd < 0) return error_ == 0;
    if (!Identify(fd, st, searchable)) {
      close(fd);
      return true;
    }
    Push(fd, st, root, ahead_ ? ahead_->Root() : nullptr);
    const LevelScope scope(*this);
    return WalkFolder(0, searchable, root_path.size());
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
      const size_t level = walker_.levels_.size() - 1;
      if (ReadAhead::Node* const ahead = walker_.levels_[level].ahead) {
        walker_.ahead_->Done(ahead, std::move(walker_.taken_by_level_[level]));
      }
      walker_.CloseLevel(level);
      walker_.levels_.pop_back();
    }

   private:
    Walker& walker_;
  };

  // Tells the filter of the folder the walk has just pushed, and of its
  // end, on every way out of its walk.
  class FilterScope {
   public:
    FilterScope(Walker& walker, size_t level, Names& names) : filter_(walker.choices_.filter) {
      if (!filter_) return;
      const auto holds = [&names](std::string_view wanted) { return names.Holds(wanted); };
      // A folder read ahead and not opened by the walk is opened now if
      // the filter has to read from it.
      int fd = walker.levels_[level].fd;
      if (fd < 0 && filter_->NeedsFolder(holds, names.File())) fd = walker.FolderAt(level);
      filter_->EnterFolder(walker.folder_, fd, holds, names.File());
    }
    FilterScope(const FilterScope&) = delete;
    FilterScope& operator=(const FilterScope&) = delete;
    ~FilterScope() {
      if (filter_) filter_->LeaveFolder();
    }

   private:
    EntryFilter* filter_;
  };

  // One shown entry in the order the choices give.
  struct Item {
    Entry* entry;
    const char* name;
    size_t status;  // in statuses_, when the order needs it
  };

  // Calls fn(entry, name) for each entry in listing order while it returns
  // true: the chosen order when there is one, else directory order.
  template <class Fn>
  static bool Each(Names& names, const std::vector<Item>* items, Fn&& fn) {
    if (!items) return names.ForEach(fn);
    for (const Item& item : *items) {
      if (!fn(*item.entry, item.name)) return false;
    }
    return true;
  }

  static bool Folderish(Kind k) { return k == Kind::kFolder || k == Kind::kFolderUnwalked; }

  // Applies the choices to a classified folder: marks the entries the
  // filter leaves out and the folders that are shown but not walked, and
  // when an order is chosen fills `items` with the shown entries, files
  // first. Sets the last walked folder and the last entry shown.
  bool Choose(size_t level, int fd, Names& names, std::vector<Item>& items, const Entry*& last_folder,
              const Entry*& last_shown) {
    const bool unwalked = choices_.max_depth > 0 && level + 1 >= choices_.max_depth;
    const EntryOrder* order = choices_.order;
    const bool need_status = order && order->NeedsStatus();
    items.clear();
    statuses_.clear();
    size_t done = 0;
    const bool went_on = names.ForEach([&](Entry& e, const char* name) {
      if (e.kind != Kind::kFile && e.kind != Kind::kFolder) return true;
      const bool folder = e.kind == Kind::kFolder;
      const bool link = folder && (choices_.filter || choices_.no_follow) && IsLink(fd, e, name);
      if (choices_.filter &&
          !choices_.filter->Shown({std::string_view(name, e.size), folder_,
                                   folder ? EntryKind::kFolder : EntryKind::kFile, level + 1, link})) {
        e.kind = Kind::kLeftOut;
      } else if (folder && (unwalked || (choices_.no_follow && link))) {
        e.kind = Kind::kFolderUnwalked;
      }
      if (order && e.kind != Kind::kLeftOut) {
        items.push_back({&e, name, statuses_.size()});
        if (need_status) {
          statuses_.emplace_back();
          if (const struct stat* known = names.StatusOf(e)) {
            statuses_.back() = *known;
          } else if (const int at = fd >= 0 ? fd : FolderAt(level);
                     at < 0 || fstatat(at, name, &statuses_.back(), 0) != 0) {
            statuses_.back() = {};
          }
        }
      }
      return ++done % kEntriesPerPump != 0 || Pump();
    });
    if (!went_on) return false;
    if (order) {
      auto before = [this, order, need_status](const Item& a, const Item& b) {
        const bool a_folder = Folderish(a.entry->kind), b_folder = Folderish(b.entry->kind);
        if (a_folder != b_folder) return b_folder;
        return order->Before({a.name, a.entry->size}, need_status ? &statuses_[a.status] : nullptr,
                             {b.name, b.entry->size}, need_status ? &statuses_[b.status] : nullptr);
      };
      std::sort(items.begin(), items.end(), before);
    }
    last_folder = last_shown = nullptr;
    const Entry* last_file = nullptr;
    Each(names, order ? &items : nullptr, [&](const Entry& e, const char*) {
      if (e.kind == Kind::kFolder) last_folder = &e;
      if (Folderish(e.kind)) last_shown = &e;
      if (e.kind == Kind::kFile) last_file = &e;
      return true;
    });
    if (!last_shown && mode_ == WalkMode::kFilesAndFolders) last_shown = last_file;
    return true;
  }

  // The last entry shown when no choice leaves anything out.
  const Entry* LastShown(Names& names, const Entry* last_folder) const {
    if (last_folder || mode_ == WalkMode::kFoldersOnly) return last_folder;
    const Entry* last_file = nullptr;
    names.ForEach([&](const Entry& e, const char*) {
      if (e.kind == Kind::kFile) last_file = &e;
      return true;
    });
    return last_file;
  }

  static bool IsLink(int fd, const Entry& e, const char* name) {
    if (e.type != DT_UNKNOWN) return e.type == DT_LNK;
    struct stat st;
    return fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  }

  void Emit(size_t level, const Names& names, const Entry& e, const char* name, bool last) {
    ListedEntry entry;
    entry.level = level;
    entry.name = {name, e.size};
    entry.kind = e.kind == Kind::kFile ? EntryKind::kFile : EntryKind::kFolder;
    entry.last = last;
    struct stat st;
    if (choices_.need_status && (entry.status = names.StatusOf(e)) == nullptr) {
      const int fd = FolderAt(level - 1);
      if (fd >= 0 && fstatat(fd, name, &st, 0) == 0) entry.status = &st;
    }
    sink_.Entry(entry);
  }

  // The folder's classified entries: read ahead of the walk, or read here
  // (`own` tells which). False when the pump said stop.
  bool EntriesOf(size_t level, bool searchable, size_t path_size, Names*& names, const Entry*& last_folder, bool& own) {
    const auto pump = [this] { return Pump(); };
    const Level& l = levels_[level];
    own = true;
    if (l.ahead != nullptr) {
      if (taken_by_level_.size() <= level) taken_by_level_.resize(level + 1);
      switch (ahead_->Take(l.ahead, l.dev, l.ino, pump, taken_by_level_[level], last_folder)) {
        case ReadAhead::Got::kStopped:
          return false;
        case ReadAhead::Got::kEntries:
          names = taken_by_level_[level].get();
          own = false;
          return true;
        case ReadAhead::Got::kReadItYourself:
          break;
      }
    }
    // Each level keeps its names storage from folder to folder, so the walk
    // stops allocating once the tree's widest folders have been seen.
    if (names_by_level_.size() <= level) names_by_level_.resize(level + 1);
    names = &names_by_level_[level];
    return ReadNames(l.fd, read_buffer_, *names, pump) &&
           Classify(l.fd, *names, path_size, searchable, last_folder, pump);
  }

  // The readers go on with the subfolders the walk will enter, in its order.
  void ExpectSubfolders(ReadAhead::Node* ahead, Names& names, const std::vector<Item>* order) {
    subfolders_.clear();
    Each(names, order, [&](const Entry& e, const char* name) {
      if (e.kind == Kind::kFolder) subfolders_.emplace_back(name, e.size);
      return true;
    });
    ahead_->Expect(ahead, subfolders_);
  }

  bool WalkFolder(size_t level, bool searchable, size_t path_size) {
    const auto pump = [this] { return Pump(); };
    Names* read;
    const Entry* last_folder;
    bool own;
    if (!EntriesOf(level, searchable, path_size, read, last_folder, own)) return false;
    Names& names = *read;
    const FilterScope filtered(*this, level, names);
    const int fd = levels_[level].fd;
    if (items_by_level_.size() <= level) items_by_level_.resize(level + 1);
    std::vector<Item>& items = items_by_level_[level];
    const std::vector<Item>* order = choices_.order ? &items : nullptr;
    const Entry* last_shown;
    if (choosing_) {
      if (!Choose(level, fd, names, items, last_folder, last_shown)) return false;
    } else {
      last_shown = LastShown(names, last_folder);
    }
    ReadAhead::Node* const ahead = levels_[level].ahead;
    if (ahead != nullptr) ExpectSubfolders(ahead, names, order);
    size_t subfolder = 0;
    // Nothing to open from it, nor (for the status) to look into.
    if (last_folder == nullptr && !choices_.need_status) CloseLevel(level);
    if (mode_ == WalkMode::kFilesAndFolders) {
      size_t files = 0;
      const bool went_on = Each(names, order, [&](const Entry& e, const char* name) {
        if (e.kind != Kind::kFile) return true;
        Emit(level + 1, names, e, name, &e == last_shown);
        return ++files % kEntriesPerPump != 0 || Pump();
      });
      if (!went_on) return false;
    }
    const bool went_on = Each(names, order, [&](const Entry& e, const char* name) {
      if (e.kind == Kind::kUnreadable || e.kind == Kind::kLeftOut) return true;
      if (Folderish(e.kind)) {
        Emit(level + 1, names, e, name, &e == last_shown);
        if (e.kind == Kind::kFolder) {
          ReadAhead::Node* const next = ahead != nullptr ? ahead_->Child(ahead, subfolder++) : nullptr;
          if (!WalkSubfolder(level, name, &e == last_folder, path_size + 1 + e.size, next)) return false;
        }
      }
      return Pump();
    });
    items.clear();
    return went_on && (!own || names.Trim(pump));
  }

  bool WalkSubfolder(size_t parent, const char* name, bool last, size_t path_size, ReadAhead::Node* ahead) {
    const int parent_fd = FolderAt(parent);
    if (parent_fd < 0) return error_ == 0;
    struct stat st;
    bool searchable = false;
    int fd = -1;
    if (!ReadAheadLeaf(parent_fd, name, ahead, st)) {
      fd = OpenAt(parent_fd, name, parent);
      if (last) CloseLevel(parent);  // no other subfolder is opened from it
      if (fd < 0) return error_ == 0;
      if (!Identify(fd, st, searchable)) {
        close(fd);
        return true;
      }
    } else if (last) {
      CloseLevel(parent);
    }
    if (OnDescent(st) ||  // a link cycle: line only
        (choices_.one_file_system && st.st_dev != levels_[0].dev)) {
      if (fd >= 0) close(fd);
      return true;
    }
    Push(fd, st, name, ahead);
    const LevelScope scope(*this);
    const size_t folder_size = folder_.size();
    if (choices_.filter) {
      if (!folder_.empty()) folder_ += '/';
      folder_ += name;
    }
    const FolderPath restore{folder_, folder_size};
    sink_.EnterFolder(parent + 1);
    if (!WalkFolder(parent + 1, searchable, path_size)) return false;
    sink_.LeaveFolder(parent + 1);
    return true;
  }

  struct FolderPath {
    std::string& path;
    size_t size;
    ~FolderPath() { path.resize(size); }
  };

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
      // The walk's own folders first, then the readers' descriptors.
      if (!CloseShallowest(keep) && !(ahead_ && ahead_->Retire())) {
        error_ = err;
        return -1;
      }
    }
  }

  // A level; `fd` -1 for a folder read ahead that is never opened here.
  void Push(int fd, const struct stat& st, const char* name, ReadAhead::Node* ahead) {
    try {
      levels_.push_back({fd, st.st_dev, st.st_ino, name, false, ahead});
    } catch (...) {
      if (fd >= 0) close(fd);
      throw;
    }
    if (fd >= 0) Adopted(levels_.size() - 1);
  }

  // A folder read ahead that holds no subfolder is not opened by the walk
  // (nine in ten folders of a usual tree): its status through its parent,
  // the same as its reader found, makes sure it is the folder that was
  // read, and its reader read what else is wanted of it (the statuses of
  // its entries for the lines or the order, the filter's file). It is
  // opened later only for what is missing: a status that could not be
  // read, a filter that must read from it (FilterScope). Then `st` is that
  // status.
  bool ReadAheadLeaf(int parent_fd, const char* name, ReadAhead::Node* ahead, struct stat& st) {
    return ahead != nullptr && fstatat(parent_fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode) &&
           ahead_->IsReadLeaf(ahead, st.st_dev, st.st_ino);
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

  bool Pump() { return !pump_ || pump_(); }

  const WalkMode mode_;
  EntrySink& sink_;
  const std::function<bool()>& pump_;
  const WalkChoices& choices_;
  const bool choosing_;  // some choice may leave entries out or reorder them
  size_t budget_;
  std::unique_ptr<ReadAhead> ahead_;  // nullptr: the walk reads every folder itself
  int error_ = 0;                     // why the walk could not go on
  std::vector<Level> levels_;         // from the chosen folder down
  size_t open_ = 0;                   // levels holding a descriptor
  size_t lowest_open_ = 0;            // no level above it holds one
  std::string folder_;                // below the chosen folder, for the filter
  std::deque<Names> names_by_level_;  // a deque: growing keeps references valid
  std::deque<std::vector<Item>> items_by_level_;
  std::vector<struct stat> statuses_;  // of the folder being ordered
  std::vector<std::unique_ptr<Names>> taken_by_level_;  // read ahead, while the level is walked
  std::vector<std::string_view> subfolders_;
  std::vector<char> read_buffer_ = std::vector<char>(32 << 10);
};

}  // namespace

bool WalkEntries(const std::string& root, WalkMode mode, EntrySink& sink, const std::function<bool()>& pump,
                 const WalkChoices& choices, WalkReport* report) {
  Walker walker(mode, sink, pump, choices);
  const bool whole = walker.Run(root);
  if (report != nullptr) report->error = walker.error();
  return whole;
}

bool Walk(WalkMode mode, const WalkSettings& settings, WalkReport* report) {
  TextForm text(settings.indent_unit, settings.append_line, settings.strip_extension, settings.decoder);
  WalkChoices choices;
  choices.readers = settings.readers;
  return WalkEntries(settings.root, mode, text, settings.pump, choices, report);
}

}  // namespace verlamo
