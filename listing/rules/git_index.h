#pragma once
// The paths git tracks in a work tree: the names in its index file.
//
// Reads the index as git writes it: versions 2, 3 and 4 (names
// prefix-compressed), a split index (its "link" extension naming the
// shared index, sharedindex.<name> beside it; the entries the split part
// deletes left out, those it adds put in), and a sparse index: a folder
// entry ("dir/") stands for the tracked paths below that folder, which
// are not named. Such a folder holds tracked paths; what is found below it
// counts as untracked, as in a sparse checkout it is mostly what git did
// not put there (telling the rest would take reading git's trees). SHA-1
// and SHA-256 repositories alike. No checksum is verified: the names are
// all that is read. An index that is not there, or that cannot be read as
// git writes them, tracks nothing (git would refuse to work with the
// latter).
//
// Cost: the file (and the shared part) is mapped, not read: the names of
// a version 2 or 3 index are not copied, only four bytes an entry kept
// to find them. Tracks() is a binary search.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace verlamo::git {

class Index {
 public:
  /// Reads `path` (a git folder's "index"); `hash_size` 20 for SHA-1, 32
  /// for SHA-256. False when nothing could be read (then it tracks nothing).
  bool Load(const std::string& path, std::size_t hash_size);

  /// Whether git tracks `path` (below the work tree's top, no '/' at
  /// either end): the path itself, or, for a folder, anything below it.
  bool Tracks(std::string_view path, bool is_folder) const;

  std::size_t size() const { return names_.size(); }

 private:
  static constexpr std::uint32_t kSecond = 0x80000000u;

 public:
  struct Mapping {
    void* address;
    std::size_t size;
    Mapping(void* a, std::size_t s) : address(a), size(s) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();
  };

 private:
  const char* Name(std::uint32_t n) const { return ((n & kSecond) != 0 ? second_ : first_) + (n & ~kSecond); }

  std::deque<Mapping> maps_;  // the files, and the names rebuilt from a version 4 index
  // Each name by its offset from first_, or from second_ with kSecond set
  // (a split index's own), sorted as git sorts them: by bytes.
  std::vector<std::uint32_t> names_;
  const char* first_ = nullptr;
  const char* second_ = nullptr;
  mutable std::string key_;  // the path asked for, and '/'
};

}  // namespace verlamo::git
