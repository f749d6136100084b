/*
 * Tests LineModel over an in-memory text widget, so that the inserts, scrolls and queued calls it
 * makes can be checked along with the text. Each test gives a LineModel a FakeBuffer and plays the
 * main loop itself, by calling RunDeferred. Order matters: appended lines wait in the model until
 * a read, a Flush or a deferred call moves them on, so the counters and the raw text depend on
 * which of these came first.
 */
#include "toolkit/line_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tk {
namespace {

// A text widget in memory: byte offsets stand in for character offsets,
// which is exact for the ASCII texts used here.
class FakeBuffer : public TextBuffer {
 public:
  // Tests write text, caret and selection directly, as a user's edits would; such writes raise
  // none of the counters.
  std::string text;
  int caret = 0;
  int selection = 0;
  int scrolls = 0;
  int inserts = 0;
  int deletes = 0;
  std::vector<std::function<void()>> deferred;

  void RunDeferred() {
    // The queue is moved out before it runs, so a call queued by a running one waits for the next
    // RunDeferred instead of growing the vector being walked.
    auto queued = std::move(deferred);
    deferred.clear();
    for (auto& fn : queued) fn();
  }

  int CharCount() const override { return static_cast<int>(text.size()); }
  // At least 1, since the text after the last separator counts as a line: "" gives 1 and "a\n"
  // gives 2, where LineCount is expected to give 0 and 1.
  int RawLineCount() const override { return static_cast<int>(Split().size()); }
  std::string RawLine(int i) const override { return Split().at(i); }
  std::string Text() const override { return text; }
  bool ReadText(const std::function<void(char*, std::size_t)>& use, const std::function<bool()>&) const override {
    // The callback gets a writable pointer, so it is given a copy and its writes do not reach the
    // widget's text.
    std::string copy = text;
    use(copy.data(), copy.size());
    return true;
  }
  std::uint64_t Changes() const override { return static_cast<std::uint64_t>(inserts + deletes); }
  void InsertAtEnd(std::string_view s) override {
    // Read before the append, which moves the end: a caret at 3 in "abc" goes to 5 after "d\n",
    // while a caret elsewhere stays.
    const bool caret_at_end = caret == CharCount();
    text += s;
    ++inserts;
    if (caret_at_end) caret = CharCount();
  }
  void SetEmpty() override { text.clear(), caret = 0, selection = 0; }
  void DeleteLastLines(int n) override {
    // n counts raw lines, the empty one after a final LF included: "a\nb\n" has 3, so n = 2 keeps
    // 1, cuts at byte 2 and leaves "a\n".
    const int keep = std::max(0, RawLineCount() - n);
    std::size_t cut = 0;
    for (int k = 0; k < keep; ++k) cut = text.find('\n', cut) + 1;  // LF-only texts here
    text.resize(cut);
    caret = std::min(caret, CharCount());
    ++deletes;
  }
  int CaretOffset() const override { return caret; }
  void PlaceCaret(int offset) override { caret = offset, selection = 0; }
  void SelectFromCaret(int n) override { selection = n; }
  void ScrollToCaret() override { ++scrolls; }
  void ShowTop() override {}
  void QueueDeferred(std::function<void()> fn) override { deferred.push_back(std::move(fn)); }

 private:
  std::vector<std::string> Split() const {
    // Starting with one line and adding another at each separator leaves an empty last line after
    // a final separator.
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\n' || c == '\r') {
        // CR LF is one separator, so its LF is skipped; in "a\r\r\n" the first CR stands alone and
        // two separators are found.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        lines.emplace_back();
      } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
        // The loop's own ++i steps over the third byte of the separator.
        i += 2;
        lines.emplace_back();
      } else {
        lines.back() += c;
      }
    }
    return lines;
  }
};

TEST(LineModelTest, CountsLinesOfEverySeparatorKind) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A separator ends a line and opens none, so "a\n" holds one line and "a\n\n" two. One literal
  // is split before "d" because a hex escape would take that letter as a further digit.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\rb\r\nc\xE2\x80\xA9"
       "d",
       {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\r\r\n", {"a", ""}},
      {"x\n\ny\n", {"x", "", "y"}},
  };
  for (const Case& c : cases) {
    FakeBuffer buffer;
    buffer.text = c.text;
    LineModel model(buffer);
    // Fatal on a mismatch, since the loop below indexes c.lines by the model's count.
    ASSERT_EQ(model.LineCount(), static_cast<int>(c.lines.size())) << c.text;
    for (int i = 0; i < model.LineCount(); ++i) EXPECT_EQ(model.Line(i), c.lines[i]) << c.text;
  }
}

// A separator goes in front only when the text is not empty and does not end in one already; a
// final CR or U+2029 counts as well as LF.
TEST(LineModelTest, AppendStartsALineOfItsOwn) {
  struct Case {
    std::string before;
    std::string line;
    std::string after;
  };
  const Case cases[] = {
      {"", "S", "S\n"},
      {"", "", "\n"},
      {"a\n", "S", "a\nS\n"},
      {"x", "S", "x\nS\n"},        // the user deleted the final LF
      {"a\ny", "S", "a\ny\nS\n"},  // the user typed on the empty last line
      {"a\r", "S", "a\rS\n"},
      {"a\xE2\x80\xA9", "S", "a\xE2\x80\xA9S\n"},
      {"", "two\nlines", "two\nlines\n"},
  };
  for (const Case& c : cases) {
    FakeBuffer buffer;
    buffer.text = c.before;
    LineModel model(buffer);
    model.AppendLine(c.line);
    EXPECT_EQ(model.Text(), c.after) << c.before;
  }
}

TEST(LineModelTest, LineHoldingLineFeedCountsTwice) {
  FakeBuffer buffer;
  LineModel model(buffer);
  model.AppendLine("head");
  model.AppendLine("a\nb");
  EXPECT_EQ(model.LineCount(), 3);
  EXPECT_EQ(model.Line(2), "b");
}

TEST(LineModelTest, InvalidUtf8BecomesReplacementCharacters) {
  FakeBuffer buffer;
  LineModel model(buffer);
  model.AppendLine("bad\xFF\xFEname\xC3");
  // One U+FFFD for each bad byte: FF, FE, and the C3 whose continuation byte is missing.
  EXPECT_EQ(model.Text(), "bad\xEF\xBF\xBD\xEF\xBF\xBDname\xEF\xBF\xBD\n");
}

TEST(LineModelTest, BatchedAppendsAreOneInsertAndEveryReadSeesThem) {
  FakeBuffer buffer;
  LineModel model(buffer);
  for (int i = 0; i < 100; ++i) model.AppendLine("line" + std::to_string(i));
  // Must come before LineCount, because that read is what sends the hundred lines on as a single
  // insert.
  EXPECT_EQ(buffer.inserts, 0);
  EXPECT_EQ(model.LineCount(), 100);
  EXPECT_EQ(buffer.inserts, 1);
  model.AppendLine("more");
  EXPECT_EQ(model.Line(100), "more");
  model.AppendLine("last");
  model.Flush();
  EXPECT_EQ(buffer.text.substr(buffer.text.size() - 10), "more\nlast\n");
}

TEST(LineModelTest, ClearOnEmptyTextQueuesNothing) {
  FakeBuffer buffer;
  LineModel model(buffer);
  model.Clear();
  // With no old text there is no caret to move, so the queue stays empty.
  EXPECT_TRUE(buffer.deferred.empty());
  EXPECT_EQ(model.LineCount(), 0);
}

TEST(LineModelTest, ViewFollowsAFirstRunAndStaysAtTopOnALaterOne) {
  FakeBuffer buffer;
  LineModel model(buffer);
  // First run: the caret stands at the end, so each pass scrolls to it.
  model.Clear();
  model.AppendLine("/root");
  model.AppendLine("\ta");
  // Two appends share one queued call.
  ASSERT_EQ(buffer.deferred.size(), 1u);
  buffer.RunDeferred();
  EXPECT_EQ(buffer.scrolls, 1);
  EXPECT_EQ(buffer.caret, buffer.CharCount());
  model.AppendLine("\tb");
  buffer.RunDeferred();
  EXPECT_EQ(buffer.scrolls, 2);
  EXPECT_EQ(buffer.caret, buffer.CharCount());

  // A later run: the caret goes to the start once, then the view stays.
  buffer.selection = 3;
  model.Clear();
  model.AppendLine("/other");
  model.AppendLine("\tc");
  ASSERT_EQ(buffer.deferred.size(), 1u);
  buffer.RunDeferred();
  EXPECT_EQ(buffer.caret, 0);
  EXPECT_EQ(buffer.selection, 0);
  // The third scroll belongs to the move to the start, not to following the new lines.
  EXPECT_EQ(buffer.scrolls, 3);
  EXPECT_EQ(buffer.text, "/other\n\tc\n");
  model.AppendLine("\td");
  // The caret is not at the end, so this append queues nothing, and the line reaches the widget
  // only with the Flush below.
  EXPECT_TRUE(buffer.deferred.empty());
  model.Flush();
  EXPECT_EQ(buffer.caret, 0);

  // The user puts the caret at the end: the view follows again.
  buffer.caret = buffer.CharCount();
  model.AppendLine("\te");
  buffer.RunDeferred();
  EXPECT_EQ(buffer.scrolls, 4);
  EXPECT_EQ(buffer.caret, buffer.CharCount());
}

TEST(LineModelTest, ClearSeesBatchedLinesAsText) {
  FakeBuffer buffer;
  LineModel model(buffer);
  model.AppendLine("only batched");  // not yet in the widget
  buffer.selection = 5;
  // The batched line counts as text, so the caret and selection are still reset, yet the line is
  // dropped without ever being inserted.
  model.Clear();
  buffer.RunDeferred();
  EXPECT_EQ(model.LineCount(), 0);
  EXPECT_EQ(buffer.inserts, 0);
  EXPECT_EQ(buffer.caret, 0);
  EXPECT_EQ(buffer.selection, 0);
}

std::string NumberedLines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(LineModelTest, ClearInStepsShrinksALongTextFromTheEndWithEventsBetween) {
  struct Case {
    int lines;
    bool steps;  // long enough to be cleared in more than one step
  };
  for (const Case& c : {Case{0, false}, Case{10, false}, Case{200000, true}}) {
    FakeBuffer buffer;
    buffer.text = NumberedLines(c.lines);
    buffer.caret = buffer.CharCount();
    // Compared as a prefix in each step: what remains must be the beginning of the old text.
    const std::string old = buffer.text;
    LineModel model(buffer);
    std::vector<std::size_t> sizes;
    const bool done = model.ClearInSteps([&] {
      sizes.push_back(buffer.text.size());
      EXPECT_EQ(old.compare(0, buffer.text.size(), buffer.text), 0) << "lines go from the end";
      buffer.RunDeferred();  // what a pass of event processing does
      EXPECT_EQ(buffer.caret, 0) << "the caret goes to the start at the first events";
      return true;
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(buffer.text, "") << c.lines;
    EXPECT_EQ(sizes.size() > 1, c.steps) << c.lines;
    // Each step must shrink the text. For the empty text this also means no callback at all, as no
    // size is below 0.
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_LT(sizes[i], i == 0 ? old.size() : sizes[i - 1]);
  }
}

TEST(LineModelTest, ALaterRunAfterClearInStepsKeepsTheCaretAndViewAtTheTop) {
  FakeBuffer buffer;
  buffer.text = NumberedLines(200000);
  buffer.caret = buffer.CharCount();  // the view was following the old listing
  LineModel model(buffer);
  ASSERT_TRUE(model.ClearInSteps([&] {
    buffer.RunDeferred();
    return true;
  }));
  model.AppendLine("/new");
  model.AppendLine("\tx");
  buffer.RunDeferred();
  EXPECT_EQ(buffer.text, "/new\n\tx\n");
  EXPECT_EQ(buffer.caret, 0);
  // Taken after the deferred pass, so that only scrolls caused by the last append would show.
  const int scrolls = buffer.scrolls;
  model.AppendLine("\ty");
  EXPECT_TRUE(buffer.deferred.empty()) << "the view must not follow a later listing";
  model.Flush();
  EXPECT_EQ(buffer.caret, 0);
  EXPECT_EQ(buffer.scrolls, scrolls);
}

TEST(LineModelTest, ClearInStepsStopsWhenToldAndLeavesTheRest) {
  FakeBuffer buffer;
  buffer.text = NumberedLines(200000);
  const std::string old = buffer.text;
  LineModel model(buffer);
  int calls = 0;
  EXPECT_FALSE(model.ClearInSteps([&] {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(buffer.text.empty());
  // The first step is done before the callback is asked, so a refusal leaves a shorter text, not
  // the whole one.
  EXPECT_LT(buffer.text.size(), old.size());
  EXPECT_EQ(old.compare(0, buffer.text.size(), buffer.text), 0);
}

}  // namespace
}  // namespace tk
