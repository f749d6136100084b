/*
 * Crosses a table of globs with a table of names and compares Matches with what the C library's
 * fnmatch answers, once per locale. The byte filters MayEndWith and MayStartWith are held to the
 * same answer, since a wrong refusal there would hide a real match. Disagreements are gathered as
 * text in a child process, and the parent expects that text to be empty. A second test pins by
 * hand what fnmatch cannot judge: the trailing slash for folders and the patterns that Problem
 * refuses.
 */
#include "listing/rules/name_pattern.h"

#include <fnmatch.h>

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace verlamo {
namespace {

// fnmatch(3) with FNM_PATHNAME is the judge, in a byte locale and a UTF-8
// one, for names and for paths below the chosen folder.
TEST(NamePattern, MatchesAsFnmatchDoesInEachLocale) {
  // Several patterns are there for their overlaps with the names: "ab*ab" must match "abab" but
  // neither "ab" nor "aba", as its two literals may not share bytes, and "a*a*a*a*b" must
  // backtrack over "aaaaab" and fail on "aaaaa". None ends in "/", because fnmatch knows no
  // folders-only rule.
  const std::vector<std::string> patterns = {"*",
                                             "a*",
                                             "*.txt",
                                             "*.[oa]",
                                             "[!.]*",
                                             "[^a-c]?",
                                             "?",
                                             "??",
                                             "???",
                                             "a?c",
                                             "*?",
                                             "?*?",
                                             "*a*b*",
                                             "[]]*",
                                             "[]a-]*",
                                             "[a-]x",
                                             "x[-a]",
                                             "[z-a]",
                                             "[0-9]*[0-9]",
                                             "[A-Za-z_]*",
                                             "\\*x",
                                             "a\\?c",
                                             "[\\]]",
                                             "*\\[*",
                                             "日*",
                                             "?本*",
                                             "*語.txt",
                                             "[!a]本",
                                             "\xff*",
                                             "*\xfe?",
                                             "[[:alpha:]]*",
                                             "[é]*",
                                             "[a-é]",
                                             "*~",
                                             "backup?*",
                                             "IMG*.jpg",
                                             "a*a*a*a*b",
                                             "a*a",
                                             "ab*ab",
                                             "*",
                                             "x",
                                             "s*/*.o",
                                             "*/*",
                                             "sub/*",
                                             "*b/x",
                                             "sub*",
                                             "sub/*.o",
                                             "*/x",
                                             "s*/*",
                                             "sub/[a-z]?.o",
                                             "/sub/*",
                                             "*?/?*"};
  // Holds multibyte names and broken UTF-8 too: "z\xfe\xe6" ends in the first byte of an
  // unfinished character. Names with a "/" are whole paths, split further down.
  const std::vector<std::string> names = {"",
                                          "a",
                                          "abc",
                                          "a.txt",
                                          ".txt",
                                          "x.o",
                                          "x.a",
                                          "x.oa",
                                          ".hidden",
                                          "]",
                                          "]x",
                                          "-x",
                                          "a-",
                                          "ax",
                                          "x-",
                                          "xa",
                                          "12",
                                          "1a2",
                                          "_Ab",
                                          "*x",
                                          "a?c",
                                          "abc",
                                          "]",
                                          "a[b",
                                          "日本語.txt",
                                          "日本",
                                          "本",
                                          "a本",
                                          "\xff",
                                          "\xffz",
                                          "z\xfe\xe6",
                                          "é",
                                          "éa",
                                          "b",
                                          "Image~",
                                          "backup",
                                          "backup1",
                                          "IMG_01.jpg",
                                          "aaaaab",
                                          "aaaaa",
                                          "sub/x.o",
                                          "sub/ab.o",
                                          "sub/deep/x.o",
                                          "aba",
                                          "ab",
                                          "abab",
                                          "sub",
                                          "sub/",
                                          "subx/x",
                                          "ab/x",
                                          "x",
                                          "q/x",
                                          "sub/x",
                                          "s/"};
  for (const char* locale : {"C", "C.UTF-8", "ja_JP.UTF-8"}) {
    // setlocale changes the whole process, so each locale gets a child of its own and the other
    // tests keep theirs.
    const testutil::ChildResult child = testutil::RunInChild(testutil::RunAs::kSameUser, [&] {
      // A failed setlocale leaves the old locale in force, and the loop would then test that one
      // under the wrong label.
      if (!std::setlocale(LC_ALL, locale)) throw std::runtime_error(std::string("no locale ") + locale);
      std::string wrong;
      for (const std::string& p : patterns) {
        // The constructor may only be given a pattern without a Problem, so a refused one is noted
        // as a failure and skipped.
        if (!NamePattern::Problem(p).empty()) {
          wrong += "refused " + p + "; ";
          continue;
        }
        // One object serves all the names, so anything it keeps from one call to the next is
        // exercised as well.
        const NamePattern pattern(p);
        const bool on_path = p.find('/') != std::string::npos;
        const std::string glob = on_path && p[0] == '/' ? p.substr(1) : p;
        for (const std::string& n : names) {
          // Without a "/" the pattern sees only the last part of a path. "*" would match "x.o" in
          // "sub", yet fnmatch refuses "sub/x.o" as a whole, so the two cannot be compared.
          if (!on_path && n.find('/') != std::string::npos) continue;
          // "sub/deep/x.o" becomes folder "sub/deep" and name "x.o"; "sub/" leaves an empty name.
          // Being a std::string, the name has the zero byte that Matches requires.
          const std::size_t slash = n.rfind('/');
          const std::string folder = slash == std::string::npos ? "" : n.substr(0, slash);
          const std::string name = slash == std::string::npos ? n : n.substr(slash + 1);
          const bool expected = fnmatch(glob.c_str(), n.c_str(), FNM_PATHNAME) == 0;
          if (pattern.Matches(folder, name, false) != expected)
            wrong += "'" + p + "' on '" + n + "' should be " + (expected ? "a match" : "no match") + "; ";
          // Checked in one direction only: the filter may say yes to a name that then fails to
          // match, but never no to one that matches. The emptiness test must come first, as back()
          // needs a byte.
          if (expected && !n.empty() && !pattern.MayEndWith(static_cast<unsigned char>(n.back())))
            wrong += "'" + p + "' said it cannot end as '" + n + "' does; ";
          if (expected && !name.empty() && !pattern.MayStartWith(static_cast<unsigned char>(name.front())))
            wrong += "'" + p + "' said it cannot begin as '" + name + "' does; ";
        }
      }
      return wrong;
    });
    // A failed ASSERT leaves the test at once, whereas a mismatch below still lets the remaining
    // locales run.
    ASSERT_TRUE(child.ok) << child.output;
    EXPECT_EQ(child.output, "") << locale;
  }
}

TEST(NamePattern, FoldersOnlyPatternsAndProblems) {
  const NamePattern build("build/");
  EXPECT_TRUE(build.Matches("", "build", true));
  EXPECT_FALSE(build.Matches("", "build", false));
  EXPECT_TRUE(build.Matches("src", "build", true));
  // The inner "/" ties this pattern to the path, so "build" directly in the chosen folder does not
  // match. The trailing "/" alone does not do that: "build/" above matches at either depth.
  const NamePattern deep("src/build/");
  EXPECT_TRUE(deep.Matches("src", "build", true));
  EXPECT_FALSE(deep.Matches("", "build", true));
  // A "]" right after "[" or "[!" is a member, not the end, so "[]" and "[!]" stay open. In
  // "x[[:alpha:]" the only "]" closes the class name and not the bracket.
  for (const char* bad : {"[", "a[", "[!", "[]", "[!]", "x[[:alpha:]", "\\", "ab\\", "", "/"})
    EXPECT_NE(NamePattern::Problem(bad), "") << bad;
  // These are the closed counterparts: "[]]" is a set holding "]", "[[]" one holding "[", and a
  // "]" with no bracket open is plain text.
  for (const char* good : {"]", "a]", "[]]", "[!]]", "[[]", "\\[", "*", "a/", "[[:alpha:]]"})
    EXPECT_EQ(NamePattern::Problem(good), "") << good;
}

}  // namespace
}  // namespace verlamo
