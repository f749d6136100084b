#pragma once
// One listing run, for the window and the print form alike: the options
// that choose what is listed, the walk, the output form, the ceiling, the
// stop. Nothing here knows of a window.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/forms/entry.h"
#include "listing/forms/text_form.h"
#include "listing/rules/sort_order.h"
#include "listing/run/ceiling.h"
#include "listing/walk/walk.h"

namespace verlamo {

class EntryFilter;
class NameDecoder;

/// What the command line chooses for every listing (see --help).
struct ListingOptions {
  std::vector<std::string> exclude;  // patterns without NamePattern::Problem
  std::vector<std::string> include;
  bool prune = false;
  bool no_hidden = false;
  bool gitignore = false;
  std::size_t max_depth = 0;  // 0: no bound
  bool one_file_system = false;
  bool no_follow = false;
  SortKey sort = SortKey::kNone;
  bool reverse = false;

  bool operator==(const ListingOptions&) const = default;
};

struct ListingRun {
  /// The chosen folder as handed to the operating system (raw bytes).
  std::string root;
  WalkMode mode = WalkMode::kFilesAndFolders;
  ListingOptions options;
  /// Called between entries (see WalkSettings::pump); false stops the run.
  std::function<bool()> pump;
  /// The form shows sizes or times: every entry comes with its status.
  bool need_status = false;
  /// The form shows folder totals: every folder's entry comes with the
  /// sizes of every file the rules let through below it (FolderTotals),
  /// also below options.max_depth, and every entry with its status. The
  /// files come also when the mode is folders only.
  bool need_totals = false;
  /// The form reads ListedEntry::last (see PruneSink for what that costs
  /// under --prune).
  bool need_last = false;
  /// Receives how the walk ended (see WalkReport); nullptr: not asked.
  WalkReport* report = nullptr;
};

/// Lists run.root into `form`: Begin, every entry the options let through
/// in the order they ask, End. True when the whole tree was walked, false
/// when the pump stopped it. Exceptions from the form or the pump pass
/// through, every folder closed.
bool ListTo(const ListingRun& run, EntrySink& form);

/// How the text form writes its lines (TextForm).
struct TextSettings {
  std::string indent_unit = "\t";
  std::function<bool()> strip_extension;
  const NameDecoder* decoder = nullptr;
  /// As TextForm's: where plain entries' lines go, unset: with the others.
  TextForm::PlainLineFn plain_line;
};

/// The text form, the header line first, each line handed to `line`.
bool ListText(const ListingRun& run, const TextSettings& text, const std::function<void(std::string_view)>& line);

struct AreaRunResult {
  bool completed = false;
  /// A line did not fit under the ceiling: it and all after it were not
  /// appended, and the run stopped at the next pump.
  bool ceiling_reached = false;
};

/// A run's lines into a text area under `ceiling`: the header line always,
/// then each line only while the run's lines and the area's content stay
/// below it (RunCeiling).
class GatedArea {
 public:
  GatedArea(LineArea& area, const ListingCeiling& ceiling) : area_(area), ceiling_(ceiling) {}
  /// False once a line did not fit: it and all after it are left out.
  bool Append(std::string_view line);
  bool Reached() const { return gate_ && gate_->Reached(); }

 private:
  LineArea& area_;
  const ListingCeiling ceiling_;
  std::optional<RunCeiling> gate_;  // from the header line on
};

/// The text form into a text area through a GatedArea.
AreaRunResult ListTextInto(const ListingRun& run, const TextSettings& text, LineArea& area,
                           const ListingCeiling& ceiling);

/// Git's ignore rules for a walk of `root`, when the options ask for them.
std::unique_ptr<EntryFilter> GitIgnoreRules(const std::string& root);

}  // namespace verlamo
