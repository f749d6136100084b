#pragma once
// Where the walk's folders come from. The walk asks; it never knows who
// answers: the serial reader reads each folder on the walk's own thread,
// the read-ahead (listing/read_ahead.h) has threads read them before the
// walk gets there. Both give the same entries for the same folder.
//
// The calls follow the walk: Enter for the chosen folder; then, for each
// folder entered, Plan once the walk has chosen what it will walk, Enter
// and Leave around each planned subfolder it walks (in the plan's order;
// it may pass some by), and Leave for the folder itself. A stop may come
// between any two calls, on any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "listing/walk/folder_reader.h"

namespace verlamo {

/// A folder the walk has reached.
struct ReachedFolder {
  /// Its level (the chosen folder is 0).
  std::size_t level = 0;
  /// Among the subfolders of the last Plan for the folder above (0 for the
  /// chosen folder).
  std::size_t rank = 0;
  /// The folder open, for the length of Enter; -1 only when
  /// ReadWithoutOpening said it need not be.
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  /// Its entries can be looked at (see folder::Identify).
  bool searchable = false;
  /// Of its full path, as the walk spells it (root + "/" + ... + name).
  std::size_t path_size = 0;
};

/// One folder's entries, classified, in directory order; they stay valid
/// until the folder's Leave.
struct FolderEntries {
  folder::Names* names = nullptr;
  /// The last subfolder in directory order; nullptr: none.
  const folder::Entry* last_folder = nullptr;
};

class FolderSource {
 public:
  virtual ~FolderSource() = default;

  /// Whether the entries of the subfolder `name` of the current folder
  /// (the one of `rank` in its plan) are at hand, read from the very folder
  /// that `name` names in the current folder: then `st` is that folder's
  /// status, links followed, and its Enter needs no descriptor. A source
  /// that looks `name` up in the current folder to tell gets it open from
  /// `parent_fd` (-1: it could not be had).
  virtual bool ReadWithoutOpening(const std::function<int()>& parent_fd, const char* name, std::size_t rank,
                                  struct stat& st) {
    (void)parent_fd;
    (void)name;
    (void)rank;
    (void)st;
    return false;
  }
  /// The entries of the folder the walk is entering. False when the pump
  /// said stop.
  virtual bool Enter(const ReachedFolder& folder, FolderEntries& entries) = 0;
  /// The walk will enter these subfolders of the current folder, in this
  /// order (after its own choices); the names stay valid until its Leave.
  virtual void Plan(std::span<const std::string_view> subfolders) = 0;
  /// The walk has left the current folder. False when the pump said stop
  /// while what it held was given back.
  virtual bool Leave() = 0;
  /// Ends what works for the walk: returns at once, whatever a reader is
  /// blocked in. Nothing is asked of the source after it.
  virtual void Stop() = 0;
  /// Gives back the descriptors the source holds for the walk that has
  /// run out of them; false when it holds none.
  virtual bool GiveBackDescriptors() { return false; }
  /// Descriptors the source may hold at a time.
  virtual std::size_t Descriptors() const { return 0; }
  /// Threads that have read for the walk so far.
  virtual std::size_t Readers() const { return 0; }
};

}  // namespace verlamo
