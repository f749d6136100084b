#include "toolkit/form.h"

#include <algorithm>
#include <cctype>

#include "toolkit/controls.h"
#include "toolkit/density.h"
#include "toolkit/desktop.h"
#include "toolkit/dialogs.h"
#include "toolkit/resources.h"

namespace tk {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

ComponentDescription LoadDescription(std::string_view class_name) {
  const Resource* r = FindResource(Upper(class_name));
  if (!r) throw Error("Form resource " + Upper(class_name) + " not found for class " + std::string(class_name));
  ComponentDescription d = ParseFormDescription(r->bytes());
  if (d.kind != class_name)
    throw Error("Form resource " + Upper(class_name) + " describes class " + d.kind);
  return d;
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

  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  BuildChildren(d, box, ChildLayout::kStacked);
}

Form::~Form() {
  // Widgets go first, so no signal reaches a component that is gone.
  if (window_) gtk_widget_destroy(window_);
  components_.clear();
}

void Form::BuildChildren(const ComponentDescription& parent, GtkWidget* container, ChildLayout layout) {
  std::vector<std::pair<int, GtkWidget*>> tab_order;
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

    if (GtkWidget* w = component->Widget()) {
      if (layout == ChildLayout::kAtPosition) {
        gtk_fixed_put(GTK_FIXED(container), w, Scale(c.Int("Left", 0)), Scale(c.Int("Top", 0)));
      } else {
        const bool fill = c.Text("Align") == "client";
        gtk_box_pack_start(GTK_BOX(container), w, fill, fill, 0);
      }
      tab_order.emplace_back(c.Int("TabOrder", static_cast<int>(tab_order.size())), w);
      if (c.kind == "Panel") BuildChildren(c, w, ChildLayout::kAtPosition);
    }
    if (!components_.emplace(c.name, std::move(component)).second)
      throw Error("Form " + class_name_ + ": two components named " + c.name);
  }
  std::stable_sort(tab_order.begin(), tab_order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  GList* chain = nullptr;
  for (auto it = tab_order.rbegin(); it != tab_order.rend(); ++it) chain = g_list_prepend(chain, it->second);
  gtk_container_set_focus_chain(GTK_CONTAINER(container), chain);
  g_list_free(chain);
}

Component* Form::Find(std::string_view name) const {
  const auto it = components_.find(name);
  return it == components_.end() ? nullptr : it->second.get();
}

void Form::ShowCentred() {
  if (!shown_) {
    shown_ = true;
    const Point p = CentredPosition(client_width_, client_height_, QueryDesktop());
    gtk_window_move(GTK_WINDOW(window_), p.x, p.y);
    gtk_widget_show_all(window_);
    gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
    gtk_widget_child_focus(window_, GTK_DIR_TAB_FORWARD);
  } else {
    gtk_widget_show_all(window_);
  }
  gtk_window_present(GTK_WINDOW(window_));
}

gboolean Form::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* form = static_cast<Form*>(self);
  if (form->app_.MainForm() == form) form->app_.Terminate();
  else gtk_widget_hide(form->window_);
  return TRUE;  // destroyed with its form, not by the toolkit
}

}  // namespace tk
