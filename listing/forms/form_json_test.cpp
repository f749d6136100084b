/*
 * Compares whole documents written by the JSON form, so a misplaced comma, bracket or indent fails
 * as surely as a wrong name or count. Two tests pass entries with their levels to Feed and check
 * the text it returns. The last one calls the sink's methods itself, in walk order, to end while
 * folders are still open.
 */
#include <gtest/gtest.h>

#include <string>

#include "listing/forms/form_test_feed.h"
#include "listing/forms/forms.h"

namespace verlamo {
namespace {

using namespace testutil;

// A folder gets a contents array only from EnterFolder, so an empty walked folder shows [] and an
// unwalked one has no such key. The report's four directories include the unwalked one but not the
// root.
TEST(JsonFormTest, NestsContentsOnlyForWalkedFolders) {
  FedEntry unwalked = Folder(1, "not walked");
  unwalked.walked = false;
  const std::vector<FedEntry> tree = {
      {1, "say \"hi\"\\", EntryKind::kFile, 3},
      Folder(1, "d"),
      {2, "tab\tlf\n\x01", EntryKind::kFile, 5},
      Folder(2, "empty"),
      Folder(2, "bad\xfe"),
      unwalked,
  };
  FormOptions options;
  options.size = true;
  EXPECT_EQ(Feed(MakeJsonForm, options, "/r\"", tree),
            "[\n"
            "  {\"type\":\"directory\",\"name\":\"/r\\\"\",\"contents\":[\n"
            "    {\"type\":\"file\",\"name\":\"say \\\"hi\\\"\\\\\",\"size\":3},\n"
            "    {\"type\":\"directory\",\"name\":\"d\",\"contents\":[\n"
            "      {\"type\":\"file\",\"name\":\"tab\\tlf\\n\\u0001\",\"size\":5},\n"
            "      {\"type\":\"directory\",\"name\":\"empty\",\"contents\":[]},\n"
            "      {\"type\":\"directory\",\"name\":\"bad\uFFFD\",\"contents\":[]}\n"
            "    ]},\n"
            "    {\"type\":\"directory\",\"name\":\"not walked\"}\n"
            "  ]},\n"
            "  {\"type\":\"report\",\"directories\":4,\"files\":2}\n"
            "]\n");
}

TEST(JsonFormTest, EmptyFolderFoldersOnlyAndTotals) {
  FormOptions options;
  options.folders_only = true;
  EXPECT_EQ(Feed(MakeJsonForm, options, "/r", {}),
            "[\n  {\"type\":\"directory\",\"name\":\"/r\",\"contents\":[]},\n"
            "  {\"type\":\"report\",\"directories\":0}\n]\n");
  options.folders_only = false;
  options.du = true;
  // The total is 9, not 18: only level 1 entries add to it, and d's total already covers f. With
  // size off, f shows none.
  EXPECT_EQ(Feed(MakeJsonForm, options, "/r", {Folder(1, "d", 9), {2, "f", EntryKind::kFile, 9}}),
            "[\n  {\"type\":\"directory\",\"name\":\"/r\",\"contents\":[\n"
            "    {\"type\":\"directory\",\"name\":\"d\",\"size\":9,\"contents\":[\n"
            "      {\"type\":\"file\",\"name\":\"f\"}\n"
            "    ]}\n  ]},\n"
            "  {\"type\":\"report\",\"size\":9,\"directories\":1,\"files\":1}\n]\n");
}

TEST(JsonFormTest, AStoppedWalkStillEndsAsADocument) {
  std::string written;
  {
    FormBuffer out([&written](std::string_view bytes) { written += bytes; });
    const auto form = MakeJsonForm(FormOptions(), out);
    form->Begin("/r");
    form->Entry(ListedEntry{1, "d", EntryKind::kFolder});
    form->EnterFolder(1);
    form->Entry(ListedEntry{2, "e", EntryKind::kFolder});
    form->EnterFolder(2);
    form->Entry(ListedEntry{3, "f", EntryKind::kFile});
    // Depth is 3 here, so End closes f's object and then three arrays, indented by 6, 4 and 2
    // spaces, before the report.
    form->End(false);
  }
  EXPECT_EQ(written,
            "[\n  {\"type\":\"directory\",\"name\":\"/r\",\"contents\":[\n"
            "    {\"type\":\"directory\",\"name\":\"d\",\"contents\":[\n"
            "      {\"type\":\"directory\",\"name\":\"e\",\"contents\":[\n"
            "        {\"type\":\"file\",\"name\":\"f\"}\n"
            "      ]}\n    ]}\n  ]},\n"
            "  {\"type\":\"report\",\"directories\":2,\"files\":1}\n]\n");
}

}  // namespace
}  // namespace verlamo
