/*
 * Checks the repair of invalid UTF-8 byte by byte, and that the validity check agrees with it.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tk {
namespace {

TEST(Utf8Test, ReplacesEachInvalidByte) {
  struct Case {
    std::string in, out;
  };
  // A sequence cut short gives one U+FFFD per byte: after E6 fails, the scan moves one byte and 97
  // fails alone.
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
    // Valid text is exactly what the repair leaves unchanged, so the table needs no separate flag.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out);
    EXPECT_TRUE(IsValidUtf8(MakeValidUtf8(c.in)));
  }
}

}  // namespace
}  // namespace tk
