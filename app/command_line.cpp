/*
 * Turns the argument list into one command with its settings, or into an error text, and supplies
 * the usage, help and version texts. ParseCommandLine first has RequestedCommand scan for the
 * command, and then goes through the arguments again for options and folders. Both scans pass over
 * an option's value by way of TakesValue; if they differed, a value could be read as a command in
 * one of them. Checks that involve several arguments wait until the second scan is over. No state
 * is kept between calls.
 */
#include "app/command_line.h"

#include <charconv>
#include <string_view>

#include "app/version.h"

namespace verlamo {
namespace {

// The error messages and the help spell these limits out as 2 and 100, so a change here has to be
// made there too.
constexpr int kMinSpaces = 2;
constexpr int kMaxSpaces = 100;

// The first character must be a digit, because from_chars would accept a minus sign. The whole
// text must be used up, which refuses "4x", and a number too large for an int comes back as an
// error. "007" is accepted as 7. `value` may already be overwritten when the range check fails, as
// with 101, so it counts only after true.
bool ParseSpaces(std::string_view text, int& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= kMinSpaces && value <= kMaxSpaces;
}

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// The options that take a value, as "--name=VALUE" or "--name VALUE". The
// argument after one of them is its value whatever it looks like, so it is
// never read as a command or an option.
constexpr std::string_view kValueOptions[] = {"--spaces"};

// Only the bare name matches. "--spaces=4" does not, which is right for a caller that passes whole
// arguments: the value is inside, and the next argument must not be skipped.
bool TakesValue(std::string_view name) {
  for (std::string_view o : kValueOptions) {
    if (name == o) return true;
  }
  return false;
}

}  // namespace

// Help and version return at once, so the first of them wins even after --print, which is only
// noted. In "--spaces --help" the second word is a value and no request for help.
Command RequestedCommand(const std::vector<std::string>& args) {
  bool print = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a == "--help" || a == "-h") return Command::kHelp;
    if (a == "--version") return Command::kVersion;
    if (a == "--print") print = true;
    if (TakesValue(a)) ++i;  // its value, or nothing at the end
  }
  return print ? Command::kPrint : Command::kWindow;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  cl.command = RequestedCommand(args);
  // Returns before the options are checked, so help is given even when other arguments are wrong.
  if (cl.command == Command::kHelp || cl.command == Command::kVersion) return cl;
  const bool print = cl.command == Command::kPrint;
  // Returns a copy of `cl`, so a caller can return the result directly. Print settings read so far
  // stay in it and mean nothing with this command.
  auto bad = [&cl](std::string error) {
    cl.command = Command::kBadUsage;
    cl.error = std::move(error);
    cl.folders.clear();
    return cl;
  };

  std::vector<std::string> operands;
  bool options_ended = false, tab_given = false, spaces_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    // A lone "-" and an empty argument are shorter than two characters and count as folders; the
    // empty one is refused after the loop.
    if (options_ended || a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    // Only the exact word is passed over; "--print=x" goes on and ends as an unknown option.
    if (a == "--print") continue;
    const std::size_t eq = a.find('=');
    // Without "=", `eq` is npos and substr returns the whole argument.
    const std::string name = a.substr(0, eq);
    const bool has_value = eq != std::string::npos;
    const bool flag = name == "--tab" || name == "--folders-only" || name == "--strip-ext";
    // Tested before the need for --print, so a misspelt option is called unknown in both modes.
    if (!flag && !TakesValue(name)) return bad("unknown option " + Quoted(a));
    if (!print) return bad(Quoted(name) + " works only with --print");
    if (flag) {
      if (has_value) return bad(Quoted(name) + " takes no value");
      if (name == "--tab") tab_given = true;
      if (name == "--folders-only") cl.print.folders_only = true;
      if (name == "--strip-ext") cl.print.strip_extension = true;
      continue;
    }
    std::string value;
    if (has_value) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // Moves the index on, so the value is not seen again as an argument. In "--spaces --tab" the
      // value is "--tab", which then fails as a number.
      value = args[++i];
    } else {
      return bad("'--spaces' needs a number N from 2 to 100");
    }
    // A repeated --spaces overwrites the earlier number. "--spaces=" gives an empty value and is
    // refused here.
    if (!ParseSpaces(value, cl.print.spaces))
      return bad("'--spaces' takes a whole number from 2 to 100, not " + Quoted(value));
    spaces_given = true;
  }
  // Checked after the loop, so the order in which the two were given does not matter.
  if (tab_given && spaces_given) return bad("'--tab' and '--spaces' cannot be used together");
  cl.print.tab = !spaces_given;

  for (const std::string& o : operands) {
    if (o.empty()) return bad("a FOLDER cannot be an empty name");
  }
  if (print) {
    // Printing needs exactly one folder, while the window takes the list as it is, empty included.
    if (operands.empty()) return bad("--print needs a FOLDER");
    if (operands.size() > 1) return bad("--print lists one FOLDER; " + Quoted(operands[1]) + " is one too many");
    cl.print.folder = operands.front();
  } else {
    cl.folders = std::move(operands);
  }
  return cl;
}

std::string ShortUsage() {
  // The same synopsis opens HelpText, so a new option has to go into both.
  return "Usage: verlamo [FOLDER]\n"
         "       verlamo --print [--tab | --spaces N] [--folders-only] [--strip-ext] FOLDER\n"
         "Try 'verlamo --help' for more.\n";
}

std::string HelpText() {
  return "Usage: verlamo [FOLDER]\n"
         "       verlamo --print [--tab | --spaces N] [--folders-only] [--strip-ext] FOLDER\n"
         "       verlamo --help | --version\n"
         "\n"
         "Shows the whole tree of a folder as indented text: the folder's path on the\n"
         "first line, then one line per subfolder and (unless folders only) per file,\n"
         "depth first, in the order the file system returns them, each folder's files\n"
         "before its subfolders, every level indented by one more unit. Symbolic links\n"
         "are followed; entries that cannot be read are left out without a message.\n"
         "\n"
         "verlamo [FOLDER]\n"
         "  Opens the window. With FOLDER it lists that folder at once, as if it had\n"
         "  been chosen with the folder button (links in its path resolved, and the\n"
         "  chooser opens there next time); a FOLDER that cannot be opened gives the\n"
         "  path alone and the reason, on standard error and in the error dialog.\n"
         "  Only the first FOLDER is listed. The toolkit's standard options (such\n"
         "  as --display=DISPLAY) apply.\n"
         "\n"
         "verlamo --print [OPTIONS] FOLDER\n"
         "  Writes the listing of FOLDER to standard output, needing no window and no\n"
         "  display: the same text the window holds for the same settings, each line\n"
         "  ended by a line feed.\n"
         "  --tab            indent each level by one tab (the default)\n"
         "  --spaces N       indent each level by spaces, as the window's spin box at N\n"
         "                   does: N + 1 of them, N a whole number from 2 to 100\n"
         "  --folders-only   list folders only, no files\n"
         "  --strip-ext      leave out each file's extension: its last \".\" and what\n"
         "                   follows (so \".profile\" leaves nothing)\n"
         "\n"
         "  --help           show this text and exit\n"
         "  --version        show the version and exit\n"
         "\n"
         "Exit status of --print: 0 when the tree was walked; 1 when FOLDER cannot be\n"
         "opened or the listing cannot be written; 2 on bad usage. A reader that goes\n"
         "away, as head does, ends it at once and silently by SIGPIPE (status 141 in\n"
         "a shell; 1 where SIGPIPE is ignored).\n";
}

// The version has to be a string literal macro, since it is joined to its neighbours at compile
// time.
std::string VersionText() { return "verlamo " VERLAMO_VERSION "\n"; }

}  // namespace verlamo
