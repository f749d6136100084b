/*
 * Runs ListTo over a real folder tree with several option sets and checks the stream of calls a
 * form receives. A recording sink stores the calls as a flat list; the test then replays that
 * list, tracking the open folders, and works out afresh what each entry's level, last flag and
 * status should have been. The expected values come from the recorded order and from stat, so no
 * fixed listing has to be kept in step with the tree.
 */
#include "listing/run/listing_run.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace verlamo {
namespace {

using namespace testutil;

// Every call a form gets, with the path each entry has below the root.
struct Recorder : EntrySink {
  // One flat record for all calls; fields a call has no value for are filled with defaults. For
  // 'Z', `last` holds whether the walk completed.
  struct Event {
    char kind;  // B(egin), E(ntry), >(enter), <(leave), Z(end)
    std::size_t level;
    std::string path;
    bool last;
    bool folder;
    bool has_status;
    off_t size;
  };
  std::vector<Event> events;
  std::vector<std::string> down;  // the folders entered
  // EnterFolder passes only a level, so the name comes from the latest folder entry. That is right
  // only if a folder is entered straight after its entry, which the test asserts.
  std::string last_folder_entry;

  void Begin(std::string_view root) override { events.push_back({'B', 0, std::string(root), false, true, false, 0}); }
  void Entry(const ListedEntry& e) override {
    std::string path;
    for (const std::string& d : down) path += d + "/";
    path += e.name;
    if (e.kind == EntryKind::kFolder) last_folder_entry = std::string(e.name);
    events.push_back({'E', e.level, path, e.last, e.kind == EntryKind::kFolder, e.status != nullptr,
                      e.status ? e.status->st_size : 0});
  }
  void EnterFolder(std::size_t level) override {
    down.push_back(last_folder_entry);
    events.push_back({'>', level, {}, false, true, false, 0});
  }
  void LeaveFolder(std::size_t level) override {
    down.pop_back();
    events.push_back({'<', level, {}, false, true, false, 0});
  }
  void End(bool completed) override { events.push_back({'Z', 0, {}, completed, true, false, 0}); }
};

class ListingRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeOddNameTree(root_);
    // A folder holding nothing but an empty folder: pruning has to drop both, and the entry before
    // them may then become the last one.
    MakeDir(root_ + "/real/only_empty");
    MakeDir(root_ + "/real/only_empty/nothing");
    MakeFile(root_ + "/real/z.o", "12345");
  }
  // Declared before root_, whose initialiser uses its path.
  TempDir tmp_;
  const std::string root_ = tmp_.path() + "/odd";
};

// `last` must say that no entry follows in the same folder, with the
// options that leave later entries out (--prune above all) as without;
// folders open and close in nesting order, each right after its entry;
// every entry has its status when asked, that of its own path.
TEST_F(ListingRunTest, EveryFormGetsExactLastFlagsNestingAndStatus) {
  struct Case {
    const char* what;
    ListingOptions options;
    WalkMode mode;
  };
  ListingOptions prune_o;
  prune_o.prune = true;
  prune_o.include = {"*.o", "*.md"};
  ListingOptions prune_all;
  prune_all.prune = true;
  ListingOptions sorted;
  sorted.sort = SortKey::kSize;
  sorted.reverse = true;
  sorted.exclude = {"*.txt"};
  ListingOptions shallow;
  shallow.max_depth = 2;
  shallow.prune = true;
  // Pruning with folders only is a case of its own: the walk still delivers files, to tell which
  // folders have something below, and none of them may reach the form.
  const Case cases[] = {
      {"none", {}, WalkMode::kFilesAndFolders},
      {"folders only", {}, WalkMode::kFoldersOnly},
      {"prune, include", prune_o, WalkMode::kFilesAndFolders},
      {"prune, include, folders only", prune_o, WalkMode::kFoldersOnly},
      {"prune", prune_all, WalkMode::kFilesAndFolders},
      {"sort, exclude", sorted, WalkMode::kFilesAndFolders},
      {"max depth, prune", shallow, WalkMode::kFilesAndFolders},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListingRun run;
    run.root = root_;
    run.mode = c.mode;
    run.options = c.options;
    // Must be set for the check of `last` below, because ListTo passes it on to the pruning.
    run.need_last = true;
    run.need_status = true;
    Recorder rec;
    // No pump is set, so nothing can stop the walk early.
    ASSERT_TRUE(ListTo(run, rec));
    const auto& ev = rec.events;
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.front().kind, 'B');
    EXPECT_EQ(ev.back().kind, 'Z');
    std::size_t entries = 0;
    std::vector<std::size_t> open;  // levels entered
    // Skips Begin and End, which also makes ev[i - 1] valid throughout.
    for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
      const Recorder::Event& e = ev[i];
      if (e.kind == '>') {
        ASSERT_EQ(ev[i - 1].kind, 'E');
        ASSERT_TRUE(ev[i - 1].folder);
        EXPECT_EQ(e.level, ev[i - 1].level);
        open.push_back(e.level);
        continue;
      }
      if (e.kind == '<') {
        ASSERT_FALSE(open.empty());
        EXPECT_EQ(open.back(), e.level);
        open.pop_back();
        continue;
      }
      ASSERT_EQ(e.kind, 'E');
      ++entries;
      // Entries directly in the root have level 1; inside one open folder they have level 2.
      EXPECT_EQ(e.level, open.size() + 1) << e.path;
      if (c.mode == WalkMode::kFoldersOnly) {
        EXPECT_TRUE(e.folder) << e.path;
      }
      // The next entry of its folder, if any, before the folder ends.
      bool followed = false;
      std::size_t depth = 0;
      // Looks ahead for a sibling. After a folder's entry, '>' raises depth to 1, its contents are
      // passed over, '<' brings it back to 0, and the next 'E' is a sibling. A '<' met at depth 0
      // closes the entry's own folder, so nothing follows; the wrap of the unsigned depth does no
      // harm, as the loop ends there.
      for (std::size_t j = i + 1; j + 1 < ev.size(); ++j) {
        if (ev[j].kind == '>') ++depth;
        if (ev[j].kind == '<' && depth-- == 0) break;
        if (ev[j].kind == 'E' && depth == 0) {
          followed = true;
          break;
        }
      }
      EXPECT_EQ(e.last, !followed) << e.path;
      struct stat st;
      // stat follows links, so a link to a folder is expected as a folder, and a link whose target
      // is missing as an entry without status.
      const bool readable = stat((root_ + "/" + e.path).c_str(), &st) == 0;
      EXPECT_EQ(e.has_status, readable) << e.path;
      if (readable) {
        EXPECT_EQ(e.size, st.st_size) << e.path;
        EXPECT_EQ(e.folder, S_ISDIR(st.st_mode)) << e.path;
      }
    }
    EXPECT_TRUE(open.empty());
    // Keeps an option set that lists next to nothing from passing unnoticed.
    EXPECT_GE(entries, 3u);
  }
}

}  // namespace
}  // namespace verlamo
