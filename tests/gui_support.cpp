#include "tests/gui_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/gobject_ref.h"

// Last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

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

namespace {

// A message the file chooser raises itself, about a folder it could not
// read: GTK parents it to the chooser and runs it inside the chooser's own
// run, which no answer to the chooser can end.
bool IsChooserComplaint(GtkWidget* w) {
  if (!GTK_IS_MESSAGE_DIALOG(w)) return false;
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(w));
  return parent && GTK_IS_FILE_CHOOSER_DIALOG(parent);
}

}  // namespace

GtkWidget* FindTopLevel(GType type) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !found; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_visible(w) && !IsChooserComplaint(w)) found = w;
  }
  g_list_free(all);
  return found;
}

namespace {

// Answered from the main loop, once gtk_dialog_run (which shows the dialog
// before it listens for a response) is running it.
gboolean AnswerComplaint(gpointer data) {
  auto* w = static_cast<GtkWidget*>(data);
  if (gtk_widget_get_visible(w)) {
    std::fprintf(stderr, "gui_tests: the file chooser said: %s\n", MessageText(w).c_str());
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
  }
  return FALSE;
}

gboolean OnMap(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* w = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  if (IsChooserComplaint(w))
    g_timeout_add_full(G_PRIORITY_DEFAULT, 10, AnswerComplaint, g_object_ref(w), g_object_unref);
  return TRUE;
}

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

// Every visible dialog, with its title and message, for a failure that
// has to say what was left open.
std::string OpenDialogs() {
  std::string out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!GTK_IS_DIALOG(w) || !gtk_widget_get_visible(w)) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(w));
    out += std::string("\n  ") + G_OBJECT_TYPE_NAME(w) + " \"" + (title ? title : "") + "\": " + MessageText(w);
  }
  g_list_free(all);
  return out;
}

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
    ADD_FAILURE() << "watchdog: closing a dialog the test left open; open now:" << OpenDialogs();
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

void AnswerChooserComplaints() {
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));  // its signals exist once the class does
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, OnMap, nullptr, nullptr);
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

void AnswerMessage(std::string& text) {
  WhenShown(GTK_TYPE_MESSAGE_DIALOG, [&text](GtkWidget* d) {
    text = MessageText(d);
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  });
}

unsigned long ServerWindowOf(GtkWidget* window) { return GDK_WINDOW_XID(gtk_widget_get_window(window)); }

bool OnTheServer(unsigned long xid) {
  // Plain Xlib: GDK's own calls would first flush this process's requests.
  Display* other = XOpenDisplay(gdk_display_get_name(gdk_display_get_default()));
  if (other == nullptr) {
    ADD_FAILURE() << "no second connection to the display";
    return false;
  }
  Window root, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  bool there = false;
  if (XQueryTree(other, DefaultRootWindow(other), &root, &parent, &children, &count) != 0) {
    there = std::find(children, children + count, static_cast<Window>(xid)) != children + count;
    XFree(children);
  }
  XCloseDisplay(other);
  return there;
}

}  // namespace guitest
