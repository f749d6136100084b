#pragma once
// Printing a plain text through the toolkit's print dialog, on paper or
// to a file (PDF), set in a monospace font.
//
// Every page has a header: the text's first line on the left (shortened
// in its middle when it does not fit) and "N / M" on the right. Tabs are
// expanded to spaces; a line wider than the page goes on on the next
// printed row, under its own start, never cut off (an indentation deeper
// than the row allows stops short, to leave room for the rest). Pagination runs in steps from the main
// loop, so the window answers while a long text is paginated, and keeps
// only where each page starts.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "toolkit/application.h"
#include "toolkit/gobject_ref.h"

namespace tk {

/// The columns a tab advances to in `view` (Pango's every 8 spaces
/// unless the view sets tab stops of its own).
int TabColumns(GtkTextView* view);

/// The line with its tabs replaced by spaces up to the next multiple of
/// `tab_columns` columns; a wide (East Asian) character takes two.
std::string ExpandTabs(std::string_view line, int tab_columns);

class TextPrinter {
 public:
  explicit TextPrinter(Application& app);
  ~TextPrinter();
  TextPrinter(const TextPrinter&) = delete;
  TextPrinter& operator=(const TextPrinter&) = delete;

  /// What to print: lines each ended by LF (the last LF may be missing);
  /// the first is every page's header. Taken over as it is, so later
  /// changes of its source do not reach the job.
  struct Job {
    std::string text;
    int tab_columns = 8;
    std::string name;  // the job's name at the printer
  };

  /// Opens the print dialog over `parent` and returns while it is open;
  /// the job goes on from the main loop. A failure of the print system
  /// after that reaches the error dialog (or the toolkit's own report).
  /// False, doing nothing, while another job is under way.
  bool Print(GtkWindow* parent, Job job);
  /// The same without a dialog: writes a PDF to `path` and returns when it
  /// is written, events being handled meanwhile. Throws Error on failure.
  void Export(GtkWindow* parent, Job job, const std::string& path);
  /// True from Print until the job is done, cancelled or failed.
  bool Busy() const { return job_ != nullptr; }
  /// Ends the job under way, as the dialog's Cancel does.
  void Cancel();

  /// How long one pagination step works at most before the main loop
  /// gets its events (8 ms); at least one line is counted a step.
  void SetStepBudget(std::chrono::steady_clock::duration budget) { step_budget_ = budget; }
  /// The pages of the last job that was paginated to its end.
  int LastPageCount() const { return last_pages_; }

 private:
  class Running;
  GtkPrintOperation* Start(Job job);
  static void OnDone(GtkPrintOperation* op, GtkPrintOperationResult result, gpointer self);

  Application& app_;
  std::unique_ptr<Running> job_;
  Ref<GtkPrintSettings> settings_;  // the dialog's last choice, offered again
  std::chrono::steady_clock::duration step_budget_ = std::chrono::milliseconds(8);
  std::string export_error_;
  bool exporting_ = false;
  int last_pages_ = 0;
};

}  // namespace tk
