#pragma once
// A window built from its stored description, owning its components.

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/form_description.h"
#include "toolkit/gobject_ref.h"
#include "toolkit/placement.h"

namespace tk {

class Form;

/// One component of a window, named as in the description.
class Component {
 public:
  Component(Form& owner, const ComponentDescription& description);
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  const std::string& Name() const { return name_; }
  /// The component's widget; nullptr for components that are no control
  /// (the dialogs).
  GtkWidget* Widget() const { return widget_; }
  Form& Owner() const { return owner_; }

 protected:
  Form& owner_;
  std::string name_;
  GtkWidget* widget_ = nullptr;
};

/// A key as the window sees it, before the focused control does.
struct KeyPress {
  guint key;  // GDK key value, letters in lower case
  bool control;
  bool shift;
  bool alt;
};

class Form {
 public:
  /// Builds the window described by the resource named like the class in
  /// capitals (TForm1: TFORM1); a class without one is an error. Layout
  /// figures are scaled from 96 pixels per inch to the screen's density.
  Form(Application& app, std::string_view class_name);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  Application& App() const { return app_; }
  GtkWidget* Window() const { return window_; }
  /// A layout figure of the description, scaled to this window's density.
  int Scale(int value) const { return ScaleToDensity(value, dpi_); }

  /// Places the window centred on the desktop and shows it with the focus
  /// on the first control in tab order.
  void ShowCentred();

  /// The component `name` as a T; a missing name or another kind is an error.
  template <class T>
  T* Bind(std::string_view name) const {
    auto* c = dynamic_cast<T*>(Find(name));
    if (!c) throw Error("Form " + class_name_ + " has no component " + std::string(name) + " of the expected kind");
    return c;
  }
  Component* Find(std::string_view name) const;

  /// Every key pressed in the window, whichever control has the focus,
  /// before that control sees it; true when handled (the control then
  /// does not get it).
  std::function<bool(const KeyPress&)> OnKeyDown;
  /// Files dropped anywhere on the window (a text/uri-list, as file
  /// managers send): the local ones by their paths as the file system has
  /// them (escapes undone, any bytes), in the order given; the others are
  /// left out. True when taken; false refuses the drop.
  std::function<bool(const std::vector<std::string>& paths)> OnDropFiles;

  /// Closes the window as its close button does.
  void Close();
  /// Shows the busy cursor over the whole window, controls included, or
  /// gives every part its own cursor back.
  void SetBusyCursor(bool busy);
  /// While busy: puts the busy cursor back on parts that set their own
  /// meanwhile (the text area does on pointer motion after typing).
  void KeepBusyCursor();

 private:
  /// How children go into their container: stacked from the top (the
  /// window's box) or each at its Left and Top (a panel).
  enum class ChildLayout { kStacked, kAtPosition };
  void BuildChildren(const ComponentDescription& parent, GtkWidget* container, ChildLayout layout);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean OnDragDrop(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time, gpointer self);
  static void OnDragDataReceived(GtkWidget* w, GdkDragContext* c, gint x, gint y, GtkSelectionData* data, guint info,
                                 guint time, gpointer self);
  void AcceptDrops();
  void ApplyBusyCursor(GdkWindow* w);

  Application& app_;
  std::string class_name_;
  int dpi_;
  int client_width_ = 0, client_height_ = 0;
  GtkWidget* window_ = nullptr;
  bool shown_ = false;
  Ref<GdkCursor> busy_cursor_;
  // Each part's own cursor (either may be null: no cursor of its own),
  // both held, given back when the window is no longer busy.
  std::vector<std::pair<Ref<GdkWindow>, Ref<GdkCursor>>> own_cursors_;
  std::map<std::string, std::unique_ptr<Component>, std::less<>> components_;
};

}  // namespace tk
