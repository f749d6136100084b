#include "listing/forms/listing_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/forms/form_test_feed.h"
#include "listing/forms/forms.h"

namespace verlamo {
namespace {

using namespace testutil;

TEST(ListingReaderTest, ReadsEachShapeOfLine) {
  const struct {
    std::string line;
    std::string unit;
    std::size_t depth;
    std::string name;
  } kCases[] = {
      {"\tname", "\t", 1, "name"},
      {"\t\t\tdeep", "\t", 3, "deep"},
      {"no indent", "\t", 0, "no indent"},
      {"", "\t", 0, ""},
      {"\t\t", "\t", 2, ""},  // an empty name, as the extension rule leaves for ".profile"
      {"\t  two spaces", "\t", 1, "  two spaces"},
      {"\t\tname\twith tab ", "\t", 2, "name\twith tab "},
      {"      six", "   ", 2, "six"},
      {"     five", "   ", 1, "  five"},  // what is left of a unit belongs to the name
      {"   \t mixed", "   ", 1, "\t mixed"},
      {"\tspaces", "   ", 0, "\tspaces"},
      // The tree form, UTF-8 as this program and tree draw it, with plain
      // spaces as people retype it, and ASCII.
      {"├── a", "\t", 1, "a"},
      {"└── a b", "\t", 1, "a b"},
      {"│\u00a0\u00a0 ├── c", "\t", 2, "c"},
      {"│   └── c", "\t", 2, "c"},
      {"    └── c", "\t", 2, "c"},
      {"│\u00a0\u00a0     │   └── d", "\t", 4, "d"},
      {"|-- e", "\t", 1, "e"},
      {"|   `-- e", "\t", 2, "e"},
      {"        `-- e", "  ", 3, "e"},
      {"├── ", "\t", 1, ""},
      {"├── ├── twice", "\t", 1, "├── twice"},  // the name begins after the line's own connector
      // Not the tree form: indent units are counted.
      {"├──a", "\t", 0, "├──a"},
      {"\t├── tab first", "\t", 1, "├── tab first"},
      {"│   no connector", "\t", 0, "│   no connector"},
      {"  ├── two spaces first", "  ", 1, "├── two spaces first"},
  };
  for (const auto& c : kCases) {
    const ReadLine read = ReadListingLine(c.line, c.unit);
    EXPECT_EQ(read.depth, c.depth) << '"' << c.line << '"';
    EXPECT_EQ(read.name, c.name) << '"' << c.line << '"';
  }
}

// Each sink call as a word: B(root) E(level,name,kind,last) >level <level .
class Recorder : public EntrySink {
 public:
  void Begin(std::string_view root) override { log += "B(" + std::string(root) + ")"; }
  void Entry(const ListedEntry& e) override {
    log += " E(" + std::to_string(e.level) + "," + std::string(e.name) + "," +
           (e.kind == EntryKind::kFolder ? "d" : "f") + (e.last ? ",last" : "") + ")";
  }
  void EnterFolder(std::size_t level) override { log += " >" + std::to_string(level); }
  void LeaveFolder(std::size_t level) override { log += " <" + std::to_string(level); }
  void End(bool completed) override { log += completed ? " end" : " stopped"; }
  std::string log;
};

std::string Read(const std::vector<std::string>& lines, bool with_last) {
  LastMarks marks("\t");
  if (with_last) {
    for (const auto& l : lines) marks.Line(l);
  }
  Recorder recorder;
  ListingReader reader("\t", recorder, with_last ? &marks : nullptr);
  for (const auto& l : lines) reader.Line(l);
  reader.End();
  return recorder.log;
}

TEST(ListingReaderTest, GivesFoldersLevelsAndLastFromTheLinesAlone) {
  const struct {
    std::vector<std::string> lines;
    std::string events;
  } kCases[] = {
      {{}, "B() end"},
      {{"/top only"}, "B(/top only) end"},
      {{"/r", "\ta", "\tb"}, "B(/r) E(1,a,f) E(1,b,f,last) end"},
      // A line with deeper lines below it is a folder; its folder ends
      // where a line is no deeper than it.
      {{"/r", "\td", "\t\tx", "\tf"}, "B(/r) E(1,d,d) >1 E(2,x,f,last) <1 E(1,f,f,last) end"},
      {{"/r", "\td", "\t\te", "\t\t\tx"}, "B(/r) E(1,d,d,last) >1 E(2,e,d,last) >2 E(3,x,f,last) <2 <1 end"},
      // Deeper by more than one: one level below the line before; its
      // sibling at the same depth stays a sibling.
      {{"/r", "\ta", "\t\t\t\tx", "\t\t\t\ty", "\tb"}, "B(/r) E(1,a,d) >1 E(2,x,f) E(2,y,f,last) <1 E(1,b,f,last) end"},
      // Between two depths on the way down: below the nearest less deep.
      {{"/r", "\ta", "\t\t\tx", "\t\ty"}, "B(/r) E(1,a,d,last) >1 E(2,x,f) E(2,y,f,last) <1 end"},
      // No indent, or less than the top's: one of the top's entries.
      {{"\t\t/sel", "\t\t\tx", "y", "\tz"}, "B(\t\t/sel) E(1,x,f) E(1,y,f) E(1,z,f,last) end"},
      // Empty names are names.
      {{"/r", "\t", "\t\t", ""}, "B(/r) E(1,,d) >1 E(2,,f,last) <1 E(1,,f,last) end"},
      // The tree form, read as such.
      {{"/r", "├── d", "│   └── x", "└── f"}, "B(/r) E(1,d,d) >1 E(2,x,f,last) <1 E(1,f,f,last) end"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Read(c.lines, true), c.events);
    // Without the pass for "last", no entry is marked.
    std::string unmarked = c.events;
    for (std::size_t at; (at = unmarked.find(",last")) != std::string::npos;) unmarked.erase(at, 5);
    EXPECT_EQ(Read(c.lines, false), unmarked);
  }
}

// The text form of entries, tab-indented, as the window holds it.
std::vector<std::string> TextLines(const std::string& root, const std::vector<FedEntry>& entries) {
  std::vector<std::string> lines = {root};
  for (const auto& e : entries) lines.push_back(std::string(e.level, '\t') + e.name);
  return lines;
}

std::string FormOf(MakeForm make, const FormOptions& options, const std::vector<std::string>& lines,
                   const std::string& unit) {
  LastMarks marks(unit);
  for (const auto& l : lines) marks.Line(l);
  std::string written;
  {
    FormBuffer out([&written](std::string_view bytes) { written += bytes; }, 16);
    const auto form = make(options, out);
    ListingReader reader(unit, *form, &marks);
    for (const auto& l : lines) reader.Line(l);
    reader.End();
  }
  return written;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> lines;
  LineSplitter splitter;
  splitter.Take(text, [&](std::string_view l) { lines.emplace_back(l); });
  splitter.Finish([&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

// Every folder here holds something: text cannot tell an empty one.
const std::vector<FedEntry> kTree = {
    {1, "a.txt"},      Folder(1, "src"), {2, "main.c"},   Folder(2, "lib"),  {3, "x y.c"},
    Folder(2, "tail"), {3, "z"},         Folder(1, "zz"), Folder(2, "deep"), {3, "*odd* `name`"},
};

TEST(ListingReaderTest, EachFormFromTheTextEqualsTheFormFromTheEntries) {
  const MakeForm kForms[] = {MakeTreeForm, MakeMarkdownForm, MakeJsonForm, MakeHtmlForm, MakeCsvForm};
  FormOptions options;
  options.report = true;
  for (MakeForm make : kForms) {
    EXPECT_EQ(FormOf(make, options, TextLines("/r", kTree), "\t"), Feed(make, options, "/r", kTree, false));
  }
  options.ascii = true;
  EXPECT_EQ(FormOf(MakeTreeForm, options, TextLines("/r", kTree), "\t"),
            Feed(MakeTreeForm, options, "/r", kTree, false));
}

TEST(ListingReaderTest, TheTreeFormReadsBackIntoEveryForm) {
  FormOptions options;
  const std::string tree = Feed(MakeTreeForm, options, "/r", kTree, false);
  options.ascii = true;
  const std::string ascii = Feed(MakeTreeForm, options, "/r", kTree, false);
  options.ascii = false;
  for (MakeForm make : {MakeTreeForm, MakeMarkdownForm, MakeJsonForm}) {
    const std::string want = Feed(make, options, "/r", kTree, false);
    EXPECT_EQ(FormOf(make, options, Split(tree), "\t"), want);
    EXPECT_EQ(FormOf(make, options, Split(ascii), "  "), want);
  }
}

TEST(ListingReaderTest, AFolderWithNothingBelowReadsAsAFile) {
  FormOptions options;
  const std::string json = FormOf(MakeJsonForm, options, {"/r", "\tempty", "\tfull", "\t\tx"}, "\t");
  EXPECT_EQ(json,
            "[\n  {\"type\":\"directory\",\"name\":\"/r\",\"contents\":[\n"
            "    {\"type\":\"file\",\"name\":\"empty\"},\n"
            "    {\"type\":\"directory\",\"name\":\"full\",\"contents\":[\n"
            "      {\"type\":\"file\",\"name\":\"x\"}\n"
            "    ]}\n  ]},\n"
            "  {\"type\":\"report\",\"directories\":1,\"files\":2}\n]\n");
}

TEST(ListingReaderTest, SplitsLinesAcrossPieces) {
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } kCases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\nb"}, {"a", "b"}},
      {{"a", "b\n", "\nc"}, {"ab", "", "c"}},
      {{"\n"}, {""}},
      {{""}, {}},
      {{"x\r\n"}, {"x\r"}},  // LF alone ends a line
  };
  for (const auto& c : kCases) {
    std::vector<std::string> lines;
    LineSplitter splitter;
    for (const auto& p : c.pieces) splitter.Take(p, [&](std::string_view l) { lines.emplace_back(l); });
    splitter.Finish([&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace verlamo
