// Saving through the real save dialog, answered by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/main_window_fixture.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SaveTest : public guitest::MainWindowTest {
 protected:
  // Answers the next save dialog: Save with `file` typed in, or Cancel.
  void AnswerSave(const fs::path& file, std::function<void(GtkWidget*)> inspect = {}) {
    guitest::AnswerChooser(file, std::move(inspect));
  }
  void ClickSave() { gtk_button_clicked(GTK_BUTTON(form_->Button2->Widget())); }

};

TEST_F(SaveTest, WritesEveryLineAndTheNextOpeningOffersTheSameFile) {
  tk::LineModel& lines = form_->Memo1->Lines();
  lines.AppendLine("/data");
  lines.AppendLine("\tnotes");
  lines.Flush();  // as any pass of event processing does before the user types
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(form_->Memo1->View());
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert(buffer, &end, "typed\r\nno final break", -1);

  std::string title, start_name;
  AnswerSave(Temp() / "a.txt", [&](GtkWidget* d) {
    title = gtk_window_get_title(GTK_WINDOW(d));
    guitest::Settle();
    start_name = guitest::ChooserFile(d);
  });
  ClickSave();
  EXPECT_EQ(title, "Save file as");
  EXPECT_EQ(start_name, "");
  EXPECT_EQ(Read(Temp() / "a.txt"), "/data\n\tnotes\ntyped\nno final break\n");
  EXPECT_EQ(form_->SaveDialog1->FileName(), (Temp() / "a.txt").string());
  EXPECT_EQ(form_->SaveDialog1->InitialDir(), Temp().string() + "/");

  // Cancel: the dialog opened on the last file; nothing is written.
  std::string offered;
  fs::remove(Temp() / "a.txt");
  AnswerSave({}, [&](GtkWidget* d) {
    guitest::WaitUntil([&] { return guitest::ChooserFile(d) == (Temp() / "a.txt").string(); }, 3000);
    offered = guitest::ChooserFile(d);
  });
  ClickSave();
  EXPECT_EQ(offered, (Temp() / "a.txt").string());
  EXPECT_FALSE(fs::exists(Temp() / "a.txt"));
  EXPECT_EQ(lines.LineCount(), 4);
}

TEST_F(SaveTest, ALinkIsWrittenThroughAndRememberedAsItsTarget) {
  std::ofstream(Temp() / "target.txt") << "old content that is longer than the new one\n";
  fs::create_symlink("target.txt", Temp() / "link.txt");
  form_->Memo1->Lines().AppendLine("new");
  AnswerSave(Temp() / "link.txt");
  ClickSave();
  EXPECT_TRUE(fs::is_symlink(Temp() / "link.txt"));
  EXPECT_EQ(Read(Temp() / "target.txt"), "new\n");
  EXPECT_EQ(form_->SaveDialog1->FileName(), (Temp() / "target.txt").string());
}

// The save dialog itself refuses a folder's name (it opens the folder), so
// the failure here is a file that another process holds locked.
TEST_F(SaveTest, AFailureReachesTheErrorDialogAndChangesNothing) {
  const fs::path file = Temp() / "locked.txt";
  std::ofstream(file) << "theirs\n";
  verlamo::testutil::LockHolder holder(file.string());

  form_->Memo1->Lines().AppendLine("kept");
  AnswerSave(file);
  std::string text;
  guitest::WhenShown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* d) {
    text = guitest::MessageText(d);
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  });
  ClickSave();
  holder.Release();
  EXPECT_EQ(text, "Unable to create file \"" + file.string() +
                      "\": Try again.\n\nPress OK to ignore and risk data corruption.\n"
                      "Press Abort to kill the program.");
  EXPECT_EQ(Read(file), "theirs\n");
  EXPECT_EQ(form_->Memo1->Lines().Text(), "kept\n");
  EXPECT_EQ(form_->SaveDialog1->FileName(), file.string());
}

}  // namespace
}  // namespace verlamo
