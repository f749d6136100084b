#include "tests/gui_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/gobject_ref.h"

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
  constexpr auto kLimit = std::chrono::seconds(20);
  auto quiet_since = std::chrono::steady_clock::now();
  const auto give_up = quiet_since + kLimit;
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
  ADD_FAILURE() << "Settle waited " << std::chrono::duration_cast<std::chrono::seconds>(kLimit).count()
                << " s in vain for the main loop to be idle for " << quiet_ms << " ms";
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
};

gboolean Poll(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  if (GtkWidget* w = FindTopLevel(p->type); w && gtk_widget_get_mapped(w)) {
    p->fn(w);
    return FALSE;
  }
  return TRUE;
}

void Attach(guint ms, GSourceFunc fn, gpointer data, GDestroyNotify destroy);

// A dialog the response did not close (one shown but not yet, or no
// longer, run by gtk_dialog_run, whose handler misses a response given
// then) is hidden: the unmap ends any run of it, and the test goes on to
// its own failures instead of waiting for ctest's timeout.
gboolean HideLeftOpen(gpointer data) {
  const GType type = static_cast<GType>(reinterpret_cast<gsize>(data));
  GtkWidget* w = FindTopLevel(type);
  if (w) gtk_widget_hide(w);
  return w ? TRUE : FALSE;
}

gboolean Watchdog(gpointer data) {
  const GType type = static_cast<GType>(reinterpret_cast<gsize>(data));
  if (GtkWidget* w = FindTopLevel(type)) {
    ADD_FAILURE() << "watchdog: closing a dialog the test left open";
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
    Attach(1000, HideLeftOpen, data, nullptr);
  }
  return FALSE;
}

// The sources WhenShown attached, each with a reference of ours, so they
// can be removed whether or not they have run.
std::vector<GSource*>& Sources() {
  static std::vector<GSource*> sources;
  return sources;
}

void Attach(guint ms, GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(source, fn, data, destroy);
  g_source_attach(source, nullptr);
  Sources().push_back(source);
}

}  // namespace

void WhenShown(GType type, std::function<void(GtkWidget*)> fn, int watchdog_ms) {
  Attach(20, Poll, new Pending{type, std::move(fn)}, [](gpointer p) { delete static_cast<Pending*>(p); });
  Attach(watchdog_ms, Watchdog, reinterpret_cast<gpointer>(static_cast<gsize>(type)), nullptr);
}

void RemovePending() {
  for (GSource* source : Sources()) {
    if (!g_source_is_destroyed(source)) g_source_destroy(source);
    g_source_unref(source);
  }
  Sources().clear();
}

void AnswerChooser(const std::filesystem::path& answer, std::function<void(GtkWidget*)> inspect) {
  WhenShown(GTK_TYPE_FILE_CHOOSER_DIALOG, [answer, inspect = std::move(inspect)](GtkWidget* d) {
    if (inspect) inspect(d);
    if (answer.empty()) {
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
      return;
    }
    GtkFileChooser* c = GTK_FILE_CHOOSER(d);
    const bool save = gtk_file_chooser_get_action(c) == GTK_FILE_CHOOSER_ACTION_SAVE;
    EXPECT_TRUE(WaitUntil([&] {
      if (ChooserFile(d) == answer.string()) return true;
      if (save) {
        gtk_file_chooser_set_current_folder(c, answer.parent_path().c_str());
        gtk_file_chooser_set_current_name(c, answer.filename().c_str());
      } else {
        gtk_file_chooser_set_current_folder(c, answer.c_str());
      }
      return WaitUntil([&] { return ChooserFile(d) == answer.string(); }, 300);
    })) << "the chooser never took "
        << answer;
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  });
}

bool MakeActive(GtkWidget* window) {
  gtk_window_present(GTK_WINDOW(window));
  if (!WaitUntil([&] { return gtk_widget_get_mapped(window); })) {
    ADD_FAILURE() << "the window to make active was not mapped within 5 s";
    return false;
  }
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  return WaitUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)) != FALSE; }, 3000);
}

std::string ChooserFile(GtkWidget* chooser) {
  return tk::OwnedGString(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))).str();
}

std::string ChooserFolder(GtkWidget* chooser) {
  return tk::OwnedGString(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser))).str();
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
