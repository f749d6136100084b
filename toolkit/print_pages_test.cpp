#include "toolkit/print_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tk {
namespace {

// A line's rows are its length in tens, so a case spells its own wrapping.
int TensOfBytes(std::string_view line) { return static_cast<int>((line.size() + 9) / 10); }

// Runs the count to its end. TensOfBytes gives 0 for an empty line, which Paginator takes as 1.
std::vector<PageStart> Paginate(std::string_view text, int rows_per_page) {
  Paginator p(text, rows_per_page, TensOfBytes);
  while (!p.Step([] { return true; })) {
  }
  return p.Pages();
}

TEST(PaginatorTest, PagesStartWhereTheRowsBeforeFillAPage) {
  const std::string long_line(45, 'x');  // 5 rows
  struct Case {
    const char* name;
    std::string text;
    int rows_per_page;
    std::vector<PageStart> pages;
  };
  // In the last case "a" and two of the five rows of x fill page one, so page two starts at {2,
  // 2}; the other three rows fill it, and "z" starts page three at byte 2 + 45 + 1 = 48.
  const Case cases[] = {
      {"empty text: one page", "", 3, {{0, 0}}},
      {"one empty line", "\n", 3, {{0, 0}}},
      {"exactly full: no empty page after", "a\nb\nc\n", 3, {{0, 0}}},
      {"one line more", "a\nb\nc\nd\n", 3, {{0, 0}, {6, 0}}},
      {"no final LF", "a\nb\nc\nd", 3, {{0, 0}, {6, 0}}},
      {"empty lines count", "\n\n\n\n", 2, {{0, 0}, {2, 0}}},
      {"a wrapped line goes on on the next page", "a\n" + long_line + "\n", 3, {{0, 0}, {2, 2}}},
      {"a line longer than two pages", long_line + "\nz\n", 2, {{0, 0}, {0, 2}, {0, 4}}},
      {"after a page ending in a line's middle", long_line + "\nz\n", 4, {{0, 0}, {0, 4}}},
      {"a line filling its page exactly", "a\n" + long_line + "\nz\n", 3, {{0, 0}, {2, 2}, {48, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Paginate(c.text, c.rows_per_page), c.pages);
  }
}

TEST(PaginatorTest, StepsCountAtLeastOneLineAndGoOnWhileAsked) {
  const std::string text = "a\nb\nc\nd\ne\n";
  Paginator p(text, 2, TensOfBytes);
  int steps = 0;
  while (!p.Step([] { return false; })) ++steps;
  EXPECT_EQ(steps, 4);  // a line a step; the fifth ends it
  EXPECT_TRUE(p.Step([] { return false; }));
  EXPECT_EQ(p.Pages(), (std::vector<PageStart>{{0, 0}, {4, 0}, {8, 0}}));

  Paginator q(text, 2, TensOfBytes);
  int asked = 0;
  // The third answer is false, so the step ends after "c", the first line of page two.
  EXPECT_FALSE(q.Step([&] { return ++asked < 3; }));
  EXPECT_EQ(q.Pages().size(), 2u);  // three lines so far
  EXPECT_TRUE(q.Step([] { return true; }));
  EXPECT_EQ(q.Pages().size(), 3u);
}

TEST(PaginatorTest, LineAtEndsAtTheLineFeedOrTheText) {
  EXPECT_EQ(LineAt("ab\ncd", 0), "ab");
  EXPECT_EQ(LineAt("ab\ncd", 3), "cd");
  // Offset 3 is the second LF itself, hence an empty line.
  EXPECT_EQ(LineAt("ab\n\n", 3), "");
}

}  // namespace
}  // namespace tk
