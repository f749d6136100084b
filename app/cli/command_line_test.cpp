/*
 * Tests the command line parser through its public functions alone: argument lists go in, and the
 * command, the option fields, the folders or the exact error text are compared. The table tests
 * put the arguments into the failure message, so that a failing row can be found. Several tests
 * run the same options through both the print form and the window form, since the two share their
 * option parsing but differ in which options they allow and where the folder ends up.
 */
#include "app/cli/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace verlamo {
namespace {

using Args = std::vector<std::string>;

// The rows pin down the precedence: the first of --help and --version wins, "--" hides what
// follows it, and a skipped value is no command. In {"--spaces", "--version"} the second argument
// stands where the number belongs, so the result is kWindow.
TEST(CommandLine, TheFormIsDecidedByHelpVersionOrPrintBeforeADoubleDash) {
  struct Case {
    Args args;
    Command command;
  };
  const Case cases[] = {
      {{}, Command::kWindow},
      {{"/tmp"}, Command::kWindow},
      {{"--display=:1", "/tmp"}, Command::kWindow},
      {{"--help"}, Command::kHelp},
      {{"-h"}, Command::kHelp},
      {{"--print", "/tmp", "--help"}, Command::kHelp},
      {{"--version", "--help"}, Command::kVersion},
      {{"--bogus", "--version"}, Command::kVersion},
      {{"/tmp", "--print"}, Command::kPrint},
      {{"--", "--help"}, Command::kWindow},
      {{"--", "--print"}, Command::kWindow},
      // An option's value is a value, whatever it looks like.
      {{"--print", "--spaces", "-h", "/tmp"}, Command::kPrint},
      {{"--spaces", "--version"}, Command::kWindow},
      {{"--spaces", "--print", "/tmp"}, Command::kWindow},
      {{"--spaces=3", "--help"}, Command::kHelp},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestedCommand(c.args), c.command) << testing::PrintToString(c.args);
    // Only these rows go through ParseCommandLine too. Some others would come back as kBadUsage
    // there, such as the one with "--display=:1", an option left for the toolkit to remove.
    if (c.command == Command::kHelp || c.command == Command::kVersion) {
      EXPECT_EQ(ParseCommandLine(c.args).command, c.command) << testing::PrintToString(c.args);
    }
  }
}

// Position and spelling make no difference: --print may follow the folder, and "--spaces 2" and
// "--spaces=100" both work. "007" must give 7, as the number is read in base ten. After "--" the
// text "--tab" is a folder name, and the indent stays at the default tab.
TEST(CommandLine, PrintOptionsInAnyOrder) {
  struct Case {
    Args args;
    std::string folder;
    bool tab;
    int spaces;
    bool folders_only;
    bool strip;
  };
  const Case cases[] = {
      {{"--print", "/a"}, "/a", true, 2, false, false},
      {{"/a", "--print"}, "/a", true, 2, false, false},
      {{"--print", "--tab", "/a"}, "/a", true, 2, false, false},
      {{"--print", "--spaces", "2", "/a"}, "/a", false, 2, false, false},
      {{"--print", "--spaces=100", "/a"}, "/a", false, 100, false, false},
      {{"--print", "--spaces", "007", "/a"}, "/a", false, 7, false, false},
      {{"--folders-only", "--print", "--strip-ext", "/a"}, "/a", true, 2, true, true},
      {{"--print", "--strip-ext", "--strip-ext", "a"}, "a", true, 2, false, true},
      {{"--print", "--", "--tab"}, "--tab", true, 2, false, false},
      {{"--print", "-"}, "-", true, 2, false, false},
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    // ASSERT leaves the whole test at the first row that is not kPrint, because the fields below
    // mean nothing after a usage error; cl.error shows why the row was refused.
    ASSERT_EQ(cl.command, Command::kPrint) << cl.error;
    EXPECT_EQ(cl.print.folder, c.folder);
    EXPECT_EQ(cl.print.tab, c.tab);
    if (!c.tab) {
      EXPECT_EQ(cl.print.spaces, c.spaces);
    }
    EXPECT_EQ(cl.print.folders_only, c.folders_only);
    EXPECT_EQ(cl.print.strip_extension, c.strip);
  }
}

// Each row states every flag, so a flag that sets another one shows: --human and --du expect size
// to be true without --size in the arguments.
TEST(CommandLine, OutputFormsAndTheirOptions) {
  struct Case {
    Args args;
    PrintFormat format;
    bool ascii, report, size, human, du;
  };
  const Case cases[] = {
      {{"--print", "/a"}, PrintFormat::kText, false, false, false, false, false},
      {{"--print", "--format", "text", "--spaces", "3", "/a"}, PrintFormat::kText, false, false, false, false, false},
      {{"--print", "--format=tree", "--ascii", "/a"}, PrintFormat::kTree, true, false, false, false, false},
      {{"--format", "json", "--print", "--size", "/a"}, PrintFormat::kJson, false, false, true, false, false},
      {{"--print", "--format", "html", "--human", "/a"}, PrintFormat::kHtml, false, false, true, true, false},
      {{"--print", "--format=markdown", "--du", "--report", "/a"},
       PrintFormat::kMarkdown,
       false,
       true,
       true,
       false,
       true},
      {{"--print", "--format", "csv", "/a"}, PrintFormat::kCsv, false, false, false, false, false},
      {{"--print", "--report", "--du", "--human", "/a"}, PrintFormat::kText, false, true, true, true, true},
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    ASSERT_EQ(cl.command, Command::kPrint) << cl.error;
    EXPECT_EQ(cl.print.format, c.format);
    EXPECT_EQ(cl.print.ascii, c.ascii);
    EXPECT_EQ(cl.print.report, c.report);
    EXPECT_EQ(cl.print.size, c.size);
    EXPECT_EQ(cl.print.human, c.human);
    EXPECT_EQ(cl.print.du, c.du);
    // The window form takes the same, for the text area; the indent is its
    // own controls' to choose.
    Args window;
    // The window arguments are the row without --print; the rest is unchanged, so both forms are
    // compared with one set of expected values.
    for (const std::string& a : c.args) {
      if (a != "--print") window.push_back(a);
    }
    // --spaces would be refused in the window form, so that row is tested with --print only. A new
    // row with --tab, --folders-only or --strip-ext would need the same exception.
    if (std::find(window.begin(), window.end(), "--spaces") != window.end()) continue;
    const CommandLine w = ParseCommandLine(window);
    ASSERT_EQ(w.command, Command::kWindow) << w.error;
    EXPECT_EQ(w.folders, Args{"/a"});
    EXPECT_EQ(w.print.format, c.format);
    EXPECT_EQ(w.print.ascii, c.ascii);
    EXPECT_EQ(w.print.report, c.report);
    EXPECT_EQ(w.print.size, c.size);
    EXPECT_EQ(w.print.human, c.human);
    EXPECT_EQ(w.print.du, c.du);
  }
}

TEST(CommandLine, TheWindowFormTakesFoldersAndNothingThatLooksLikeAnOption) {
  EXPECT_EQ(ParseCommandLine({}).folders, Args{});
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside would split the macro's arguments.
  EXPECT_EQ(ParseCommandLine({"/a", "b", "/c"}).folders, (Args{"/a", "b", "/c"}));
  EXPECT_EQ(ParseCommandLine({"--", "-x", "--y"}).folders, (Args{"-x", "--y"}));
  // A lone "-" has fewer than two characters and so is a folder name, not an option.
  EXPECT_EQ(ParseCommandLine({"-"}).folders, Args{"-"});
}

// The messages are compared word for word, so a change of wording in the parser has to be made
// here too. The rows around --spaces cover both ends of the range and the ways a number can be
// malformed: 1 and 101 lie just outside, "3.0" has characters left over, "+3" does not begin with
// a digit, and 99999999999 does not fit an int.
TEST(CommandLine, BadUsageSaysWhatIsWrongInOneLine) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x", "/a"}, "unknown option '-x'"},
      {{"--tab", "/a"}, "'--tab' works only with --print"},
      {{"--spaces", "4", "/a"}, "'--spaces' works only with --print"},
      {{"--folders-only"}, "'--folders-only' works only with --print"},
      {{"--print"}, "--print needs a FOLDER"},
      {{"--print", "/a", "/b"}, "--print lists one FOLDER; '/b' is one too many"},
      {{"--print", "--bogus", "/a"}, "unknown option '--bogus'"},
      {{"--print", "--display=:1", "/a"}, "unknown option '--display=:1'"},
      {{"--print", "--spaces"}, "'--spaces' needs a number N from 2 to 100"},
      {{"--print", "--spaces", "1", "/a"}, "'--spaces' takes a whole number from 2 to 100, not '1'"},
      {{"--print", "--spaces=101", "/a"}, "'--spaces' takes a whole number from 2 to 100, not '101'"},
      {{"--print", "--spaces", "3.0", "/a"}, "'--spaces' takes a whole number from 2 to 100, not '3.0'"},
      {{"--print", "--spaces", "+3", "/a"}, "'--spaces' takes a whole number from 2 to 100, not '+3'"},
      {{"--print", "--spaces", "", "/a"}, "'--spaces' takes a whole number from 2 to 100, not ''"},
      {{"--print", "--spaces", "99999999999", "/a"},
       "'--spaces' takes a whole number from 2 to 100, not '99999999999'"},
      {{"--print", "--tab", "--spaces", "3", "/a"}, "'--tab' and '--spaces' cannot be used together"},
      {{"--print", "--tab=1", "/a"}, "'--tab' takes no value"},
      {{"--print", "--format", "xml", "/a"}, "'--format' takes text, tree, json, html, markdown or csv, not 'xml'"},
      {{"--print", "/a", "--format"}, "'--format' needs a FORM"},
      {{"--print", "--format", "tree", "--tab", "/a"}, "'--tab' shapes --format text alone"},
      {{"--print", "--spaces=4", "--format=csv", "/a"}, "'--spaces' shapes --format text alone"},
      {{"--print", "--ascii", "/a"}, "'--ascii' shapes --format tree alone"},
      {{"--print", "--size=1", "/a"}, "'--size' takes no value"},
      {{"--strip-ext", "--format", "tree", "/a"}, "'--strip-ext' works only with --print"},
      {{"--ascii", "/a"}, "'--ascii' shapes --format tree alone"},
      {{"--format=xml", "/a"}, "'--format' takes text, tree, json, html, markdown or csv, not 'xml'"},
      {{"--print", ""}, "a FOLDER cannot be an empty name"},
      {{""}, "a FOLDER cannot be an empty name"},
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.command, Command::kBadUsage) << testing::PrintToString(c.args);
    EXPECT_EQ(cl.error, c.error) << testing::PrintToString(c.args);
    EXPECT_EQ(cl.error.find('\n'), std::string::npos);
  }
}

// The expected options are written out once in `all`, then the same set is given with separate
// values and with "=" and parsed in both forms. All four results must equal it as a whole, so an
// option that writes to the wrong field fails the comparison.
TEST(CommandLine, ListingOptionsInBothFormsAndBothSpellings) {
  ListingOptions all;
  all.exclude = {"*.o", "build/"};
  all.include = {"*.c"};
  all.prune = all.no_hidden = all.gitignore = all.one_file_system = all.no_follow = all.reverse = true;
  all.max_depth = 3;
  all.sort = SortKey::kVersion;
  const Args spaced = {"--exclude",   "*.o",         "--exclude",   "build/",      "--include", "*.c",
                       "--prune",     "--no-hidden", "--gitignore", "--max-depth", "3",         "--one-file-system",
                       "--no-follow", "--sort",      "version",     "--reverse"};
  const Args joined = {"--exclude=*.o", "--exclude=build/", "--include=*.c", "--prune",
                       "--no-hidden",   "--gitignore",      "--max-depth=3", "--one-file-system",
                       "--no-follow",   "--sort=version",   "--reverse"};
  for (const Args& options : {spaced, joined}) {
    Args print = options;
    print.insert(print.begin(), "--print");
    print.push_back("/a");
    const CommandLine p = ParseCommandLine(print);
    ASSERT_EQ(p.command, Command::kPrint) << p.error;
    EXPECT_EQ(p.print.listing, all);
    EXPECT_EQ(p.print.folder, "/a");
    Args window = options;
    window.push_back("/a");
    const CommandLine w = ParseCommandLine(window);
    ASSERT_EQ(w.command, Command::kWindow) << w.error;
    EXPECT_EQ(w.listing, all);
    EXPECT_EQ(w.folders, Args{"/a"});
  }
  // A value that looks like an option is still the value; "=" keeps the rest.
  const CommandLine cl = ParseCommandLine({"--print", "--exclude", "--prune", "--include=a=b", "/a"});
  // "--prune" stands where --exclude expects its pattern, so it lands in the exclude list and the
  // prune flag stays off. "--include=a=b" is split at its first "=" and leaves "a=b".
  ASSERT_EQ(cl.command, Command::kPrint) << cl.error;
  EXPECT_EQ(cl.print.listing.exclude, Args{"--prune"});
  EXPECT_EQ(cl.print.listing.include, Args{"a=b"});
  EXPECT_FALSE(cl.print.listing.prune);
  for (const char* key : {"none", "name", "version", "size", "mtime"}) {
    EXPECT_EQ(ParseCommandLine({"--sort", key}).command, Command::kWindow) << key;
    EXPECT_NE(HelpText().find(key), std::string::npos) << key;
  }
  // Searched with their placeholders, so the help must say not only that an option exists but also
  // whether it takes a value.
  for (const char* option : {"--exclude PATTERN", "--include PATTERN", "--prune", "--no-hidden", "--gitignore",
                             "--max-depth N", "--one-file-system", "--no-follow", "--sort KEY", "--reverse"})
    EXPECT_NE(HelpText().find(option), std::string::npos) << option;
}

// Positions in the pattern messages count bytes from 1: in "x[]" the "[" is the second. For
// --max-depth the rows cover 0, a sign, a word and a number too large for std::size_t. {"--sort",
// "bogus", "--sort", "size"} shows that parsing stops at the first mistake instead of letting the
// last value win.
TEST(CommandLine, BadListingOptionsSayWhatIsWrongInOneLineInEitherForm) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{"--exclude", "[ab"}, "'--exclude' pattern '[ab': the '[' at byte 1 has no closing ']'"},
      {{"--include=x[]"}, "'--include' pattern 'x[]': the '[' at byte 2 has no closing ']'"},
      {{"--exclude", "a[[:alpha]"}, "'--exclude' pattern 'a[[:alpha]': the '[' at byte 2 has no closing ']'"},
      {{"--exclude", "ab\\"}, "'--exclude' pattern 'ab\\': a '\\' at the end escapes nothing"},
      {{"--exclude", ""}, "'--exclude' pattern '': an empty pattern matches nothing"},
      {{"--exclude"}, "'--exclude' needs a PATTERN"},
      {{"--max-depth", "0"}, "'--max-depth' takes a whole number from 1 up, not '0'"},
      {{"--max-depth=-1"}, "'--max-depth' takes a whole number from 1 up, not '-1'"},
      {{"--max-depth", "two"}, "'--max-depth' takes a whole number from 1 up, not 'two'"},
      {{"--max-depth", "99999999999999999999999"},
       "'--max-depth' takes a whole number from 1 up, not '99999999999999999999999'"},
      {{"--max-depth"}, "'--max-depth' needs a number N from 1 up"},
      {{"--sort", "bogus"}, "'--sort' takes none, name, version, size or mtime, not 'bogus'"},
      {{"--sort=Name"}, "'--sort' takes none, name, version, size or mtime, not 'Name'"},
      // A later good value does not excuse a bad one.
      {{"--sort", "bogus", "--sort", "size"}, "'--sort' takes none, name, version, size or mtime, not 'bogus'"},
      {{"--sort"}, "'--sort' needs a KEY"},
      {{"--prune=yes"}, "'--prune' takes no value"},
      {{"--gitignore=1"}, "'--gitignore' takes no value"},
      {{"--reverse="}, "'--reverse' takes no value"},
  };
  for (const Case& c : cases) {
    for (const bool print : {false, true}) {
      Args args = c.args;
      if (print) {
        args.insert(args.begin(), "--print");
        // The folder is added only when the option already has its value. {"--exclude"} has to
        // stay last, as "--print --exclude"; with "/a" behind it, "/a" would become the pattern
        // and the message about the missing value could not appear. In the other rows the mistake
        // is reported while the options are read, before folders are counted.
        if (c.args.size() > 1 || c.args[0].find('=') != std::string::npos) args.push_back("/a");
      }
      const CommandLine cl = ParseCommandLine(args);
      EXPECT_EQ(cl.command, Command::kBadUsage) << testing::PrintToString(args);
      EXPECT_EQ(cl.error, c.error) << testing::PrintToString(args);
    }
  }
}

// The last value decides: --sort goes from name to size, --max-depth from 2 to 5, --format from
// tree through csv to text, --spaces from 3 to 7. The formats tree and csv would not go with
// --spaces, yet the result is kPrint because such clashes are judged after the last argument.
TEST(CommandLine, AnOptionGivenAgainTakesItsLastValue) {
  // As an alias's options are overridden by the ones typed after it.
  const CommandLine cl = ParseCommandLine(
      {"--print",     "--sort",      "name", "--max-depth=2", "--format",  "tree", "--spaces",   "3",
       "--sort=size", "--max-depth", "5",    "--format=csv",  "--format",  "text", "--spaces=7", "--exclude",
       "a",           "--include",   "b",    "--exclude=c",   "--include", "d",    "--prune",    "--prune",
       "/a"});
  ASSERT_EQ(cl.command, Command::kPrint) << cl.error;
  EXPECT_EQ(cl.print.listing.sort, SortKey::kSize);
  EXPECT_EQ(cl.print.listing.max_depth, 5u);
  EXPECT_EQ(cl.print.format, PrintFormat::kText);
  EXPECT_FALSE(cl.print.tab);
  EXPECT_EQ(cl.print.spaces, 7);
  // Patterns are the exception: they add up in the order given, here "a" then "c", whichever
  // spelling brought them.
  EXPECT_EQ(cl.print.listing.exclude, (Args{"a", "c"}));
  EXPECT_EQ(cl.print.listing.include, (Args{"b", "d"}));
  EXPECT_TRUE(cl.print.listing.prune);
  // The window form alike.
  const CommandLine w =
      ParseCommandLine({"--sort", "mtime", "--format", "json", "--sort", "version", "--format=tree", "/a"});
  ASSERT_EQ(w.command, Command::kWindow) << w.error;
  EXPECT_EQ(w.listing.sort, SortKey::kVersion);
  EXPECT_EQ(w.print.format, PrintFormat::kTree);
  // A contradiction stays an error, whichever comes last.
  for (const Args& args :
       {Args{"--print", "--tab", "--spaces", "3", "--tab", "/a"}, Args{"--print", "--spaces", "3", "--tab", "/a"}})
    EXPECT_EQ(ParseCommandLine(args).error, "'--tab' and '--spaces' cannot be used together")
        << testing::PrintToString(args);
}

TEST(CommandLine, HelpStandsOnItsOwnAndTheVersionIsTheProjects) {
  const std::string help = HelpText();
  for (const char* part : {"verlamo [FOLDER]", "verlamo --print", "--tab", "--spaces N", "--folders-only",
                           "--strip-ext", "--help", "--version", "Exit status"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  // Compared with VERLAMO_PROJECT_VERSION, not with the VERLAMO_VERSION that VersionText is built
  // from, so the test fails when the two differ.
  EXPECT_EQ(VersionText(), "verlamo " VERLAMO_PROJECT_VERSION "\n");
}

}  // namespace
}  // namespace verlamo
