#pragma once
// A window built from its stored description, owning its components.

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/application.h"
#include "toolkit/form_description.h"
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

 private:
  /// How children go into their container: stacked from the top (the
  /// window's box) or each at its Left and Top (a panel).
  enum class ChildLayout { kStacked, kAtPosition };
  void BuildChildren(const ComponentDescription& parent, GtkWidget* container, ChildLayout layout);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);

  Application& app_;
  std::string class_name_;
  int dpi_;
  int client_width_ = 0, client_height_ = 0;
  GtkWidget* window_ = nullptr;
  bool shown_ = false;
  std::map<std::string, std::unique_ptr<Component>, std::less<>> components_;
};

}  // namespace tk
