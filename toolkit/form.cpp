/*
 * Builds a window from its embedded description and routes the window's events to the form's
 * callbacks. The constructor loads the description, creates the components recursively and only
 * then sets up file drops, because that step walks the finished widget tree. Key presses and
 * dropped files reach their callbacks through Application::Guard, with a default answer of "not
 * handled" that stands if the callback fails. The busy cursor is laid over every GDK window of the
 * form, with the replaced cursors remembered for restoring.
 */
#include "toolkit/form.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "toolkit/controls.h"
#include "toolkit/density.h"
#include "toolkit/desktop.h"
#include "toolkit/dialogs.h"
#include "toolkit/resources.h"

namespace tk {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  // The cast matters: std::toupper is undefined for negative values other than EOF, which a plain
  // char above 0x7F can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The resource is found by the upper-case class name, so "TForm1" looks up "TFORM1"; the kind
// inside must then match the class name exactly, case included.
ComponentDescription LoadDescription(std::string_view class_name) {
  const Resource* r = FindResource(Upper(class_name));
  if (!r) throw Error("Form resource " + Upper(class_name) + " not found for class " + std::string(class_name));
  ComponentDescription d = ParseFormDescription(r->bytes());
  if (d.kind != class_name) throw Error("Form resource " + Upper(class_name) + " describes class " + d.kind);
  return d;
}

// The info of the text/uri-list target that every drop site of a window
// takes first; the controls' own targets keep theirs.
constexpr guint kUriListInfo = 0x7665726c;

// The uri-list target a drag offers, or GDK_NONE.
GdkAtom UriTarget(GtkWidget* w, GdkDragContext* c) {
  GtkTargetList* uris = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(uris, kUriListInfo);
  const GdkAtom target = gtk_drag_dest_find_target(w, c, uris);
  gtk_target_list_unref(uris);
  return target;
}

// A control's own drag handling judges a uri-list as text: the text view
// refuses any drop inside its selection. Files are the window's, so a
// uri-list drag is answered here, before the control's handler.
gboolean OnControlDragMotion(GtkWidget* w, GdkDragContext* c, gint, gint, guint time, gpointer) {
  // FALSE lets the control's own handler judge other drags; TRUE below ends the emission before
  // that handler runs.
  if (UriTarget(w, c) == GDK_NONE) return FALSE;
  gdk_drag_status(c, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean OnControlDragDrop(GtkWidget* w, GdkDragContext* c, gint, gint, guint time, gpointer) {
  const GdkAtom target = UriTarget(w, c);
  if (target == GDK_NONE) return FALSE;
  // Only asks for the data. It arrives later in "drag-data-received", where
  // Form::OnDragDataReceived finishes the drag.
  gtk_drag_get_data(w, c, target, time);
  return TRUE;
}

}  // namespace

Component::Component(Form& owner, const ComponentDescription& d) : owner_(owner), name_(d.name) {}

Form::Form(Application& app, std::string_view class_name)
    : app_(app), class_name_(class_name), dpi_(ScreenPixelsPerInch()) {
  const ComponentDescription d = LoadDescription(class_name);
  client_width_ = Scale(d.Int("ClientWidth", 320));
  client_height_ = Scale(d.Int("ClientHeight", 240));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, d.name.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), d.Text("Caption").c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), client_width_, client_height_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);

  try {
    GtkWidget* box = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    BuildChildren(d, box, ChildLayout::kStacked);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
    AcceptDrops();
  } catch (...) {
    // A form that is not built gets no destructor: what it would do, here.
    gtk_widget_destroy(window_);
    window_ = nullptr;
    components_.clear();
    throw;
  }
}

Form::~Form() {
  // Must come before the window is destroyed, since restoring the cursors flushes the display
  // obtained through the window.
  SetBusyCursor(false);
  // Widgets go first, so no signal reaches a component that is gone.
  if (window_) gtk_widget_destroy(window_);
  components_.clear();
}

// Creates the children of one description in order and places them in `container`: packed in a
// vertical box at the top level, at fixed coordinates inside a panel. Panels recurse, yet all
// components land in the one name map of the form.
void Form::BuildChildren(const ComponentDescription& parent, GtkWidget* container, ChildLayout layout) {
  std::vector<std::pair<int, GtkWidget*>> tab_order;
  // Local to this call, so radio buttons group by parent: the first one starts a group with null,
  // and each later one joins through its predecessor.
  RadioButton* group = nullptr;
  for (const ComponentDescription& c : parent.children) {
    std::unique_ptr<Component> component;
    if (c.kind == "Panel") component = std::make_unique<Panel>(*this, c);
    else if (c.kind == "Button") component = std::make_unique<Button>(*this, c);
    else if (c.kind == "RadioButton") {
      auto radio = std::make_unique<RadioButton>(*this, c, group);
      group = radio.get();
      component = std::move(radio);
    } else if (c.kind == "CheckBox") component = std::make_unique<CheckBox>(*this, c);
    else if (c.kind == "SpinEdit") component = std::make_unique<SpinEdit>(*this, c);
    else if (c.kind == "Memo") component = std::make_unique<Memo>(*this, c);
    else if (c.kind == "SelectDirectoryDialog") component = std::make_unique<SelectDirectoryDialog>(*this, c);
    else if (c.kind == "SaveDialog") component = std::make_unique<SaveDialog>(*this, c);
    else throw Error("Form " + class_name_ + ": unknown kind " + c.kind + " of " + c.name);

    // A component without a widget takes no place in the layout or the tab order and is only
    // registered by name.
    if (GtkWidget* w = component->Widget()) {
      if (layout == ChildLayout::kAtPosition) {
        gtk_fixed_put(GTK_FIXED(container), w, Scale(c.Int("Left", 0)), Scale(c.Int("Top", 0)));
      } else {
        const bool fill = c.Text("Align") == "client";
        gtk_box_pack_start(GTK_BOX(container), w, fill, fill, 0);
      }
      // Without a TabOrder the child's position among the widgets so far counts, so three plain
      // children get 0, 1 and 2. Equal numbers keep the description's order through the stable
      // sort below.
      tab_order.emplace_back(c.Int("TabOrder", static_cast<int>(tab_order.size())), w);
      if (c.kind == "Panel") BuildChildren(c, w, ChildLayout::kAtPosition);
    }
    // Names must be unique across the whole form, nested panels included. A duplicate throws, and
    // the constructor's handler then destroys the window.
    if (!components_.emplace(c.name, std::move(component)).second)
      throw Error("Form " + class_name_ + ": two components named " + c.name);
  }
  std::stable_sort(tab_order.begin(), tab_order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  GList* chain = nullptr;
  // Prepending from the back yields the chain in ascending order without walking the list for each
  // append.
  for (auto it = tab_order.rbegin(); it != tab_order.rend(); ++it) chain = g_list_prepend(chain, it->second);
  // GTK keeps its own copy of the chain, so the list is freed here.
  gtk_container_set_focus_chain(GTK_CONTAINER(container), chain);
  g_list_free(chain);
}

Component* Form::Find(std::string_view name) const {
  const auto it = components_.find(name);
  return it == components_.end() ? nullptr : it->second.get();
}

void Form::ShowCentred() {
  // Only the first showing places the window and sets the focus; later ones leave both as the user
  // had them.
  if (!shown_) {
    shown_ = true;
    const Point p = CentredPosition(client_width_, client_height_, QueryDesktop());
    gtk_window_move(GTK_WINDOW(window_), p.x, p.y);
    gtk_widget_show_all(window_);
    // With the focus cleared, moving it forward lands on the first control of the tab chain set up
    // in BuildChildren.
    gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
    gtk_widget_child_focus(window_, GTK_DIR_TAB_FORWARD);
  } else {
    gtk_widget_show_all(window_);
  }
  gtk_window_present(GTK_WINDOW(window_));
}

gboolean Form::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* form = static_cast<Form*>(self);
  // Closing the main form ends the application; another form is only hidden and can be shown
  // again.
  if (form->app_.MainForm() == form) form->app_.Terminate();
  else gtk_widget_hide(form->window_);
  return TRUE;  // destroyed with its form, not by the toolkit
}

gboolean Form::OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* form = static_cast<Form*>(self);
  if (!form->OnKeyDown) return FALSE;
  // Drops Caps Lock, Num Lock and the mouse buttons from the state, so they do not affect the
  // comparison.
  const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
  // The key value is lowered because Shift or Caps Lock would change it: Ctrl+Shift+S arrives as
  // "s" with both flags set.
  const KeyPress key{gdk_keyval_to_lower(e->keyval), (mods & GDK_CONTROL_MASK) != 0, (mods & GDK_SHIFT_MASK) != 0,
                     (mods & GDK_MOD1_MASK) != 0};
  // Stays false if the callback fails, so the key then goes on to the window's normal handling.
  bool handled = false;
  form->app_.Guard([&] { handled = form->OnKeyDown(key); });
  return handled;
}

void Form::Close() {
  // The very event the close button brings, through the same handler.
  GdkWindow* w = gtk_widget_get_window(window_);
  // A window not yet realized has no GDK window to address an event to, so the handler is called
  // directly.
  if (!w) {
    OnDelete(window_, nullptr, this);
    return;
  }
  GdkEvent* e = gdk_event_new(GDK_DELETE);
  // gdk_event_free releases the event's window, so the event needs a reference of its own.
  e->any.window = GDK_WINDOW(g_object_ref(w));
  e->any.send_event = TRUE;
  gtk_main_do_event(e);
  gdk_event_free(e);
}

// The window takes a uri-list anywhere: as a drop site of its own, and
// ahead of the text targets of the controls that take drops themselves
// (the text area, the spin box's entry), which would otherwise insert the
// URIs as text.
void Form::AcceptDrops() {
  // GTK answers only the motion by itself. The drop and the data are left to the handlers below,
  // which call gtk_drag_finish themselves.
  gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_MOTION, nullptr, 0, GDK_ACTION_COPY);
  GtkTargetList* own = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(own, kUriListInfo);
  gtk_drag_dest_set_target_list(window_, own);
  gtk_target_list_unref(own);
  g_signal_connect(window_, "drag-drop", G_CALLBACK(OnDragDrop), this);
  g_signal_connect(window_, "drag-data-received", G_CALLBACK(OnDragDataReceived), this);

  struct Walk {
    static void Visit(GtkWidget* w, gpointer self) {
      // Only widgets that already are drop sites are changed; a drag over the others falls through
      // to the window.
      if (GtkTargetList* old = gtk_drag_dest_get_target_list(w)) {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_uri_targets(list, kUriListInfo);
        for (GList* l = old->list; l; l = l->next) {
          const auto* pair = static_cast<const GtkTargetPair*>(l->data);
          // The control's own targets keep their info numbers, by which OnDragDataReceived tells
          // them from the file list.
          gtk_target_list_add(list, pair->target, pair->flags, pair->info);
        }
        gtk_drag_dest_set_target_list(w, list);
        gtk_target_list_unref(list);
        g_signal_connect(w, "drag-motion", G_CALLBACK(OnControlDragMotion), nullptr);
        g_signal_connect(w, "drag-drop", G_CALLBACK(OnControlDragDrop), nullptr);
        g_signal_connect(w, "drag-data-received", G_CALLBACK(OnDragDataReceived), self);
      }
      // gtk_container_forall also reaches internal children, which gtk_container_foreach would
      // skip. Widgets added after this walk are not covered.
      if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), Visit, self);
    }
  };
  gtk_container_forall(GTK_CONTAINER(window_), Walk::Visit, this);
}

gboolean Form::OnDragDrop(GtkWidget* w, GdkDragContext* c, gint, gint, guint time, gpointer) {
  // A null list means the widget's own target list, here the one set in AcceptDrops.
  const GdkAtom target = gtk_drag_dest_find_target(w, c, nullptr);
  if (target == GDK_NONE) {
    gtk_drag_finish(c, FALSE, FALSE, time);
  } else {
    gtk_drag_get_data(w, c, target, time);
  }
  return TRUE;
}

void Form::OnDragDataReceived(GtkWidget* w, GdkDragContext* c, gint, gint, GtkSelectionData* data, guint info,
                              guint time, gpointer self) {
  if (info != kUriListInfo) return;  // the control's own kind of drop
  auto* form = static_cast<Form*>(self);
  // The control's default handler runs after this one and would insert the URIs as text; stopping
  // the emission prevents that.
  if (w != form->window_) g_signal_stop_emission_by_name(w, "drag-data-received");
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*u, &host, nullptr);
    const bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0 ||
                                g_ascii_strcasecmp(host, g_get_host_name()) == 0);
    if (local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  bool taken = false;
  // The callback is also called with an empty list when no URI was local, and its answer decides
  // whether the drop counts as taken.
  if (form->OnDropFiles) form->app_.Guard([&] { taken = form->OnDropFiles(paths); });
  // Reports the result to the drag's source; the FALSE in third place tells it not to delete the
  // originals.
  gtk_drag_finish(c, taken, FALSE, time);
}

void Form::SetBusyCursor(bool busy) {
  if (busy) {
    // One cursor object serves the whole busy period, because ApplyBusyCursor recognises windows
    // already done by comparing pointers.
    if (!busy_cursor_.get())
      busy_cursor_ = Ref<GdkCursor>::Adopt(gdk_cursor_new_for_display(gtk_widget_get_display(window_), GDK_WATCH));
    KeepBusyCursor();
    return;
  }
  // Makes a call while not busy harmless, which the destructor relies on.
  if (!busy_cursor_.get()) return;
  // Nothing happens to a window gone meanwhile.
  for (auto& [w, cursor] : own_cursors_) gdk_window_set_cursor(w.get(), cursor.get());
  own_cursors_.clear();
  busy_cursor_ = {};
  // Sends the requests out now; otherwise they could sit in the buffer until the main loop runs
  // again.
  gdk_display_flush(gtk_widget_get_display(window_));
}

// Does nothing unless busy. Repeated calls catch windows that were created, or had their cursor
// changed, since the last one.
void Form::KeepBusyCursor() {
  if (!busy_cursor_.get()) return;
  if (GdkWindow* w = gtk_widget_get_window(window_)) {
    ApplyBusyCursor(w);
    gdk_display_flush(gtk_widget_get_display(window_));
  }
}

// Covers `w` and, recursively, its child windows, since a child with a cursor of its own would not
// show its parent's.
void Form::ApplyBusyCursor(GdkWindow* w) {
  GdkCursor* current = gdk_window_get_cursor(w);
  if (current != busy_cursor_.get()) {
    auto own =
        std::find_if(own_cursors_.begin(), own_cursors_.end(), [w](const auto& p) { return p.first.get() == w; });
    if (own == own_cursors_.end()) {
      own_cursors_.emplace_back(Ref<GdkWindow>::Share(w), Ref<GdkCursor>::Share(current));
    } else {
      // The window was covered before but has been given another cursor since. The newer one
      // replaces the remembered one, so the end of the busy state does not bring back an outdated
      // cursor.
      own->second = Ref<GdkCursor>::Share(current);
    }
    gdk_window_set_cursor(w, busy_cursor_.get());
  }
  // Runs even when `w` already had the busy cursor, because a child may be new.
  for (GList* l = gdk_window_peek_children(w); l; l = l->next) ApplyBusyCursor(GDK_WINDOW(l->data));
}

}  // namespace tk
