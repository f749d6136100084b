/*
 * Runs entry lists through Feed into the tree form and compares the whole text written, so
 * connectors, names, sizes and the closing report are all pinned byte for byte. Feed works out
 * each entry's last flag from the entries after it, and the form picks its columns from those
 * flags.
 */
#include <gtest/gtest.h>

#include <string>

#include "listing/forms/form_test_feed.h"
#include "listing/forms/forms.h"

namespace verlamo {
namespace {

using namespace testutil;

// A tree where a folder that is last in its folder holds more below it,
// so both kinds of ancestor column show, with a name that is not UTF-8.
const std::vector<FedEntry> kTree = {
    {1, "a.txt", EntryKind::kFile, 10},
    Folder(1, "src"),
    {2, "main.c", EntryKind::kFile, 2048},
    Folder(2, "empty"),
    Folder(2, "lib"),
    {3, "x.c", EntryKind::kFile, 0},
    Folder(1, "zz"),
    Folder(2, "deep"),
    {3, "bad\xff", EntryKind::kFile, 1},
};

// For x.c the ancestors' flags are src false and lib true, which gives a pipe column, then four
// spaces, then its own last connector.
TEST(TreeFormTest, DrawsTheConnectorsOfEachAncestor) {
  const std::string unicode =
      "/r\n"
      "├── a.txt\n"
      "├── src\n"
      "│\u00a0\u00a0 ├── main.c\n"
      "│\u00a0\u00a0 ├── empty\n"
      "│\u00a0\u00a0 └── lib\n"
      "│\u00a0\u00a0     └── x.c\n"
      "└── zz\n"
      "    └── deep\n"
      "        └── bad\uFFFD\n";
  FormOptions options;
  EXPECT_EQ(Feed(MakeTreeForm, options, "/r", kTree), unicode);
  // Only the connectors turn ASCII; the replacement character belongs to the name and stays.
  options.ascii = true;
  const std::string ascii =
      "/r\n"
      "|-- a.txt\n"
      "|-- src\n"
      "|   |-- main.c\n"
      "|   |-- empty\n"
      "|   `-- lib\n"
      "|       `-- x.c\n"
      "`-- zz\n"
      "    `-- deep\n"
      "        `-- bad\uFFFD\n";
  EXPECT_EQ(Feed(MakeTreeForm, options, "/r", kTree), ascii);
}

TEST(TreeFormTest, SizesAfterTheNamesAndTheReport) {
  FormOptions options;
  // Without du the folder gets no size, and d.x keeps its extension because stripping applies to
  // files.
  options.size = options.human = options.report = options.strip_extension = true;
  const std::string out = Feed(MakeTreeForm, options, "/r", {{1, "a.txt", EntryKind::kFile, 2048}, Folder(1, "d.x")});
  EXPECT_EQ(out, "/r\n├── a  [2.0K]\n└── d.x\n\n1 directory, 1 file\n");
  // Folders now show their totals, even 0; the report says 7, not 14, as f is already within d's
  // total.
  options.du = true;
  options.human = false;
  const std::string du =
      Feed(MakeTreeForm, options, "/r", {Folder(1, "d", 7), {2, "f", EntryKind::kFile, 7}, Folder(1, "e", 0)});
  EXPECT_EQ(du, "/r\n├── d  [7]\n│\u00a0\u00a0 └── f  [7]\n└── e  [0]\n\n7 bytes used in 2 directories, 1 file\n");
}

}  // namespace
}  // namespace verlamo
