#pragma once
// The program's command line: the window form (optionally with a folder to
// list at once), the print form, --help and --version.

#include <string>
#include <string_view>
#include <vector>

#include "listing/run/listing_run.h"

namespace verlamo {

enum class Command { kWindow, kPrint, kFromFile, kHelp, kVersion, kBadUsage };

/// What --print writes: the indented text, or one of the other forms.
enum class PrintFormat { kText, kTree, kJson, kHtml, kMarkdown, kCsv };

struct PrintOptions {
  std::string folder;  // as given
  bool tab = true;     // else spaces: SpinValue() + 1 of them, as the spin box gives
  int spaces = 2;      // the spin box's N, 2 to 100
  bool folders_only = false;
  bool strip_extension = false;
  ListingOptions listing;
  PrintFormat format = PrintFormat::kText;
  bool ascii = false;   // tree's connectors in ASCII
  bool report = false;  // the count of folders and files after the listing
  bool size = false;    // each file's size (also set by human and du)
  bool human = false;   // sizes in K, M, G, ...
  bool du = false;      // each folder's total
};

/// What --from-file reads and writes.
struct FromFileOptions {
  std::string file;  // as given; "-" is standard input
  bool tab = true;   // the listing's indent unit, as for --print
  int spaces = 2;
  PrintFormat format = PrintFormat::kText;
  bool ascii = false;
  bool report = false;
};

struct CommandLine {
  Command command = Command::kWindow;
  /// kWindow: the folders given, in order (only the first is listed).
  std::vector<std::string> folders;
  /// kPrint; for kWindow the output form and its options alone (format,
  /// ascii, report, size, human, du): the window's controls choose the rest.
  PrintOptions print;
  /// kFromFile.
  FromFileOptions from_file;
  /// kWindow and kPrint (the same as print.listing): what every listing lists.
  ListingOptions listing;
  /// kBadUsage: what is wrong, one line without the program's name.
  std::string error;
};

/// The command the arguments (without the program name) ask for, judged by
/// what stands before any "--" alone: the first of --help (or -h) and
/// --version wherever it stands, else --print. The value of an option that
/// takes one is never a command: "--spaces --help" asks for no help.
/// --from-file is kFromFile, also beside --print (ParseCommandLine then
/// says they do not go together). Without them it is kWindow:
/// the toolkit's own options may still be among the arguments then, and
/// ParseCommandLine is called on what the toolkit leaves.
Command RequestedCommand(const std::vector<std::string>& args);

/// Parses the arguments. For the window form they must no longer hold the
/// toolkit's options: anything else that looks like an option is an error.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

/// Why the command line refuses `pattern` as the value of `option`
/// (--exclude or --include), in the words it says it with; "" when it takes it.
std::string PatternError(std::string_view option, std::string_view pattern);

/// The whole --help text.
std::string HelpText();
/// The few lines shown after a usage error.
std::string ShortUsage();
/// "verlamo X.Y.Z" and a line feed.
std::string VersionText();

}  // namespace verlamo
