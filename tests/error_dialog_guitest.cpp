// The error dialog that a failure raised in a handler reaches.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "tests/main_window_fixture.h"
#include "toolkit/fd_watch.h"

namespace verlamo {
namespace {

// Drives the main window's error dialog by making event handlers throw tk::Error and answering the
// dialog from a callback. Each test registers its WhenShown callback before it triggers the
// failure, because the dialog runs its own loop inside the failing call and the click returns only
// once it has been answered. What the callback saw is kept in locals and checked afterwards,
// together with the memo's text and whether the application still runs. The cases that end the
// process run as death tests.
class ErrorDialogTest : public guitest::MainWindowTest {
 protected:
  // The dialog's title is expected to be the last component of this path, "gui_tests".
  ErrorDialogTest() : MainWindowTest("/some/folder/gui_tests") {}
  void SetUp() override {
    MainWindowTest::SetUp();
    form_->Memo1->Lines().AppendLine("kept");
    form_->Button1->OnClick = [] { throw tk::Error("Boom"); };
  }
  void Click() { gtk_button_clicked(GTK_BUTTON(form_->Button1->Widget())); }

  // The dialog's buttons from left to right, as shown.
  static std::vector<GtkWidget*> Buttons(GtkWidget* dialog) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
    for (GList* l = children; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(children);
    auto left = [](GtkWidget* w) {
      GtkAllocation a;
      gtk_widget_get_allocation(w, &a);
      return a.x;
    };
    // The container's child order need not be the order on screen, so the allocated x decides:
    // front() is then OK and back() is Abort. Allocations mean something only once the dialog is
    // shown.
    std::sort(out.begin(), out.end(), [&](GtkWidget* a, GtkWidget* b) { return left(a) < left(b); });
    return out;
  }
};

TEST_F(ErrorDialogTest, ShowsTheMessageAndOkGoesOn) {
  std::string title, text;
  std::vector<std::string> labels;
  bool ok_is_default = false;
  guitest::WhenShown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* d) {
    title = gtk_window_get_title(GTK_WINDOW(d));
    text = guitest::MessageText(d);
    for (GtkWidget* b : Buttons(d)) labels.push_back(gtk_button_get_label(GTK_BUTTON(b)));
    ok_is_default = gtk_widget_has_default(Buttons(d).front());
    gtk_button_clicked(GTK_BUTTON(Buttons(d).front()));
  });
  Click();
  EXPECT_EQ(title, "gui_tests");
  // The message gains a full stop: "Boom" is thrown, "Boom." is shown.
  EXPECT_EQ(text, "Boom.\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
  EXPECT_EQ(labels, (std::vector<std::string>{GTK_STOCK_OK, "Abort"}));
  EXPECT_TRUE(ok_is_default);
  EXPECT_EQ(form_->Memo1->Lines().Text(), "kept\n");
  EXPECT_FALSE(app_.Terminated());
}

// A watch's handler is an event handler too (a save that waits for its
// reader): its failure is shown, not thrown through the toolkit's C code,
// and the watch ends.
TEST_F(ErrorDialogTest, AWritableWatchsFailureIsShownAndEndsTheWatch) {
  // The write end of an empty pipe is writable at once, so the watch fires without anything being
  // read.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string text;
  guitest::WhenShown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* d) {
    text = guitest::MessageText(d);
    gtk_button_clicked(GTK_BUTTON(Buttons(d).front()));
  });
  int calls = 0;
  auto watch = std::make_unique<tk::WritableWatch>(app_, fds[1], [&calls]() -> bool {
    ++calls;
    throw tk::Error("Boom");
  });
  EXPECT_TRUE(guitest::WaitUntil([&] { return !text.empty(); }, 20000)) << "no error dialog";
  EXPECT_EQ(text, "Boom.\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
  // The pipe is still writable here, so a watch that had outlived its failure would run again and
  // raise the count above 1.
  guitest::Settle();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(app_.Terminated());
  watch.reset();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(ErrorDialogTest, EscapeGoesOnAndTheNextFailureIsShownAgain) {
  int shown = 0;
  auto escape = [&](GtkWidget* d) {
    ++shown;
    // Handled by the dialog's own loop, at its focused button.
    gtk_test_widget_send_key(gtk_window_get_focus(GTK_WINDOW(d)), GDK_Escape, GdkModifierType(0));
  };
  guitest::WhenShown(GTK_TYPE_MESSAGE_DIALOG, escape);
  Click();
  guitest::WhenShown(GTK_TYPE_MESSAGE_DIALOG, escape);
  Click();
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(form_->Memo1->Lines().Text(), "kept\n");
}

TEST_F(ErrorDialogTest, AbortEndsTheProgramWithCodeZero) {
  EXPECT_EXIT(
      {
        guitest::WhenShown(GTK_TYPE_MESSAGE_DIALOG,
                           [](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(Buttons(d).back())); });
        Click();
        std::exit(3);  // not reached when Abort ends the process
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ErrorDialogTest, ASecondFailureWhileTheDialogIsOpenEndsTheProgram) {
  // The callback presses no button, so exit code 0 can come only from the second failure; a
  // returning click would give 3.
  EXPECT_EXIT(
      {
        guitest::WhenShown(GTK_TYPE_MESSAGE_DIALOG,
                           [this](GtkWidget*) { app_.Guard([] { throw tk::Error("second"); }); });
        Click();
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace verlamo
