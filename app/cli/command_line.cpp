/*
 * Turns the program's arguments into one CommandLine value and supplies the usage, help and
 * version texts. RequestedCommand scans first and settles which command is meant; ParseCommandLine
 * starts from that answer and either returns at once, hands over to ParseFromFile, or walks the
 * arguments itself, offering each option to ParseListingOption before trying its own. The passes
 * must step over option values alike, or a value would be read as an option in one pass and not in
 * the other. Nothing is printed here: a mistake ends parsing with kBadUsage and a message in
 * error.
 */
#include "app/cli/command_line.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "app/cli/version.h"
#include "listing/rules/name_pattern.h"

namespace verlamo {
namespace {

// The range is also spelled out by hand as "2 to 100" in the error messages and in HelpText, so a
// change here has to be made there too.
constexpr int kMinSpaces = 2;
constexpr int kMaxSpaces = 100;

// Accepts plain decimal digits and nothing else. "007" gives 7; "+3" and "" fail the first test,
// "3.0" leaves ptr at the dot, short of end, and "99999999999" does not fit an int. A number that
// parses but is out of range, such as 101, is still left in `value`, so callers must not use it
// after false.
bool ParseSpaces(std::string_view text, int& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= kMinSpaces && value <= kMaxSpaces;
}

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// Looks the name up exactly, case included, so "JSON" is not found. nullopt leaves the wording of
// the error to the caller, whose message lists the names by hand; a new row in kFormats needs that
// list extended in both parsers.
std::optional<PrintFormat> PrintFormatNamed(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    PrintFormat format;
  } kFormats[] = {
      {"text", PrintFormat::kText}, {"tree", PrintFormat::kTree},         {"json", PrintFormat::kJson},
      {"html", PrintFormat::kHtml}, {"markdown", PrintFormat::kMarkdown}, {"csv", PrintFormat::kCsv},
  };
  for (const auto& f : kFormats) {
    if (f.name == name) return f.format;
  }
  return std::nullopt;
}

// The options that take a value, as "--name=VALUE" or "--name VALUE". The
// argument after one of them is its value whatever it looks like, so it is
// never read as a command or an option.
constexpr std::string_view kValueOptions[] = {"--spaces",    "--format", "--exclude",  "--include",
                                              "--max-depth", "--sort",   "--from-file"};

// Matches the bare name alone. "--spaces" matches, "--spaces=3" does not, so a scan that passes
// whole arguments skips the next one only when the value is not already attached.
bool TakesValue(std::string_view name) {
  for (std::string_view o : kValueOptions) {
    if (name == o) return true;
  }
  return false;
}

}  // namespace

// Leaves the judgement to NamePattern::Problem and puts the option and the pattern in front of its
// answer: "[ab" for --exclude becomes "'--exclude' pattern '[ab': the '[' at byte 1 has no closing
// ']'". An empty answer is passed on unchanged, since callers take "" as accepted. It sits outside
// the unnamed namespace because the header declares it.
std::string PatternError(std::string_view option, std::string_view pattern) {
  const std::string problem = NamePattern::Problem(pattern);
  return problem.empty() ? problem : Quoted(option) + " pattern " + Quoted(pattern) + ": " + problem;
}

// --help and --version return as soon as they are met, while --print and --from-file are only
// noted, since a later --help still wins over them. Unknown options are passed over here. For
// "--spaces --print /tmp" the first argument makes the loop skip the second, so print stays false
// and the answer is kWindow.
Command RequestedCommand(const std::vector<std::string>& args) {
  bool print = false, from_file = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a == "--help" || a == "-h") return Command::kHelp;
    if (a == "--version") return Command::kVersion;
    if (a == "--print") print = true;
    if (a == "--from-file" || a.starts_with("--from-file=")) from_file = true;
    // An option standing last moves i past the end; the loop's own step adds one more and the <
    // test still ends it.
    if (TakesValue(a)) ++i;  // its value, or nothing at the end
  }
  // Tested before print, so that the two together come out as kFromFile and ParseCommandLine can
  // report the clash.
  if (from_file) return Command::kFromFile;
  return print ? Command::kPrint : Command::kWindow;
}

namespace {

// The options that choose what is listed, for both forms. Returns false
// when `name` is none of them; `error` is set when it is one but is wrong.
bool ParseListingOption(const std::string& name, bool has_value, const std::vector<std::string>& args, std::size_t& i,
                        const std::string& inline_value, ListingOptions& o, std::string& error) {
  const bool flag = name == "--prune" || name == "--no-hidden" || name == "--gitignore" ||
                    name == "--one-file-system" || name == "--no-follow" || name == "--reverse";
  const bool valued = name == "--exclude" || name == "--include" || name == "--max-depth" || name == "--sort";
  if (!flag && !valued) return false;
  if (flag) {
    if (has_value) error = Quoted(name) + " takes no value";
    else if (name == "--prune") o.prune = true;
    else if (name == "--no-hidden") o.no_hidden = true;
    else if (name == "--gitignore") o.gitignore = true;
    else if (name == "--one-file-system") o.one_file_system = true;
    else if (name == "--no-follow") o.no_follow = true;
    else o.reverse = true;
    // True even after an error: the name was one of these options, and the caller has to look at
    // `error` to tell the outcomes apart.
    return true;
  }
  const char* what = name == "--max-depth" ? "a number N from 1 up" : name == "--sort" ? "a KEY" : "a PATTERN";
  std::string value;
  if (has_value) {
    value = inline_value;
  } else if (i + 1 < args.size()) {
    // i belongs to the caller's loop. Moving it here marks the value as used; otherwise the loop
    // would read it again as an option or a folder.
    value = args[++i];
  } else {
    error = Quoted(name) + " needs " + what;
    return true;
  }
  if (name == "--exclude" || name == "--include") {
    // Patterns are added to their list in the order given, and a refused one is not added.
    error = PatternError(name, value);
    if (error.empty()) (name == "--exclude" ? o.exclude : o.include).push_back(value);
  } else if (name == "--max-depth") {
    std::size_t depth = 0;
    const char* end = value.data() + value.size();
    const bool digits = !value.empty() && value.front() >= '0' && value.front() <= '9';
    const auto [ptr, ec] = std::from_chars(value.data(), end, depth);
    // Overflow, trailing characters and 0 all end in the same message: for
    // "99999999999999999999999" ec reports out of range, for "5x" ptr stops short of end. 0 would
    // leave not even the first level, as FOLDER's own entries are level 1.
    if (!digits || ec != std::errc() || ptr != end || depth < 1)
      error = "'--max-depth' takes a whole number from 1 up, not " + Quoted(value);
    o.max_depth = depth;
  } else {
    const std::optional<SortKey> key = SortKeyNamed(value);
    if (!key) error = "'--sort' takes none, name, version, size or mtime, not " + Quoted(value);
    else o.sort = *key;
  }
  return true;
}

}  // namespace

namespace {

// --from-file takes the options that say how its listing is indented and
// how to write it; nothing that chooses what is listed.
CommandLine ParseFromFile(const std::vector<std::string>& args) {
  CommandLine cl;
  cl.command = Command::kFromFile;
  // Marks the result as a usage error and hands back a copy, so each check below can refuse in a
  // single return statement. Options read before the mistake are still in that copy; only command
  // and error tell that parsing failed.
  auto bad = [&cl](std::string error) {
    cl.command = Command::kBadUsage;
    cl.error = std::move(error);
    return cl;
  };
  FromFileOptions& o = cl.from_file;
  bool file_given = false, tab_given = false, spaces_given = false, format_given = false, options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    // FILE comes only as the value of --from-file, so an argument standing by itself is an error,
    // a lone "-" included. The "-" for standard input is met further down, where the value is
    // taken without looking at its form.
    if (options_ended || a.size() < 2 || a[0] != '-')
      return bad("--from-file reads its FILE alone; " + Quoted(a) + " is one too many");
    // The split is at the first "=", so a value may hold more of them: "--from-file=a=b" names the
    // file "a=b". Without one, eq is npos and substr gives the whole argument.
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const bool has_value = eq != std::string::npos;
    if (name == "--tab" || name == "--ascii" || name == "--report") {
      if (has_value) return bad(Quoted(name) + " takes no value");
      if (name == "--tab") tab_given = true;
      if (name == "--ascii") o.ascii = true;
      if (name == "--report") o.report = true;
      continue;
    }
    if (name != "--from-file" && name != "--format" && name != "--spaces")
      return bad(Quoted(name) + " does not go with --from-file");
    std::string value;
    if (has_value) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return bad(name == "--from-file" ? "'--from-file' needs a FILE"
                 : name == "--format"  ? "'--format' needs a FORM"
                                       : "'--spaces' needs a number N from 2 to 100");
    }
    if (name == "--from-file") {
      // Stricter than ParseCommandLine, where the last value wins: a second FILE or --format is
      // refused here, though --spaces may still be repeated.
      if (file_given) return bad("'--from-file' is given twice");
      if (value.empty()) return bad("a FILE cannot be an empty name");
      o.file = value;
      file_given = true;
    } else if (name == "--format") {
      const std::optional<PrintFormat> format = PrintFormatNamed(value);
      if (format_given) return bad("'--format' is given twice");
      if (!format) return bad("'--format' takes text, tree, json, html, markdown or csv, not " + Quoted(value));
      o.format = *format;
      format_given = true;
    } else {
      if (!ParseSpaces(value, o.spaces))
        return bad("'--spaces' takes a whole number from 2 to 100, not " + Quoted(value));
      spaces_given = true;
    }
  }
  // No test for a missing FILE is needed after the loop. This function runs only when
  // RequestedCommand has seen --from-file ahead of any "--", and that option either set the file
  // or has already returned an error.
  if (tab_given && spaces_given) return bad("'--tab' and '--spaces' cannot be used together");
  // The format defaults to text, so --ascii without any --format is refused too.
  if (o.format != PrintFormat::kTree && o.ascii) return bad("'--ascii' shapes --format tree alone");
  // tab_given serves only to detect the clash above; tabs are the default whenever --spaces is
  // absent. The indent describes the input here, so unlike with --print it goes with every format.
  o.tab = !spaces_given;
  return cl;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  cl.command = RequestedCommand(args);
  // The rest of the arguments is not checked, so "--bogus --version" still shows the version.
  if (cl.command == Command::kHelp || cl.command == Command::kVersion) return cl;
  if (cl.command == Command::kFromFile) {
    // This repeats RequestedCommand's walk because kFromFile no longer tells whether --print was
    // there too. It has to skip values in the same way: in "--from-file --print" the second
    // argument is the FILE's name.
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") break;
      if (TakesValue(a)) ++i;
      if (a == "--print") {
        cl.command = Command::kBadUsage;
        cl.error = "'--print' and '--from-file' cannot be used together";
        return cl;
      }
    }
    return ParseFromFile(args);
  }
  const bool print = cl.command == Command::kPrint;
  auto bad = [&cl](std::string error) {
    cl.command = Command::kBadUsage;
    cl.error = std::move(error);
    cl.folders.clear();
    return cl;
  };

  std::vector<std::string> operands;
  // An option given again takes its last value, as in other tools, so an
  // alias can be overridden; --exclude and --include add up.
  bool options_ended = false, tab_given = false, spaces_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    if (a == "--print") continue;
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const bool has_value = eq != std::string::npos;
    std::string error;
    // Listing options are tried first because both forms take them alike. A true result covers
    // good and bad values, hence the second look at `error`; i may come back moved on by one.
    if (ParseListingOption(name, has_value, args, i, has_value ? a.substr(eq + 1) : std::string(), cl.listing, error)) {
      if (!error.empty()) return bad(error);
      continue;
    }
    const bool flag = name == "--tab" || name == "--folders-only" || name == "--strip-ext" || name == "--ascii" ||
                      name == "--report" || name == "--size" || name == "--human" || name == "--du";
    if (!flag && !TakesValue(name)) return bad("unknown option " + Quoted(a));
    // The window's own controls choose these for it.
    const bool print_only = name == "--tab" || name == "--spaces" || name == "--folders-only" || name == "--strip-ext";
    // Tested before any value is read, so "--spaces" in the window form gets this message even
    // when its number is missing or bad.
    if (!print && print_only) return bad(Quoted(name) + " works only with --print");
    if (flag) {
      if (has_value) return bad(Quoted(name) + " takes no value");
      if (name == "--tab") tab_given = true;
      if (name == "--folders-only") cl.print.folders_only = true;
      if (name == "--strip-ext") cl.print.strip_extension = true;
      if (name == "--ascii") cl.print.ascii = true;
      if (name == "--report") cl.print.report = true;
      if (name == "--size") cl.print.size = true;
      // As tree's -h and --du, both show the files' sizes too.
      if (name == "--human") cl.print.human = cl.print.size = true;
      if (name == "--du") cl.print.du = cl.print.size = true;
      continue;
    }
    std::string value;
    if (has_value) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      // Only --format and --spaces can get this far: ParseListingOption has taken the other
      // options with a value, and a --from-file ahead of "--" has sent the call to ParseFromFile.
      return bad(name == "--format" ? "'--format' needs a FORM" : "'--spaces' needs a number N from 2 to 100");
    }
    if (name == "--format") {
      const std::optional<PrintFormat> format = PrintFormatNamed(value);
      if (!format) return bad("'--format' takes text, tree, json, html, markdown or csv, not " + Quoted(value));
      cl.print.format = *format;
      continue;
    }
    if (!ParseSpaces(value, cl.print.spaces))
      return bad("'--spaces' takes a whole number from 2 to 100, not " + Quoted(value));
    spaces_given = true;
  }
  // These checks wait for the end of the loop so that the order of options does not matter and the
  // last --format is the one judged: "--spaces 3 --format=csv --format text" passes.
  if (tab_given && spaces_given) return bad("'--tab' and '--spaces' cannot be used together");
  // At most one of the two is set by now, so the message names the right one. In the window form
  // neither can be, as both were refused in the loop.
  if (cl.print.format != PrintFormat::kText && (tab_given || spaces_given))
    return bad(std::string(tab_given ? "'--tab'" : "'--spaces'") + " shapes --format text alone");
  if (cl.print.format != PrintFormat::kTree && cl.print.ascii) return bad("'--ascii' shapes --format tree alone");
  cl.print.tab = !spaces_given;

  // Comes before the count, so when --print gets an empty name and a second folder, the empty name
  // is what is reported.
  for (const std::string& o : operands) {
    if (o.empty()) return bad("a FOLDER cannot be an empty name");
  }
  if (print) {
    if (operands.empty()) return bad("--print needs a FOLDER");
    if (operands.size() > 1) return bad("--print lists one FOLDER; " + Quoted(operands[1]) + " is one too many");
    cl.print.folder = operands.front();
    // Copied rather than moved, because the header promises that cl.listing holds the same options
    // for kPrint.
    cl.print.listing = cl.listing;
  } else {
    cl.folders = std::move(operands);
  }
  return cl;
}

std::string ShortUsage() {
  return "Usage: verlamo [FOLDER]\n"
         "       verlamo --print [--tab | --spaces N] [--folders-only] [--strip-ext] FOLDER\n"
         "Try 'verlamo --help' for more.\n";
}

// One text kept by hand: nothing here is built from kValueOptions, kFormats or the sort keys, so a
// new option, format or key has to be written in as well. The tests search it for spellings such
// as "--max-depth N", so rewording those breaks them.
std::string HelpText() {
  return "Usage: verlamo [FOLDER]\n"
         "       verlamo --print [--tab | --spaces N] [--folders-only] [--strip-ext] FOLDER\n"
         "       verlamo --from-file FILE [--tab | --spaces N] [--format FORM] [--ascii]\n"
         "       verlamo --help | --version\n"
         "Either of the first two forms also takes the listing options below.\n"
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
         "  as --display=DISPLAY) apply, and so do the output forms and listing\n"
         "  options below: the text area then holds what --print writes for them.\n"
         "  In the window, Ctrl+, (or \"一覧の設定…\", the last item of the text\n"
         "  area's right-click menu) opens a dialog with every one of them, filled\n"
         "  with those that apply; OK applies its choices to every later listing and\n"
         "  lists the folder again at once unless the text has been edited. Choices\n"
         "  last while the program runs; none are stored.\n"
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
         "Output forms, for both forms (in the window, the tab and space controls\n"
         "shape the text form alone):\n"
         "  --format FORM    what to write: text (the default: the lines above), tree\n"
         "                   (each name after the connectors tree draws: \"├── \",\n"
         "                   \"└── \", \"│\"), json (one array: the folder as a\n"
         "                   directory object holding the tree, then the report),\n"
         "                   html (one page, each folder a list that folds), markdown\n"
         "                   (a nested bullet list, names escaped only where they\n"
         "                   would be markup) or csv (a header\n"
         "                   row path,type,size,modified, then one row per entry: its\n"
         "                   path below FOLDER, file or directory, the size in bytes,\n"
         "                   the modification time in ISO 8601 with the time zone;\n"
         "                   a year outside 0000-9999 as a sign and six digits).\n"
         "                   Names that are not UTF-8 show U+FFFD, as in the window.\n"
         "                   The top of tree, json, html and markdown names FOLDER\n"
         "                   as given (\".\" for .), text the physical path.\n"
         "                   --tab and --spaces shape text alone\n"
         "  --ascii          with --format tree: \"|-- \", \"`-- \" and \"|\" instead\n"
         "  --report         after the listing, a blank line and \"N directories, M\n"
         "                   files\" (FOLDER itself not counted); json always has it,\n"
         "                   csv never\n"
         "  --size           each file's size in bytes after its name, as \"  [SIZE]\"\n"
         "                   (in json a \"size\" field; csv always has the sizes)\n"
         "  --human          sizes in K, M, G, T (powers of 1024, one decimal below\n"
         "                   10), as tree -h rounds them; implies --size\n"
         "  --du             each folder's total too, the sizes of the files below it\n"
         "                   (as du --max-depth, also those below --max-depth N; a\n"
         "                   file the rules leave out does not count), and the whole\n"
         "                   total in the report (\"N bytes used in ...\", with --human\n"
         "                   \"12K used in ...\"); implies --size. The lines below each\n"
         "                   folder of FOLDER wait until its total is known, so memory\n"
         "                   then grows with the largest such folder's subtree\n"
         "\n"
         "verlamo --from-file FILE [OPTIONS]\n"
         "  Reads a listing back from FILE (\"-\" for standard input), edited or not,\n"
         "  and writes it in another form, as it comes: memory holds the lines on\n"
         "  the way down to the line in hand, not the file. The first line is the\n"
         "  top, as it stands; each further line's level is its count of leading\n"
         "  indent units, the rest of the line its name, whatever it holds; a line\n"
         "  deeper than the one before by more than one level is taken one level\n"
         "  below it, one with no indent as one unit deep. A line of the tree form\n"
         "  (\"├── \", \"└── \", \"│   \", \"    \" or in ASCII) reads by its\n"
         "  connectors. A line with deeper lines below it is a folder, any other a\n"
         "  file: text alone does not tell an empty folder from a file, and the\n"
         "  counts and the json report count that way. Sizes are not known and not\n"
         "  written. Lines end at each line feed.\n"
         "  --tab            the listing is indented by tabs (the default)\n"
         "  --spaces N       ... by N + 1 spaces a level, as --print --spaces N writes\n"
         "  --format FORM    as for --print (the text form indented as the input)\n"
         "  --ascii          with --format tree: the connectors in ASCII\n"
         "  --report         the count of folders and files, as for --print\n"
         "  Exit status: 0 when written; 1 when FILE cannot be read or the output\n"
         "  cannot be written; 2 on bad usage.\n"
         "\n"
         "Listing options, for both forms (in the window they apply to every listing,\n"
         "however its folder is chosen); a VALUE may also follow an \"=\" (--sort=name):\n"
         "  --exclude PATTERN  leave out what matches, and do not walk a folder that\n"
         "                   matches; may be repeated. A shell pattern (*, ?, [...], \\)\n"
         "                   on the name; ending in \"/\" it matches folders only; with a\n"
         "                   \"/\" elsewhere it matches the path below FOLDER (build/*.o),\n"
         "                   and * never crosses a \"/\"\n"
         "  --include PATTERN  list files only when their name matches one such\n"
         "                   pattern; may be repeated; folders are still walked\n"
         "  --prune          leave out folders with no file listed below them\n"
         "  --no-hidden      leave out names beginning with \".\"\n"
         "  --gitignore      inside a git work tree, list what git shows there (git\n"
         "                   ls-files --cached --others --exclude-standard): git's\n"
         "                   answer, not its rules' alone: leave out what the rules\n"
         "                   ignore unless git tracks it, and the .git folder; a\n"
         "                   folder left out but for tracked files shows those alone\n"
         "  --max-depth N    list nothing below level N (FOLDER's entries are level 1);\n"
         "                   folders at level N keep their lines; N from 1 up\n"
         "  --one-file-system  do not walk folders on another file system than FOLDER\n"
         "  --no-follow      do not walk links to folders (they keep their lines)\n"
         "  --sort KEY       order each folder's files, then its folders, by KEY: none\n"
         "                   (the file system's order, the default), name (the\n"
         "                   locale's collation), version (a2 before a10), size\n"
         "                   (smallest first) or mtime (oldest first)\n"
         "  --reverse        the other way round\n"
         "\n"
         "  --help           show this text and exit\n"
         "  --version        show the version and exit\n"
         "\n"
         "Exit status of --print: 0 when the tree was walked; 1 when FOLDER cannot be\n"
         "opened or the listing cannot be written; 2 on bad usage. A reader that goes\n"
         "away, as head does, ends it at once and silently by SIGPIPE (status 141 in\n"
         "a shell; 1 where SIGPIPE is ignored).\n";
}

// Works by joining adjacent string literals, so VERLAMO_VERSION has to be a macro that expands to
// a string literal.
std::string VersionText() { return "verlamo " VERLAMO_VERSION "\n"; }

}  // namespace verlamo
