#include "toolkit/dialogs.h"

#include <gtk/gtk.h>

#include <chrono>

#include "toolkit/gobject_ref.h"

namespace tk {
namespace {

// The folder part of a path with its trailing "/", or "" when it has none.
std::string FolderPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder chooser's Open button answers with this rather than
// GTK_RESPONSE_OK: for an accepting stock answer the GTK 2 chooser first
// runs its own check, and in folder mode that check makes the folder of a
// typed path that does not exist (whatever "create-folders" says) and
// writes the choice to the recent-files list. Choosing must not touch the
// disk, so the folder chooser takes its answer as it is.
constexpr int kChooseResponse = 1;

GtkWidget* NewChooser(Form& owner, const std::string& title, GtkFileChooserAction action, const char* accept_stock,
                      int accept_response) {
  GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(owner.Window()), action, GTK_STOCK_CANCEL,
                                             GTK_RESPONSE_CANCEL, accept_stock, accept_response, nullptr);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(d), accept_response);
  return d;
}

// The folder chooser's location field completes a name inline, as selected
// text behind the caret, and does so unasked whenever a folder finishes
// loading: a typed path, or the remembered folder's name put in the field
// at the next opening, grows into a folder below it, which Open or Enter
// then delivers. Taking the signal leaves the text as typed; the list of
// matches and Tab completion stay.
gboolean RefuseInlinePrefix(GtkEntryCompletion*, gchar*, gpointer) { return TRUE; }

// The chooser makes its location field anew at each switch to it; every
// one is focused first, so this sees them all before any text goes in.
void OnChooserSetFocus(GtkWindow*, GtkWidget* widget, gpointer) {
  if (!widget || !GTK_IS_ENTRY(widget)) return;
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(widget));
  if (!completion || g_object_get_data(G_OBJECT(completion), "verlamo-no-inline")) return;
  g_object_set_data(G_OBJECT(completion), "verlamo-no-inline", GINT_TO_POINTER(1));
  g_signal_connect(completion, "insert-prefix", G_CALLBACK(RefuseInlinePrefix), nullptr);
}

// The GTK 2 chooser starts asynchronous lookups (the path bar's icons,
// the folder's contents) whose callbacks reach the dialog's widgets when
// they finish; a chooser destroyed the moment it is dismissed can be
// reached after it has gone. So a dismissed chooser is hidden at once and
// destroyed a few seconds later, when its lookups are long done. If the
// application goes first, the chooser stays hidden to the end of the
// process (the toolkit's list of top-levels holds it), never destroyed
// early.
constexpr std::chrono::seconds kRetireAfter(5);

class Chooser {
 public:
  Chooser(Application& app, GtkWidget* widget) : app_(app), widget_(widget) {}
  Chooser(const Chooser&) = delete;
  Chooser& operator=(const Chooser&) = delete;
  ~Chooser() {
    gtk_widget_hide(widget_);
    app_.Hold(OwnedSource::Timer(kRetireAfter, [widget = widget_] {
      gtk_widget_destroy(widget);
      return false;
    }));
  }
  GtkWidget* get() const { return widget_; }

 private:
  Application& app_;
  GtkWidget* widget_;
};

std::string ChosenPath(GtkWidget* d) { return OwnedGString(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))).str(); }

}  // namespace

SelectDirectoryDialog::SelectDirectoryDialog(Form& owner, const ComponentDescription& d)
    : Component(owner, d), title_(d.Text("Title", "Select Directory")) {}

bool SelectDirectoryDialog::Execute() {
  owner_.App().RunBeforeEvents();
  Chooser dialog(owner_.App(),
                 NewChooser(owner_, title_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_OPEN, kChooseResponse));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  // Hides the chooser's "Create Folder" button; choosing must never write
  // to the disk.
  g_object_set(chooser, "create-folders", FALSE, nullptr);
  g_signal_connect(dialog.get(), "set-focus", G_CALLBACK(OnChooserSetFocus), nullptr);
  if (file_name_.empty()) {
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  } else {
    const std::string folder = file_name_ == "/" ? "/" : FolderPart(file_name_);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_select_filename(chooser, file_name_.c_str());
  }
  std::string path;
  while (path.empty()) {
    // GTK_RESPONSE_OK comes only from code (the button sends ours); GTK's
    // check has run for it then.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
    if (response != kChooseResponse && response != GTK_RESPONSE_OK) return false;
    // Nothing to deliver (a typed text that names no file): the dialog
    // stays open, as it does after GTK's own check.
    path = ChosenPath(dialog.get());
  }
  file_name_ = resolve_ ? resolve_(path) : path;
  return true;
}

SaveDialog::SaveDialog(Form& owner, const ComponentDescription& d)
    : Component(owner, d), title_(d.Text("Title", "Save file as")) {}

bool SaveDialog::Execute() {
  owner_.App().RunBeforeEvents();
  Chooser dialog(owner_.App(),
                 NewChooser(owner_, title_, GTK_FILE_CHOOSER_ACTION_SAVE, GTK_STOCK_SAVE, GTK_RESPONSE_OK));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  if (!initial_dir_.empty()) gtk_file_chooser_set_current_folder(chooser, initial_dir_.c_str());
  if (!file_name_.empty()) {
    // set_filename alone does nothing for a file that does not exist (yet
    // or any more); the folder and the name field show it either way.
    const std::string folder = FolderPart(file_name_);
    if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, file_name_.substr(folder.size()).c_str());
  }

  bool confirmed = false;
  if (gtk_dialog_run(GTK_DIALOG(dialog.get())) == GTK_RESPONSE_OK) {
    const std::string path = ChosenPath(dialog.get());
    if (!path.empty()) {
      file_name_ = resolve_ ? resolve_(path) : path;
      confirmed = true;
    }
  }
  const std::string folder = FolderPart(file_name_);
  if (!folder.empty()) initial_dir_ = folder;
  return confirmed;
}

}  // namespace tk
