/*
 * Checks the spin box's number rules at the default range of 2 to 100: the strict parse of the
 * whole text, the lenient rewrite from its leading number, the rounding and the key filter.
 */
#include "toolkit/spin_rules.h"

#include <gtest/gtest.h>

namespace tk {
namespace {

TEST(SpinRulesTest, TextToValueAndRewrite) {
  struct Case {
    const char* text;
    std::optional<double> value;  // nullopt: the value stays as it was
    const char* rewritten;
  };
  // For "12abc" the parse fails on the tail while the rewrite keeps 12; "1e" has the prefix 1,
  // which the minimum lifts to 2. "1e999" overflows to infinity and is clamped to 100.
  const Case cases[] = {
      {"150", 100, "100"},
      {"1", 2, "2"},
      {"0", 2, "2"},
      {"-5", 2, "2"},
      {"1e1", 10, "10"},
      {" 7 ", 7, "7"},
      {"2.5", 2.5, "2"},
      {"3.5", 3.5, "4"},
      {"3,5", 3.5, "4"},
      {"", std::nullopt, "2"},
      {"-", std::nullopt, "2"},
      {"abc", std::nullopt, "2"},
      {"12abc", std::nullopt, "12"},
      {"+8", 8, "8"},
      {"1e", std::nullopt, "2"},
      {"5e-1", 2, "2"},
      {"1e999", 100, "100"},
      {".5e2", 50, "50"},
      {"e5", std::nullopt, "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpinValueFromText(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(SpinRewrittenText(c.text), c.rewritten) << '"' << c.text << '"';
  }
}

TEST(SpinRulesTest, ValueReadRoundsHalfToEven) {
  EXPECT_EQ(SpinValueRead(2.5), 2);
  EXPECT_EQ(SpinValueRead(3.5), 4);
  EXPECT_EQ(SpinValueRead(2.4), 2);
  EXPECT_EQ(SpinValueRead(99.6), 100);
}

TEST(SpinRulesTest, KeyFilter) {
  for (char c : std::string("0123456789+-eE\x08\x03\x18\x16\x1A")) EXPECT_TRUE(SpinCharAccepted(c)) << int(c);
  // Both decimal marks are refused as typed characters, though the parser reads them in text.
  for (char c : std::string(".,a xZ\x01")) EXPECT_FALSE(SpinCharAccepted(c)) << int(c);
  EXPECT_FALSE(SpinCharAccepted(0x3042));  // a Japanese character
}

}  // namespace
}  // namespace tk
