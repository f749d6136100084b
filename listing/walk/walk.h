#pragma once
// The folder walk: hands the entries of the tree below a folder to a sink
// (listing/forms/entry.h), or, through the text form, lists it as indented lines.
//
// The walk knows nothing of the window: it hands every entry to a sink and
// calls a pump between entries so the caller can process its events.
//
// For each folder, in directory order (never sorted): in kFilesAndFolders
// mode first one line per entry that is not a folder, then for each entry a
// folder gets its line and is walked, anything else only pumps. A line is
// the entry's level (chosen folder = 0) times indent_unit, then its name.
// "Folder" follows symbolic links. An entry whose status cannot be read is
// left out: a dangling link, a loop, anything in a folder that cannot be
// searched, or a full path (root + "/" + ... + name) of PATH_MAX bytes or
// more without the terminating zero. A folder that cannot be opened, or
// that is already on the way down from the chosen folder (a link cycle),
// has nothing below its line. No header line: the caller writes the chosen
// folder itself.
//
// Depth is not bounded by the open-file limit: the walk keeps at most a
// quarter of the soft limit open (and fewer when the process runs out),
// closing the folders above it and opening them again, by the same names,
// when it comes back to them.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "listing/forms/entry.h"

namespace verlamo {

class NameDecoder;
class EntryFilter;
class EntryOrder;

enum class WalkMode { kFoldersOnly, kFilesAndFolders };

struct WalkSettings {
  /// The chosen folder as handed to the operating system (raw bytes).
  std::string root;
  /// One tab, or a run of spaces; never empty.
  std::string indent_unit;
  /// Receives each line (indentation and name), without a line separator.
  std::function<void(std::string_view line)> append_line;
  /// Asked anew for every file line: leave out the extension?
  /// (StripExtension on the whole line.) Unset means no.
  std::function<bool()> strip_extension;
  /// Called after every entry that is not a folder and after every walked
  /// subfolder; in a folder of 64 entries or more also while it is read,
  /// after every 64th entry classified and after every 64th file line, so
  /// that no single folder holds the caller up. Returning false ends the
  /// walk at once (all folders closed, nothing more appended). Every
  /// subfolder line is followed by its walk and one call, also when nothing
  /// could be listed below it. Unset means go on.
  std::function<bool()> pump;
  /// Converts names to UTF-8 for display; nullptr when names are UTF-8 already.
  const NameDecoder* decoder = nullptr;
  /// Threads that read folders ahead of the walk (the lines are the same
  /// whatever the count); 1: the walk reads every folder itself, as it
  /// also does when the open-file limit leaves too few descriptors;
  /// 0: ReadersFromEnvironment(). While the walk waits for a folder a
  /// reader has in hand, it calls the pump every millisecond.
  std::size_t readers = 0;
};

/// How a walk ended, beyond whether it got through the tree.
struct WalkReport {
  /// EMFILE or ENFILE when the walk ended because no descriptor could be
  /// had for the next folder even with all of its own closed; 0 otherwise.
  int error = 0;
  /// Threads that read folders ahead of the walk, the most there were;
  /// 0: the walk read every folder itself.
  std::size_t readers = 0;
};

/// What of the tree is walked and shown, beyond what the walk itself leaves
/// out (unreadable entries, the inside of a cycle). The defaults list it all.
struct WalkChoices {
  /// Asked for each readable entry whether it is shown (a folder that is
  /// not shown is not walked either); told of every folder walked.
  /// nullptr: every entry is shown.
  EntryFilter* filter = nullptr;
  /// Orders each folder's shown files and, apart, its shown folders;
  /// nullptr: directory order.
  const EntryOrder* order = nullptr;
  /// Folders at this level keep their entry but are not walked; 0: no bound.
  std::size_t max_depth = 0;
  /// A folder on another file system than the chosen one is not walked.
  bool one_file_system = false;
  /// A symbolic link to a folder is not walked.
  bool no_follow = false;
  /// Fill ListedEntry::status (links followed); an entry whose status
  /// cannot be read then has none.
  bool need_status = false;
  /// As WalkSettings::readers.
  std::size_t readers = 0;
};

/// Walks `root` depth first, handing `sink` each entry shown (Entry, and
/// EnterFolder/LeaveFolder around what lies below a folder that is opened
/// and walked: not around one left unwalked by the choices, nor one that
/// cannot be opened or is a cycle). Each folder's files come before its
/// folders; `last` is exact. Begin and End are the caller's. The pump is
/// called at the same points as for Walk below. Returns false when the pump
/// ended it or it ran out of descriptors (then report->error says so),
/// true otherwise.
bool WalkEntries(const std::string& root, WalkMode mode, EntrySink& sink, const std::function<bool()>& pump,
                 const WalkChoices& choices = {}, WalkReport* report = nullptr);

/// Walks settings.root depth first in directory order. Returns false when
/// the pump ended it early or it ran out of descriptors (then
/// report->error says so), true when the whole tree was walked (also when
/// the root itself could not be opened for another reason: then nothing is
/// listed). Exceptions from the callbacks pass through; every folder is
/// closed.
bool Walk(WalkMode mode, const WalkSettings& settings, WalkReport* report = nullptr);

}  // namespace verlamo
