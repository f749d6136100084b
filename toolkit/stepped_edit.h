#pragma once
// Copy, cut, paste and delete of large amounts in a GtkTextView, done in
// steps from the main loop so the window goes on answering; small ones are
// left to the toolkit.

#include <gtk/gtk.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tk {

class TextSnapshot;
class TextConversion;

/// Takes over the view's copy-clipboard, cut-clipboard, paste-clipboard,
/// delete-from-cursor and backspace signals (keys and context menu alike;
/// the menu's Delete is made a character delete) for selections and pasted texts above a size, and does them in steps
/// with the main loop's events between. Each ends with the text, caret and
/// selection the toolkit's single call would leave: the copied text is
/// what was selected at the copy; a cut or delete removes the selection
/// (the caret goes to its start at once); a paste replaces the selection,
/// or goes in at the caret, which ends up behind the pasted text. Edits
/// the user makes between the steps stay where they are made. Any of these
/// commands that comes while one is under way waits for it, and then runs
/// as it would have then.
class SteppedEdits {
 public:
  struct Limits {
    /// Selections of more characters, and pasted texts of more bytes, go
    /// in steps; the rest to the toolkit.
    int stepped_above = 1 << 16;
    /// One piece of work: lines, and at most this many characters (bytes
    /// of a pasted text).
    int piece_lines = 1 << 12;
    int piece_chars = 1 << 16;
    /// Pieces follow each other within one step for this long; zero gives
    /// one piece a step. Between two steps the window redraws, so fewer,
    /// longer steps cost less in all.
    std::chrono::steady_clock::duration step_time = std::chrono::milliseconds(20);
  };

  /// `stopped` is asked before each step; when it holds, the commands
  /// under way end there (see Stop).
  SteppedEdits(GtkTextView* view, std::function<bool()> stopped);
  ~SteppedEdits();
  SteppedEdits(const SteppedEdits&) = delete;
  SteppedEdits& operator=(const SteppedEdits&) = delete;

  void SetLimits(const Limits& limits) { limits_ = limits; }
  /// Puts on the clipboard what `conversion` makes of the selected lines
  /// (every line the selection touches, when it spans more than one;
  /// a line it reaches only at its start is not one of them), else of the
  /// whole text, as they are now. Read and converted in steps, as a large
  /// copy is, whatever its size; the text is not changed. Waits, as a copy
  /// does, for a command under way.
  void CopyLinesAs(std::function<std::unique_ptr<TextConversion>()> conversion);
  /// True while a command is under way or waits.
  bool Busy() const;
  /// Ends the commands under way and the waiting ones, leaving the text as
  /// their steps so far have left it. Copied text stays complete.
  void Stop();

 private:
  struct Command;
  struct TextRequest;

  static void OnCopy(GtkTextView*, gpointer self);
  static void OnCut(GtkTextView*, gpointer self);
  static void OnPaste(GtkTextView*, gpointer self);
  static void OnDeleteFromCursor(GtkTextView*, GtkDeleteType type, gint count, gpointer self);
  static void OnBackspace(GtkTextView*, gpointer self);
  static void OnPopulatePopup(GtkTextView* view, GtkMenu* menu, gpointer);
  static void OnTextReceived(GtkClipboard* clipboard, const gchar* text, gpointer request);
  static gboolean RunStep(gpointer self);

  GtkClipboard* Clipboard() const;
  bool Large(const GtkTextIter& start, const GtkTextIter& end) const;
  // Takes the selection, if it is large, for a cut or copy: true when done here.
  bool CopySelection(bool cut);
  // A large selection's removal, for Delete and BackSpace.
  bool DeleteSelection(const char* signal);
  void Paste(GtkClipboard* clipboard, std::shared_ptr<TextSnapshot> offered, std::string text, bool replace);
  void Queue(std::unique_ptr<Command> command);
  // The caret at the start of a range to remove, emptying the selection.
  void PlaceCaretAtStart(const GtkTextIter& start);
  // A command or a paste's request of the clipboard is under way.
  bool Underway() const { return !commands_.empty() || !requests_.empty(); }
  // Keeps the signal for when nothing is under way (true), stopping it now.
  bool WaitIfUnderway(const char* signal, std::function<void()> replay);
  void RunWaiting();
  // One piece of the first command; false when none is left.
  bool Piece();
  void Finish(Command& command);
  void Drop(Command& command);
  void ResetInputMethod();

  GtkTextView* view_;
  GtkTextBuffer* buffer_;
  std::function<bool()> stopped_;
  Limits limits_;
  std::vector<std::shared_ptr<TextSnapshot>> reading_;  // copies still being read
  std::deque<std::unique_ptr<Command>> commands_;
  std::vector<TextRequest*> requests_;         // pastes waiting for another program's text
  std::deque<std::function<void()>> waiting_;  // commands that came during one
  guint source_ = 0;
};

}  // namespace tk
