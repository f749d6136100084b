/*
 * Runs CountStr over a table of texts and patterns, covering adjacent and overlapping matches,
 * multi-byte characters, zero bytes and empty input.
 */
#include "base/count_str.h"

#include <gtest/gtest.h>

#include <string>

namespace verlamo {
namespace {

using namespace std::string_view_literals;

struct CountCase {
  // A view made with the sv suffix keeps the bytes after an embedded zero, so "a/\0/b" arrives as
  // five bytes and the cut at the zero is really tested.
  std::string_view text;
  std::string_view pattern;
  // For "aaa" and "aa" this is 1: after the match at 0 the scan resumes at 2, where one byte is
  // left.
  int32_t expected;
};

TEST(CountStr, Table) {
  const CountCase cases[] = {
      {""sv, "/"sv, 0},
      {"/"sv, "/"sv, 1},
      {"/home/user/docs"sv, "/"sv, 3},
      {"a//b"sv, "/"sv, 2},
      {"/home/"sv, "/"sv, 2},
      {"aaaa"sv, "aa"sv, 2},
      {"aaa"sv, "aa"sv, 1},
      {"ab"sv, "abc"sv, 0},
      {"abcab"sv, "abc"sv, 1},
      {"xyz"sv, "yz"sv, 1},
      {"/tmp/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"sv, "/"sv, 2},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5"sv, "\xE6\x97\xA5"sv, 2},
      // The scan ends at the first zero byte.
      {"a/\0/b"sv, "/"sv, 1},
      {"ab\0ab"sv, "ab"sv, 1},
      // A match may not run past the zero byte either.
      {"xa\0a"sv, "aa"sv, 0},
      {"\0/"sv, "/"sv, 0},
      {"abc"sv, ""sv, 0},
      {""sv, ""sv, 0},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(CountStr(c.text, c.pattern), c.expected)
        << "text \"" << std::string(c.text) << "\" pattern \"" << std::string(c.pattern) << "\"";
  }
}

}  // namespace
}  // namespace verlamo
