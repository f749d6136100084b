#pragma once
// How a folder's entries are read and classified: by the walk itself in
// the folder it has open, and by the readers that work ahead of it. Both
// give the same entries for the same folder, in directory order.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "listing/rules/entry_filter.h"

namespace verlamo::folder {

// What the entry is, as read: what the walk makes of it is its own.
enum class Kind : unsigned char { kFolder, kFile, kUnreadable };

struct Entry {
  size_t offset;  // of the name in its block of Names
  size_t size;
  unsigned char type;  // d_type
  Kind kind;
  bool has_status = false;             // Names::StatusOf has it
  unsigned char marks = tk::kAnyMark;  // what the name holds (tk::NameMarks), set by Classify
  uint32_t ordinal = 0;                // in directory order
};

// One folder's names, kept while its files and subfolders are handled. They
// lie in blocks of a bounded size, so that a folder of millions of names
// grows without ever copying all it holds so far (a copy the pump could not
// interrupt); each level keeps its blocks from folder to folder.
class Names {
 public:
  void Clear() {
    for (size_t b = 0; b < used_; ++b) {
      blocks_[b].bytes.clear();
      blocks_[b].entries.clear();
      // Statuses of a wide folder are not kept for the next one.
      if (blocks_[b].statuses.capacity() > kKeptStatuses) std::vector<struct stat>().swap(blocks_[b].statuses);
      blocks_[b].statuses.clear();
    }
    used_ = 0;
    size_ = 0;
    bytes_ = 0;
    file_.clear();
    file_read_ = false;
    order_.clear();
    ordered_ = false;
  }
  /// Whether `name` is among the names.
  bool Holds(std::string_view name) {
    return !ForEach([&](const Entry& e, const char* n) { return std::string_view(n, e.size) != name; });
  }
  /// The entry's status (links followed) when it was read with the names.
  const struct stat* StatusOf(const Entry& e) const {
    return e.has_status ? &blocks_[e.ordinal / kBlockEntries].statuses[e.ordinal % kBlockEntries] : nullptr;
  }
  void SetStatus(Entry& e, const struct stat& st) {
    std::vector<struct stat>& statuses = blocks_[e.ordinal / kBlockEntries].statuses;
    const size_t i = e.ordinal % kBlockEntries;
    if (statuses.size() <= i) statuses.resize(i + 1);
    statuses[i] = st;
    e.has_status = true;
    bytes_ += sizeof st;
  }
  /// A file of the folder read with its names (see EntryFilter::FolderFile);
  /// nullptr when it was not.
  const std::string* File() const { return file_read_ ? &file_ : nullptr; }
  void SetFile(std::string bytes) {
    bytes_ += bytes.size();
    file_ = std::move(bytes);
    file_read_ = true;
  }
  void Add(std::string_view name, unsigned char type) {
    if (used_ == 0 || blocks_[used_ - 1].entries.size() == kBlockEntries) {
      if (used_ == blocks_.size()) blocks_.emplace_back();
      ++used_;
    }
    Block& b = blocks_[used_ - 1];
    b.entries.push_back(
        {b.bytes.size(), name.size(), type, Kind::kUnreadable, false, tk::kAnyMark, static_cast<uint32_t>(size_)});
    b.bytes.append(name);
    b.bytes.push_back('\0');
    ++size_;
    bytes_ += name.size() + 1 + sizeof(Entry);
  }
  /// The entry of `ordinal` and its zero-terminated name.
  Entry& At(uint32_t ordinal, const char*& name) {
    Block& block = blocks_[ordinal / kBlockEntries];
    Entry& e = block.entries[ordinal % kBlockEntries];
    name = block.bytes.data() + e.offset;
    return e;
  }
  /// The files and folders in listing order, files first, when a reader
  /// ordered them (see Order); nullptr: the walk orders them.
  const std::vector<uint32_t>* Ordered() const { return ordered_ ? &order_ : nullptr; }
  // Calls fn(entry, name) while it returns true: for the files and folders
  // in listing order when a reader ordered them, else for every entry in
  // directory order (see ForEach). False if fn said stop.
  template <class Fn>
  bool ForEachListed(Fn&& fn) {
    if (!ordered_) return ForEach(fn);
    for (const uint32_t ordinal : order_) {
      const char* name;
      Entry& e = At(ordinal, name);
      if (!fn(e, name)) return false;
    }
    return true;
  }
  void SetOrdered(std::vector<uint32_t> ordinals) {
    bytes_ += ordinals.size() * sizeof(uint32_t);
    order_ = std::move(ordinals);
    ordered_ = true;
  }
  size_t size() const { return size_; }
  /// What the names and their entries take, roughly.
  size_t bytes() const { return bytes_; }
  // Gives back the blocks beyond the first few, with the pump between every
  // so many: a huge folder's storage is neither kept for the rest of the
  // walk nor freed in one go at its end. False when the pump said stop.
  template <class Pump = bool (*)()>
  bool Trim(Pump&& pump = [] { return true; }) {
    constexpr size_t kKeptBlocks = 4;
    constexpr size_t kBlocksPerPump = 16;
    for (size_t freed = 1; blocks_.size() > kKeptBlocks; ++freed) {
      blocks_.pop_back();
      used_ = std::min(used_, blocks_.size());
      if (freed % kBlocksPerPump == 0 && !pump()) return false;
    }
    return true;
  }
  /// Where a walk through the entries has got to (see Next).
  struct Cursor {
    size_t block = 0;
    size_t index = 0;
  };
  /// The entry at `at` and its zero-terminated name, `at` moved on; false
  /// past the last entry.
  bool Next(Cursor& at, Entry*& entry, const char*& name) {
    for (; at.block < used_; ++at.block, at.index = 0) {
      Block& block = blocks_[at.block];
      if (at.index < block.entries.size()) {
        entry = &block.entries[at.index++];
        name = block.bytes.data() + entry->offset;
        return true;
      }
    }
    return false;
  }
  // Calls fn(entry, name) for each entry in directory order, the name
  // zero-terminated, while fn returns true; false if it said stop.
  template <class Fn>
  bool ForEach(Fn&& fn) {
    for (size_t b = 0; b < used_; ++b) {
      Block& block = blocks_[b];
      for (Entry& e : block.entries) {
        if (!fn(e, block.bytes.data() + e.offset)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kBlockEntries = 4096;
  static constexpr size_t kKeptStatuses = 256;
  struct Block {
    std::string bytes;  // each name ends with a zero byte
    std::vector<Entry> entries;
    std::vector<struct stat> statuses;  // by place in entries; empty unless read
  };
  std::vector<Block> blocks_;  // the first used_ hold the folder's names
  size_t used_ = 0;
  size_t size_ = 0;
  size_t bytes_ = 0;
  std::string file_;
  bool file_read_ = false;
  std::vector<uint32_t> order_;  // ordinals, when ordered_
  bool ordered_ = false;
};

// The kernel's record for one entry (getdents64), as readdir sees it.
struct KernelDirent {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// A folder of many entries must not hold the caller up while it is read,
// classified and its file lines appended: each of these steps calls the
// pump after every so many of its entries (a smaller folder sees no such
// call). The pump looks at the clock; one call costs little next to this
// many entries.
constexpr size_t kEntriesPerPump = 64;

// Reads every entry in directory order; a read error ends the folder's
// entries as readdir's would. False when the pump said stop.
template <class Pump>
bool ReadNames(int fd, std::vector<char>& buffer, Names& names, Pump&& pump) {
  names.Clear();
  size_t pumped = 0;  // entries read at the last pump
  for (;;) {
    const ssize_t got = getdents64(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    for (ssize_t pos = 0; pos < got;) {
      const auto* e = reinterpret_cast<const KernelDirent*>(buffer.data() + pos);
      pos += e->d_reclen;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.Add(name, e->d_type);
    }
    if (names.size() - pumped >= kEntriesPerPump) {
      pumped = names.size();
      if (!pump()) return false;
    }
  }
  return true;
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
// Sets the last folder (nullptr: none), and each name's marks: a reader
// ahead of the walk spares the forms that look. False when the
// pump said stop.
template <class Pump>
bool Classify(int fd, Names& names, size_t folder_path_size, bool trust_types, const Entry*& last_folder, Pump&& pump) {
  struct stat st;
  last_folder = nullptr;
  size_t done = 0;
  return names.ForEach([&](Entry& e, const char* name) {
    e.marks = tk::NameMarks({name, e.size});
    if (folder_path_size + 1 + e.size >= PATH_MAX) {
      e.kind = Kind::kUnreadable;
    } else if (trust_types && e.type == DT_DIR) {
      e.kind = Kind::kFolder;
    } else if (trust_types && e.type != DT_LNK && e.type != DT_UNKNOWN) {
      e.kind = Kind::kFile;
    } else if (fstatat(fd, name, &st, 0) != 0) {
      e.kind = Kind::kUnreadable;
    } else {
      e.kind = S_ISDIR(st.st_mode) ? Kind::kFolder : Kind::kFile;
    }
    if (e.kind == Kind::kFolder) last_folder = &e;
    return ++done % kEntriesPerPump != 0 || pump();
  });
}

// The status of every file and folder, links followed, while the folder is
// open; an entry whose status cannot be read has none. False when the pump
// said stop.
template <class Pump>
bool ReadStatuses(int fd, Names& names, Pump&& pump) {
  struct stat st;
  size_t done = 0;
  return names.ForEach([&](Entry& e, const char* name) {
    if ((e.kind == Kind::kFile || e.kind == Kind::kFolder) && fstatat(fd, name, &st, 0) == 0) names.SetStatus(e, st);
    return ++done % kEntriesPerPump != 0 || pump();
  });
}

// Puts the files and folders in the order the walk lists them, files
// first, each by `order`, when the statuses it needs were all read with
// the names: a reader ahead of the walk spares it the sort. When one is
// missing the order is left to the walk (Ordered() stays null).
inline void Order(Names& names, const EntryOrder& order) {
  const bool need_status = order.NeedsStatus();
  std::vector<uint32_t> ordinals;
  ordinals.reserve(names.size());
  const bool all = names.ForEach([&](const Entry& e, const char*) {
    if (e.kind != Kind::kFile && e.kind != Kind::kFolder) return true;
    if (need_status && !e.has_status) return false;
    ordinals.push_back(e.ordinal);
    return true;
  });
  if (!all) return;
  std::sort(ordinals.begin(), ordinals.end(), [&](uint32_t a, uint32_t b) {
    const char* a_name;
    const char* b_name;
    const Entry& ea = names.At(a, a_name);
    const Entry& eb = names.At(b, b_name);
    const bool a_folder = ea.kind == Kind::kFolder, b_folder = eb.kind == Kind::kFolder;
    if (a_folder != b_folder) return b_folder;
    return order.Before({a_name, ea.size}, need_status ? names.StatusOf(ea) : nullptr, {b_name, eb.size},
                        need_status ? names.StatusOf(eb) : nullptr);
  });
  names.SetOrdered(std::move(ordinals));
}

// The open folder's identity, for the cycle check. Looking up "." needs
// search permission like a stat of any entry in it, so one call also tells
// whether the folder can be searched; only when it cannot does the folder
// cost a second call.
inline bool Identify(int fd, struct stat& st, bool& searchable) {
  searchable = fstatat(fd, ".", &st, AT_SYMLINK_NOFOLLOW) == 0;
  return searchable || fstat(fd, &st) == 0;
}

}  // namespace verlamo::folder
