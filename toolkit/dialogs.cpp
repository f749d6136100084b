#include "toolkit/dialogs.h"

#include <gtk/gtk.h>

#include "toolkit/gobject_ref.h"

namespace tk {
namespace {

// The folder part of a path with its trailing "/", or "" when it has none.
std::string FolderPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

GtkWidget* NewChooser(Form& owner, const std::string& title, GtkFileChooserAction action,
                      const char* accept_stock) {
  GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(owner.Window()), action, GTK_STOCK_CANCEL,
                                             GTK_RESPONSE_CANCEL, accept_stock, GTK_RESPONSE_OK, nullptr);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  return d;
}

std::string ChosenPath(GtkWidget* d) {
  GString_ name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
  return name ? std::string(name.get()) : std::string();
}

}  // namespace

SelectDirectoryDialog::SelectDirectoryDialog(Form& owner, const ComponentDescription& d)
    : Component(owner, d), title_(d.Text("Title", "Select Directory")) {}

bool SelectDirectoryDialog::Execute() {
  owner_.App().RunBeforeEvents();
  TopLevel dialog(NewChooser(owner_, title_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_OPEN));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  // Without this the chooser makes a folder of its own when the name of a
  // missing one is typed; choosing must never write to the disk.
  g_object_set(chooser, "create-folders", FALSE, nullptr);
  if (file_name_.empty()) {
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  } else {
    const std::string folder = file_name_ == "/" ? "/" : FolderPart(file_name_);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_select_filename(chooser, file_name_.c_str());
  }
  if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_OK) return false;
  std::string path = ChosenPath(dialog.get());
  if (path.empty()) return false;
  file_name_ = resolve_ ? resolve_(path) : path;
  return true;
}

SaveDialog::SaveDialog(Form& owner, const ComponentDescription& d)
    : Component(owner, d), title_(d.Text("Title", "Save file as")) {}

bool SaveDialog::Execute() {
  owner_.App().RunBeforeEvents();
  TopLevel dialog(NewChooser(owner_, title_, GTK_FILE_CHOOSER_ACTION_SAVE, GTK_STOCK_SAVE));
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
