#include "listing/walk/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/processors.h"
#include "listing/rules/folder_file.h"
#include "listing/walk/readers_setting.h"

namespace verlamo {

using folder::Entry;
using folder::Kind;
using folder::Names;

namespace {

// When the count is not set: reads that wait for a disk or a network gain
// up to some dozens in flight, while reads that find their folders in the
// cache gain from more readers only while each, and the walk, has a
// processor of its own (beyond that they queue for the processors and the
// lock). So a walk starts with kFirstReaders and doubles them while no
// reader is idle, folders wait for one and either of the last kGrowWindow
// timed reads at least half waited (spent more than half their time, and
// kWaitedRead at least, off the processor) or, since the count was last
// looked at, the walk found an eighth of the folders unread when it got
// there and the doubled readers and the walk still have a processor each (the
// figures: bench/README.md). Only every kTimedRead-th read of a reader is
// timed: the processor's clock of a thread is a system call, as long as a
// small folder's read.
constexpr std::size_t kGrowWindow = 32;
constexpr std::int64_t kWaitedRead = 50'000;  // nanoseconds
constexpr std::size_t kTimedRead = 8;

// Spare names storages kept for reuse beyond one per reader.
constexpr std::size_t kSpareNames = 8;

// Subfolders of one folder planned ahead of the walk's place in it.
constexpr std::size_t kPlanAhead = 1024;

// A reader that has made no headway for this long is taken to be blocked
// in a file system that does not answer: a stop no longer waits for it.
// One that reads goes on by tens of entries a millisecond.
constexpr auto kStuck = std::chrono::milliseconds(30);

using Clock = std::chrono::steady_clock;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Takes the lock, trying `spins` times before sleeping in the kernel for
// it: a sleeper costs whoever lets go of the lock a system call to wake it.
// While `yield_to` is set, someone who goes first is spinning for it too:
// this one does not try.
void LockSpinning(std::unique_lock<std::mutex>& lock, int spins, const std::atomic<bool>* yield_to = nullptr) {
  for (int i = 0; i < spins; ++i) {
    if ((yield_to == nullptr || !yield_to->load(std::memory_order_relaxed)) && lock.try_lock()) return;
    Pause();
  }
  lock.lock();
}

// Readers take the lock once a folder, to give it and take the next: they
// spin for it less than the walk, which everything waits for. At 200 spins
// eight readers on a warm tree slept for it so often that waking them took
// a tenth of their time (bench/README.md).
constexpr int kReaderSpins = 1000;

std::int64_t Now() { return Clock::now().time_since_epoch().count(); }

std::int64_t Nanoseconds(const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

// A reader's clock on the wall and on the processor, around one read.
struct ReadClock {
  void Start() { Read(wall, cpu); }
  // Whether the read since Start waited for the file system.
  bool Waited() const {
    std::int64_t wall_now, cpu_now;
    Read(wall_now, cpu_now);
    const std::int64_t off = (wall_now - wall) - (cpu_now - cpu);
    return off >= kWaitedRead && 2 * off > wall_now - wall;
  }
  static void Read(std::int64_t& wall, std::int64_t& cpu) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    wall = Nanoseconds(t);
    cpu = clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0 ? Nanoseconds(t) : wall;
  }
  std::int64_t wall = 0;
  std::int64_t cpu = 0;
};

// A descriptor kept for the subfolders read relative to it, closed by
// whoever lets go of it last.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() { close(fd); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
};

// Depth-first order of the walk: an ancestor before what lies below it,
// then by rank among the subfolders of the nearest common ancestor.
struct DfsOrder {
  bool operator()(const ReadAhead::Node* a, const ReadAhead::Node* b) const;
};
using NodeQueue = std::set<ReadAhead::Node*, DfsOrder>;

}  // namespace

struct ReadAhead::Node {
  enum class State : unsigned char {
    kPlanned,  // waiting for a reader, in queued_
    kReading,  // a reader has it
    kReady,    // read, not taken
    kWalk,     // the walk's: taken, or left to it
  };
  Node* parent = nullptr;
  std::string_view name;  // in the parent's names (the chosen path for the root)
  std::size_t rank = 0;   // among the parent's planned subfolders
  std::size_t depth = 0;
  std::size_t path_size = 0;  // of the full path
  // Changed under the lock; IsReadLeaf reads it without: a reader sets
  // kReady last, and then leaves the node alone.
  std::atomic<State> state = State::kPlanned;
  bool dropped = false;  // while kReading: the walk will never come here
  // Set by the walk's Take and read by the walk alone: no reader touches
  // the node from then on, so the walk may look at it without the lock.
  bool taken = false;
  NodeQueue::iterator queued;
  std::unique_ptr<Names> names;
  const Entry* last_folder = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  // Read by its name from its parent's descriptor, which its parent's
  // entries were read from; `st` is the folder's status then.
  bool from_parent = false;
  struct stat st {};
  // The folder open as its reader read it, kept while subfolders of it wait
  // for a reader (in Core::kept_).
  std::shared_ptr<Descriptor> fd;
  std::size_t queued_children = 0;
  // The subfolders the walk will enter, in order; a node is made for each
  // only kPlanAhead before the walk gets there, so a folder of a great many
  // subfolders costs a name's view each, not a node.
  std::vector<std::string_view> plan;
  std::vector<std::unique_ptr<Node>> children;  // by rank; empty slots not made yet
  std::size_t passed = 0;                       // children before it are dropped
  std::size_t made = 0;                         // children before it were made
};

// Everything the readers share, owned by the walk's ReadAhead and by each
// reader that runs: a reader left blocked in a file system keeps it alive.
class ReadAhead::Core : public std::enable_shared_from_this<ReadAhead::Core> {
 public:
  explicit Core(const Options& options);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Starts the first reader, which starts the others; false when none.
  bool Start();
  std::size_t Descriptors() const { return descriptors_; }
  std::size_t Started() const;
  Node* Root() { return root_.get(); }

  enum class Got { kEntries, kReadItYourself, kStopped };
  // The walk has reached `node` and opened it itself as (dev, ino).
  // kEntries: `names` holds the folder's classified entries and
  // `last_folder` its last subfolder (nullptr: none), read from that very
  // folder. kReadItYourself: they were not read ahead (or were read from
  // another folder that had the name then); the walk reads them. While a
  // reader is still at it the walk waits, calling `pump` every
  // millisecond; kStopped when the pump said stop. `names` is empty on
  // the way in.
  Got Take(Node* node, dev_t dev, ino_t ino, const std::function<bool()>& pump, std::unique_ptr<Names>& names,
           const Entry*& last_folder);
  // True when `node` is read, not yet taken, from the folder (dev, ino),
  // and holds no subfolder: a Take of it will give its entries.
  bool IsReadLeaf(Node* node, dev_t dev, ino_t ino);
  // True when `node` is read, not yet taken, from the folder its name
  // named in its parent's folder (the very one the walk took the parent's
  // entries from): then `st` is that folder's status, and a Take of it
  // will give its entries.
  bool IsReadFromParent(Node* node, struct stat& st);
  // The walk will enter these subfolders of `node`, in this order (the
  // names must stay valid until Done(node)).
  void Expect(Node* node, std::span<const std::string_view> subfolders);
  // The node of the i-th subfolder of the last Expect for `node`; the ones
  // before it are dropped with everything read below them.
  Node* Child(Node* node, std::size_t i);
  // The walk has left `node`: everything below it is dropped, and the
  // names it took for it (if any) are taken back.
  void Done(Node* node, std::unique_ptr<Names> names);
  // Tells the readers to stop; returns at once.
  void Stop();
  // Waits for the readers that are not blocked in a file system (with a
  // pump: for every reader, calling the pump every millisecond, until it
  // says stop), then closes the parents' descriptors. False when it was
  // settled before (nothing has been held since), or the pump said stop.
  bool Settle(const std::function<bool()>* pump = nullptr);

 private:
  class Held;
  std::size_t Reserve(std::size_t more);
  void StartOthers(std::size_t from, std::size_t more, bool then_run);
  bool ShouldGrow(bool timed, bool waited);
  void Run(std::size_t me);
  void Read(std::size_t me);
  void Release(std::unique_lock<std::mutex>& lock);
  void ReadFolderFile(int fd, Names& names) const;
  bool Within() const;
  bool Roomy() const;
  void WakeIfRoomy();
  void Drop(std::vector<std::unique_ptr<Node>> nodes);
  void Keep(std::unique_ptr<Names> names);
  bool Plan(Node* node, const std::vector<std::string_view>& names, std::vector<std::unique_ptr<Node>>& fresh);
  void MakeAhead(Node* node, std::vector<std::unique_ptr<Node>>* fresh = nullptr);
  bool Passed(Node* node, std::size_t i) const;
  static std::size_t MadeUntil(const Node* node, std::size_t at);
  std::unique_ptr<Names> FreshNames();
  void Enqueue(Node* node, NodeQueue::iterator hint);
  void Dequeue(Node* node);
  void KeepDescriptor(Node* node, int fd);
  void LetGo(Node* node);
  bool AllStuck() const;

  const std::string root_path_;
  const std::size_t first_readers_;
  const std::size_t most_readers_;
  const std::size_t spare_limit_;
  const std::string folder_file_;
  const bool has_folder_file_;
  const bool statuses_;
  const std::shared_ptr<const EntryOrder> order_;
  const std::size_t descriptors_;
  std::size_t kept_limit_ = 0;  // parents' descriptors kept at most
  const std::function<void()> before_read_;
  mutable std::mutex mutex_;
  std::condition_variable work_;    // readers: something to read, or stop
  std::condition_variable ready_;   // the walk: a folder read
  std::condition_variable exited_;  // the walk: a reader is done
  std::atomic<bool> stop_ = false;
  // The walk spins for the lock: readers spinning beside it let it go first.
  std::atomic<bool> walk_waits_for_lock_ = false;
  bool settled_ = false;        // the readers were stopped by Settle: none has held anything since
  Node* waiting_on_ = nullptr;  // what the walk waits for
  // Changed under the lock; Take looks at it without (see there).
  std::atomic<std::size_t> idle_readers_ = 0;  // waiting on work_
  // Whom to wake once the lock is let go (Release).
  std::size_t wakes_ = 0;  // so many readers
  bool wake_all_ = false;  // every reader
  bool wake_walk_ = false;
  std::unique_ptr<Node> root_;
  NodeQueue queued_;  // planned, not started
  // Added to under the lock, taken from without it by Take.
  std::atomic<std::size_t> held_folders_ = 0;  // read, not taken
  std::atomic<std::size_t> held_bytes_ = 0;
  std::vector<std::unique_ptr<Names>> spare_;     // for reuse
  std::vector<std::unique_ptr<Node>> orphans_;    // dropped while a reader has them
  std::vector<std::unique_ptr<Names>> returned_;  // the walk's alone: for spare_ at its next Take
  std::vector<Node*> kept_;                       // nodes holding a descriptor
  std::size_t running_ = 0;                       // readers started and not yet done
  std::size_t started_ = 0;                       // readers given a number: the next one's
  std::size_t window_reads_ = 0;                  // since the count was last looked at
  std::size_t window_waited_ = 0;                 // of those, reads that waited
  std::size_t window_all_ = 0;                    // reads, timed or not, since then
  // Folders since then the walk found unread when it got there (it then
  // opens them itself); counted without the lock.
  std::atomic<std::size_t> window_walk_waits_ = 0;
  const std::size_t processors_;
  bool no_more_threads_ = false;  // the system gave no more
  // Per reader: when it last made headway while in a file system; 0 when
  // it is not in one.
  std::unique_ptr<std::atomic<std::int64_t>[]> busy_since_;
};

// The lock as the walk's thread takes it. That thread is the one everything
// waits for: it spins a moment for the lock, which readers hold only
// briefly, rather than sleep in the kernel and wait to be woken. Whom its
// calls wake is woken once it lets go.
class ReadAhead::Core::Held {
 public:
  explicit Held(Core& core) : core_(core), lock(core.mutex_, std::defer_lock) {
    if (lock.try_lock()) return;
    core.walk_waits_for_lock_.store(true, std::memory_order_relaxed);
    LockSpinning(lock, kSpins);
    core.walk_waits_for_lock_.store(false, std::memory_order_relaxed);
  }
  ~Held() {
    if (lock.owns_lock()) core_.Release(lock);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  static constexpr int kSpins = 2000;
  Core& core_;

 public:
  std::unique_lock<std::mutex> lock;
};

// Lets go of the lock, then wakes whom the holder's work is for: woken
// while it is still held, a thread would at once wait for it again.
void ReadAhead::Core::Release(std::unique_lock<std::mutex>& lock) {
  const std::size_t wakes = std::exchange(wakes_, 0);
  const bool all = std::exchange(wake_all_, false);
  const bool walk = std::exchange(wake_walk_, false);
  lock.unlock();
  if (walk) ready_.notify_one();
  if (all) {
    work_.notify_all();
  } else {
    for (std::size_t i = 0; i < wakes; ++i) work_.notify_one();
  }
}

bool DfsOrder::operator()(const ReadAhead::Node* a, const ReadAhead::Node* b) const {
  const ReadAhead::Node* x = a;
  const ReadAhead::Node* y = b;
  while (x->depth > y->depth) x = x->parent;
  while (y->depth > x->depth) y = y->parent;
  if (x == y) return a->depth < b->depth;
  while (x->parent != y->parent) {
    x = x->parent;
    y = y->parent;
  }
  return x->rank < y->rank;
}

ReadAhead::Core::Core(const Options& options)
    : root_path_(options.root),
      first_readers_(options.readers),
      most_readers_(std::max(options.readers, options.most_readers)),
      spare_limit_(kSpareNames + std::max(options.readers, options.most_readers)),
      folder_file_(options.folder_file),
      has_folder_file_(options.has_folder_file),
      statuses_(options.statuses),
      order_(options.order),
      descriptors_(options.descriptors),
      before_read_(options.before_read),
      root_(std::make_unique<Node>()),
      processors_(options.processors != 0 ? options.processors : UsableProcessors()),
      busy_since_(std::make_unique<std::atomic<std::int64_t>[]>(most_readers_)) {
  // Each reader holds the folder it reads, the folder file with it, and a
  // kept parent it opens from, which may be let go of meanwhile.
  const std::size_t per_reader = has_folder_file_ ? 3 : 2;
  if (descriptors_ > most_readers_ * per_reader) kept_limit_ = descriptors_ - most_readers_ * per_reader;
  root_->name = root_path_;
  root_->path_size = root_path_.size();
  Enqueue(root_.get(), queued_.end());
}

ReadAhead::Core::~Core() {
  // Deep trees: free the nodes without a recursion as deep as the tree.
  std::vector<std::unique_ptr<Node>> nodes;
  nodes.push_back(std::move(root_));
  for (auto& o : orphans_) nodes.push_back(std::move(o));
  while (!nodes.empty()) {
    std::unique_ptr<Node> n = std::move(nodes.back());
    nodes.pop_back();
    for (auto& c : n->children) {
      if (c) nodes.push_back(std::move(c));
    }
  }
}

bool ReadAhead::Core::Start() {
  if (first_readers_ == 0) return false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
    started_ = first_readers_;
  }
  try {
    std::thread([core = shared_from_this()] { core->StartOthers(1, core->first_readers_ - 1, true); }).detach();
    return true;
  } catch (const std::exception&) {
    // No thread (or no memory for one): the walk reads every folder itself.
    const std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    started_ = 0;
    return false;
  }
}

std::size_t ReadAhead::Core::Started() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

// Numbers `more` readers to start, under the lock; returns the first one's.
std::size_t ReadAhead::Core::Reserve(std::size_t more) {
  const std::size_t from = started_;
  started_ += more;
  return from;
}

// Starts the readers numbered from `from`, then (`then_run`) reads as
// reader 0.
void ReadAhead::Core::StartOthers(std::size_t from, std::size_t more, bool then_run) {
  std::size_t i = from;
  for (; i < from + more && !stop_; ++i) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++running_;
    }
    try {
      std::thread([core = shared_from_this(), i] { core->Run(i); }).detach();
    } catch (const std::exception&) {
      // The system gives no more threads: read with the ones there are.
      // No more are asked for.
      const std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      no_more_threads_ = true;
      break;
    }
  }
  if (i < from + more) {
    // Numbered but not started (no thread, or a stop came first).
    const std::lock_guard<std::mutex> lock(mutex_);
    started_ -= from + more - i;
  }
  if (then_run) Run(0);
}

// Under the lock, after each read: true when more readers are to start.
bool ReadAhead::Core::ShouldGrow(bool timed, bool waited) {
  if (started_ >= most_readers_ || no_more_threads_) return false;
  ++window_all_;
  if (!timed) return false;
  ++window_reads_;
  if (waited) ++window_waited_;
  if (window_reads_ < kGrowWindow) return false;
  ReaderWindow window;
  window.timed_reads = window_reads_;
  window.waited_reads = window_waited_;
  window.reads = window_all_;
  window.walk_waits = window_walk_waits_.load(std::memory_order_relaxed);
  window.readers = started_;
  window.processors = processors_;
  window.idle_readers = idle_readers_;
  window.queued = queued_.size();
  window.room = Within();
  const bool grow = MoreReadersWanted(window);
  window_reads_ = 0;
  window_waited_ = 0;
  window_all_ = 0;
  window_walk_waits_.store(0, std::memory_order_relaxed);
  return grow;
}

bool MoreReadersWanted(const ReaderWindow& w) {
  const bool blocked = 2 * w.waited_reads >= w.timed_reads;
  const bool busy = 8 * w.walk_waits >= w.reads && 2 * w.readers + 1 <= w.processors;
  return (blocked || busy) && w.idle_readers == 0 && w.queued > 1 && w.room;
}

void ReadAhead::Core::Run(std::size_t me) {
  try {
    Read(me);
  } catch (const std::bad_alloc&) {
    // Out of memory outside a folder: the others, or the walk, read on.
  }
  busy_since_[me] = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --running_;
  }
  exited_.notify_all();
}

void ReadAhead::Core::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
}

bool ReadAhead::Core::AllStuck() const {
  const std::int64_t now = Now();
  const std::int64_t stuck = std::chrono::duration_cast<Clock::duration>(kStuck).count();
  std::size_t stuck_readers = 0;
  for (std::size_t i = 0; i < most_readers_; ++i) {
    const std::int64_t since = busy_since_[i];
    if (since != 0 && now - since >= stuck) ++stuck_readers;
  }
  return stuck_readers >= running_;
}

bool ReadAhead::Core::Settle(const std::function<bool()>* pump) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Until the first settle the readers may have held descriptors at any
  // moment: asked after the stop, readers that closed theirs and ended
  // before this thread got the lock would not count, and the walk that
  // ran out would give up with descriptors free again.
  const bool had = !std::exchange(settled_, true);
  stop_ = true;
  lock.unlock();
  work_.notify_all();
  lock.lock();
  bool stopped = false;
  while (running_ > 0 && (pump != nullptr || !AllStuck())) {
    exited_.wait_for(lock, std::chrono::milliseconds(1));
    if (pump == nullptr || running_ == 0) continue;
    lock.unlock();
    stopped = !(*pump)();
    lock.lock();
    if (stopped) break;
  }
  std::vector<std::shared_ptr<Descriptor>> closing;
  for (Node* n : kept_) closing.push_back(std::move(n->fd));
  kept_.clear();
  lock.unlock();
  return had && !stopped;
}

bool ReadAhead::Core::Within() const { return held_folders_ < kHeldFolders && held_bytes_ < kHeldBytes; }

// Readers stopped by the bound are woken once there is room for a good
// many folders, not for each one the walk takes: a wake of every idle
// reader for every folder cost more than the reading saved.
bool ReadAhead::Core::Roomy() const {
  return held_folders_ + kHeldFolders / 8 <= kHeldFolders && held_bytes_ + kHeldBytes / 8 <= kHeldBytes;
}

void ReadAhead::Core::WakeIfRoomy() {
  // With nothing planned they wait for MakeAhead, which wakes them.
  if (idle_readers_ > 0 && !queued_.empty() && Roomy()) wake_all_ = true;
}

std::unique_ptr<Names> ReadAhead::Core::FreshNames() {
  if (spare_.empty()) return std::make_unique<Names>();
  std::unique_ptr<Names> names = std::move(spare_.back());
  spare_.pop_back();
  return names;
}

void ReadAhead::Core::Enqueue(Node* node, NodeQueue::iterator hint) {
  node->queued = hint == queued_.end() ? queued_.insert(node).first : queued_.insert(hint, node);
  if (node->parent != nullptr) ++node->parent->queued_children;
}

// Out of the queue; a parent whose subfolders all have a reader, or are
// gone, no longer keeps its descriptor.
void ReadAhead::Core::Dequeue(Node* node) {
  queued_.erase(node->queued);
  Node* const parent = node->parent;
  if (parent != nullptr && --parent->queued_children == 0 && parent->made == parent->plan.size()) LetGo(parent);
}

void ReadAhead::Core::LetGo(Node* node) {
  if (!node->fd) return;
  node->fd.reset();
  kept_.erase(std::find(kept_.begin(), kept_.end(), node));
}

// Keeps `fd` for the subfolders of `node` (which has some queued). When
// as many are kept as the bound allows, one goes: the one whose going
// leaves the smallest stretch of levels between the kept ones around it,
// the deepest kept (needed soonest) never. So the kept folders spread
// over the whole depth, and a reader whose parent is not kept opens from
// one a few levels above it, not from the chosen folder.
void ReadAhead::Core::KeepDescriptor(Node* node, int fd) {
  if (kept_limit_ == 0) {
    close(fd);
    return;
  }
  std::shared_ptr<Descriptor> kept;
  try {
    kept = std::make_shared<Descriptor>(fd);
    kept_.reserve(kept_limit_ + 1);
  } catch (const std::bad_alloc&) {
    if (!kept) close(fd);
    return;
  }
  node->fd = std::move(kept);
  // kept_ is in order of depth.
  const auto at = std::upper_bound(kept_.begin(), kept_.end(), node,
                                   [](const Node* a, const Node* b) { return a->depth < b->depth; });
  kept_.insert(at, node);
  if (kept_.size() <= kept_limit_) return;
  std::size_t going = 0;
  std::size_t narrowest = static_cast<std::size_t>(-1);
  for (std::size_t i = 0; i + 1 < kept_.size(); ++i) {
    const std::size_t above = i == 0 ? 0 : kept_[i - 1]->depth;
    const std::size_t stretch = kept_[i + 1]->depth - above;
    if (stretch < narrowest) {
      narrowest = stretch;
      going = i;
    }
  }
  LetGo(kept_[going]);
}

void ReadAhead::Core::Read(std::size_t me) {
  std::vector<char> buffer(32 << 10);
  std::vector<const Node*> chain;
  std::string path;
  std::vector<std::string_view> subfolders;
  // Nodes for the subfolders a folder plans, made before the lock is taken.
  std::vector<std::unique_ptr<Node>> fresh;
  std::size_t grow_from = 0;  // readers this one is to start
  std::size_t grow = 0;
  std::size_t reads = 0;
  ReadClock clock;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto can_go = [this] { return stop_ || (!queued_.empty() && Within()); };
    if (!can_go()) {
      // Nothing to read now: nor for more readers.
      started_ -= std::exchange(grow, 0);
      if (std::exchange(wake_walk_, false)) ready_.notify_one();
      ++idle_readers_;
      work_.wait(lock, can_go);
      --idle_readers_;
    }
    if (stop_) {
      started_ -= grow;
      return;
    }
    Node* const node = *queued_.begin();
    // The nearest folder above still kept, held before the node leaves the
    // queue: its parent may let go of its descriptor then.
    const Node* above = node->parent;
    while (above != nullptr && !above->fd) above = above->parent;
    std::shared_ptr<Descriptor> from = above != nullptr ? above->fd : nullptr;
    const bool from_parent = from != nullptr && above == node->parent;
    const bool timed = started_ < most_readers_ && !no_more_threads_ && ++reads % kTimedRead == 0;
    Dequeue(node);
    node->state = Node::State::kReading;
    std::unique_ptr<Names> names;
    bool read = false;
    const Entry* last_folder = nullptr;
    struct stat st;
    int fd = -1;
    bool waited = false;
    try {
      // The path from it, or the full one as the walk spells it (below the
      // path limit, or the walk would not enter the folder).
      chain.clear();
      for (const Node* n = node; n != above; n = n->parent) chain.push_back(n);
      path.clear();
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin()) path += '/';
        path += (*it)->name;
      }
      names = FreshNames();
      Release(lock);
      if (grow > 0) StartOthers(grow_from, std::exchange(grow, 0), false);
      if (timed) clock.Start();

      // A read ahead that would hold too much is left to the walk.
      const auto go_on = [&] {
        if (stop_) return false;
        busy_since_[me] = Now();
        const std::lock_guard<std::mutex> held(mutex_);
        return held_bytes_ + names->bytes() <= kHeldBytes || waiting_on_ == node;
      };
      busy_since_[me] = Now();
      if (before_read_) before_read_();
      names->Trim();
      fd = openat(from ? from->fd : AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      from.reset();
      if (fd >= 0) {
        bool searchable;
        read = folder::Identify(fd, st, searchable) && folder::ReadNames(fd, buffer, *names, go_on) &&
               folder::Classify(fd, *names, node->path_size, searchable, last_folder, go_on);
        if (read && statuses_) read = folder::ReadStatuses(fd, *names, go_on);
        if (read && has_folder_file_) ReadFolderFile(fd, *names);
      }
      // The subfolders to plan, found before the lock is taken again; in
      // the walk's order when there is one.
      subfolders.clear();
      if (read) {
        if (order_) folder::Order(*names, *order_);
        names->ForEachListed([&](const Entry& e, const char* name) {
          if (e.kind == Kind::kFolder) subfolders.emplace_back(name, e.size);
          return true;
        });
        while (fresh.size() < std::min(subfolders.size(), kPlanAhead)) fresh.push_back(std::make_unique<Node>());
      }
      if (timed) waited = clock.Waited();
    } catch (const std::bad_alloc&) {
      // Left to the walk, which reads it itself.
      read = false;
      subfolders.clear();
    }
    busy_since_[me] = 0;
    from.reset();
    // A folder with no subfolder to read from it is closed before the lock
    // is taken: most folders are such, and the others wait for the lock.
    if (fd >= 0 && subfolders.empty()) {
      close(fd);
      fd = -1;
    }
    if (!lock.owns_lock()) LockSpinning(lock, kReaderSpins, &walk_waits_for_lock_);
    if (node->dropped) {
      const auto it = std::find_if(orphans_.begin(), orphans_.end(), [&](const auto& o) { return o.get() == node; });
      orphans_.erase(it);  // frees the node
      if (fd >= 0) close(fd);
    } else if (!read || !Plan(node, subfolders, fresh)) {
      node->state = Node::State::kWalk;
      if (fd >= 0) close(fd);
    } else {
      node->dev = st.st_dev;
      node->ino = st.st_ino;
      node->from_parent = from_parent;
      node->st = st;
      node->last_folder = last_folder;
      ++held_folders_;
      held_bytes_ += names->bytes();
      node->names = std::move(names);
      if (fd >= 0 && node->queued_children > 0 && !stop_) {
        KeepDescriptor(node, fd);
      } else if (fd >= 0) {
        close(fd);
      }
      node->state.store(Node::State::kReady, std::memory_order_release);
    }
    Keep(std::move(names));
    if (waiting_on_ == node) wake_walk_ = true;
    if (ShouldGrow(timed, waited) && !stop_) {
      grow = std::min(started_, most_readers_ - started_);
      grow_from = Reserve(grow);
    }
  }
}

// The folder file, while the folder is open. One that could not be read
// now, or too large to hold ahead, is left to the walk.
void ReadAhead::Core::ReadFolderFile(int fd, Names& names) const {
  if (!names.Holds(folder_file_)) {
    names.SetFile({});
    return;
  }
  std::string bytes;
  switch (folder::ReadFileAt(fd, folder_file_.c_str(), O_NOFOLLOW, kHeldBytes / 8, bytes)) {
    case folder::FileRead::kRead:
    case folder::FileRead::kNone:
      names.SetFile(std::move(bytes));
      break;
    case folder::FileRead::kTooLarge:
    case folder::FileRead::kFailed:
      break;
  }
}

// False when there was no memory for the plan: then the node has none.
bool ReadAhead::Core::Plan(Node* node, const std::vector<std::string_view>& names,
                           std::vector<std::unique_ptr<Node>>& fresh) {
  try {
    node->children.clear();
    node->children.resize(names.size());
    node->plan = names;
  } catch (const std::bad_alloc&) {
    node->children.clear();
    node->plan.clear();
    return false;
  }
  node->passed = 0;
  node->made = 0;
  MakeAhead(node, &fresh);
  return true;
}

// The subfolders that have a node while the walk is at the one of rank `at`.
std::size_t ReadAhead::Core::MadeUntil(const Node* node, std::size_t at) {
  return std::min(node->plan.size(), at + kPlanAhead);
}

// Makes the nodes of the subfolders up to kPlanAhead after the walk's,
// from `fresh` as far as it goes. Out of memory, fewer are made; a later
// call makes the rest.
void ReadAhead::Core::MakeAhead(Node* node, std::vector<std::unique_ptr<Node>>* fresh) {
  const std::size_t until = MadeUntil(node, node->passed);
  if (node->made >= until) return;
  std::size_t added = 0;
  // Each subfolder comes right after the one before it in the queue's
  // order (the one before has nothing below it queued yet, or the hint is
  // merely wrong and costs a search).
  auto hint = queued_.end();
  try {
    for (; node->made < until; ++node->made) {
      if (node->children[node->made]) {  // kept from an earlier plan
        hint = queued_.end();
        continue;
      }
      std::unique_ptr<Node> child;
      if (fresh != nullptr && !fresh->empty()) {
        child = std::move(fresh->back());
        fresh->pop_back();
      } else {
        child = std::make_unique<Node>();
      }
      child->parent = node;
      child->name = node->plan[node->made];
      child->rank = node->made;
      child->depth = node->depth + 1;
      child->path_size = node->path_size + 1 + child->name.size();
      Enqueue(child.get(), hint);
      hint = std::next(child->queued);
      node->children[node->made] = std::move(child);
      ++added;
    }
  } catch (const std::bad_alloc&) {
    // The rest are made later, or read by the walk.
  }
  // A reader for each new folder, as far as idle ones go.
  if (Within()) {
    wakes_ = std::min(wakes_ + added, idle_readers_.load());
  }
}

// Frees the nodes and everything below them; a node a reader has goes
// when the reader is done with it.
void ReadAhead::Core::Drop(std::vector<std::unique_ptr<Node>> nodes) {
  while (!nodes.empty()) {
    std::unique_ptr<Node> n = std::move(nodes.back());
    nodes.pop_back();
    if (!n) continue;
    for (auto& c : n->children) {
      if (!c) continue;
      c->parent = nullptr;  // goes first
      nodes.push_back(std::move(c));
    }
    n->children.clear();
    n->plan.clear();
    LetGo(n.get());
    switch (n->state) {
      case Node::State::kPlanned:
        Dequeue(n.get());
        break;
      case Node::State::kReading:
        n->dropped = true;
        orphans_.push_back(std::move(n));
        break;
      case Node::State::kReady:
        --held_folders_;
        held_bytes_ -= n->names->bytes();
        Keep(std::move(n->names));
        break;
      case Node::State::kWalk:
        break;
    }
  }
  WakeIfRoomy();
}

// A names storage back for reuse (its blocks beyond the first few are
// given back by the reader that takes it next, not here).
void ReadAhead::Core::Keep(std::unique_ptr<Names> names) {
  if (!names || spare_.size() >= spare_limit_) return;
  try {
    spare_.push_back(std::move(names));
  } catch (const std::bad_alloc&) {
    // Not kept: freed.
  }
}

ReadAhead::Core::Got ReadAhead::Core::Take(Node* node, dev_t dev, ino_t ino, const std::function<bool()>& pump,
                                           std::unique_ptr<Names>& names, const Entry*& last_folder) {
  // Most folders are read when the walk gets there: then it takes them
  // without the lock, which readers queue for, unless a reader waits for
  // room, which only the lock's holder may wake (a reader that starts to
  // wait just after this look is seen by the next Take).
  if (node->state.load(std::memory_order_acquire) == Node::State::kReady && node->dev == dev && node->ino == ino &&
      idle_readers_.load() == 0 && returned_.size() < kSpareNames) {
    node->taken = true;
    node->state.store(Node::State::kWalk, std::memory_order_relaxed);
    held_folders_ -= 1;
    held_bytes_ -= node->names->bytes();
    names = std::move(node->names);
    last_folder = node->last_folder;
    return Got::kEntries;
  }
  Held held(*this);
  std::unique_lock<std::mutex>& lock = held.lock;
  for (auto& n : returned_) Keep(std::move(n));
  returned_.clear();
  node->taken = true;
  for (;;) {
    switch (node->state) {
      case Node::State::kPlanned:
        Dequeue(node);
        node->state = Node::State::kWalk;
        return Got::kReadItYourself;
      case Node::State::kWalk:
        return Got::kReadItYourself;
      case Node::State::kReady:
        node->state = Node::State::kWalk;
        --held_folders_;
        held_bytes_ -= node->names->bytes();
        WakeIfRoomy();
        if (node->dev != dev || node->ino != ino) {
          // Another folder has the name now: what was read, and planned
          // below it, is not this one's.
          Keep(std::move(node->names));
          LetGo(node);
          Drop(std::move(node->children));
          node->children.clear();
          node->plan.clear();
          return Got::kReadItYourself;
        }
        names = std::move(node->names);
        last_folder = node->last_folder;
        return Got::kEntries;
      case Node::State::kReading:
        waiting_on_ = node;
        ready_.wait_for(lock, std::chrono::milliseconds(1));
        waiting_on_ = nullptr;
        if (node->state != Node::State::kReading) continue;
        Release(lock);
        if (!pump()) {
          lock.lock();
          node->taken = false;  // its reader still has it
          return Got::kStopped;
        }
        lock.lock();
        break;
    }
  }
}

bool ReadAhead::Core::IsReadFromParent(Node* node, struct stat& st) {
  if (node->state.load(std::memory_order_acquire) != Node::State::kReady) {
    window_walk_waits_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!node->from_parent) return false;
  st = node->st;
  return true;
}

bool ReadAhead::Core::IsReadLeaf(Node* node, dev_t dev, ino_t ino) {
  return node->state.load(std::memory_order_acquire) == Node::State::kReady && node->dev == dev && node->ino == ino &&
         node->last_folder == nullptr;
}

void ReadAhead::Core::Expect(Node* node, std::span<const std::string_view> subfolders) {
  // The node is the walk's since its Take: its plan is compared unlocked.
  const auto same = [&] {
    if (node->plan.size() != subfolders.size()) return false;
    for (std::size_t i = 0; i < subfolders.size(); ++i) {
      if (node->plan[i] != subfolders[i]) return false;
    }
    return true;
  };
  if (same()) {
    if (node->made >= MadeUntil(node, node->passed)) return;
    const Held held(*this);
    MakeAhead(node);
    return;
  }
  const Held held(*this);
  // The walk goes another way than the plan (an order of its own, folders
  // left out): the subfolders made so far keep what their readers did,
  // under their new rank, and only those it will not enter go.
  std::unordered_map<std::string_view, std::unique_ptr<Node>> made;
  for (auto& c : node->children) {
    if (c) made.emplace(c->name, std::move(c));
  }
  std::vector<std::unique_ptr<Node>> children(subfolders.size());
  std::vector<Node*> planned;  // out of the queue while ranks change
  std::vector<Node*> below;
  for (std::size_t i = 0; i < subfolders.size(); ++i) {
    const auto it = made.find(subfolders[i]);
    if (it == made.end()) continue;
    children[i] = std::move(it->second);
    made.erase(it);
    children[i]->name = subfolders[i];
    // Where the rank stays (before the first folder left out), so does
    // the order of everything below.
    if (children[i]->rank == i) continue;
    for (below.assign(1, children[i].get()); !below.empty();) {
      Node* n = below.back();
      below.pop_back();
      if (n->state == Node::State::kPlanned) {
        queued_.erase(n->queued);
        planned.push_back(n);
      }
      for (auto& c : n->children) {
        if (c) below.push_back(c.get());
      }
    }
    children[i]->rank = i;
  }
  // The ones that go first: left in the queue under their old ranks, they
  // would equal kept ones in its order.
  std::vector<std::unique_ptr<Node>> gone;
  for (auto& entry : made) gone.push_back(std::move(entry.second));
  node->plan.assign(subfolders.begin(), subfolders.end());
  node->made = 0;
  Drop(std::move(gone));
  for (Node* n : planned) n->queued = queued_.insert(n).first;
  node->children = std::move(children);
  node->passed = 0;
  MakeAhead(node);
}

// Subfolders the walk has been through, and left, hold nothing a reader
// touches: most of the time Child needs no lock.
bool ReadAhead::Core::Passed(Node* node, std::size_t i) const {
  if (node->made < MadeUntil(node, i)) return false;
  for (std::size_t j = node->passed; j < i; ++j) {
    const Node* c = node->children[j].get();
    if (c != nullptr && !(c->taken && c->children.empty())) return false;
  }
  return true;
}

ReadAhead::Node* ReadAhead::Core::Child(Node* node, std::size_t i) {
  if (i >= node->children.size()) return nullptr;
  if (Passed(node, i)) {
    for (; node->passed < i; ++node->passed) node->children[node->passed].reset();
    return node->children[i].get();
  }
  const Held held(*this);
  std::vector<std::unique_ptr<Node>> before;
  for (; node->passed < i; ++node->passed) before.push_back(std::move(node->children[node->passed]));
  Drop(std::move(before));
  MakeAhead(node);
  return node->children[i].get();
}

void ReadAhead::Core::Done(Node* node, std::unique_ptr<Names> names) {
  if (node->taken && node->children.empty() && !node->fd) {
    // Nothing below it: its names go back with the walk's next Take.
    node->plan.clear();
    node->passed = 0;
    node->made = 0;
    if (names) returned_.push_back(std::move(names));
    return;
  }
  const Held held(*this);
  LetGo(node);
  Drop(std::move(node->children));
  node->children.clear();
  node->plan.clear();
  node->passed = 0;
  node->made = 0;
  Keep(std::move(names));
}

ReadAhead::ReadAhead(Options options) : serial_(options.pump) {
  options.readers = std::max<std::size_t>(options.readers, 1);
  options.most_readers = std::max(options.readers, options.most_readers);
  core_ = std::make_shared<Core>(options);
  pump_ = options.pump ? std::move(options.pump) : [] { return true; };
  if (!core_->Start()) core_.reset();
}

ReadAhead::~ReadAhead() {
  if (core_) core_->Settle();
}

std::size_t ReadAhead::Descriptors() const { return core_ ? core_->Descriptors() : 0; }

std::size_t ReadAhead::Readers() const { return core_ ? core_->Started() : 0; }

bool ReadAhead::ReadWithoutOpening(const std::function<int()>& parent_fd, const char* name, std::size_t rank,
                                   struct stat& st) {
  has_next_ = false;
  if (!core_ || path_.empty() || path_.back() == nullptr) return false;
  next_ = core_->Child(path_.back(), rank);
  next_rank_ = rank;
  has_next_ = true;
  if (next_ == nullptr) return false;
  if (core_->IsReadFromParent(next_, st)) return true;
  const int fd = parent_fd();
  return fd >= 0 && fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode) &&
         core_->IsReadLeaf(next_, st.st_dev, st.st_ino);
}

bool ReadAhead::Enter(const ReachedFolder& folder, FolderEntries& entries) {
  Node* node = nullptr;
  if (core_) {
    if (folder.level == 0) {
      node = core_->Root();
    } else if (has_next_ && next_rank_ == folder.rank) {
      node = next_;
    } else if (!path_.empty() && path_.back() != nullptr) {
      node = core_->Child(path_.back(), folder.rank);
    }
  }
  has_next_ = false;
  path_.push_back(node);
  taken_.emplace_back();
  own_.push_back(false);
  if (node != nullptr) {
    switch (core_->Take(node, folder.dev, folder.ino, pump_, taken_.back(), entries.last_folder)) {
      case Core::Got::kStopped:
        return false;
      case Core::Got::kEntries:
        entries.names = taken_.back().get();
        return true;
      case Core::Got::kReadItYourself:
        break;
    }
  }
  own_.back() = true;
  return serial_.Enter(folder, entries);
}

void ReadAhead::Plan(std::span<const std::string_view> subfolders) {
  if (!path_.empty() && path_.back() != nullptr) core_->Expect(path_.back(), subfolders);
}

bool ReadAhead::Leave() {
  if (path_.empty()) return true;
  Node* const node = path_.back();
  const bool went_on = !own_.back() || serial_.Leave();
  if (node != nullptr) core_->Done(node, std::move(taken_.back()));
  path_.pop_back();
  taken_.pop_back();
  own_.pop_back();
  return went_on;
}

void ReadAhead::Stop() {
  if (core_) core_->Stop();
}

// The walk needs every descriptor the readers hold: it waits for all of
// them, slow ones too, while its pump lets it.
bool ReadAhead::GiveBackDescriptors() { return core_ && core_->Settle(&pump_); }

std::size_t ReadersFromEnvironment() { return ReadersSaid(std::getenv("VERLAMO_READERS"), 0, stderr); }

}  // namespace verlamo
