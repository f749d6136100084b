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
#include <memory>
#include <vector>

#include "listing/forms/text_form.h"
#include "listing/rules/entry_filter.h"
#include "listing/walk/folder_reader.h"
#include "listing/walk/folder_source.h"
#include "listing/walk/read_ahead.h"
#include "listing/walk/serial_reader.h"

namespace verlamo {
namespace {

using folder::Entry;
using folder::Identify;
using folder::kEntriesPerPump;
using folder::Kind;
using folder::Names;

// What the walk makes of a readable entry of a folder it walks.
enum class Shown : unsigned char { kNot, kFile, kFolder, kFolderUnwalked };

// One shown entry in the order the choices give.
struct Item {
  Entry* entry;
  const char* name;
  size_t status;  // in statuses_, when the order needs it
};

// One folder on the way down from the chosen one, with its identity for
// the cycle check and where the walk has got to in it. Its descriptor may
// be closed while deeper folders are walked, so that a tree of any depth
// fits the open-file limit; it is then opened again by name from the
// folder above, exactly as it was first reached, and must still be the
// same folder.
struct Level {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  const char* name = nullptr;  // in the level above's names; the chosen path for level 0
  bool lost = false;           // could not be opened again as the same folder
  size_t path_size = 0;        // of its full path
  // Set once its entries are in hand.
  Names* names = nullptr;
  const Entry* last_folder = nullptr;  // the last one walked
  const Entry* last_shown = nullptr;
  bool filtered = false;   // the filter was told of it, and is told when it is left
  size_t folder_size = 0;  // of folder_ before this level's name was added
  size_t next_rank = 0;    // of its next walked subfolder in the plan
  Names::Cursor cursor;    // its subfolders' pass, in directory order
  size_t next_item = 0;    // the same in the chosen order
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

// Depth first without a recursion: levels_ is the whole of the walk's
// place in the tree, so no stack size limits the depth.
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
    if (source_) source_->Stop();
    // Every folder the filter was told of is left, innermost first.
    for (auto l = levels_.rbegin(); l != levels_.rend(); ++l) {
      if (l->filtered) choices_.filter->LeaveFolder();
    }
    source_.reset();  // before the folders go
    for (const Level& l : levels_) {
      if (l.fd >= 0) close(l.fd);
    }
  }

  bool Run(const std::string& root_path) {
    MakeSource(root_path);
    const char* root = root_path.c_str();
    const int fd = OpenAt(AT_FDCWD, root, kNoLevel);
    struct stat st;
    bool searchable;
    if (fd < 0) return error_ == 0;
    if (!Identify(fd, st, searchable)) {
      close(fd);
      return true;
    }
    Push(fd, st, root, root_path.size());
    if (!Begin(0, 0, searchable)) return false;
    while (!levels_.empty()) {
      switch (Step()) {
        case Went::kStopped:
          return false;
        case Went::kDown:
        case Went::kOn:
          break;
        case Went::kDone:
          if (!End()) return false;
          // After every walked subfolder, as after every other entry.
          if (!levels_.empty() && !Pump()) return false;
          break;
      }
    }
    return true;
  }

  int error() const { return error_; }
  size_t readers() const { return source_ ? source_->Readers() : 0; }

 private:
  enum class Went { kOn, kDown, kDone, kStopped };

  // The read-ahead when readers are asked for and the descriptors allow
  // them, else the serial reader.
  void MakeSource(const std::string& root_path) {
    std::function<bool()> pump = [this] { return Pump(); };
    // Each reader holds descriptors while it reads: they come out of the
    // walk's budget, and too small a budget leaves the reading to the walk.
    // Unset, the count is the read-ahead's: it starts with a few and
    // grows while they wait for the file system, as far as half of the
    // descriptors it is given allow.
    const size_t asked = choices_.readers != 0 ? choices_.readers : ReadersFromEnvironment();
    const char* const file = choices_.filter ? choices_.filter->FolderFile() : nullptr;
    const size_t per_reader = file != nullptr ? 3 : 2;
    const size_t readers = std::min(asked != 0 ? asked : kFirstReaders, budget_ / 4);
    const size_t most = asked != 0 ? readers : std::min(kMostReaders, budget_ / 4 / per_reader);
    if (readers >= 2) {
      ReadAhead::Options options;
      options.root = root_path;
      options.readers = readers;
      options.most_readers = most;
      if (file != nullptr) {
        options.folder_file = file;
        options.has_folder_file = true;
      }
      options.statuses = choices_.need_status || (choices_.order && choices_.order->NeedsStatus());
      if (choices_.order) options.order = choices_.order->Share();
      options.descriptors = budget_ / 2;
      options.pump = pump;
      try {
        auto ahead = std::make_unique<ReadAhead>(std::move(options));
        if (ahead->Descriptors() > 0) {
          budget_ -= std::min(ahead->Descriptors(), budget_ - 2);
          source_ = std::move(ahead);
          return;
        }
      } catch (const std::bad_alloc&) {
        // No memory for the readers: the walk reads every folder itself.
      }
    }
    source_ = std::make_unique<SerialReader>(std::move(pump));
  }

  static bool Folderish(Shown s) { return s == Shown::kFolder || s == Shown::kFolderUnwalked; }

  // What the walk makes of the entry: the choices' verdict when it chose,
  // else what it is.
  Shown ShownAs(size_t level, const Entry& e) const {
    if (choosing_) return shown_by_level_[level][e.ordinal];
    return e.kind == Kind::kFolder ? Shown::kFolder : e.kind == Kind::kFile ? Shown::kFile : Shown::kNot;
  }

  // Calls fn(entry, name) for each entry in listing order while it returns
  // true: the chosen order when there is one, else directory order.
  template <class Fn>
  bool Each(size_t level, Fn&& fn) {
    if (!choices_.order) return levels_[level].names->ForEach(fn);
    for (const Item& item : items_by_level_[level]) {
      if (!fn(*item.entry, item.name)) return false;
    }
    return true;
  }

  // Applies the choices to a classified folder: which entries the filter
  // leaves out and which folders are shown but not walked, and when an
  // order is chosen the shown entries in it, files first. Sets the last
  // walked folder and the last entry shown.
  bool Choose(size_t level, int fd) {
    Level& l = levels_[level];
    Names& names = *l.names;
    const bool unwalked = choices_.max_depth > 0 && level + 1 >= choices_.max_depth;
    const EntryOrder* order = choices_.order;
    const bool need_status = order && order->NeedsStatus();
    if (shown_by_level_.size() <= level) shown_by_level_.resize(level + 1);
    std::vector<Shown>& shown = shown_by_level_[level];
    shown.assign(names.size(), Shown::kNot);
    if (items_by_level_.size() <= level) items_by_level_.resize(level + 1);
    std::vector<Item>& items = items_by_level_[level];
    items.clear();
    statuses_.clear();
    size_t done = 0;
    const auto choose = [&](Entry& e, const char* name) {
      if (e.kind != Kind::kFile && e.kind != Kind::kFolder) return true;
      const bool folder = e.kind == Kind::kFolder;
      const bool link = folder && (choices_.filter || choices_.no_follow) && IsLink(level, fd, e, name);
      Shown& s = shown[e.ordinal];
      if (choices_.filter &&
          !choices_.filter->Shown({std::string_view(name, e.size), folder_,
                                   folder ? EntryKind::kFolder : EntryKind::kFile, level + 1, link})) {
        s = Shown::kNot;
      } else if (folder && (unwalked || (choices_.no_follow && link))) {
        s = Shown::kFolderUnwalked;
      } else {
        s = folder ? Shown::kFolder : Shown::kFile;
      }
      if (order && s != Shown::kNot) {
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
    };
    // A reader that ordered the folder gave its entries in the order the
    // sort below would give them.
    if (!names.ForEachListed(choose)) return false;
    if (order && names.Ordered() == nullptr) {
      auto before = [&](const Item& a, const Item& b) {
        const bool a_folder = Folderish(shown[a.entry->ordinal]), b_folder = Folderish(shown[b.entry->ordinal]);
        if (a_folder != b_folder) return b_folder;
        return order->Before({a.name, a.entry->size}, need_status ? &statuses_[a.status] : nullptr,
                             {b.name, b.entry->size}, need_status ? &statuses_[b.status] : nullptr);
      };
      std::sort(items.begin(), items.end(), before);
    }
    const Entry* last_folder = nullptr;
    const Entry* last_shown = nullptr;
    const Entry* last_file = nullptr;
    Each(level, [&](const Entry& e, const char*) {
      const Shown s = shown[e.ordinal];
      if (s == Shown::kFolder) last_folder = &e;
      if (Folderish(s)) last_shown = &e;
      if (s == Shown::kFile) last_file = &e;
      return true;
    });
    if (!last_shown && mode_ == WalkMode::kFilesAndFolders) last_shown = last_file;
    l.last_folder = last_folder;
    l.last_shown = last_shown;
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

  // `fd` is the folder's at `level`, or -1 when its entries came without
  // the walk's opening it.
  bool IsLink(size_t level, int fd, const Entry& e, const char* name) {
    if (e.type != DT_UNKNOWN) return e.type == DT_LNK;
    if (fd < 0) fd = FolderAt(level);
    struct stat st;
    return fd >= 0 && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  }

  void Emit(size_t level, const Names& names, const Entry& e, Shown shown, const char* name, bool last) {
    ListedEntry entry;
    entry.level = level;
    entry.name = {name, e.size};
    entry.kind = shown == Shown::kFile ? EntryKind::kFile : EntryKind::kFolder;
    entry.last = last;
    entry.marks = e.marks;
    struct stat st;
    if (choices_.need_status && (entry.status = names.StatusOf(e)) == nullptr) {
      const int fd = FolderAt(level - 1);
      if (fd >= 0 && fstatat(fd, name, &st, 0) == 0) entry.status = &st;
    }
    sink_.Entry(entry);
  }

  // The folder just pushed at `level`: its entries, the filter told of it,
  // the choices applied, the plan given to the source, its files listed.
  // False when the pump said stop.
  bool Begin(size_t level, size_t rank, bool searchable) {
    Level& l = levels_[level];
    ReachedFolder reached;
    reached.level = level;
    reached.rank = rank;
    reached.fd = l.fd;
    reached.dev = l.dev;
    reached.ino = l.ino;
    reached.searchable = searchable;
    reached.path_size = l.path_size;
    FolderEntries entries;
    if (!source_->Enter(reached, entries)) return false;
    l.names = entries.names;
    l.last_folder = entries.last_folder;
    Names& names = *l.names;
    if (EntryFilter* const filter = choices_.filter) {
      const auto holds = [&names](std::string_view wanted) { return names.Holds(wanted); };
      // A folder read ahead and not opened by the walk is opened now if
      // the filter has to read from it.
      int fd = l.fd;
      if (fd < 0 && filter->NeedsFolder(holds, names.File())) fd = FolderAt(level);
      filter->EnterFolder(folder_, fd, holds, names.File());
      levels_[level].filtered = true;
    }
    Level& here = levels_[level];
    if (choosing_) {
      if (!Choose(level, here.fd)) return false;
    } else {
      here.last_shown = LastShown(names, here.last_folder);
    }
    subfolders_.clear();
    Each(level, [&](const Entry& e, const char* name) {
      if (ShownAs(level, e) == Shown::kFolder) subfolders_.emplace_back(name, e.size);
      return true;
    });
    source_->Plan(subfolders_);
    // Nothing to open from it, nor (for the status) to look into.
    if (here.last_folder == nullptr && !choices_.need_status) CloseLevel(level);
    if (mode_ == WalkMode::kFilesAndFolders) {
      size_t files = 0;
      const bool went_on = Each(level, [&](const Entry& e, const char* name) {
        if (ShownAs(level, e) != Shown::kFile) return true;
        Emit(level + 1, names, e, Shown::kFile, name, &e == levels_[level].last_shown);
        return ++files % kEntriesPerPump != 0 || Pump();
      });
      if (!went_on) return false;
    }
    return true;
  }

  // The next of the deepest folder's entries in its subfolders' pass: each
  // shown folder gets its line and, when it is walked, the walk goes down
  // into it; anything else only pumps.
  Went Step() {
    const size_t level = levels_.size() - 1;
    Level& l = levels_[level];
    Entry* e;
    const char* name;
    if (choices_.order) {
      const std::vector<Item>& items = items_by_level_[level];
      if (l.next_item == items.size()) return Went::kDone;
      const Item& item = items[l.next_item++];
      e = item.entry;
      name = item.name;
    } else if (!l.names->Next(l.cursor, e, name)) {
      return Went::kDone;
    }
    const Shown shown = ShownAs(level, *e);
    if (shown == Shown::kNot) return Went::kOn;
    if (Folderish(shown)) {
      Emit(level + 1, *l.names, *e, shown, name, e == l.last_shown);
      if (shown == Shown::kFolder) {
        const size_t rank = levels_[level].next_rank++;
        switch (Descend(level, name, e == levels_[level].last_folder, rank, e->size)) {
          case Went::kStopped:
            return Went::kStopped;
          case Went::kDown:
            return Went::kDown;
          default:
            break;
        }
      }
    }
    return Pump() ? Went::kOn : Went::kStopped;
  }

  // Goes down into the subfolder `name` of `parent`: kDown once it is
  // entered, kOn when it has only its line (it cannot be opened, or is a
  // cycle, or on another file system), kStopped when the walk cannot go on.
  Went Descend(size_t parent, const char* name, bool last, size_t rank, size_t name_size) {
    struct stat st;
    bool searchable = false;
    int fd = -1;
    // A folder whose entries were read from its parent's descriptor costs
    // the walk no call of its own: its parent is opened only when needed.
    const std::function<int()> parent_at = [this, parent] { return FolderAt(parent); };
    if (!source_->ReadWithoutOpening(parent_at, name, rank, st)) {
      const int parent_fd = FolderAt(parent);
      if (parent_fd < 0) return error_ == 0 ? Went::kOn : Went::kStopped;
      fd = OpenAt(parent_fd, name, parent);
      if (last) CloseLevel(parent);  // no other subfolder is opened from it
      if (fd < 0) return error_ == 0 ? Went::kOn : Went::kStopped;
      if (!Identify(fd, st, searchable)) {
        close(fd);
        return Went::kOn;
      }
    } else if (last) {
      CloseLevel(parent);
    }
    if (OnDescent(st) ||  // a link cycle: line only
        (choices_.one_file_system && st.st_dev != levels_[0].dev)) {
      if (fd >= 0) close(fd);
      return Went::kOn;
    }
    Push(fd, st, name, levels_[parent].path_size + 1 + name_size);
    Level& l = levels_.back();
    l.folder_size = folder_.size();
    if (choices_.filter) {
      if (!folder_.empty()) folder_ += '/';
      folder_ += name;
    }
    sink_.EnterFolder(parent + 1);
    return Begin(parent + 1, rank, searchable) ? Went::kDown : Went::kStopped;
  }

  // The deepest folder is done: the filter is told, the source gives back
  // what it holds, the sink is told, the folder is closed and left.
  bool End() {
    const size_t level = levels_.size() - 1;
    if (level < items_by_level_.size()) items_by_level_[level].clear();
    Level& l = levels_[level];
    if (l.filtered) {
      l.filtered = false;
      choices_.filter->LeaveFolder();
    }
    l.names = nullptr;
    if (!source_->Leave()) return false;
    if (level > 0) sink_.LeaveFolder(level);
    folder_.resize(l.folder_size);
    CloseLevel(level);
    levels_.pop_back();
    return true;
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
      // The walk's own folders first, then the source's descriptors.
      if (!CloseShallowest(keep) && !(source_ && source_->GiveBackDescriptors())) {
        error_ = err;
        return -1;
      }
    }
  }

  // A level; `fd` -1 for a folder whose entries come without the walk's
  // opening it.
  void Push(int fd, const struct stat& st, const char* name, size_t path_size) {
    try {
      Level& l = levels_.emplace_back();
      l.fd = fd;
      l.dev = st.st_dev;
      l.ino = st.st_ino;
      l.name = name;
      l.path_size = path_size;
    } catch (...) {
      if (fd >= 0) close(fd);
      throw;
    }
    if (fd >= 0) Adopted(levels_.size() - 1);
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
  std::unique_ptr<FolderSource> source_;
  int error_ = 0;              // why the walk could not go on
  std::vector<Level> levels_;  // from the chosen folder down
  size_t open_ = 0;            // levels holding a descriptor
  size_t lowest_open_ = 0;     // no level above it holds one
  std::string folder_;         // below the chosen folder, for the filter
  // By level, kept from folder to folder.
  std::vector<std::vector<Shown>> shown_by_level_;  // by ordinal, when choosing_
  std::vector<std::vector<Item>> items_by_level_;   // when an order is chosen
  std::vector<struct stat> statuses_;               // of the folder being ordered
  std::vector<std::string_view> subfolders_;
};

}  // namespace

bool WalkEntries(const std::string& root, WalkMode mode, EntrySink& sink, const std::function<bool()>& pump,
                 const WalkChoices& choices, WalkReport* report) {
  Walker walker(mode, sink, pump, choices);
  const bool whole = walker.Run(root);
  if (report != nullptr) {
    report->error = walker.error();
    report->readers = walker.readers();
  }
  return whole;
}

bool Walk(WalkMode mode, const WalkSettings& settings, WalkReport* report) {
  TextForm text(settings.indent_unit, settings.append_line, settings.strip_extension, settings.decoder);
  WalkChoices choices;
  choices.readers = settings.readers;
  return WalkEntries(settings.root, mode, text, settings.pump, choices, report);
}

}  // namespace verlamo
