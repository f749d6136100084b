/*
 * Runs tables of argument lists through the command line parser and compares the form it picks,
 * the fields it fills and the exact text of its errors. The lists hold no program name, so an
 * empty one means a start without arguments. RequestedCommand is checked for the choice of form
 * alone, ParseCommandLine for the full result. Rows share no state, so one can be added or moved
 * freely.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verlamo {
namespace {

using Args = std::vector<std::string>;

// Of the help and version options the first one met wins, and either beats --print wherever that
// stands: `--print /tmp --help` is help, `--version --help` is version. The scan has to know that
// --spaces takes the next argument, or `--spaces --version` would print the version.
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
    // Help and version must also survive the full parse, even beside an option that is an error by
    // itself, as in `--bogus --version`. Other rows are left out because some are bad usage there:
    // --spaces without --print is refused.
    if (c.command == Command::kHelp || c.command == Command::kVersion) {
      EXPECT_EQ(ParseCommandLine(c.args).command, c.command) << testing::PrintToString(c.args);
    }
  }
}

TEST(CommandLine, PrintOptionsInAnyOrder) {
  struct Case {
    Args args;
    std::string folder;
    bool tab;
    int spaces;
    bool folders_only;
    bool strip;
  };
  // Both ends of the range, 2 and 100, are accepted, leading zeros are dropped (`007` gives 7),
  // and a repeated flag counts once.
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
    // Fatal, since the print fields mean little after a failed parse; it ends the whole test, so
    // later rows do not run.
    ASSERT_EQ(cl.command, Command::kPrint) << cl.error;
    EXPECT_EQ(cl.print.folder, c.folder);
    EXPECT_EQ(cl.print.tab, c.tab);
    // In rows that indent by tab the 2 is only a filler and is not compared.
    if (!c.tab) {
      EXPECT_EQ(cl.print.spaces, c.spaces);
    }
    EXPECT_EQ(cl.print.folders_only, c.folders_only);
    EXPECT_EQ(cl.print.strip_extension, c.strip);
  }
}

TEST(CommandLine, TheWindowFormTakesFoldersAndNothingThatLooksLikeAnOption) {
  EXPECT_EQ(ParseCommandLine({}).folders, Args{});
  // Several folders are kept in the order given, while --print refuses a second one.
  EXPECT_EQ(ParseCommandLine({"/a", "b", "/c"}).folders, (Args{"/a", "b", "/c"}));
  // The double dash itself is dropped and what follows is taken as names.
  EXPECT_EQ(ParseCommandLine({"--", "-x", "--y"}).folders, (Args{"-x", "--y"}));
  EXPECT_EQ(ParseCommandLine({"-"}).folders, Args{"-"});
}

TEST(CommandLine, BadUsageSaysWhatIsWrongInOneLine) {
  struct Case {
    Args args;
    std::string error;
  };
  // The number's text is quoted as typed, so 99999999999, too big for a 32-bit int, must show up
  // whole and not wrapped.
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
      {{"--print", ""}, "a FOLDER cannot be an empty name"},
      {{""}, "a FOLDER cannot be an empty name"},
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.command, Command::kBadUsage) << testing::PrintToString(c.args);
    EXPECT_EQ(cl.error, c.error) << testing::PrintToString(c.args);
    // Holds the one-line rule by itself, even if an expected text in the table gained a line
    // break.
    EXPECT_EQ(cl.error.find('\n'), std::string::npos);
  }
}

TEST(CommandLine, HelpStandsOnItsOwnAndTheVersionIsTheProjects) {
  const std::string help = HelpText();
  // Only fragments are looked for, so the help's wording around them can change.
  for (const char* part : {"verlamo [FOLDER]", "verlamo --print", "--tab", "--spaces N", "--folders-only",
                           "--strip-ext", "--help", "--version", "Exit status"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  // The macro must expand to a string literal, as it is joined to its neighbours at compile time.
  EXPECT_EQ(VersionText(), "verlamo " VERLAMO_PROJECT_VERSION "\n");
}

}  // namespace
}  // namespace verlamo
