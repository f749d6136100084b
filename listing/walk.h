#pragma once
// The folder walk: lists the tree below a folder as indented lines.
//
// The walk knows nothing of the window: it hands every line to a sink and
// calls a pump between entries so the caller can process its events.

#include <functional>
#include <string>
#include <string_view>

namespace verlamo {

class NameDecoder;

enum class WalkMode { kFoldersOnly, kFilesAndFolders };

struct WalkSettings {
  /// The chosen folder as handed to the operating system (raw bytes).
  std::string root;
  /// One tab, or a run of spaces; never empty.
  std::string indent_unit;
  /// Receives each line (indentation and name), without a line separator.
  std::function<void(std::string_view line)> append_line;
  /// Asked anew for every file line: leave out the extension?
  std::function<bool()> strip_extension;
  /// Called after every entry that is not a folder and after every walked
  /// subfolder. Returning false ends the walk at once (all folders closed,
  /// nothing more appended).
  std::function<bool()> pump;
  /// Converts names to UTF-8 for display; nullptr when names are UTF-8 already.
  const NameDecoder* decoder = nullptr;
};

/// Walks settings.root depth first in directory order. Returns false when
/// the pump ended it early, true when the whole tree was walked.
bool Walk(WalkMode mode, const WalkSettings& settings);

}  // namespace verlamo
