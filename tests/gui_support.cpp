#include "tests/gui_support.h"

#include <chrono>
#include <thread>

namespace guitest {

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!gtk_main_iteration_do(FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Settle(int quiet_ms) {
  auto quiet_since = std::chrono::steady_clock::now();
  const auto give_up = quiet_since + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < give_up) {
    if (gtk_events_pending()) {
      gtk_main_iteration_do(FALSE);
      quiet_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(quiet_ms)) {
      return;
    } else {
      gdk_flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void Key(GtkWidget* widget, guint keyval, GdkModifierType modifiers) {
  gtk_test_widget_send_key(widget, keyval, modifiers);
  gdk_flush();
  Settle(20);
}

GtkWidget* FindTopLevel(GType type) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !found; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

namespace {

struct Pending {
  GType type;
  std::function<void(GtkWidget*)> fn;
  bool done = false;
};

gboolean Poll(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  if (GtkWidget* w = FindTopLevel(p->type); w && gtk_widget_get_mapped(w)) {
    p->done = true;
    auto fn = std::move(p->fn);
    delete p;
    fn(w);
    return FALSE;
  }
  return TRUE;
}

gboolean Watchdog(gpointer data) {
  const GType type = static_cast<GType>(reinterpret_cast<gsize>(data));
  if (GtkWidget* w = FindTopLevel(type)) {
    g_printerr("watchdog: closing a dialog the test left open\n");
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
  }
  return FALSE;
}

}  // namespace

void WhenShown(GType type, std::function<void(GtkWidget*)> fn, int watchdog_ms) {
  g_timeout_add(20, Poll, new Pending{type, std::move(fn)});
  g_timeout_add(watchdog_ms, Watchdog, reinterpret_cast<gpointer>(static_cast<gsize>(type)));
}

bool MakeActive(GtkWidget* window) {
  gtk_window_present(GTK_WINDOW(window));
  WaitUntil([&] { return gtk_widget_get_mapped(window); });
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  return WaitUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)) != FALSE; }, 3000);
}

namespace {

std::string Take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

}  // namespace

std::string ChooserFile(GtkWidget* chooser) { return Take(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))); }

std::string ChooserFolder(GtkWidget* chooser) {
  return Take(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)));
}

std::string MessageText(GtkWidget* dialog) {
  std::string out;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) {
      if (!*gtk_label_get_text(GTK_LABEL(w))) return;
      if (!out.empty()) out += "\n";
      out += gtk_label_get_text(GTK_LABEL(w));
    } else if (GTK_IS_CONTAINER(w)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* l = children; l; l = l->next) walk(GTK_WIDGET(l->data));
      g_list_free(children);
    }
  };
  walk(GTK_IS_MESSAGE_DIALOG(dialog) ? gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))
                                     : gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
  return out;
}

}  // namespace guitest
