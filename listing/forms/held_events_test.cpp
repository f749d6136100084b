#include "listing/forms/held_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verlamo {
namespace {

// Writes down what it is handed, one line an event.
class Recorder : public EntrySink {
 public:
  void Begin(std::string_view) override {}
  void Entry(const ListedEntry& e) override {
    lines.push_back(std::to_string(e.level) + " " + std::string(e.name) + (e.last ? " last" : "") +
                    (e.status ? " size " + std::to_string(e.status->st_size) : "") +
                    (e.total ? " total " + std::to_string(e.total) : ""));
  }
  void EnterFolder(std::size_t level) override { lines.push_back("enter " + std::to_string(level)); }
  void LeaveFolder(std::size_t level) override { lines.push_back("leave " + std::to_string(level)); }
  std::vector<std::string> lines;
};

// A name of its own for each entry, long enough to need storage of its own.
std::string NameOf(std::size_t i) { return "entry number " + std::to_string(i) + " of the held events"; }

TEST(HeldEventsTest, HandsOnCopiesInOrderWithTheirNumbers) {
  HeldEvents<int> held;
  Recorder out;
  struct stat st = {};
  st.st_size = 42;
  {
    std::string name = "sub";
    ListedEntry e;
    e.level = 1;
    e.name = name;
    e.kind = EntryKind::kFolder;
    e.status = &st;
    EXPECT_EQ(held.HoldEntry(e, 7), 0u);
    name = "overwritten";  // the copy is the sink's own
    st.st_size = 0;
  }
  held.HoldEnter(1);
  ListedEntry file;
  file.level = 2;
  file.name = "file";
  file.last = true;
  EXPECT_EQ(held.HoldEntry(file), 2u);
  held.HoldLeave(1);
  EXPECT_EQ(held.Next(), 4u);
  EXPECT_EQ(held.At(0).mark, 7);
  held.At(0).entry.total = 9;

  // Up to the first the holder keeps.
  held.HandOn(out, [](const HeldEvents<int>::Held& h) { return h.entry.level < 2; });
  EXPECT_EQ(out.lines, (std::vector<std::string>{"1 sub size 42 total 9", "enter 1"}));
  EXPECT_FALSE(held.Holds(1));
  EXPECT_TRUE(held.Holds(2));
  held.HandOnAll(out);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"1 sub size 42 total 9", "enter 1", "2 file last", "leave 1"}));
  EXPECT_TRUE(held.Empty());
  EXPECT_EQ(held.Next(), 4u);  // numbering goes on
  EXPECT_FALSE(held.Holds(4));
}

// Many events handed on from the front while later ones are held, some
// of them dropped: the numbers, names and status stay each event's own
// through the storage the front gives back.
TEST(HeldEventsTest, NamesStayTheirEntriesThroughManyHandedOnAndDropped) {
  HeldEvents<> held;
  Recorder out;
  std::vector<std::string> expected;
  std::size_t made = 0;  // entries made, each with a name of its own
  const auto hold = [&](bool kept) {
    const std::size_t seq = held.Next();
    const std::string name = NameOf(made);
    struct stat st = {};
    st.st_size = static_cast<off_t>(made);
    ListedEntry e;
    e.level = 1 + seq % 3;
    e.name = name;
    e.status = made % 2 ? &st : nullptr;
    EXPECT_EQ(held.HoldEntry(e), seq);
    if (kept)
      expected.push_back(std::to_string(e.level) + " " + name + (made % 2 ? " size " + std::to_string(made) : ""));
    ++made;
  };
  std::size_t handed = 0;
  for (int round = 0; round < 40; ++round) {
    for (int k = 0; k < 300; ++k) hold(true);
    // Three entries and a folder event after them dropped.
    const std::size_t dropped = held.Next();
    hold(false);
    held.HoldEnter(9);
    hold(false);
    hold(false);
    held.DropFrom(dropped);
    EXPECT_EQ(held.Next(), dropped);
    // All but the last 50 held go on.
    const std::size_t keep_from = held.Next() - 50;
    held.HandOn(out, [&](const HeldEvents<>::Held&) {
      if (handed == keep_from) return false;
      ++handed;
      return true;
    });
    ASSERT_EQ(out.lines.size(), keep_from);
    EXPECT_FALSE(held.Holds(keep_from - 1));
    ASSERT_TRUE(held.Holds(keep_from));
    EXPECT_EQ(held.At(keep_from).entry.level, 1 + keep_from % 3);
  }
  held.HandOnAll(out);
  EXPECT_EQ(out.lines, expected);
  EXPECT_TRUE(held.Empty());

  const std::size_t next = held.Next();
  held.HoldEnter(1);
  held.Clear();
  EXPECT_TRUE(held.Empty());
  EXPECT_EQ(held.Next(), next + 1);
}

}  // namespace
}  // namespace verlamo
