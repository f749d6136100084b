#include "listing/run/listing_thread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "listing/forms/name_decoder.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

using namespace testutil;

// A text area that keeps its lines; it may throw at a given line.
class Area : public LineArea {
 public:
  void AppendLine(std::string_view line) override {
    if (lines.size() + 1 == throw_at) throw std::runtime_error("area full");
    lines.emplace_back(line);
    chars += static_cast<std::int64_t>(line.size()) + 1;
  }
  std::int64_t CharCountBound() const override { return chars; }
  std::int64_t LineCountBound() const override { return static_cast<std::int64_t>(lines.size()) + 1; }

  std::vector<std::string> lines;
  std::int64_t chars = 0;
  std::size_t throw_at = 0;  // 0: never
};

class ListingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeOddNameTree(root_);
    // Wide enough for many batches, with and without extensions.
    MakeDir(root_ + "/wide");
    for (int i = 0; i < 3000; ++i) {
      MakeFile(root_ + "/wide/" + std::string(40, 'a' + i % 26) + std::to_string(i) + (i % 3 ? ".tar.gz" : ""));
    }
    // One folder reached a hundred ways through links.
    const std::string levels = tmp_.path() + "/levels";
    MakeDir(levels);
    MakeDir(levels + "/L1");
    MakeDir(levels + "/L2");
    for (int f = 0; f < 20; ++f) MakeFile(levels + "/L2/file-" + std::to_string(f) + ".txt");
    MakeDir(root_ + "/links");
    for (int k = 0; k < 10; ++k) {
      MakeLink(levels + "/L1", root_ + "/links/a" + std::to_string(k));
      MakeLink(levels + "/L2", levels + "/L1/b" + std::to_string(k));
    }
  }
  ListingRun Run(WalkMode mode = WalkMode::kFilesAndFolders) const {
    ListingRun run;
    run.root = root_;
    run.mode = mode;
    return run;
  }
  TempDir tmp_;
  const std::string root_ = tmp_.path() + "/odd";
};

// The extension rule by the line's place, so that the lines do not depend on
// how often it is asked.
TextSettings Text(const Area& area, bool strip) {
  TextSettings text;
  text.indent_unit = "  ";
  if (strip) text.strip_extension = [&area] { return area.lines.size() % 3 != 0; };
  return text;
}

TEST_F(ListingThreadTest, GivesTheLinesOfAListingOnTheCallersThread) {
  const std::unique_ptr<NameDecoder> latin1 = NameDecoder::ForCharset("ISO-8859-1");
  ASSERT_TRUE(latin1);
  ListingOptions sorted;
  sorted.sort = SortKey::kName;
  sorted.exclude = {"*.txt"};
  ListingOptions pruned;
  pruned.prune = true;
  pruned.include = {"*.gz"};
  struct Case {
    const char* what;
    WalkMode mode;
    ListingOptions options;
    bool strip;
    const NameDecoder* decoder;
  };
  const Case cases[] = {
      {"plain", WalkMode::kFilesAndFolders, {}, false, nullptr},
      {"folders only", WalkMode::kFoldersOnly, {}, false, nullptr},
      {"extensions left out by place", WalkMode::kFilesAndFolders, {}, true, nullptr},
      {"sorted, excluded", WalkMode::kFilesAndFolders, sorted, true, nullptr},
      {"pruned", WalkMode::kFilesAndFolders, pruned, false, nullptr},
      {"decoded", WalkMode::kFilesAndFolders, {}, true, latin1.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListingRun run = Run(c.mode);
    run.options = c.options;
    Area own, threaded;
    TextSettings own_text = Text(own, c.strip), threaded_text = Text(threaded, c.strip);
    own_text.decoder = threaded_text.decoder = c.decoder;
    int pumps = 0;
    run.pump = [&] { return ++pumps > 0; };
    const AreaRunResult expected = ListTextInto(run, own_text, own, ListingCeiling{});
    const AreaRunResult got = ListTextIntoFromThread(run, threaded_text, threaded, ListingCeiling{});
    ASSERT_TRUE(expected.completed);
    EXPECT_TRUE(got.completed);
    EXPECT_FALSE(got.ceiling_reached);
    EXPECT_GT(own.lines.size(), 30u);
    EXPECT_EQ(threaded.lines, own.lines);
  }
}

// The ceiling cuts the lines where it cuts them on the caller's thread.
TEST_F(ListingThreadTest, StopsAtTheCeilingAtTheSameLine) {
  for (std::uint64_t max_memory : {1u, 20000u, 200000u, 1000000u}) {
    SCOPED_TRACE(max_memory);
    ListingCeiling ceiling;
    ceiling.max_memory = max_memory;
    Area own, threaded;
    const AreaRunResult expected = ListTextInto(Run(), Text(own, false), own, ceiling);
    const AreaRunResult got = ListTextIntoFromThread(Run(), Text(threaded, false), threaded, ceiling);
    ASSERT_TRUE(expected.ceiling_reached);
    EXPECT_TRUE(got.ceiling_reached);
    EXPECT_FALSE(got.completed);
    EXPECT_EQ(threaded.lines, own.lines);
  }
}

// A stop at a pump, and an exception from the area at any point, end the
// listing's thread and its readers with the call: no thread, descriptor or
// line is left behind, and what came is the start of the listing.
TEST_F(ListingThreadTest, AStopOrAFailureLeavesNothingBehind) {
  Area whole;
  ASSERT_TRUE(ListTextIntoFromThread(Run(), Text(whole, false), whole, ListingCeiling{}).completed);
  const int threads_before = SettledThreadCount();
  const int fds_before = CountOpenFds();
  const auto is_start = [&](const Area& area) {
    return area.lines.size() <= whole.lines.size() &&
           std::equal(area.lines.begin(), area.lines.end(), whole.lines.begin());
  };
  // Every pump of the first lines, then every so many to the end.
  for (int stop = 1;; stop += stop < 40 ? 1 : 241) {
    SCOPED_TRACE(::testing::Message() << "stop at pump " << stop);
    ListingRun run = Run();
    int pumps = 0;
    run.pump = [&] { return ++pumps < stop; };
    Area area;
    const AreaRunResult got = ListTextIntoFromThread(run, Text(area, false), area, ListingCeiling{});
    ASSERT_TRUE(ThreadsBackTo(threads_before)) << CountThreads() << " threads after 10 s";
    ASSERT_EQ(CountOpenFds(), fds_before);
    ASSERT_TRUE(is_start(area));
    if (got.completed) {
      EXPECT_EQ(area.lines, whole.lines);
      break;
    }
    EXPECT_EQ(pumps, stop);
  }
  for (std::size_t throw_at : {1u, 2u, 100u, 2000u}) {
    SCOPED_TRACE(::testing::Message() << "throw at line " << throw_at);
    Area area;
    area.throw_at = throw_at;
    EXPECT_THROW(ListTextIntoFromThread(Run(), Text(area, false), area, ListingCeiling{}), std::runtime_error);
    EXPECT_TRUE(ThreadsBackTo(threads_before)) << CountThreads() << " threads after 10 s";
    EXPECT_EQ(CountOpenFds(), fds_before);
    EXPECT_EQ(area.lines.size(), throw_at - 1);
    EXPECT_TRUE(is_start(area));
  }
}

// A folder that is slow to read holds the walk up there: the lines made
// before it reach the caller while it is read, not with its own after it.
TEST_F(ListingThreadTest, LinesBeforeAFolderSlowToReadComeWhileItIsRead) {
  const std::string root = tmp_.path() + "/slow";
  MakeDir(root);
  MakeFile(root + "/a.txt");
  // Reading and classifying this many entries takes tens of milliseconds.
  MakeDir(root + "/big");
  for (int i = 0; i < 60000; ++i) {
    const int fd = open((root + "/big/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
  }
  ListingRun run;
  run.root = root;
  ListingThread thread(run, "\t", nullptr);
  ListingThread::Lines lines;
  std::vector<std::vector<std::string>> batches;
  for (;;) {
    const ListingThread::Got got = thread.Take(std::chrono::steady_clock::now() + std::chrono::milliseconds(2), lines);
    if (got == ListingThread::Got::kEnd) break;
    if (got == ListingThread::Got::kNotYet) continue;
    std::vector<std::string>& batch = batches.emplace_back();
    for (std::size_t i = 0; i < lines.size(); ++i) batch.emplace_back(lines.Line(i, false));
  }
  ASSERT_TRUE(thread.Completed());
  std::size_t taken = 0;
  for (const auto& batch : batches) taken += batch.size();
  ASSERT_EQ(taken, 60003u);
  const auto with_big = std::find_if(batches.begin(), batches.end(), [](const std::vector<std::string>& batch) {
    return std::find(batch.begin(), batch.end(), "\tbig") != batch.end();
  });
  ASSERT_NE(with_big, batches.end());
  EXPECT_EQ(with_big->back(), "\tbig") << "its batch also held " << with_big->size() << " lines";
}

}  // namespace
}  // namespace verlamo
