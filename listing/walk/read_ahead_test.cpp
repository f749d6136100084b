#include "listing/walk/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "listing/walk/serial_reader.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

using namespace testutil;
using namespace std::chrono_literals;

// A file system that does not answer: every read through it blocks until
// the gate is opened. It lives as long as the readers that hold it.
class Gate {
 public:
  Gate() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  ~Gate() {
    close(fds_[0]);
    Open();
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void Wait() {
    ++blocked_;
    char c;
    while (read(fds_[0], &c, 1) < 0 && errno == EINTR) {
    }
    --blocked_;
  }
  // Every read returns from then on.
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  int blocked() const { return blocked_; }

 private:
  int fds_[2];
  std::mutex mutex_;
  std::atomic<int> blocked_ = 0;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds most = 10s) {
  const auto until = std::chrono::steady_clock::now() + most;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The chosen folder, open, as the walk hands it to its source.
class Reached {
 public:
  explicit Reached(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) throw std::runtime_error("open " + path);
    folder.fd = fd_;
    folder.dev = st.st_dev;
    folder.ino = st.st_ino;
    folder.searchable = true;
    folder.path_size = path.size();
  }
  ~Reached() { close(fd_); }
  Reached(const Reached&) = delete;
  Reached& operator=(const Reached&) = delete;
  ReachedFolder folder;

 private:
  const int fd_;
};

std::vector<std::string> NamesOf(folder::Names& names) {
  std::vector<std::string> out;
  names.ForEach([&](const folder::Entry& e, const char* name) {
    out.emplace_back(std::string(name, e.size) + (e.kind == folder::Kind::kFolder ? "/" : ""));
    return true;
  });
  return out;
}

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(root_);
    for (const char* d : {"a", "b", "c"}) {
      MakeDir(root_ + "/" + d);
      MakeFile(root_ + "/" + d + "/f");
    }
    MakeFile(root_ + "/g.txt");
  }

  ReadAhead::Options Options(std::function<bool()> pump, std::function<void()> before_read) const {
    ReadAhead::Options options;
    options.root = root_;
    options.readers = 4;
    options.descriptors = 32;
    options.pump = std::move(pump);
    options.before_read = std::move(before_read);
    return options;
  }

  TempDir tmp_;
  const std::string root_ = tmp_.path() + "/root";
};

// Escape, a newer run, a closed window: the walk's pump says stop while the
// one reader that has the chosen folder is blocked in a file system that
// does not answer. The stop returns at once (a join would wait until the
// watchdog opens the gate, 5 s on); the reader finishes on its own once the
// file system answers, and frees what it held.
TEST_F(ReadAheadTest, AStopDoesNotWaitForAReaderBlockedInTheFileSystem) {
  // A whole run first: a sanitizer starts a thread of its own.
  {
    ReadAhead warm(Options(nullptr, nullptr));
    Reached reached(root_);
    FolderEntries entries;
    ASSERT_TRUE(warm.Enter(reached.folder, entries));
  }
  const int threads_before = SettledThreadCount();
  const int fds_before = CountOpenFds();
  auto gate = std::make_shared<Gate>();
  std::promise<void> finished;
  std::thread watchdog([gate, done = finished.get_future()] {
    if (done.wait_for(5s) == std::future_status::timeout) gate->Open();
  });
  std::chrono::steady_clock::duration stop_took{};
  {
    auto source = std::make_unique<ReadAhead>(Options([&] { return gate->blocked() == 0; }, [gate] { gate->Wait(); }));
    ASSERT_GT(source->Descriptors(), 0u);
    ASSERT_TRUE(WaitFor([&] { return gate->blocked() == 1; })) << "no reader took the chosen folder";
    Reached reached(root_);
    FolderEntries entries;
    EXPECT_FALSE(source->Enter(reached.folder, entries));
    const auto start = std::chrono::steady_clock::now();
    source->Stop();
    source.reset();
    stop_took = std::chrono::steady_clock::now() - start;
  }
  EXPECT_EQ(gate->blocked(), 1) << "the reader was let go before the stop returned";
  finished.set_value();
  watchdog.join();
  EXPECT_LT(stop_took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(stop_took).count() << " ms";
  gate->Open();
  gate.reset();
  EXPECT_TRUE(ThreadsBackTo(threads_before)) << CountThreads() << " threads after 10 s";
  EXPECT_TRUE(WaitFor([&] { return CountOpenFds() == fds_before; })) << CountOpenFds() << " descriptors open";
}

// And the program exits when asked, readers still blocked: a child stops
// the walk as above and exits through exit(), static destructors and all.
TEST_F(ReadAheadTest, TheProgramExitsWhileAReaderIsBlocked) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto gate = std::make_shared<Gate>();
    auto source = std::make_unique<ReadAhead>(Options([&] { return gate->blocked() == 0; }, [gate] { gate->Wait(); }));
    if (!WaitFor([&] { return gate->blocked() == 1; })) _exit(3);
    {
      Reached reached(root_);
      FolderEntries entries;
      if (source->Enter(reached.folder, entries)) _exit(4);
    }
    source.reset();
    if (gate->blocked() != 1) _exit(5);
    std::exit(0);
  }
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the child did not exit within 10 s";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A reader that runs out of memory for a folder leaves it to the walk's
// thread, which reads the same entries: never a folder listed short.
TEST_F(ReadAheadTest, AReaderOutOfMemoryLeavesTheFolderToTheWalk) {
  std::atomic<int> refused = 0;
  ReadAhead source(Options(nullptr, [&refused] {
    ++refused;
    throw std::bad_alloc();
  }));
  SerialReader serial(nullptr);
  Reached reached(root_), again(root_);
  FolderEntries ahead, alone;
  ASSERT_TRUE(WaitFor([&] { return refused > 0; })) << "no reader took the chosen folder";
  ASSERT_TRUE(source.Enter(reached.folder, ahead));
  ASSERT_TRUE(serial.Enter(again.folder, alone));
  const std::vector<std::string> expected = NamesOf(*alone.names);
  EXPECT_EQ(expected.size(), 4u);
  EXPECT_EQ(NamesOf(*ahead.names), expected);
  EXPECT_EQ(ahead.last_folder != nullptr, alone.last_folder != nullptr);
  // Its subfolders too, each refused to a reader first.
  std::vector<std::string_view> plan;
  ahead.names->ForEach([&](const folder::Entry& e, const char* name) {
    if (e.kind == folder::Kind::kFolder) plan.emplace_back(name, e.size);
    return true;
  });
  source.Plan(plan);
  for (std::size_t rank = 0; rank < plan.size(); ++rank) {
    Reached sub(root_ + "/" + std::string(plan[rank]));
    sub.folder.level = 1;
    sub.folder.rank = rank;
    FolderEntries entries;
    ASSERT_TRUE(source.Enter(sub.folder, entries));
    EXPECT_EQ(NamesOf(*entries.names), std::vector<std::string>{"f"});
    EXPECT_TRUE(source.Leave());
  }
  EXPECT_TRUE(source.Leave());
  EXPECT_TRUE(serial.Leave());
}

// Walks the tree at `path` through `source` as the walk does (each folder's
// subfolders planned in directory order, then asked for and entered in
// turn, each opened by the walk itself); returns the folders entered.
std::size_t WalkThrough(FolderSource& source, const std::string& path, std::size_t level, std::size_t rank) {
  Reached reached(path);
  reached.folder.level = level;
  reached.folder.rank = rank;
  FolderEntries entries;
  if (!source.Enter(reached.folder, entries)) return 0;
  std::vector<std::string_view> plan;
  entries.names->ForEach([&](const folder::Entry& e, const char* name) {
    if (e.kind == folder::Kind::kFolder) plan.emplace_back(name, e.size);
    return true;
  });
  source.Plan(plan);
  std::size_t entered = 1;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const std::string name(plan[i]);
    struct stat st;
    source.ReadWithoutOpening([&] { return reached.folder.fd; }, name.c_str(), i, st);
    entered += WalkThrough(source, path + "/" + name, level + 1, i);
  }
  source.Leave();
  return entered;
}

// Readers that wait for the file system (here: each read sleeps first) are
// joined by more while the walk waits for them, up to the bound; a count
// that is set stays as it is. Either way the walk gets every folder.
TEST_F(ReadAheadTest, TheReadersGrowWhileTheirReadsWaitForTheFileSystem) {
  constexpr std::size_t kWide = 150, kDeep = 8;
  for (std::size_t i = 0; i < kWide; ++i) {
    const std::string folder = root_ + "/w" + std::to_string(i);
    MakeDir(folder);
    for (std::size_t j = 0; j < kDeep; ++j) MakeDir(folder + "/" + std::to_string(j));
  }
  const std::size_t folders = 1 + 3 + kWide * (1 + kDeep);
  for (const std::size_t most : {std::size_t{2}, std::size_t{16}}) {
    SCOPED_TRACE(::testing::Message() << "at most " << most << " readers");
    ReadAhead::Options options = Options(nullptr, [] { std::this_thread::sleep_for(1ms); });
    options.readers = 2;
    options.most_readers = most;
    options.descriptors = 64;
    ReadAhead source(std::move(options));
    ASSERT_GT(source.Descriptors(), 0u);
    EXPECT_EQ(WalkThrough(source, root_, 0, 0), folders);
    if (most == 2) {
      EXPECT_EQ(source.Readers(), 2u);
    } else {
      // Doubled once a window of timed reads at most: how often depends on
      // how the machine runs the readers, not whether.
      EXPECT_GT(source.Readers(), 2u);
      EXPECT_LE(source.Readers(), most);
    }
  }
}

// When the readers are doubled: reads that wait for the file system, or a
// walk that waits for readers busy on processors there are more of; never
// while a reader is idle, nothing waits for one or they may hold no more.
TEST(ReaderGrowth, MoreReadersWhereTheyWouldRead) {
  ReaderWindow cold;  // half the timed reads waited, the walk never did
  cold.timed_reads = 32;
  cold.waited_reads = 16;
  cold.reads = 256;
  cold.readers = 8;
  cold.processors = 2;
  cold.queued = 100;
  cold.room = true;
  ReaderWindow busy = cold;  // no read waited, the walk waited for an eighth
  busy.waited_reads = 0;
  busy.walk_waits = 32;
  busy.readers = 4;
  busy.processors = 9;
  const auto with = [](ReaderWindow w, auto change) {
    change(w);
    return w;
  };
  const struct {
    const char* what;
    ReaderWindow window;
    bool grow;
  } cases[] = {
      {"reads wait", cold, true},
      {"fewer than half the reads wait", with(cold, [](auto& w) { w.waited_reads = 15; }), false},
      {"the walk waits, processors free", busy, true},
      {"the walk waits less", with(busy, [](auto& w) { w.walk_waits = 31; }), false},
      {"the walk waits, no processor for the doubled", with(busy, [](auto& w) { w.processors = 8; }), false},
      {"a reader idle", with(cold, [](auto& w) { w.idle_readers = 1; }), false},
      {"one folder waits", with(busy, [](auto& w) { w.queued = 1; }), false},
      {"no room", with(cold, [](auto& w) { w.room = false; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(MoreReadersWanted(c.window), c.grow) << c.what;
}

}  // namespace
}  // namespace verlamo
