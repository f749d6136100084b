/*
 * Tests name conversion under real Latin-1 and EUC-JP locales, which the suite setup compiles with
 * localedef. Each test hands a body to InLocale, which runs it in a child under the wanted locale
 * and brings its strings back as lines. The expectations are then checked in the parent. The last
 * test goes through a whole directory walk instead of calling the decoder directly.
 */
#include "listing/forms/name_decoder.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "listing/walk/walk.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

using namespace testutil;

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

// Real non-UTF-8 locales, compiled once into a temp folder and used through
// LOCPATH in forked children (the test process keeps its own locale).
class NameDecoderTest : public ::testing::Test {
 protected:
  // Problems are gathered in failure_ rather than thrown, so one run reports each locale that
  // could not be made, and SetUp then fails every test with that text.
  static void SetUpTestSuite() {
    locales_ = new TempDir;
    for (const auto& [source, charmap] : {std::pair{"en_US", "ISO-8859-1"}, std::pair{"ja_JP", "EUC-JP"}}) {
      const std::string out = locales_->path() + "/" + source + "." + charmap;
      const std::string command =
          std::string("localedef --quiet -c -i ") + source + " -f " + charmap + " '" + out + "' >/dev/null 2>&1";
      // Exit status 1 only means warnings: what it made is what counts.
      const int status = std::system(command.c_str());
      // The compiled LC_CTYPE file is the proof of success, since that category carries the
      // character set the decoder asks for.
      struct stat st;
      if (status == -1) {
        failure_ += "no shell could be started for localedef. ";
      } else if (stat((out + "/LC_CTYPE").c_str(), &st) != 0) {
        failure_ += "localedef could not make " + out +
                    " (install the locales package: it brings localedef's "
                    "sources in /usr/share/i18n). ";
      }
    }
  }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(failure_, "") << failure_; }

  // Runs `body` in a child whose locale is `name` as set by
  // setlocale(LC_ALL, ""), the way the program sets it.
  static std::vector<std::string> InLocale(const std::string& name, bool own_locales,
                                           const std::function<std::vector<std::string>()>& body) {
    ChildResult child = RunInChild(RunAs::kSameUser, [&] {
      // Both variables must be set before setlocale, which reads them. With own_locales false,
      // LOCPATH stays as it was and the system's own locales are used.
      if (own_locales) setenv("LOCPATH", locales_->path().c_str(), 1);
      setenv("LC_ALL", name.c_str(), 1);
      if (setlocale(LC_ALL, "") == nullptr) {
        throw std::runtime_error("setlocale failed for " + name);
      }
      return PackLines(body());
    });
    // A failure in the child surfaces in the parent as an exception carrying the child's output,
    // so the test fails with the reason.
    if (!child.ok) throw std::runtime_error(child.output);
    return UnpackLines(child.output);
  }

  static TempDir* locales_;
  static std::string failure_;
};

TempDir* NameDecoderTest::locales_ = nullptr;
std::string NameDecoderTest::failure_;

struct ConvertCase {
  bool decode;  // else encode
  std::string in;
  std::string out;
};

// The codeset, then each case's result.
std::vector<std::string> Convert(const std::vector<ConvertCase>& cases) {
  std::vector<std::string> out{nl_langinfo(CODESET)};
  std::unique_ptr<NameDecoder> decoder = NameDecoder::ForCurrentLocale();
  if (!decoder) throw std::runtime_error("no decoder");
  for (const ConvertCase& c : cases) {
    out.push_back(c.decode ? decoder->Decode(c.in) : decoder->Encode(c.in));
  }
  return out;
}

void ExpectConversions(const std::vector<std::string>& got, const std::string& codeset,
                       const std::vector<ConvertCase>& cases) {
  // The extra element is the codeset at index 0. The size has to be right before the loop reads
  // got[i + 1].
  ASSERT_EQ(got.size(), cases.size() + 1);
  EXPECT_EQ(got[0], codeset);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i + 1], cases[i].out) << (cases[i].decode ? "decode" : "encode") << " case " << i;
  }
}

TEST_F(NameDecoderTest, Latin1) {
  std::string all_bytes;
  std::string all_utf8;
  // Starts at 1 because a file name cannot hold a zero byte.
  for (int b = 1; b < 256; ++b) {
    all_bytes += static_cast<char>(b);
    if (b < 0x80) {
      all_utf8 += static_cast<char>(b);
    } else {  // Latin-1 byte b is code point b
      // For b = 0xE9, b >> 6 is 3, giving 0xC3, and b & 0x3F is 0x29, giving 0xA9: the pair C3 A9.
      all_utf8 += static_cast<char>(0xC0 | (b >> 6));
      all_utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  const std::vector<ConvertCase> cases = {
      {true, "\xE9", "\xC3\xA9"},
      {true, "caf\xE9 na\xEFve.txt", "caf\xC3\xA9 na\xC3\xAFve.txt"},
      {true, "", ""},
      {true, all_bytes, all_utf8},
      {false, "\xC3\xA9", "\xE9"},
      {false, all_utf8, all_bytes},
      // Not in Latin-1, or not UTF-8: the bytes go on as they are.
      {false, "x\xE6\x97\xA5y", "x\xE6\x97\xA5y"},
      {false,
       "a\xFF"
       "b",
       "a\xFF"
       "b"},
  };
  ExpectConversions(InLocale("en_US.ISO-8859-1", true, [&] { return Convert(cases); }), "ISO-8859-1", cases);
}

TEST_F(NameDecoderTest, EucJpReplacesEachBadByte) {
  // A4 opens a two-byte character, so a lone A4 at the end is incomplete input and yields one
  // U+FFFD, while FF FE yields two and the valid pair after them still converts.
  const std::vector<ConvertCase> cases = {
      {true, "\xA4\xA2", "\xE3\x81\x82"},  // HIRAGANA A
      {true,
       "a\xFF"
       "b",
       "a" + kBad + "b"},
      {true, "\xFF\xFE\xA4\xA2", kBad + kBad + "\xE3\x81\x82"},
      {true, "x\xA4", "x" + kBad},  // cut short at the end
      {false, "\xE3\x81\x82", "\xA4\xA2"},
  };
  ExpectConversions(InLocale("ja_JP.EUC-JP", true, [&] { return Convert(cases); }), "EUC-JP", cases);
}

TEST_F(NameDecoderTest, NoDecoderWhereNamesAreUsedAsTheyAre) {
  for (const char* name : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(name);
    // These two locales are looked up without the compiled folder.
    const std::vector<std::string> got = InLocale(name, false, [] {
      return std::vector<std::string>{nl_langinfo(CODESET), NameDecoder::ForCurrentLocale() ? "decoder" : "none"};
    });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "none") << "codeset " << got[0];
  }
}

TEST_F(NameDecoderTest, WalkShowsLatin1NamesAsUtf8) {
  TempDir tree;
  const std::string root = tree.path() + "/root";
  MakeDir(root);
  // The names are raw Latin-1 bytes on disk, made by the parent before any child walks the tree.
  MakeDir(root + "/caf\xE9");
  MakeFile(root + "/caf\xE9/r\xE9sum\xE9.txt");
  for (bool strip : {false, true}) {
    const std::vector<std::string> lines = InLocale("en_US.ISO-8859-1", true, [&] {
      // Created in the child, after its locale is set. The settings hold only a raw pointer, so
      // the decoder has to outlive the Walk call.
      std::unique_ptr<NameDecoder> decoder = NameDecoder::ForCurrentLocale();
      std::vector<std::string> lines;
      WalkSettings settings;
      settings.root = root;
      settings.indent_unit = "\t";
      settings.append_line = [&](std::string_view l) { lines.emplace_back(l); };
      settings.strip_extension = [strip] { return strip; };
      settings.decoder = decoder.get();
      Walk(WalkMode::kFilesAndFolders, settings);
      return lines;
    });
    // The folder sits one tab deep and its file two. Stripping removes .txt from the file, and the
    // folder line is the same in both rounds.
    const std::vector<std::string> expected = {"\tcaf\xC3\xA9",
                                               strip ? "\t\tr\xC3\xA9sum\xC3\xA9" : "\t\tr\xC3\xA9sum\xC3\xA9.txt"};
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
}  // namespace verlamo
