#pragma once
// The main window: the folder listing and its saving.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/listing_choices.h"
#include "app/window/form_copy.h"
#include "listing/run/listing_run.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/form.h"
#include "toolkit/print_text.h"

namespace verlamo {

class NameDecoder;

class TForm1 : public tk::Form {
 public:
  explicit TForm1(tk::Application& app);
  ~TForm1() override;

  tk::Button* Button1;
  tk::Button* Button2;
  tk::CheckBox* DirOnly;
  tk::CheckBox* ExtOut;
  tk::Memo* Memo1;
  tk::Panel* Panel1;
  tk::SaveDialog* SaveDialog1;
  tk::SpinEdit* SpinEdit1;
  tk::RadioButton* TabBtn;
  tk::RadioButton* SpaceBtn;
  tk::SelectDirectoryDialog* SelectDirectoryDialog1;

  /// The chosen folder's path as shown (UTF-8), set by each run.
  std::string RootDir;
  /// One tab or a run of spaces, set by each run.
  std::string IndentUnit;
  /// The number of "/" in RootDir.
  std::int32_t RootDepth = 0;

  /// A listing run: asks for a folder, then lists its tree in Memo1.
  void Button1Click();
  /// The run after the chooser: clears Memo1, sets the run fields and
  /// walks `path` (as handed to the operating system).
  void RunListing(std::string path);
  /// How long a walk runs between two passes of event processing at most
  /// (10 ms). Tests set zero, for a pass after every entry.
  void SetEventSlice(std::chrono::steady_clock::duration slice) { event_slice_ = slice; }
  /// Lists the folder at `path` (as the chooser delivers it, links
  /// resolved) as if it had been chosen: the chooser opens there next time.
  void ListFolder(const std::string& path);
  /// Keys for the whole window: Escape stops a running listing or print,
  /// Ctrl+O and Ctrl+S do what the two buttons do, Ctrl+P prints, Ctrl+,
  /// opens the listing options, Ctrl+Shift+C copies as tree lines, Ctrl+Q
  /// and Ctrl+W close.
  bool FormKeyDown(const tk::KeyPress& key);
  /// A local folder dropped on the window is listed as if chosen; anything
  /// else is refused.
  bool FormDropFiles(const std::vector<std::string>& paths);
  /// Puts Memo1's selected lines (else all of them) on the clipboard in
  /// `form`, read as a listing indented by the last run's unit (before any
  /// run, the unit the controls give); Memo1 does not change. Done in
  /// steps, as a large copy is. An empty Memo1 copies nothing.
  void CopyAs(CopyForm form);
  /// Saves Memo1's lines to a file named in the save dialog.
  void Button2Click();
  /// The save after the dialog: writes Memo1's lines to `path`. A FIFO or
  /// device that does not take them at once gets the rest from the main
  /// loop as it reads, while the window goes on.
  void SaveTo(const std::string& path);
  /// True while such a save is still being written.
  bool Saving() const;
  /// Opens the print dialog for Memo1's lines as a save would write them
  /// now; the print goes on from the main loop. Does nothing while one is
  /// under way.
  void PrintLines();
  /// The same printed to a PDF file at `path` with no dialog.
  void ExportLines(const std::string& path);
  tk::TextPrinter& Printer() { return printer_; }

  /// What every listing of this window lists (the command line's options).
  void SetListingOptions(const ListingOptions& options) { choices_.listing = options; }
  const ListingOptions& GetListingOptions() const { return choices_.listing; }
  /// The same with the output form and its options.
  void SetListingChoices(const ListingChoices& choices) { choices_ = choices; }
  const ListingChoices& GetListingChoices() const { return choices_; }
  /// The listing options dialog, filled with the choices that apply now.
  /// OK makes its choices apply to every later listing and, when the text
  /// area holds the last listing as it was made (or one is under way),
  /// lists that folder again at once; an edited text stays as it is.
  void ListingOptionsClick();

  /// Lists the folder at `path` (as handed to the operating system) in
  /// Memo1 with the run fields and the listing options: the header line,
  /// then folder lines; ListAll adds each folder's file lines.
  void ListDirs(const std::string& path);
  void ListAll(const std::string& path);

 private:
  void ListTree(WalkMode mode, const std::string& path);
  /// A form other than the plain text into Memo1 under `ceiling`; true when
  /// the ceiling stopped it.
  bool ListFormInto(WalkMode mode, const std::string& path, const ListingCeiling& ceiling, WalkReport& report,
                    unsigned run);
  /// The text area's own menu ends with the listing options.
  void AddListingOptionsItem(GtkMenu* menu);
  static void AddCopyItems(GtkTextView* view, GtkMenu* menu, gpointer self);
  static void OnCopyItem(GtkMenuItem* item, gpointer self);
  bool Pump(unsigned run);
  /// Memo1's lines as a save would write them, for a print; none when the
  /// reading was ended or a print is under way.
  std::optional<tk::TextPrinter::Job> PrintJob();
  std::optional<std::uint64_t> ListingMemoryCapSetting();
  class BusyWhileListing;

  struct BackgroundSave;
  bool ContinueBackgroundSave();

  std::unique_ptr<NameDecoder> decoder_;
  std::unique_ptr<BackgroundSave> background_save_;
  tk::TextPrinter printer_{App()};
  unsigned run_ = 0;  // the run in hand; an older walk that sees a newer one stops
  ListingChoices choices_;
  std::string listing_path_;  // the folder of the last run started
  // The text area's change count as the last run left it, while that run
  // was the last one; none while a run is under way.
  std::optional<std::uint64_t> listed_changes_;
  std::chrono::steady_clock::time_point last_events_{};
  // Pending events are handled at least this often during a walk; in
  // between, the walk runs without asking the display for anything.
  std::chrono::steady_clock::duration event_slice_ = std::chrono::milliseconds(10);
  std::size_t pass_batch_bytes_ = 128 << 10;  // lines that take their pass early, set for each run
  int listing_runs_ = 0;                      // runs under way, a run inside a run counted too
  bool reading_for_print_ = false;
  std::string bad_memory_cap_;  // the last VERLAMO_LISTING_MEMORY named as no size
};

}  // namespace verlamo
