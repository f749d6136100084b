// Listing runs in the real window, with the real folder chooser answered
// by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/main_window_fixture.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;

using guitest::AnswerChooser;

class ListingTest : public guitest::MainWindowTest {
 public:
  void ClickFolderButton() { gtk_button_clicked(GTK_BUTTON(form_->Button1->Widget())); }

 protected:
  // A small tree whose listing does not depend on directory order: one
  // subfolder per folder.
  fs::path SmallTree(const std::string& name) {
    const fs::path top = Temp() / name;
    fs::create_directories(top / "src" / "lib");
    std::ofstream(top / "notes.txt") << "x";
    std::ofstream(top / "src" / "main.c") << "x";
    std::ofstream(top / "src" / "lib" / ".hidden") << "x";
    return top;
  }
  // Enough entries that a walk runs through many passes of event processing.
  fs::path BigTree() {
    const fs::path top = Temp() / "big";
    for (int d = 0; d < 200; ++d) {
      const fs::path dir = top / ("folder" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) std::ofstream(dir / ("file" + std::to_string(f) + ".txt"));
    }
    return top;
  }
};

TEST_F(ListingTest, ChosenFolderIsListedInEachMode) {
  const std::string top = SmallTree("proj").string();
  struct Case {
    bool dir_only, ext_out, spaces;
    std::string expected;
  };
  const Case cases[] = {
      {false, true, false, top + "\n\tnotes\n\tsrc\n\t\tmain\n\t\tlib\n\t\t\t\n"},
      {false, false, false, top + "\n\tnotes.txt\n\tsrc\n\t\tmain.c\n\t\tlib\n\t\t\t.hidden\n"},
      {true, true, false, top + "\n\tsrc\n\t\tlib\n"},
      {true, true, true, top + "\n   src\n      lib\n"},
  };
  for (const Case& c : cases) {
    form_->DirOnly->SetChecked(c.dir_only);
    form_->ExtOut->SetChecked(c.ext_out);
    (c.spaces ? static_cast<tk::RadioButton*>(form_->SpaceBtn) : form_->TabBtn)->SetChecked(true);
    AnswerChooser(top);
    ClickFolderButton();
    EXPECT_EQ(Text(), c.expected);
    EXPECT_EQ(form_->RootDir, top);
    EXPECT_EQ(form_->RootDepth, std::count(top.begin(), top.end(), '/'));
  }
}

TEST_F(ListingTest, ChooserRemembersTheLastFolderAndADismissalChangesNothing) {
  std::string first_folder;
  AnswerChooser(SmallTree("a").string(), [&](GtkWidget* d) {
    guitest::Settle();
    first_folder = guitest::ChooserFolder(d);
  });
  ClickFolderButton();
  EXPECT_EQ(first_folder, g_get_home_dir());  // the first opening shows the home folder

  for (int i = 0; i < 2; ++i) {  // the dismissed opening must not move the next one
    std::string folder, selected;
    AnswerChooser("", [&](GtkWidget* d) {
      guitest::WaitUntil([&] { return guitest::ChooserFile(d) == (Temp() / "a").string(); }, 3000);
      folder = guitest::ChooserFolder(d);
      selected = guitest::ChooserFile(d);
    });
    form_->Memo1->Lines().AppendLine("typed by the user");
    const std::string before = Text();
    ClickFolderButton();
    EXPECT_EQ(folder, Temp().string());
    EXPECT_EQ(selected, (Temp() / "a").string());
    EXPECT_EQ(Text(), before);
  }
}

TEST_F(ListingTest, AFolderChosenThroughALinkIsListedUnderItsPhysicalPath) {
  const fs::path target = SmallTree("real");
  fs::create_directories(Temp() / "links");
  fs::create_directory_symlink("../real", Temp() / "links" / "work");
  form_->DirOnly->SetChecked(true);
  AnswerChooser((Temp() / "links" / "work").string());
  ClickFolderButton();
  EXPECT_EQ(Text(), target.string() + "\n\tsrc\n\t\tlib\n");
}

TEST_F(ListingTest, ASecondRunDuringAWalkReplacesTheFirstListing) {
  const fs::path big = BigTree();
  const std::string small = SmallTree("second").string();
  form_->DirOnly->SetChecked(true);
  // The click is handled by the first walk's event processing.
  g_timeout_add(0, [](gpointer self) -> gboolean {
    static_cast<ListingTest*>(self)->ClickFolderButton();
    return FALSE;
  }, this);
  AnswerChooser(small);
  form_->RunListing(big.string());
  EXPECT_EQ(Text(), small + "\n\tsrc\n\t\tlib\n");
}

TEST_F(ListingTest, ADismissedSecondChooserLetsTheFirstWalkGoOn) {
  const fs::path big = BigTree();
  form_->DirOnly->SetChecked(true);
  g_timeout_add(0, [](gpointer self) -> gboolean {
    static_cast<ListingTest*>(self)->ClickFolderButton();
    return FALSE;
  }, this);
  AnswerChooser("");
  form_->RunListing(big.string());
  EXPECT_EQ(form_->Memo1->Lines().LineCount(), 201);
  EXPECT_EQ(form_->Memo1->Lines().Line(0), big.string());
}

TEST_F(ListingTest, ClosingTheWindowDuringAWalkEndsIt) {
  const fs::path big = BigTree();
  g_timeout_add(0, [](gpointer window) -> gboolean {
    GdkEvent* e = gdk_event_new(GDK_DELETE);
    e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    gtk_main_do_event(e);
    gdk_event_free(e);
    return FALSE;
  }, form_->Window());
  form_->RunListing(big.string());
  EXPECT_TRUE(app_.Terminated());
  EXPECT_LT(form_->Memo1->Lines().LineCount(), 200 * 101 + 1);
  EXPECT_GT(form_->Memo1->Lines().LineCount(), 0);
}

TEST_F(ListingTest, TheViewFollowsAFirstListingAndStaysAtTheTopOfALaterOne) {
  const fs::path big = BigTree();
  GtkTextView* view = form_->Memo1->View();
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(form_->Memo1->Widget()));
  auto caret = [&] {
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_mark(buffer, &it, gtk_text_buffer_get_insert(buffer));
    return gtk_text_iter_get_offset(&it);
  };
  form_->DirOnly->SetChecked(true);
  form_->RunListing(big.string());
  guitest::Settle(300);
  EXPECT_EQ(caret(), gtk_text_buffer_get_char_count(buffer));
  EXPECT_GT(gtk_adjustment_get_value(v), 0.0);
  EXPECT_NEAR(gtk_adjustment_get_value(v) + gtk_adjustment_get_page_size(v), gtk_adjustment_get_upper(v), 1.0);

  form_->RunListing(big.string());
  guitest::Settle(300);
  EXPECT_EQ(caret(), 0);
  EXPECT_EQ(gtk_adjustment_get_value(v), 0.0);
  EXPECT_EQ(form_->Memo1->Lines().LineCount(), 201);
}

}  // namespace
}  // namespace verlamo
