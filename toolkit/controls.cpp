/*
 * Builds GTK widgets for panels, buttons, toggles, spin edits and memos from a form's description,
 * with defaults for sizes, ranges and flags. Static handlers take the signals back to the control
 * where they need its state. A click runs through the application's Guard; a spin edit filters
 * keys and keeps the last number its text gave. A memo stacks a line model on its text buffer and
 * has the application flush it before events are handled.
 */
#include "toolkit/controls.h"

#include <gdk/gdkkeysyms.h>

#include "toolkit/spin_rules.h"
#include "toolkit/stepped_edit.h"
#include "toolkit/text_buffer.h"

namespace tk {
namespace {

// Which of the description's figures a control takes, scaled; it keeps its
// natural size in the others. Controls that size themselves (radio
// buttons, check boxes) take none.
enum class Sized { kWidthAndHeight, kWidthOnly };

// A missing width counts as 75 and a missing height as 25, both before scaling. The height of -1
// leaves that figure to GTK, as the spin edit wants.
void ApplySize(Form& form, GtkWidget* w, const ComponentDescription& d, Sized sized) {
  gtk_widget_set_size_request(w, form.Scale(d.Int("Width", 75)),
                              sized == Sized::kWidthAndHeight ? form.Scale(d.Int("Height", 25)) : -1);
}

}  // namespace

// --- Panel

Panel::Panel(Form& owner, const ComponentDescription& d) : Component(owner, d) {
  widget_ = gtk_fixed_new();
  // With a window of its own the panel clips its children, and OnExpose can draw from 0,0 instead
  // of from the panel's place in its parent.
  gtk_fixed_set_has_window(GTK_FIXED(widget_), TRUE);
  gtk_widget_set_size_request(widget_, -1, owner.Scale(d.Int("Height", 50)));
  // Controls beyond a narrow window's right edge are cut off rather than
  // keeping the window wide.
  g_signal_connect_after(widget_, "size-request", G_CALLBACK(OnSizeRequest), nullptr);
  if (d.Text("Bevel") == "raised") g_signal_connect_after(widget_, "expose-event", G_CALLBACK(OnExpose), this);
}

// Connected to run after GtkFixed has worked out its size from the children; only the width is
// dropped, so the height request stands.
void Panel::OnSizeRequest(GtkWidget*, GtkRequisition* r, gpointer) { r->width = 0; }

gboolean Panel::OnExpose(GtkWidget* w, GdkEventExpose*, gpointer) {
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  GdkWindow* win = gtk_widget_get_window(w);
  GtkStyle* style = gtk_widget_get_style(w);
  const GtkStateType state = gtk_widget_get_state(w);
  // The last pixel lies one short of the size: a panel 100 wide has its right edge at 99. The dark
  // lines are drawn last and so take the two corners they share with the light ones.
  const int r = a.width - 1, b = a.height - 1;
  gdk_draw_line(win, style->light_gc[state], 0, 0, r, 0);
  gdk_draw_line(win, style->light_gc[state], 0, 0, 0, b);
  gdk_draw_line(win, style->dark_gc[state], 0, b, r, b);
  gdk_draw_line(win, style->dark_gc[state], r, 0, r, b);
  return FALSE;
}

// --- Button

Button::Button(Form& owner, const ComponentDescription& d) : Component(owner, d) {
  widget_ = gtk_button_new_with_label(d.Text("Caption").c_str());
  ApplySize(owner, widget_, d, Sized::kWidthAndHeight);
  g_signal_connect(widget_, "clicked", G_CALLBACK(OnClicked), this);
}

void Button::OnClicked(GtkButton*, gpointer self) {
  auto* me = static_cast<Button*>(self);
  me->Owner().App().Guard([me] {
    // An empty OnClick is skipped, since calling it would throw and Guard would show that as a
    // failure.
    if (me->OnClick) me->OnClick();
  });
}

// --- RadioButton and CheckBox

RadioButton::RadioButton(Form& owner, const ComponentDescription& d, RadioButton* group_member) : Component(owner, d) {
  const std::string caption = d.Text("Caption");
  // Joining group_member's group makes the buttons exclude each other; a null group_member starts
  // a new group.
  widget_ = group_member
                ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(group_member->Widget()), caption.c_str())
                : gtk_radio_button_new_with_label(nullptr, caption.c_str());
  SetChecked(d.Bool("Checked", false));
}

bool RadioButton::Checked() const { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget_)); }
// GTK keeps one button of a group active: switching one on switches the other off, while switching
// off the active one has no effect. The first button of a new group thus stays on even when its
// description says otherwise, until another is checked.
void RadioButton::SetChecked(bool on) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget_), on); }

CheckBox::CheckBox(Form& owner, const ComponentDescription& d) : Component(owner, d) {
  widget_ = gtk_check_button_new_with_label(d.Text("Caption").c_str());
  SetChecked(d.Bool("Checked", false));
}

bool CheckBox::Checked() const { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget_)); }
void CheckBox::SetChecked(bool on) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget_), on); }

// --- SpinEdit

SpinEdit::SpinEdit(Form& owner, const ComponentDescription& d)
    : Component(owner, d),
      min_(d.Int("MinValue", 0)),
      max_(d.Int("MaxValue", 100)),
      value_(d.Int("Value", d.Int("MinValue", 0))) {
  GtkObject* adjustment = gtk_adjustment_new(value_, min_, max_, 1, 10, 0);
  widget_ = gtk_spin_button_new(GTK_ADJUSTMENT(adjustment), 1, 0);
  // GTK's own digit filter stays off; OnKeyPress decides which characters may be typed, and
  // OnInput reads the number.
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(widget_), FALSE);
  gtk_spin_button_set_wrap(GTK_SPIN_BUTTON(widget_), FALSE);
  ApplySize(owner, widget_, d, Sized::kWidthOnly);
  g_signal_connect(widget_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  // Connected after the spin button has set its first text, so value_ keeps the description's
  // figure until the text changes.
  g_signal_connect(widget_, "changed", G_CALLBACK(OnChanged), this);
  g_signal_connect(widget_, "input", G_CALLBACK(OnInput), this);
}

int SpinEdit::Value() const { return SpinValueRead(value_); }

std::string SpinEdit::Text() const { return gtk_entry_get_text(GTK_ENTRY(widget_)); }

// TRUE swallows the key, FALSE lets the entry handle it. Only typing passes through here; pasted
// text reaches OnChanged without this test.
gboolean SpinEdit::OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer) {
  switch (e->keyval) {
    case GDK_Return:
    case GDK_KP_Enter:
    case GDK_Tab:
    case GDK_ISO_Left_Tab:
    case GDK_Escape:
    case GDK_Delete:
    case GDK_KP_Delete:
      return FALSE;  // keys, not characters typed into the text
    case GDK_BackSpace:
      return FALSE;
    default:
      break;
  }
  std::uint32_t ch = gdk_keyval_to_unicode(e->keyval);
  // Control with a letter is judged as the control character it stands for: Ctrl+V gives 86 - 65 +
  // 1 = 22. The test against 0x80 comes first, so the narrowing to gchar loses nothing.
  if ((e->state & GDK_CONTROL_MASK) && ch < 0x80 && g_ascii_isalpha(static_cast<gchar>(ch)))
    ch = static_cast<std::uint32_t>(g_ascii_toupper(static_cast<gchar>(ch)) - 'A' + 1);
  // Keys without a character, such as the arrows, go on to the widget.
  if (ch == 0) return FALSE;
  return SpinCharAccepted(ch) ? FALSE : TRUE;
}

void SpinEdit::OnChanged(GtkEditable*, gpointer self) {
  auto* me = static_cast<SpinEdit*>(self);
  // Text that gives no number leaves value_ as it was, so Value() goes on from the last one
  // accepted.
  if (auto v = SpinValueFromText(me->Text(), {me->min_, me->max_})) me->value_ = *v;
}

gint SpinEdit::OnInput(GtkSpinButton*, gdouble* value, gpointer self) {
  // The toolkit asks for the number when it rewrites the text (focus out,
  // Enter, before an arrow steps): the number the text begins with.
  auto* me = static_cast<SpinEdit*>(self);
  *value = std::stod(SpinRewrittenText(me->Text(), {me->min_, me->max_}));
  // TRUE tells GTK that the value has been supplied; with FALSE it would parse the text itself.
  return TRUE;
}

// --- Memo

Memo::Memo(Form& owner, const ComponentDescription& d) : Component(owner, d) {
  widget_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget_), GTK_POLICY_ALWAYS, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget_), GTK_SHADOW_IN);
  view_ = GTK_TEXT_VIEW(gtk_text_view_new());
  gtk_text_view_set_wrap_mode(view_, d.Bool("WordWrap", true) ? GTK_WRAP_WORD : GTK_WRAP_NONE);
  gtk_text_view_set_accepts_tab(view_, d.Bool("WantTabs", false));
  gtk_container_add(GTK_CONTAINER(widget_), GTK_WIDGET(view_));
  // The order matters: the line model works on *buffer_, and the flush registered last uses
  // lines_.
  buffer_ = std::make_unique<GtkTextBufferLines>(view_);
  lines_ = std::make_unique<LineModel>(*buffer_);
  edits_ = std::make_unique<SteppedEdits>(view_, [&app = owner.App()] { return app.Terminated(); });
  // The callback captures this memo; flush_ unregisters it when the memo goes.
  flush_ = owner.App().AddBeforeEvents([this] { lines_->Flush(); });
}

// Defined here, where the types held by the unique_ptr members are complete, as deleting them
// requires.
Memo::~Memo() = default;

}  // namespace tk
