#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tk {
namespace {

TEST(Utf8Test, ReplacesEachInvalidByte) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE6\x97", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeValidUtf8(c.in), c.out);
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out);
    EXPECT_TRUE(IsValidUtf8(MakeValidUtf8(c.in)));
    if (c.in != c.out) {
      EXPECT_FALSE(IsPlainLine(NameMarks(c.in)));
    }
  }
}

// A name stands as its line unless it is not UTF-8 or holds a break the
// text area would split it at.
TEST(Utf8Test, PlainLinesHoldNoBreak) {
  const std::pair<std::string, bool> cases[] = {
      {"plain.txt", true},
      {"", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},
      {"tab\there", true},
      {"a\xE2\x80\xA8"
       "b",
       true},  // U+2028 breaks no line
      {"a\nb", false},
      {"a\rb", false},
      {"a\r", false},
      {"a\xE2\x80\xA9"
       "b",
       false},  // U+2029
      {"a\xFF", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainLine(NameMarks(name)), plain) << name;
}

// Each mark is set by what the forms escape, and by nothing else.
TEST(Utf8Test, NameMarksSayWhatANameHolds) {
  const std::pair<std::string, unsigned char> cases[] = {
      {"plain-name_1.txt", 0},
      {"", 0},
      {"\xE6\x97\xA5\xE6\x9C\xAC a\xE2\x80\xA8", 0},  // U+2028 breaks no line
      {"a\xFF", kNotUtf8},
      {"\xC0\xAF", kNotUtf8},
      {"a\nb", kLineBreakMark | kControlMark},
      {"a\r", kLineBreakMark | kControlMark},
      {"a\xE2\x80\xA9", kLineBreakMark},
      {"tab\t", kControlMark},
      {"del\x7F", kControlMark},
      {"say \"hi\"", kQuoteMark | kMarkupMark},
      {"back\\slash", kQuoteMark},
      {"<b>&'", kMarkupMark},
      {"\x01\\\xFF", kControlMark | kQuoteMark | kNotUtf8},
  };
  for (const auto& [name, marks] : cases) {
    EXPECT_EQ(NameMarks(name), marks) << name;
  }
}

}  // namespace
}  // namespace tk
