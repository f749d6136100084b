#include "toolkit/error_dialog.h"

#include "toolkit/error_text.h"
#include "toolkit/gobject_ref.h"

namespace tk {

ErrorDialogAnswer RunErrorDialog(std::string_view message, const std::string& title, GtkWindow* fallback_parent) {
  GtkWindow* parent = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  // A chooser just closed can still count as active until the focus-out
  // arrives from the server; a dialog placed over it would be placed over
  // nothing.
  for (GList* l = toplevels; l; l = l->next) {
    if (gtk_window_is_active(GTK_WINDOW(l->data)) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      parent = GTK_WINDOW(l->data);
  }
  g_list_free(toplevels);
  if (!parent) parent = fallback_parent;

  const std::string text = ErrorDialogText(message);
  TopLevel dialog(
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", text.c_str()));
  GtkWindow* window = GTK_WINDOW(dialog.get());
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(window, TRUE);
  constexpr int kAbort = 1;
  gtk_dialog_add_button(GTK_DIALOG(dialog.get()), GTK_STOCK_OK, GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "Abort", kAbort);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_OK);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
  return response == kAbort ? ErrorDialogAnswer::kAbort : ErrorDialogAnswer::kGoOn;
}

}  // namespace tk
