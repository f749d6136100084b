/*
 * Checks ToFileForm by joining content and tail and comparing the result with the expected bytes.
 * One test runs a table of short texts with separators and near misses, the other a long text that
 * takes the four separators in turn. Both pass a mutable std::string that has to outlive the
 * returned form, because content points into it.
 */
#include "save/file_form.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace verlamo {
namespace {

struct ContentCase {
  const char* name;
  std::string_view text;
  std::string_view file;
};

TEST(FileFormTest, SeparatorsBecomeOneLineFeedEach) {
  const ContentCase cases[] = {
      {"empty text", "", ""},
      {"single LF", "\n", "\n"},
      {"unterminated line", "a", "a\n"},
      {"LF terminated", "a\n", "a\n"},
      {"LF between", "a\nb", "a\nb\n"},
      {"empty last line kept", "a\n\n", "a\n\n"},
      {"CR", "a\rb\r", "a\nb\n"},
      {"lone CR at end", "a\r", "a\n"},
      {"CR LF is one separator", "a\r\nb\r\n", "a\nb\n"},
      {"LF CR is two", "a\n\rb", "a\n\nb\n"},
      {"CR CR LF is two", "a\r\r\nb", "a\n\nb\n"},
      {"only CR LF pairs", "\r\n\r\n", "\n\n"},
      {"U+2029",
       "a\xE2\x80\xA9"
       "b",
       "a\nb\n"},
      {"U+2029 at end", "a\xE2\x80\xA9", "a\n"},
      {"U+2029 then LF", "\xE2\x80\xA9\n", "\n\n"},
      {"U+2028 is not a separator",
       "a\xE2\x80\xA8"
       "b",
       "a\xE2\x80\xA8"
       "b\n"},
      {"other E2 characters kept", "\xE2\x82\xAC\xE2\x80\x94", "\xE2\x82\xAC\xE2\x80\x94\n"},
      {"cut-off U+2029 at end kept", "a\xE2\x80", "a\xE2\x80\n"},
      {"tabs kept", "\t\n\t\tx", "\t\n\t\tx\n"},
      {"mixed", "top\r\n\tsub\rx\xE2\x80\xA9\n\t\tdeep", "top\n\tsub\nx\n\n\t\tdeep\n"},
  };
  for (const ContentCase& c : cases) {
    // ToFileForm rewrites the bytes it is given, so each case needs a writable copy; the table
    // views string literals.
    std::string text(c.text);
    const FileForm form = ToFileForm(text.data(), text.size());
    EXPECT_EQ(std::string(form.content) + std::string(form.tail), c.file) << c.name;
    // Made where the text lies: no copy of a long listing.
    EXPECT_EQ(form.content.data(), text.data()) << c.name;
  }
}

TEST(FileFormTest, ManyLinesWithRotatingSeparators) {
  const char* const separators[] = {"\n", "\r", "\r\n", "\xE2\x80\xA9"};
  std::string text;
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    // Zero to six leading tabs; 7 and 4 share no factor, so every depth meets every separator
    // within 28 lines.
    const std::string line = std::string(i % 7, '\t') + "entry " + std::to_string(i);
    text += line;
    expected += line;
    expected += '\n';
    // The last line, i = 199999, gets no separator, yet expected ends in LF, so the tail has to
    // supply it.
    if (i + 1 < 200000) text += separators[i % 4];
  }
  const FileForm form = ToFileForm(text.data(), text.size());
  EXPECT_EQ(std::string(form.content) + std::string(form.tail), expected);
}

}  // namespace
}  // namespace verlamo
