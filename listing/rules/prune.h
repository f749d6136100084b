#pragma once
// --prune: a folder with nothing listed below it is left out.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "listing/forms/entry.h"
#include "listing/forms/held_events.h"

namespace verlamo {

/// Passes on to `out` what the walk hands it, less the folders below which
/// no file is shown (wherever the walk stopped short of them: unreadable,
/// unwalked or empty). A folder's entry is held back until a file below it
/// is seen or it is done; so are the entries after it. With `files_shown`
/// false the files count for that but are not passed on (folders only).
///
/// With `exact_last` the `last` of every entry passed on is exact, and an
/// entry is also held until a later sibling is shown or its folder is done
/// (so a shown folder's whole content may wait behind a later sibling that
/// turns out empty). Without it only the undecided folders down the path
/// are held, and `last` is the walk's: it may be false for an entry whose
/// later siblings were all left out.
class PruneSink : public EntrySink {
 public:
  PruneSink(EntrySink& out, bool files_shown, bool exact_last)
      : out_(out), files_shown_(files_shown), exact_last_(exact_last) {}

  void Begin(std::string_view root) override { out_.Begin(root); }
  void Entry(const ListedEntry& entry) override;
  void EnterFolder(std::size_t level) override;
  void LeaveFolder(std::size_t level) override;
  void End(bool completed) override;

 private:
  struct Mark {
    bool shown = true;       // a folder: a file below it is shown
    bool last_known = true;  // the entry's `last` is exact
  };
  using Held = HeldEvents<Mark>::Held;
  struct Frame {
    std::size_t seq;  // of the folder's entry
    std::size_t level;
  };

  void DropUnentered();
  void Drop(std::size_t seq);
  void Shown(std::size_t seq);
  void FolderDone(std::size_t level);
  void Release();

  EntrySink& out_;
  const bool files_shown_;
  const bool exact_last_;
  HeldEvents<Mark> held_;
  std::vector<Frame> frames_;                        // the folders entered, outermost first
  std::optional<std::size_t> unentered_;             // a folder entry not (yet) followed by EnterFolder
  std::vector<std::optional<std::size_t>> waiting_;  // by level: a shown entry whose last is not known
};

}  // namespace verlamo
