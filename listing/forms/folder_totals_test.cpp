/*
 * Compares what the tree form writes behind FolderTotals with what it writes alone when the right
 * totals are fed to it, so the tree form itself supplies most of the expected text. TotalledTree
 * joins the two into one sink that Feed can drive from a list of entries. One test walks a whole
 * tree, one bounds it at a depth, and the last calls the sink by hand to stop it with folders
 * still open.
 */
#include "listing/forms/folder_totals.h"

#include <gtest/gtest.h>

#include <string>

#include "listing/forms/form_test_feed.h"
#include "listing/forms/forms.h"

namespace verlamo {
namespace {

using namespace testutil;

// The tree form behind FolderTotals, as the print form puts them.
class TotalledTree : public EntrySink {
 public:
  TotalledTree(const FormOptions& options, FormBuffer& out, std::size_t depth = 0)
      : form_(MakeTreeForm(options, out)), totals_(*form_, depth) {}
  void Begin(std::string_view root) override { totals_.Begin(root); }
  void Entry(const ListedEntry& entry) override { totals_.Entry(entry); }
  void EnterFolder(std::size_t level) override { totals_.EnterFolder(level); }
  void LeaveFolder(std::size_t level) override { totals_.LeaveFolder(level); }
  void End(bool completed) override { totals_.End(completed); }

 private:
  // Declared before totals_, whose constructor takes a reference to *form_: members are made in
  // this order and destroyed in reverse.
  std::unique_ptr<EntrySink> form_;
  FolderTotals totals_;
};

std::unique_ptr<EntrySink> MakeTotalledTree(const FormOptions& options, FormBuffer& out) {
  return std::make_unique<TotalledTree>(options, out);
}

// The depth is a template argument because a maker is called with the options and the buffer
// alone.
template <std::size_t kDepth>
std::unique_ptr<EntrySink> MakeTotalledTreeTo(const FormOptions& options, FormBuffer& out) {
  return std::make_unique<TotalledTree>(options, out, kDepth);
}

TEST(FolderTotalsTest, EachFolderGetsTheSizesOfTheFilesBelowIt) {
  FedEntry unwalked = Folder(2, "unwalked", 0);
  unwalked.walked = false;
  FedEntry unwalked_top = Folder(1, "top unwalked", 0);
  // With no folder open above it, this one is held until the next entry, z, shows that it was not
  // entered, and then goes on with its total of 0.
  unwalked_top.walked = false;
  // The totals written down are what the tree form must show.
  std::vector<FedEntry> tree = {
      {1, "f1", EntryKind::kFile, 1},
      Folder(1, "a", 1110),
      {2, "f10", EntryKind::kFile, 10},
      Folder(2, "b", 1100),
      {3, "f100", EntryKind::kFile, 100},
      Folder(3, "c", 1000),
      {4, "f1000", EntryKind::kFile, 1000},
      Folder(2, "empty", 0),
      unwalked,
      unwalked_top,
      Folder(1, "z", 5),
      {2, "f5", EntryKind::kFile, 5},
  };
  FormOptions options;
  options.du = options.size = options.report = true;
  const std::string expected = Feed(MakeTreeForm, options, "/r", tree);
  // From here the totals can come from FolderTotals alone: b gets 100 + 1000, and a gets 10 +
  // 1100.
  for (FedEntry& e : tree) e.total = 0;
  EXPECT_EQ(Feed(MakeTotalledTree, options, "/r", tree), expected);
  // The report adds up level 1: f1 with 1, a with 1110 and z with 5.
  EXPECT_NE(expected.find("1116 bytes used in"), std::string::npos) << expected;
  // Folders only: the files walked for the totals are not shown, but count.
  options.folders_only = true;
  // f1 has no line now, but Hidden still adds its 1 byte, so the sum stays 1116.
  const std::string folders = Feed(MakeTotalledTree, options, "/r", tree);
  EXPECT_EQ(folders,
            "/r\n├── a  [1110]\n│\u00a0\u00a0 ├── b  [1100]\n│\u00a0\u00a0 │\u00a0\u00a0 └── c  [1000]\n"
            "│\u00a0\u00a0 ├── empty  [0]\n│\u00a0\u00a0 └── unwalked  [0]\n├── top unwalked  [0]\n└── z  [5]\n"
            "\n1116 bytes used in 7 directories\n");
}

TEST(FolderTotalsTest, BelowTheDepthFilesCountButNothingIsHandedOn) {
  const std::vector<FedEntry> tree = {
      {1, "f1", EntryKind::kFile, 1},
      Folder(1, "a", 0),
      {2, "f10", EntryKind::kFile, 10},
      Folder(2, "b", 0),
      {3, "f100", EntryKind::kFile, 100},
      Folder(3, "c", 0),
      {4, "f1000", EntryKind::kFile, 1000},
      Folder(2, "d", 0),
      Folder(1, "z", 0),
      {2, "f5", EntryKind::kFile, 5},
  };
  FormOptions options;
  options.du = options.size = options.report = true;
  const struct {
    std::size_t depth;
    MakeForm make;
  } depths[] = {{1, MakeTotalledTreeTo<1>}, {2, MakeTotalledTreeTo<2>}};
  for (const auto& [depth, make] : depths) {
    // What a walk bounded at the depth hands on, with the whole tree's totals.
    std::vector<FedEntry> bounded;
    for (FedEntry e : tree) {
      if (e.level > depth) continue;
      if (e.kind == EntryKind::kFolder) {
        // Both depths need the same totals: a has 10 + 100 + 1000 although f100 and f1000 lie
        // below either depth.
        e.total = e.name == "a" ? 1110 : e.name == "b" ? 1100 : e.name == "z" ? 5 : 0;
        // A folder at the depth is handed on without its EnterFolder, as if it had not been
        // walked.
        if (e.level == depth) e.walked = false;
      }
      bounded.push_back(e);
    }
    const std::string expected = Feed(MakeTreeForm, options, "/r", bounded);
    EXPECT_EQ(Feed(make, options, "/r", tree), expected) << depth;
    EXPECT_NE(expected.find("\n1116 bytes used in"), std::string::npos) << expected;
  }
}

TEST(FolderTotalsTest, AStopHandsOnWhatIsHeld) {
  std::string written;
  {
    FormBuffer out([&written](std::string_view bytes) { written += bytes; });
    FormOptions options;
    options.du = true;
    const auto form = MakeTreeForm(options, out);
    FolderTotals totals(*form);
    struct stat st = {};
    st.st_size = 3;
    totals.Begin("/r");
    totals.Entry(ListedEntry{1, "a", EntryKind::kFolder, true});
    totals.EnterFolder(1);
    totals.Entry(ListedEntry{2, "b", EntryKind::kFolder, true});
    totals.EnterFolder(2);
    totals.Entry(ListedEntry{3, "f", EntryKind::kFile, true, &st});
    // The folder a is still open at level 1, so its whole subtree is held back.
    EXPECT_EQ(written, "");
    // End adds b's 3 to a before it hands both on; f shows no size because options.size is off.
    totals.End(false);
  }
  EXPECT_EQ(written, "/r\n└── a  [3]\n    └── b  [3]\n        └── f\n");
}

}  // namespace
}  // namespace verlamo
