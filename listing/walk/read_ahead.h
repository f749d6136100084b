#pragma once
// Readers that work ahead of the walk: a few threads open, read and
// classify the folders the walk will reach, in the order it will reach
// them, and close each one once read. The walk takes a folder's entries
// when it gets there; everything else (lines, the cycle check, the pump,
// the stop) stays with the walk's own thread. No reader calls anything of
// the caller's.
//
// The order is the walk's: once it has a folder's entries and knows which
// subfolders it will enter, and in which order, it says so with Expect; a
// reader that read a folder has already planned its subfolders in
// directory order, and Expect keeps that plan when it agrees.
//
// Bounded: at most kHeldFolders folders and about kHeldBytes of names are
// held ready beyond what the walk has taken, and each reader holds one
// descriptor at a time. A folder the readers have not started when the
// walk reaches it is left to the walk, which then reads it itself; so is
// one that could not be read ahead (no descriptor, too large to hold).

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "listing/walk/folder_reader.h"

namespace verlamo {

class ReadAhead {
 public:
  static constexpr std::size_t kHeldFolders = 4096;
  static constexpr std::size_t kHeldBytes = 4 << 20;

  struct Node;

  /// Starts `readers` threads (fewer if the system refuses some) reading
  /// ahead from `root`, the chosen folder as the walk opens it. With a
  /// `folder_file`, each folder that holds one has it read too (see
  /// Names::File); then a reader holds two descriptors at a time. With
  /// `statuses`, so are the statuses of its entries (Names::StatusOf).
  ReadAhead(const std::string& root, std::size_t readers, const char* folder_file = nullptr, bool statuses = false);
  /// Stops the readers and waits for them: nothing of theirs is left.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// The readers asked for (the system may give fewer), 0 when none run.
  std::size_t readers() const { return readers_; }

  /// The chosen folder's node.
  Node* Root() { return root_.get(); }

  enum class Got { kEntries, kReadItYourself, kStopped };
  /// The walk has reached `node` and opened it itself as (dev, ino).
  /// kEntries: `names` holds the folder's classified entries and
  /// `last_folder` its last subfolder (nullptr: none), read from that very
  /// folder. kReadItYourself: they were not read ahead (or were read from
  /// another folder that had the name then); the walk reads them. While a
  /// reader is still at it the walk waits, calling `pump` every
  /// millisecond; kStopped when the pump said stop. `names` is empty on
  /// the way in.
  Got Take(Node* node, dev_t dev, ino_t ino, const std::function<bool()>& pump, std::unique_ptr<folder::Names>& names,
           const folder::Entry*& last_folder);
  /// True when `node` is read, not yet taken, from the folder (dev, ino),
  /// and holds no subfolder: a Take of it will give its entries.
  bool IsReadLeaf(Node* node, dev_t dev, ino_t ino);
  /// The walk will enter these subfolders of `node`, in this order (the
  /// names must stay valid until Done(node)).
  void Expect(Node* node, const std::vector<std::string_view>& subfolders);
  /// The node of the i-th subfolder of the last Expect for `node`; the ones
  /// before it are dropped with everything read below them.
  Node* Child(Node* node, std::size_t i);
  /// The walk has left `node`: everything below it is dropped, and the
  /// names it took for it (if any) are taken back.
  void Done(Node* node, std::unique_ptr<folder::Names> names);
  /// Stops the readers for good (the walk needs their descriptors); what
  /// they have read stays to be taken. False when none were running.
  bool Retire();

 private:
  class Held;
  void Start(std::size_t more);
  void Run();
  void Release(std::unique_lock<std::mutex>& lock);
  void ReadFolderFile(int fd, folder::Names& names) const;
  bool Within() const;
  bool Roomy() const;
  void WakeIfRoomy();
  void Drop(std::vector<std::unique_ptr<Node>> nodes);
  void Keep(std::unique_ptr<folder::Names> names);
  void Plan(Node* node, const std::vector<std::string_view>& names, std::vector<std::unique_ptr<Node>>& fresh);
  void MakeAhead(Node* node, std::vector<std::unique_ptr<Node>>* fresh = nullptr);
  bool Passed(Node* node, std::size_t i) const;
  static std::size_t MadeUntil(const Node* node, std::size_t at);
  std::unique_ptr<folder::Names> FreshNames();

  struct DfsOrder {
    bool operator()(const Node* a, const Node* b) const;
  };

  const std::size_t spare_limit_;
  const char* const folder_file_;
  const bool statuses_;
  std::mutex mutex_;
  std::condition_variable work_;   // readers: something to read, or stop
  std::condition_variable ready_;  // the walk: a folder read
  std::atomic<bool> stop_ = false;
  Node* waiting_on_ = nullptr;  // what the walk waits for
  std::size_t idle_readers_ = 0;  // waiting on work_
  // Whom to wake once the lock is let go (Release).
  std::size_t wakes_ = 0;  // so many readers
  bool wake_all_ = false;  // every reader
  bool wake_walk_ = false;
  std::unique_ptr<Node> root_;
  std::set<Node*, DfsOrder> queued_;  // planned, not started
  std::size_t held_folders_ = 0;      // read, not taken
  std::size_t held_bytes_ = 0;
  std::vector<std::unique_ptr<folder::Names>> spare_;  // for reuse
  std::vector<std::unique_ptr<Node>> orphans_;         // dropped while a reader has them
  std::vector<std::unique_ptr<folder::Names>> returned_;  // the walk's alone: for spare_ at its next Take
  std::size_t readers_ = 0;
  std::thread first_;
  std::vector<std::thread> threads_;  // the first one's until it is joined
};

/// The number of readers a walk uses: VERLAMO_READERS when it is a number
/// from 1 (the walk reads every folder itself) to 64, else the default,
/// and then said once on standard error (ReadersSaid).
std::size_t ReadersFromEnvironment();

}  // namespace verlamo
