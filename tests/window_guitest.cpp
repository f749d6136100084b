// The main window against the real widgets.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "tests/main_window_fixture.h"

namespace verlamo {
namespace {

using guitest::Settle;
using guitest::WaitUntil;

class WindowTest : public guitest::MainWindowTest {
 protected:
  GtkWidget* Focus() const { return gtk_window_get_focus(GTK_WINDOW(form_->Window())); }
};

TEST_F(WindowTest, StartsWithEveryControlAtItsDefault) {
  GtkWindow* window = GTK_WINDOW(form_->Window());
  EXPECT_STREQ(gtk_window_get_title(window), "Verlamo");
  EXPECT_TRUE(form_->TabBtn->Checked());
  EXPECT_FALSE(form_->SpaceBtn->Checked());
  EXPECT_EQ(form_->SpinEdit1->Text(), "2");
  EXPECT_EQ(form_->SpinEdit1->Value(), 2);
  EXPECT_TRUE(form_->ExtOut->Checked());
  EXPECT_FALSE(form_->DirOnly->Checked());
  EXPECT_EQ(form_->Memo1->Lines().LineCount(), 0);
  EXPECT_TRUE(gtk_text_view_get_editable(form_->Memo1->View()));
  EXPECT_EQ(Focus(), form_->Button1->Widget());
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(form_->Button1->Widget())), "フォルダー選択");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(form_->Button2->Widget())), "保存");

  int w = 0, h = 0, x = 0, y = 0;
  gdk_drawable_get_size(gtk_widget_get_window(form_->Window()), &w, &h);
  gdk_window_get_origin(gtk_widget_get_window(form_->Window()), &x, &y);
  EXPECT_EQ(w, 881);
  EXPECT_EQ(h, 700);
  GdkScreen* screen = gdk_screen_get_default();
  EXPECT_EQ(x, (gdk_screen_get_width(screen) - 881) / 2);
  EXPECT_EQ(y, (gdk_screen_get_height(screen) - 700) / 2);

  // Layout: the panel on top at 56, the text area below it, the buttons'
  // sizes and places from the description.
  GtkAllocation a;
  gtk_widget_get_allocation(form_->Panel1->Widget(), &a);
  EXPECT_EQ(a.height, 56);
  EXPECT_EQ(a.width, 881);
  gtk_widget_get_allocation(form_->Memo1->Widget(), &a);
  EXPECT_EQ(a.y, 56);
  EXPECT_EQ(a.height, 644);
  gtk_widget_get_allocation(form_->Button1->Widget(), &a);
  EXPECT_EQ((std::array{a.x, a.y, a.width, a.height}), (std::array{568, 16, 112, 25}));
  gtk_widget_get_allocation(form_->Button2->Widget(), &a);
  EXPECT_EQ((std::array{a.x, a.y, a.width, a.height}), (std::array{696, 16, 75, 25}));
  gtk_widget_get_allocation(form_->SpinEdit1->Widget(), &a);
  EXPECT_EQ((std::array{a.x, a.y, a.width}), (std::array{232, 16, 69}));
  gtk_widget_get_allocation(form_->DirOnly->Widget(), &a);
  EXPECT_EQ((std::array{a.x, a.y}), (std::array{440, 18}));

  GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(form_->Memo1->Widget());
  GtkPolicyType hp, vp;
  gtk_scrolled_window_get_policy(scrolled, &hp, &vp);
  EXPECT_EQ(hp, GTK_POLICY_ALWAYS);
  EXPECT_EQ(vp, GTK_POLICY_ALWAYS);
  EXPECT_EQ(gtk_text_view_get_wrap_mode(form_->Memo1->View()), GTK_WRAP_WORD);
  GList* icons = gtk_window_get_default_icon_list();
  EXPECT_EQ(g_list_length(icons), 6u);
  g_list_free(icons);
}

TEST_F(WindowTest, TabOrderAndTabFromTheTextArea) {
  ASSERT_TRUE(guitest::MakeActive(form_->Window()));
  const GtkWidget* expected[] = {form_->TabBtn->Widget(),  form_->SpinEdit1->Widget(), form_->ExtOut->Widget(),
                                 form_->Button2->Widget(), form_->DirOnly->Widget(),   GTK_WIDGET(form_->Memo1->View()),
                                 form_->Button1->Widget()};
  for (const GtkWidget* w : expected) {
    guitest::Key(Focus(), GDK_Tab);
    EXPECT_EQ(Focus(), w) << (Focus() ? gtk_widget_get_name(Focus()) : "none");
  }
  // Tab in the text area moves on and inserts nothing; Return breaks the line.
  gtk_widget_grab_focus(GTK_WIDGET(form_->Memo1->View()));
  guitest::Key(GTK_WIDGET(form_->Memo1->View()), GDK_Return);
  guitest::Key(GTK_WIDGET(form_->Memo1->View()), GDK_Tab);
  Settle(30);
  EXPECT_EQ(Focus(), form_->Button1->Widget());
  EXPECT_EQ(form_->Memo1->Lines().Text(), "\n");
}

TEST_F(WindowTest, RadioButtonsAreOneGroup) {
  form_->SpaceBtn->SetChecked(true);
  EXPECT_FALSE(form_->TabBtn->Checked());
  form_->TabBtn->SetChecked(true);
  EXPECT_FALSE(form_->SpaceBtn->Checked());
  EXPECT_TRUE(form_->TabBtn->Checked());
}

TEST_F(WindowTest, SpinBoxFiltersKeysAndRewritesOnFocusLoss) {
  ASSERT_TRUE(guitest::MakeActive(form_->Window()));
  GtkWidget* spin = form_->SpinEdit1->Widget();
  gtk_widget_grab_focus(spin);
  gtk_editable_delete_text(GTK_EDITABLE(spin), 0, -1);
  for (guint key : {GDK_1, GDK_a, GDK_period, GDK_5, GDK_comma, GDK_0, GDK_x}) guitest::Key(spin, key);
  EXPECT_EQ(form_->SpinEdit1->Text(), "150");
  EXPECT_EQ(form_->SpinEdit1->Value(), 100);  // follows the text before any rewrite
  gtk_widget_grab_focus(form_->Button1->Widget());
  Settle(30);
  EXPECT_EQ(form_->SpinEdit1->Text(), "100");

  // Pasted text is not filtered; focus loss rewrites it by the spin rules
  // (their table is in the unit tests). Here what the real widget adds: it
  // takes the rewritten value, and does so for an empty text too, which
  // the widget on its own would leave as it was.
  struct Case {
    const char* typed;
    const char* shown;
    int value;
  };
  const Case cases[] = {{"1e1", "10", 10}, {"", "2", 2}};
  for (const Case& c : cases) {
    gtk_widget_grab_focus(spin);
    gtk_entry_set_text(GTK_ENTRY(spin), c.typed);
    gtk_widget_grab_focus(form_->Button2->Widget());
    Settle(30);
    EXPECT_EQ(form_->SpinEdit1->Text(), c.shown) << c.typed;
    EXPECT_EQ(form_->SpinEdit1->Value(), c.value) << c.typed;
  }

  // Enter rewrites too; the arrows stop at both ends.
  gtk_widget_grab_focus(spin);
  gtk_entry_set_text(GTK_ENTRY(spin), "99");
  guitest::Key(spin, GDK_Return);
  EXPECT_EQ(form_->SpinEdit1->Text(), "99");
  for (int i = 0; i < 3; ++i) guitest::Key(spin, GDK_Up);
  EXPECT_EQ(form_->SpinEdit1->Value(), 100);
  gtk_entry_set_text(GTK_ENTRY(spin), "3");
  guitest::Key(spin, GDK_Return);
  for (int i = 0; i < 3; ++i) guitest::Key(spin, GDK_Down);
  EXPECT_EQ(form_->SpinEdit1->Value(), 2);
  EXPECT_EQ(form_->SpinEdit1->Text(), "2");
}

TEST_F(WindowTest, LineModelOverTheRealTextView) {
  tk::LineModel& lines = form_->Memo1->Lines();
  lines.AppendLine("/root");
  lines.AppendLine("\tbad\xFFname");
  lines.AppendLine("a\rb");
  EXPECT_EQ(lines.LineCount(), 4);
  EXPECT_EQ(lines.Line(1), "\tbad\xEF\xBF\xBDname");
  EXPECT_EQ(lines.Line(3), "b");
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(form_->Memo1->View());
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert(buffer, &end, "typed\xE2\x80\xA9x", -1);  // the user types on the last line
  EXPECT_EQ(lines.LineCount(), 6);
  lines.AppendLine("next");
  EXPECT_EQ(lines.Text(), "/root\n\tbad\xEF\xBF\xBDname\na\rb\ntyped\xE2\x80\xA9x\nnext\n");

  // A later run: the caret goes to the start when events are processed.
  lines.Clear();
  lines.AppendLine("/again");
  app_.ProcessMessages();
  Settle();
  GtkTextIter caret;
  gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
  EXPECT_EQ(gtk_text_iter_get_offset(&caret), 0);
  EXPECT_EQ(lines.Text(), "/again\n");
}

// Read in steps, a long text comes out whole; one changed between two
// steps (here by a delete and a typed line) is read again from its start,
// and a stop between steps ends the reading.
TEST_F(WindowTest, ReadingInStepsGivesTheTextAsItStoodAtOneMoment) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(form_->Memo1->View());
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i) + "\n";
  gtk_text_buffer_set_text(buffer, text.data(), static_cast<gint>(text.size()));
  tk::LineModel& lines = form_->Memo1->Lines();

  std::string read;
  int steps = 0, restarts = 0;
  const auto use = [&](char* piece, std::size_t n) { read.append(piece, n); };
  const auto restart = [&] {
    read.clear();
    ++restarts;
  };
  EXPECT_TRUE(lines.ReadTextInSteps(use, restart, [&] { return ++steps > 0; }));
  EXPECT_EQ(read, text);
  EXPECT_GE(steps, 2);
  EXPECT_EQ(restarts, 0);

  // After the first step: the first line goes, a line is typed at the end.
  read.clear(), steps = 0;
  const auto change = [&] {
    if (++steps > 1) return true;
    GtkTextIter start, second;
    gtk_text_buffer_get_start_iter(buffer, &start);
    gtk_text_buffer_get_iter_at_line(buffer, &second, 1);
    gtk_text_buffer_delete(buffer, &start, &second);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_insert(buffer, &end, "typed", -1);
    return true;
  };
  EXPECT_TRUE(lines.ReadTextInSteps(use, restart, change));
  EXPECT_EQ(read, text.substr(text.find('\n') + 1) + "typed");
  EXPECT_EQ(restarts, 1);

  read.clear();
  EXPECT_FALSE(lines.ReadTextInSteps(use, restart, [] { return false; }));
  EXPECT_LT(read.size(), text.size());
}

class TFormWithoutDescription : public tk::Form {
 public:
  explicit TFormWithoutDescription(tk::Application& app) : tk::Form(app, "TFormWithoutDescription") {}
};

TEST_F(WindowTest, AClassWithoutDescriptionIsAnError) {
  EXPECT_THROW(app_.CreateForm<TFormWithoutDescription>(), tk::Error);
}

// The top-level windows named `name`, shown or not.
int TopLevelsNamed(const char* name) {
  GList* all = gtk_window_list_toplevels();
  int n = 0;
  for (GList* l = all; l; l = l->next) n += g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), name) == 0;
  g_list_free(all);
  return n;
}

// A stored description with a child that cannot be built (the forms in
// tests/forms/): the error comes out, and the window made before it is
// destroyed with everything built into it so far.
TEST_F(WindowTest, AFormThatCannotBeBuiltLeavesNoWindow) {
  const struct {
    const char* class_name;
    const char* window;
    const char* error;
  } cases[] = {
      {"TFormWithAnUnknownKind", "Broken1", "Form TFormWithAnUnknownKind: unknown kind Gauge of Gauge1"},
      {"TFormWithTwoOfAName", "Broken2", "Form TFormWithTwoOfAName: two components named Button1"},
      {"TFormWithAPositionThatIsNoNumber", "Broken3", "Button1.Left is not a number: far"},
  };
  GList* before = gtk_window_list_toplevels();
  const guint count = g_list_length(before);
  g_list_free(before);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.class_name);
    std::string error;
    try {
      tk::Form form(app_, c.class_name);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    Settle();
    EXPECT_EQ(TopLevelsNamed(c.window), 0);
    GList* after = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(after), count);
    g_list_free(after);
  }
  // The windows' own names are the ones the check looks for.
  EXPECT_EQ(TopLevelsNamed("Form1"), 1);
}

}  // namespace
}  // namespace verlamo
