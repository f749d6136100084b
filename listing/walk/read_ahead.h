#pragma once
// Readers that work ahead of the walk: a folder source (folder_source.h)
// whose threads open, read and classify the folders the walk will reach,
// in the order it will reach them. The walk takes a folder's entries when
// it gets there; everything else (lines, the cycle check, the pump, the
// stop) stays with the walk's own thread. No reader calls anything of the
// caller's.
//
// The order is the walk's: once it has a folder's entries and knows which
// subfolders it will enter, and in which order, it says so with Plan; a
// reader that read a folder has already planned its subfolders in
// directory order, and Plan keeps that plan when it agrees.
//
// A reader opens a folder relative to its parent while the parent still
// has subfolders waiting for a reader (or relative to the nearest folder
// above it that is still held, or by its full path when none is), so that
// a deep folder costs no more to open than a shallow one.
//
// Bounded: at most kHeldFolders folders and about kHeldBytes of names are
// held ready beyond what the walk has taken, and the descriptors held stay
// within what the walk gives. A folder the readers have not started when
// the walk reaches it is read on the walk's thread; so is one that could
// not be read ahead (no descriptor, too large to hold, no memory).
//
// A stop never waits for a reader blocked in a file system that does not
// answer: such a reader owns what it still needs, finishes on its own when
// the file system comes back, and frees it then.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "listing/rules/entry_filter.h"
#include "listing/walk/folder_source.h"
#include "listing/walk/serial_reader.h"

namespace verlamo {

class ReadAhead : public FolderSource {
 public:
  static constexpr std::size_t kHeldFolders = 4096;
  static constexpr std::size_t kHeldBytes = 4 << 20;

  struct Options {
    /// The chosen folder as the walk opens it.
    std::string root;
    /// Threads started at once (the system may give fewer).
    std::size_t readers = 0;
    /// Threads there may be in all: while the readers' reads wait for the
    /// file system, or the walk waits for busy readers and processors are
    /// free, more are started, up to this many. At most `readers` (the
    /// default): the count stays as it is.
    std::size_t most_readers = 0;
    /// Processors the readers and the walk may run on (tests); 0: those
    /// the process may run on.
    std::size_t processors = 0;
    /// With a folder file, each folder that holds one has it read too (see
    /// Names::File); then a reader holds one more descriptor at a time.
    std::string folder_file;
    bool has_folder_file = false;
    /// Read the statuses of the entries too (Names::StatusOf).
    bool statuses = false;
    /// The walk's order of a folder's entries, put in place by the reader
    /// (folder::Order); nullptr: directory order.
    std::shared_ptr<const EntryOrder> order;
    /// Descriptors the readers may hold at a time, parents kept included.
    std::size_t descriptors = 0;
    /// The walk's pump, called while it waits for a folder a reader has.
    std::function<bool()> pump;
    /// Called by a reader before it opens a folder (tests: a file system
    /// that does not answer); unset: nothing.
    std::function<void()> before_read;
  };

  /// Starts the readers: the first one starts the others, so that the walk
  /// does not wait for them. Descriptors() is 0 when none could be started.
  explicit ReadAhead(Options options);
  /// Stops the readers: those that do not stop at once are left to finish
  /// on their own; the descriptors it holds for parents are closed.
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  bool ReadWithoutOpening(const std::function<int()>& parent_fd, const char* name, std::size_t rank,
                          struct stat& st) override;
  bool Enter(const ReachedFolder& folder, FolderEntries& entries) override;
  void Plan(std::span<const std::string_view> subfolders) override;
  bool Leave() override;
  void Stop() override;
  /// Stops the readers for good and closes the parents' descriptors; what
  /// they have read stays to be taken.
  bool GiveBackDescriptors() override;
  std::size_t Descriptors() const override;
  /// Readers started so far, the first ones included.
  std::size_t Readers() const override;

  class Core;
  struct Node;

 private:
  std::shared_ptr<Core> core_;  // nullptr: no reader could be started
  std::function<bool()> pump_;
  SerialReader serial_;                                // the folders left to the walk's thread
  std::vector<Node*> path_;                            // the nodes of the folders entered; nullptr: none
  std::vector<std::unique_ptr<folder::Names>> taken_;  // by level entered
  std::vector<bool> own_;                              // by level entered: read by serial_
  Node* next_ = nullptr;                               // the node ReadWithoutOpening found, for the next Enter
  std::size_t next_rank_ = 0;
  bool has_next_ = false;
};

/// The number of readers a walk uses: VERLAMO_READERS when it is a number
/// from 1 (the walk reads every folder itself) to 64; else 0, for as many
/// as the file system wants (kFirstReaders, and more while they wait for
/// it), and a value that is no such number is said once on standard error
/// (ReadersSaid).
std::size_t ReadersFromEnvironment();

/// What the readers did since their count was last looked at.
struct ReaderWindow {
  std::size_t timed_reads = 0;   // reads timed
  std::size_t waited_reads = 0;  // of those, reads that waited for the file system
  std::size_t reads = 0;         // all reads
  std::size_t walk_waits = 0;    // folders the walk found unread when it got there
  std::size_t readers = 0;       // started
  std::size_t processors = 0;    // the process may run on
  std::size_t idle_readers = 0;  // with nothing to read now
  std::size_t queued = 0;        // folders waiting for a reader
  bool room = false;             // readers may hold more folders read
};

/// Whether the readers are to be doubled (see read_ahead.cpp).
bool MoreReadersWanted(const ReaderWindow& window);

/// Readers a walk starts with when their count is not set, and the most it
/// grows to; the walk's descriptors may allow fewer.
inline constexpr std::size_t kFirstReaders = 4;
inline constexpr std::size_t kMostReaders = 64;

}  // namespace verlamo
