#include "listing/forms/form_parts.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>

namespace verlamo {
namespace {

TEST(SizeTextTest, RoundsAsTreeDoes) {
  // What `tree -h` 2.1 printed for sparse files of these sizes.
  const struct {
    std::uint64_t bytes;
    const char* human;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {1023, "1023"},
      {1024, "1.0K"},
      {1075, "1.0K"},
      {1076, "1.1K"},
      {10188, "9.9K"},
      {10189, "10.0K"},
      {10239, "10.0K"},
      {10240, "10K"},
      {10752, "10K"},
      {1048575, "1024K"},
      {1048576, "1.0M"},
      {1101005, "1.0M"},
      {10485759, "10.0M"},
      {10485760, "10M"},
      {1073741823, "1024M"},
      {1073741824, "1.0G"},
      {5000000000, "4.7G"},
      {1099511627776, "1.0T"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SizeText(c.bytes, true), c.human) << c.bytes;
    EXPECT_EQ(SizeText(c.bytes, false), std::to_string(c.bytes));
  }
}

TEST(IsoTimeTest, LocalTimeWithTheZonesOffset) {
  const char* old = getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  const struct {
    const char* zone;
    const char* expected;
  } cases[] = {
      {"UTC0", "2024-05-01T12:00:00+00:00"},
      {"JST-9", "2024-05-01T21:00:00+09:00"},
      {"NST+3:30", "2024-05-01T08:30:00-03:30"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(IsoTime({1714564800, 999999999}), c.expected) << c.zone;
  }
  // Years before 1000 keep four digits; those outside 0000-9999 take the
  // expanded form, sign and six digits at least.
  setenv("TZ", "UTC0", 1);
  tzset();
  const struct {
    time_t seconds;
    const char* expected;
  } years[] = {
      {-62135596800, "0001-01-01T00:00:00+00:00"},  // the first day Python's datetime knows
      {-62135596801, "0000-12-31T23:59:59+00:00"},  // the year 0, 1 BC
      {-61788528000, "0012-01-01T00:00:00+00:00"},    {-30641673601, "0999-01-01T23:59:59+00:00"},
      {-62167219201, "-000001-12-31T23:59:59+00:00"},  // the year before 0
      {253402300799, "9999-12-31T23:59:59+00:00"},    {253402300800, "+010000-01-01T00:00:00+00:00"},
  };
  for (const auto& y : years) EXPECT_EQ(IsoTime({y.seconds, 0}), y.expected) << y.seconds;
  setenv("TZ", "JST-9", 1);
  tzset();
  EXPECT_EQ(IsoTime({-62135596800, 0}), "0001-01-01T09:00:00+09:00");
  if (old != nullptr) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(ReportCountTest, LinesWithTheirSingularsAndTotal) {
  struct stat st = {};
  st.st_size = 1536;
  const auto count = [&](int folders, int files) {
    ReportCount c;
    for (int i = 0; i < folders; ++i) c.Add(ListedEntry{1, "d", EntryKind::kFolder});
    for (int i = 0; i < files; ++i) c.Add(ListedEntry{1, "f", EntryKind::kFile, false, &st});
    return c;
  };
  FormOptions plain, folders_only, du;
  folders_only.folders_only = true;
  du.du = du.human = true;
  EXPECT_EQ(count(0, 0).Line(plain), "0 directories, 0 files");
  EXPECT_EQ(count(1, 1).Line(plain), "1 directory, 1 file");
  EXPECT_EQ(count(2, 3).Line(plain), "2 directories, 3 files");
  EXPECT_EQ(count(1, 0).Line(folders_only), "1 directory");
  EXPECT_EQ(count(1, 2).Line(du), "3.0K used in 1 directory, 2 files");
  // The unit after the total: bytes, or K, M, ... with human.
  FormOptions du_bytes;
  du_bytes.du = true;
  EXPECT_EQ(count(1, 2).Line(du_bytes), "3072 bytes used in 1 directory, 2 files");
  EXPECT_EQ(count(1, 0).Line(du_bytes), "0 bytes used in 1 directory, 0 files");
  st.st_size = 1;
  EXPECT_EQ(count(0, 1).Line(du_bytes), "1 byte used in 0 directories, 1 file");
  st.st_size = 1000;
  EXPECT_EQ(count(0, 1).Line(du), "1000 bytes used in 0 directories, 1 file");
  // The whole total is the chosen folder's own entries': its files, and its
  // folders' totals, which hold what lies below them.
  ReportCount deep;
  ListedEntry folder{1, "d", EntryKind::kFolder};
  folder.total = 5000;
  deep.Add(folder);
  deep.Add(ListedEntry{2, "f", EntryKind::kFile, false, &st});
  deep.Add(ListedEntry{1, "g", EntryKind::kFile, false, &st});
  EXPECT_EQ(deep.Line(du_bytes), "6000 bytes used in 1 directory, 2 files");
}

TEST(EscapeTest, NoControlCharacterOrMarkupPassesRaw) {
  for (int c = 1; c < 128; ++c) {
    const std::string s = "a" + std::string(1, static_cast<char>(c)) + "b";
    std::string json, html, markdown;
    AppendJsonString(json, s);
    AppendHtmlText(html, s);
    AppendMarkdownText(markdown, s);
    const bool control = c < 0x20 || c == 0x7f;
    SCOPED_TRACE(c);
    // JSON: inside the quotes no raw control character, no bare quote, and
    // a backslash only as the start of an escape.
    const std::string inner = json.substr(1, json.size() - 2);
    EXPECT_EQ(json.front(), '"');
    EXPECT_EQ(json.back(), '"');
    for (std::size_t i = 0; i < inner.size(); ++i) {
      EXPECT_FALSE(static_cast<unsigned char>(inner[i]) < 0x20 || inner[i] == 0x7f);
      if (inner[i] == '"') {
        EXPECT_TRUE(i > 0 && inner[i - 1] == '\\');
      }
    }
    if (control || c == '"' || c == '\\') EXPECT_NE(inner, s);
    else EXPECT_EQ(inner, s);
    // HTML: no markup characters; tab and LF are the only controls kept.
    EXPECT_EQ(html.find_first_of("<>\""), std::string::npos);
    if (c != '\t' && c != '\n') {
      for (const char h : html) EXPECT_FALSE(static_cast<unsigned char>(h) < 0x20 || h == 0x7f);
    }
    // Markdown: between two letters only "<" is markup; no raw control
    // character.
    if (c == '<') {
      EXPECT_EQ(markdown, "a\\<b");
    } else if (!control) {
      EXPECT_EQ(markdown, s);
    }
    for (const char m : markdown) EXPECT_FALSE(static_cast<unsigned char>(m) < 0x20 || m == 0x7f);
  }
  std::string edges;
  AppendMarkdownText(edges, " a b ");
  EXPECT_EQ(edges, "&#32;a b&#32;");
}

// Names as they are unless a mark would be read as markup at its place
// there; cmark's reading of these and of random names is tests/cli/forms.sh's.
TEST(EscapeTest, MarkdownEscapesOnlyWhatWouldBeMarkupThere) {
  const struct {
    const char* name;
    const char* markdown;
  } cases[] = {
      // Plain names, as they are.
      {"README.md", "README.md"},
      {".clang-format", ".clang-format"},
      {"/tmp/scratch", "/tmp/scratch"},
      {"snake_case_name.py", "snake_case_name.py"},
      {"file (copy) [1].txt", "file (copy) \\[1].txt"},
      {"Tom & Jerry!", "Tom & Jerry!"},
      {"C++ #2 100% a|b x>y", "C++ #2 100% a|b x>y"},
      {"backup~", "backup~"},
      {"a*b", "a*b"},
      {"it's `here", "it's `here"},
      {"back\\slash", "back\\slash"},
      {"end\\", "end\\"},
      {"12.txt", "12.txt"},
      {"-rf", "-rf"},
      {"#tag", "#tag"},
      {"[draft", "\\[draft"},
      // What starts a block at the start of the item's text.
      {"# h", "\\# h"},
      {"###### h", "\\###### h"},
      {"####### seven", "####### seven"},
      {"#", "\\#"},
      {"> q", "\\> q"},
      {">q", "\\>q"},
      {"- x", "\\- x"},
      {"+", "\\+"},
      {"* x", "\\* x"},
      {"1. x", "1\\. x"},
      {"123456789) x", "123456789\\) x"},
      {"1234567890. x", "1234567890. x"},
      {"---", "\\---"},
      {"_ _ _", "\\_ \\_ \\_"},
      {"```", "\\`\\`\\`"},
      {"~~~ x", "\\~\\~\\~ x"},
      // Inline markup.
      {"*em*", "\\*em\\*"},
      {"_em_ a_b", "\\_em\\_ a_b"},
      {"`code`", "\\`code\\`"},
      {"~~gone~~", "\\~\\~gone\\~\\~"},
      {"[a](b)", "\\[a](b)"},
      {"![img](b)", "!\\[img](b)"},
      {"x<y", "x\\<y"},
      {"&amp; &#65; &#x4a; &x", "\\&amp; \\&#65; \\&#x4a; &x"},
      {"\\*", "\\\\*"},
      {"\\<", "\\\\\\<"},
      {"\\\x01", "\\\\&#1;"},
      // Spaces at the ends, controls.
      {" lead", "&#32;lead"},
      {"    code", "&#32;   code"},
      {"trail  ", "trail &#32;"},
      {"tab\tname", "tab&#9;name"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendMarkdownText(out, c.name);
    EXPECT_EQ(out, c.markdown) << c.name;
  }
}

TEST(EscapeTest, CsvFieldsQuotedOnlyWhenTheyMustBe) {
  const struct {
    const char* field;
    const char* expected;
  } cases[] = {
      {"plain name.txt", "plain name.txt"}, {"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nfeed", "\"line\nfeed\""},     {"cr\r", "\"cr\r\""}, {"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendCsvField(out, c.field);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace verlamo
