#pragma once
// Helpers for tests that drive the real GTK widgets in-process.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

namespace guitest {

/// Runs the main loop until `done` holds or `timeout_ms` passes; false on
/// timeout, which the caller must turn into a failure that says what it
/// waited for.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 5000);
/// Handles events until the loop has been idle for `quiet_ms`; fails the
/// test, saying so, when events keep coming for 20 s.
void Settle(int quiet_ms = 100);
/// Sends a key press and release to the widget through the X server and
/// waits until they are handled.
void Key(GtkWidget* widget, guint keyval, GdkModifierType modifiers = GdkModifierType(0));
/// The X server's window of the realized top-level `window`.
unsigned long ServerWindowOf(GtkWidget* window);
/// Whether the X server has the window `xid`, asked on a connection of the
/// test's own (what this process has not sent yet is not seen).
bool OnTheServer(unsigned long xid);
/// The first visible top-level window of the given type, or nullptr.
GtkWidget* FindTopLevel(GType type);
/// Runs `fn` from the main loop once a top-level of `type` is shown; a
/// watchdog closes any dialog still open after `watchdog_ms`, so no test
/// hangs. Both end with the test that set them (see RemovePending). The
/// default leaves room for a chooser under the sanitizers on a loaded
/// machine, which took more than 15 s to take its folder.
void WhenShown(GType type, std::function<void(GtkWidget*)> fn, int watchdog_ms = 60000);
/// From now on, a message the file chooser raises about a folder it could
/// not read is answered and printed; no test waits for it or takes it for
/// the program's own (FindTopLevel skips it).
void AnswerChooserComplaints();
/// Removes what WhenShown left waiting; run at the end of every test.
void RemovePending();
/// Answers the next file chooser: `inspect` sees it as it opened; then OK
/// with `answer` taken (a folder chooser's folder, a save dialog's file),
/// or Cancel when `answer` is empty. The chooser takes a new folder
/// asynchronously, so this waits until it reports the answer.
void AnswerChooser(const std::filesystem::path& answer, std::function<void(GtkWidget*)> inspect = {});
/// Presents the window and waits until it really has the keyboard focus.
bool MakeActive(GtkWidget* window);
/// What a file chooser reports: its file (the selection, or the folder in
/// folder mode) and its current folder; "" for none.
std::string ChooserFile(GtkWidget* chooser);
std::string ChooserFolder(GtkWidget* chooser);
/// The text of a dialog's labels (a message dialog's message), joined by "\n".
std::string MessageText(GtkWidget* dialog);
/// Answers the next message dialog with OK, its message put in `text`
/// (which must outlive the dialog's coming).
void AnswerMessage(std::string& text);

}  // namespace guitest
