/*
 * Checks the parsing through ReadersNamed alone, and the once-only message through ReadersSaid,
 * writing to a temporary file that is then read back. Only the second test touches the
 * process-wide memory of the last rejected text, so the first can run before or after it without
 * changing what is printed.
 */
#include "listing/walk/readers_setting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace verlamo {
namespace {

TEST(ReadersSettingTest, ANumberFromOneTo64IsUsedAndAnythingElseSaysWhyNot) {
  const struct {
    const char* value;
    std::size_t readers;
    const char* why;  // nullptr: used, or not set
  } cases[] = {
      {nullptr, 8, nullptr},
      {"1", 1, nullptr},
      {"64", 64, nullptr},
      {"12", 12, nullptr},
      {"0", 8, "is below 1"},
      {"-1", 8, "is below 1"},
      {"65", 8, "is above 64"},
      {"99999999999999999999", 8, "is not a whole number"},
      {"abc", 8, "is not a whole number"},
      {"4x", 8, "is not a whole number"},
      {"", 8, "is not a whole number"},
  };
  for (const auto& c : cases) {
    // The fallback 8 differs from every accepted number in the table, so a count of 8 shows that
    // the value was not taken.
    const ReadersSetting s = ReadersNamed(c.value, 8);
    // A std::string can't be built from a null pointer, so the unset case gets a label.
    const std::string shown = c.value != nullptr ? c.value : "(unset)";
    EXPECT_EQ(s.readers, c.readers) << shown;
    if (c.why == nullptr) {
      EXPECT_EQ(s.problem, "") << shown;
    } else {
      EXPECT_EQ(s.problem, "VERLAMO_READERS='" + std::string(c.value) + "' " + c.why +
                               " (it takes a number of readers from 1 to 64); the walk uses its default of 8");
    }
  }
  // With no default the walk chooses the count as it goes.
  const ReadersSetting unset = ReadersNamed("0", 0);
  EXPECT_EQ(unset.readers, 0u);
  EXPECT_EQ(
      unset.problem,
      "VERLAMO_READERS='0' is below 1 (it takes a number of readers from 1 to 64); the walk sets the count itself");
}

std::string Said(std::FILE* f) {
  std::fflush(f);
  // Rewinding also allows the switch from writing to reading on the same stream.
  std::rewind(f);
  std::string text;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

TEST(ReadersSettingTest, AValueNotUsedIsSaidOnceForAsLongAsItStays) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  for (int walk = 0; walk < 3; ++walk) EXPECT_EQ(ReadersSaid("-7", 4, out), 4u);
  // An accepted value returns before the remembered text is touched, so the -7 after it is still
  // not repeated.
  EXPECT_EQ(ReadersSaid("3", 4, out), 3u);
  EXPECT_EQ(ReadersSaid("-7", 4, out), 4u);  // still the value last said
  // A different rejected text replaces -7, which gives the second of the two expected lines.
  EXPECT_EQ(ReadersSaid("", 4, out), 4u);
  EXPECT_EQ(ReadersSaid("", 4, out), 4u);
  EXPECT_EQ(Said(out),
            "verlamo: VERLAMO_READERS='-7' is below 1 (it takes a number of readers from 1 to 64); the walk uses "
            "its default of 4\n"
            "verlamo: VERLAMO_READERS='' is not a whole number (it takes a number of readers from 1 to 64); the "
            "walk uses its default of 4\n");
  std::fclose(out);
}

}  // namespace
}  // namespace verlamo
