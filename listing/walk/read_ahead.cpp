#include "listing/walk/read_ahead.h"

#include "listing/rules/folder_file.h"
#include "listing/walk/readers_setting.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unordered_map>

namespace verlamo {

using folder::Entry;
using folder::Kind;
using folder::Names;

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
  // Changed under the lock; IsReadLeaf reads it without: a reader sets
  // kReady last, and then leaves the node alone.
  std::atomic<State> state = State::kPlanned;
  bool dropped = false;  // while kReading: the walk will never come here
  // Set by the walk's Take and read by the walk alone: no reader touches
  // the node from then on, so the walk may look at it without the lock.
  bool taken = false;
  std::set<Node*, DfsOrder>::iterator queued;
  std::unique_ptr<Names> names;
  const Entry* last_folder = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  // The subfolders the walk will enter, in order; a node is made for each
  // only kPlanAhead before the walk gets there, so a folder of a great many
  // subfolders costs a name's view each, not a node.
  std::vector<std::string_view> plan;
  std::vector<std::unique_ptr<Node>> children;  // by rank; empty slots not made yet
  std::size_t passed = 0;                       // children before it are dropped
  std::size_t made = 0;                         // children before it were made
};

// The lock as the walk's thread takes it. That thread is the one everything
// waits for: it spins a moment for the lock, which readers hold only
// briefly, rather than sleep in the kernel and wait to be woken (a quarter
// off a warm listing). Whom its calls wake is woken once it lets go.
class ReadAhead::Held {
 public:
  explicit Held(ReadAhead& ahead) : ahead_(ahead), lock(ahead.mutex_, std::defer_lock) {
    for (int i = 0; i < kSpins; ++i) {
      if (lock.try_lock()) return;
      Pause();
    }
    lock.lock();
  }
  ~Held() {
    if (lock.owns_lock()) ahead_.Release(lock);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  static constexpr int kSpins = 2000;
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  ReadAhead& ahead_;

 public:
  std::unique_lock<std::mutex> lock;
};

// Lets go of the lock, then wakes whom the holder's work is for: woken
// while it is still held, a thread would at once wait for it again.
void ReadAhead::Release(std::unique_lock<std::mutex>& lock) {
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

namespace {

// Readers by default: eight take most of what more readers gain with a
// cold cache; more gain a little more there, but cost a smaller tree more
// to start than they save it (the figures: bench/README.md).
constexpr std::size_t kDefaultReaders = 8;

// Spare names storages kept for reuse beyond one per reader.
constexpr std::size_t kSpareNames = 8;

// Subfolders of one folder planned ahead of the walk's place in it.
constexpr std::size_t kPlanAhead = 1024;

}  // namespace

// Depth-first order of the walk: an ancestor before what lies below it,
// then by rank among the subfolders of the nearest common ancestor.
bool ReadAhead::DfsOrder::operator()(const Node* a, const Node* b) const {
  const Node* x = a;
  const Node* y = b;
  while (x->depth > y->depth) x = x->parent;
  while (y->depth > x->depth) y = y->parent;
  if (x == y) return a->depth < b->depth;
  while (x->parent != y->parent) {
    x = x->parent;
    y = y->parent;
  }
  return x->rank < y->rank;
}

ReadAhead::ReadAhead(const std::string& root, std::size_t readers, const char* folder_file, bool statuses)
    : spare_limit_(kSpareNames + readers),
      folder_file_(folder_file),
      statuses_(statuses),
      root_(std::make_unique<Node>()) {
  root_->name = root;
  root_->queued = queued_.insert(root_.get()).first;
  if (readers == 0) return;
  try {
    // The first reader starts the others: the walk does not wait for them.
    first_ = std::thread([this, readers] { Start(readers - 1); });
    readers_ = readers;
  } catch (const std::system_error&) {
    // No thread: the walk reads every folder itself.
  }
}

void ReadAhead::Start(std::size_t more) {
  try {
    for (std::size_t i = 0; i < more && !stop_; ++i) threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    // The system gives no more threads: read with the ones there are.
  }
  Run();
}

ReadAhead::~ReadAhead() {
  Retire();
  // Deep trees: free the nodes without a recursion as deep as the tree.
  std::vector<std::unique_ptr<Node>> nodes;
  nodes.push_back(std::move(root_));
  while (!nodes.empty()) {
    std::unique_ptr<Node> n = std::move(nodes.back());
    nodes.pop_back();
    for (auto& c : n->children) nodes.push_back(std::move(c));
  }
}

bool ReadAhead::Retire() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!first_.joinable()) return false;
    stop_ = true;
  }
  work_.notify_all();
  first_.join();  // then no more are started
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  return true;
}

bool ReadAhead::Within() const { return held_folders_ < kHeldFolders && held_bytes_ < kHeldBytes; }

// Readers stopped by the bound are woken once there is room for a good
// many folders, not for each one the walk takes: a wake of every idle
// reader for every folder cost more than the reading saved.
bool ReadAhead::Roomy() const {
  return held_folders_ + kHeldFolders / 8 <= kHeldFolders && held_bytes_ + kHeldBytes / 8 <= kHeldBytes;
}

void ReadAhead::WakeIfRoomy() {
  // With nothing planned they wait for MakeAhead, which wakes them.
  if (idle_readers_ > 0 && !queued_.empty() && Roomy()) wake_all_ = true;
}

std::unique_ptr<Names> ReadAhead::FreshNames() {
  if (spare_.empty()) return std::make_unique<Names>();
  std::unique_ptr<Names> names = std::move(spare_.back());
  spare_.pop_back();
  return names;
}

void ReadAhead::Run() {
  std::vector<char> buffer(32 << 10);
  std::vector<const Node*> chain;
  std::string path;
  std::vector<std::string_view> subfolders;
  // Nodes for the subfolders a folder plans, made before the lock is taken.
  std::vector<std::unique_ptr<Node>> fresh;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto can_go = [this] { return stop_ || (!queued_.empty() && Within()); };
    if (!can_go()) {
      if (std::exchange(wake_walk_, false)) ready_.notify_one();
      ++idle_readers_;
      work_.wait(lock, can_go);
      --idle_readers_;
    }
    if (stop_) return;
    Node* const node = *queued_.begin();
    queued_.erase(queued_.begin());
    node->state = Node::State::kReading;
    // The full path, as a plain walk spells it: below the path limit, or
    // the walk would not enter the folder.
    chain.clear();
    for (const Node* n = node; n != nullptr; n = n->parent) chain.push_back(n);
    path.clear();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (it != chain.rbegin()) path += '/';
      path += (*it)->name;
    }
    std::unique_ptr<Names> names = FreshNames();
    Release(lock);

    // A read ahead that would hold too much is left to the walk.
    const auto go_on = [&] {
      if (stop_) return false;
      const std::lock_guard<std::mutex> held(mutex_);
      return held_bytes_ + names->bytes() <= kHeldBytes || waiting_on_ == node;
    };
    bool read = false;
    const Entry* last_folder = nullptr;
    struct stat st;
    try {
      names->Trim();
      const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        bool searchable;
        read = folder::Identify(fd, st, searchable) && folder::ReadNames(fd, buffer, *names, go_on) &&
               folder::Classify(fd, *names, path.size(), searchable, last_folder, go_on);
        if (read && statuses_) read = folder::ReadStatuses(fd, *names, go_on);
        if (read && folder_file_ != nullptr) ReadFolderFile(fd, *names);
        close(fd);
      }
    } catch (const std::bad_alloc&) {
      read = false;
    }

    // The subfolders to plan, found before the lock is taken again.
    subfolders.clear();
    if (read) {
      names->ForEach([&](const Entry& e, const char* name) {
        if (e.kind == Kind::kFolder) subfolders.emplace_back(name, e.size);
        return true;
      });
      try {
        while (fresh.size() < std::min(subfolders.size(), kPlanAhead)) fresh.push_back(std::make_unique<Node>());
      } catch (const std::bad_alloc&) {
        // MakeAhead makes the rest.
      }
    }
    lock.lock();
    if (node->dropped) {
      const auto it = std::find_if(orphans_.begin(), orphans_.end(), [&](const auto& o) { return o.get() == node; });
      orphans_.erase(it);  // frees the node
    } else if (!read) {
      node->state = Node::State::kWalk;
    } else {
      node->dev = st.st_dev;
      node->ino = st.st_ino;
      node->last_folder = last_folder;
      ++held_folders_;
      held_bytes_ += names->bytes();
      node->names = std::move(names);
      Plan(node, subfolders, fresh);
      node->state.store(Node::State::kReady, std::memory_order_release);
    }
    Keep(std::move(names));
    if (waiting_on_ == node) wake_walk_ = true;
  }
}

// The folder file, while the folder is open. One that could not be read
// now, or too large to hold ahead, is left to the walk.
void ReadAhead::ReadFolderFile(int fd, Names& names) const {
  if (!names.Holds(folder_file_)) {
    names.SetFile({});
    return;
  }
  std::string bytes;
  switch (folder::ReadFileAt(fd, folder_file_, O_NOFOLLOW, kHeldBytes / 8, bytes)) {
    case folder::FileRead::kRead:
    case folder::FileRead::kNone:
      names.SetFile(std::move(bytes));
      break;
    case folder::FileRead::kTooLarge:
    case folder::FileRead::kFailed:
      break;
  }
}

void ReadAhead::Plan(Node* node, const std::vector<std::string_view>& names,
                     std::vector<std::unique_ptr<Node>>& fresh) {
  node->plan = names;
  node->children.clear();
  node->children.resize(names.size());
  node->passed = 0;
  node->made = 0;
  MakeAhead(node, &fresh);
}

// The subfolders that have a node while the walk is at the one of rank `at`.
std::size_t ReadAhead::MadeUntil(const Node* node, std::size_t at) {
  return std::min(node->plan.size(), at + kPlanAhead);
}

// Makes the nodes of the subfolders up to kPlanAhead after the walk's,
// from `fresh` as far as it goes.
void ReadAhead::MakeAhead(Node* node, std::vector<std::unique_ptr<Node>>* fresh) {
  const std::size_t until = MadeUntil(node, node->passed);
  if (node->made >= until) return;
  std::size_t added = 0;
  // Each subfolder comes right after the one before it in the queue's
  // order (the one before has nothing below it queued yet, or the hint is
  // merely wrong and costs a search).
  auto hint = queued_.end();
  for (; node->made < until; ++node->made) {
    if (node->children[node->made]) {  // kept from an earlier plan
      hint = queued_.end();
      continue;
    }
    ++added;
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
    child->queued = hint == queued_.end() ? queued_.insert(child.get()).first : queued_.insert(hint, child.get());
    hint = std::next(child->queued);
    node->children[node->made] = std::move(child);
  }
  // A reader for each new folder, as far as idle ones go.
  if (Within()) {
    wakes_ = std::min(wakes_ + added, idle_readers_);
  }
}

// Frees the nodes and everything below them; a node a reader has goes
// when the reader is done with it.
void ReadAhead::Drop(std::vector<std::unique_ptr<Node>> nodes) {
  while (!nodes.empty()) {
    std::unique_ptr<Node> n = std::move(nodes.back());
    nodes.pop_back();
    if (!n) continue;
    for (auto& c : n->children) nodes.push_back(std::move(c));
    n->children.clear();
    switch (n->state) {
      case Node::State::kPlanned:
        queued_.erase(n->queued);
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
void ReadAhead::Keep(std::unique_ptr<Names> names) {
  if (names && spare_.size() < spare_limit_) spare_.push_back(std::move(names));
}

ReadAhead::Got ReadAhead::Take(Node* node, dev_t dev, ino_t ino, const std::function<bool()>& pump,
                               std::unique_ptr<Names>& names, const Entry*& last_folder) {
  Held held(*this);
  std::unique_lock<std::mutex>& lock = held.lock;
  for (auto& n : returned_) Keep(std::move(n));
  returned_.clear();
  node->taken = true;
  for (;;) {
    switch (node->state) {
      case Node::State::kPlanned:
        queued_.erase(node->queued);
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

bool ReadAhead::IsReadLeaf(Node* node, dev_t dev, ino_t ino) {
  return node->state.load(std::memory_order_acquire) == Node::State::kReady && node->dev == dev && node->ino == ino &&
         node->last_folder == nullptr;
}

void ReadAhead::Expect(Node* node, const std::vector<std::string_view>& subfolders) {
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
  Drop(std::move(gone));
  for (Node* n : planned) n->queued = queued_.insert(n).first;
  node->plan = subfolders;
  node->children = std::move(children);
  node->passed = 0;
  node->made = 0;
  MakeAhead(node);
}

// Subfolders the walk has been through, and left, hold nothing a reader
// touches: most of the time Child needs no lock.
bool ReadAhead::Passed(Node* node, std::size_t i) const {
  if (node->made < MadeUntil(node, i)) return false;
  for (std::size_t j = node->passed; j < i; ++j) {
    const Node* c = node->children[j].get();
    if (c != nullptr && !(c->taken && c->children.empty())) return false;
  }
  return true;
}

ReadAhead::Node* ReadAhead::Child(Node* node, std::size_t i) {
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

void ReadAhead::Done(Node* node, std::unique_ptr<Names> names) {
  if (node->taken && node->children.empty()) {
    // Nothing below it: its names go back with the walk's next Take.
    node->plan.clear();
    node->passed = 0;
    node->made = 0;
    if (names) returned_.push_back(std::move(names));
    return;
  }
  const Held held(*this);
  Drop(std::move(node->children));
  node->children.clear();
  node->plan.clear();
  node->passed = 0;
  node->made = 0;
  Keep(std::move(names));
}

std::size_t ReadersFromEnvironment() {
  return ReadersSaid(std::getenv("VERLAMO_READERS"), kDefaultReaders, stderr);
}

}  // namespace verlamo
