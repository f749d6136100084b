#pragma once
// The controls a window description can hold, each a thin wrapper of its
// GTK widget.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "toolkit/form.h"
#include "toolkit/line_model.h"

namespace tk {

class Panel : public Component {
 public:
  Panel(Form& owner, const ComponentDescription& d);

 private:
  static gboolean OnExpose(GtkWidget* w, GdkEventExpose* e, gpointer self);
  static void OnSizeRequest(GtkWidget*, GtkRequisition* r, gpointer);
};

class Button : public Component {
 public:
  Button(Form& owner, const ComponentDescription& d);
  std::function<void()> OnClick;

 private:
  static void OnClicked(GtkButton*, gpointer self);
};

class RadioButton : public Component {
 public:
  /// Joins the group of `group_member` (a radio button of the same parent), if any.
  RadioButton(Form& owner, const ComponentDescription& d, RadioButton* group_member);
  bool Checked() const;
  void SetChecked(bool on);
};

class CheckBox : public Component {
 public:
  CheckBox(Form& owner, const ComponentDescription& d);
  bool Checked() const;
  void SetChecked(bool on);
};

/// A spin box for whole numbers. Its value follows its text on every
/// change; the text is rewritten when it loses the focus or on Enter.
class SpinEdit : public Component {
 public:
  SpinEdit(Form& owner, const ComponentDescription& d);
  /// The value, rounded half to even.
  int Value() const;
  std::string Text() const;

 private:
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer self);
  static void OnChanged(GtkEditable*, gpointer self);
  static gint OnInput(GtkSpinButton*, gdouble* value, gpointer self);

  double min_, max_;
  double value_;
};

class GtkTextBufferLines;
class SteppedEdits;

/// A multi-line text area with both scroll bars always shown and word wrap.
class Memo : public Component {
 public:
  Memo(Form& owner, const ComponentDescription& d);
  ~Memo() override;
  LineModel& Lines() { return *lines_; }
  GtkTextView* View() const { return view_; }
  /// Large copies, cuts, pastes and deletes, done in steps.
  SteppedEdits& Edits() { return *edits_; }

 private:
  GtkTextView* view_ = nullptr;
  std::unique_ptr<GtkTextBufferLines> buffer_;
  std::unique_ptr<LineModel> lines_;
  std::unique_ptr<SteppedEdits> edits_;
  // After lines_, so the flush is removed before the line model goes.
  Application::BeforeEvents flush_;
};

}  // namespace tk
