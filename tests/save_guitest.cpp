// Saving through the real save dialog, answered by the test.
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/main_window_fixture.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;
using testutil::OpenDescriptorsTo;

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

// A text of many lines goes out a piece of lines at a time: every kind of
// line separator becomes one LF wherever it falls, the last line gets one.
TEST_F(SaveTest, ALongTextIsWrittenWholeWithEverySeparatorAsOneLf) {
  const char* const separators[] = {"\n", "\r\n", "\r", "\xe2\x80\xa9"};
  std::string text, expected;
  for (int i = 0; i < 70000; ++i) {
    const std::string line = "line " + std::to_string(i);
    text += line + (i + 1 < 70000 ? separators[i % 4] : "");
    expected += line + "\n";
  }
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(form_->Memo1->View());
  gtk_text_buffer_set_text(buffer, text.data(), static_cast<gint>(text.size()));
  AnswerSave(Temp() / "long.txt", [](GtkWidget*) {});
  ClickSave();
  EXPECT_EQ(Read(Temp() / "long.txt"), expected);
}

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
    EXPECT_TRUE(guitest::WaitUntil([&] { return guitest::ChooserFile(d) == (Temp() / "a.txt").string(); }, 3000))
        << "the save dialog did not offer " << (Temp() / "a.txt") << " within 3 s";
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
  GtkWindow* over = nullptr;
  guitest::WhenShown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* d) {
    text = guitest::MessageText(d);
    over = gtk_window_get_transient_for(GTK_WINDOW(d));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  });
  ClickSave();
  holder.Release();
  // Over the window, not over the chooser that has just closed.
  EXPECT_EQ(over, GTK_WINDOW(form_->Window()));
  EXPECT_EQ(text, "Unable to create file \"" + file.string() +
                      "\": Try again.\n\nPress OK to ignore and risk data corruption.\n"
                      "Press Abort to kill the program.");
  EXPECT_EQ(Read(file), "theirs\n");
  EXPECT_EQ(form_->Memo1->Lines().Text(), "kept\n");
  EXPECT_EQ(form_->SaveDialog1->FileName(), file.string());
}

// ---------------------------------------------------------------------------
// FIFOs: the window goes on while a reader takes its time

// A reader in a child process (testutil::FifoReader) that, once let go,
// reads in small pieces with a pause into a file, stopping after `first`
// bytes until let go again.
class FifoReader : public testutil::FifoReader {
 public:
  FifoReader(const fs::path& fifo, const fs::path& out, std::size_t first = 0)
      : testutil::FifoReader(fifo,
                             [out, first](int in, const std::function<void()>& wait_for_go) {
                               const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                               char buf[16384];
                               wait_for_go();
                               std::size_t got = 0;
                               bool paused = first == 0;
                               for (;;) {
                                 if (!paused && got >= first) {
                                   paused = true;
                                   wait_for_go();
                                 }
                                 const ssize_t n = read(in, buf, sizeof buf);
                                 if (n <= 0) break;
                                 if (write(to, buf, static_cast<std::size_t>(n)) != n)
                                   return std::string("write failed");
                                 got += static_cast<std::size_t>(n);
                                 usleep(1000);
                               }
                               return std::string("to the end");
                             }),
        out_(out) {}
  std::size_t Received() const {
    std::error_code ec;
    const auto n = fs::file_size(out_, ec);
    return ec ? 0 : n;
  }
  /// Waits for the child to read to the end; true when it did.
  bool Finish() {
    const bool ended = guitest::WaitUntil([&] { return Ended(); }, 30000);
    EXPECT_TRUE(ended) << "the FIFO's reader did not end within 30 s";
    return ended && Report() == "to the end";
  }

 private:
  fs::path out_;
};

class FifoSaveTest : public SaveTest {
 protected:
  // Fills the text area with about `bytes` of listing; returns its text.
  std::string Fill(std::size_t bytes) {
    tk::LineModel& lines = form_->Memo1->Lines();
    for (std::size_t i = 0, size = 0; size < bytes; ++i) {
      const std::string line = "\tfolder " + std::to_string(i);
      lines.AppendLine(line);
      size += line.size() + 1;
    }
    return Text();
  }
  static std::string Dialog(const std::string& message) {
    return message + ".\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
  }
};

TEST_F(FifoSaveTest, AFifoWithoutAReaderGivesTheKernelsTextAndLeavesNothingOpen) {
  const fs::path fifo = Temp() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Fill(200 * 1024);
  EXPECT_EQ(Raised([&] { form_->SaveTo(fifo); }),
            Dialog("Unable to create file \"" + fifo.string() + "\": No such device or address"));
  EXPECT_FALSE(form_->Saving());
  EXPECT_EQ(OpenDescriptorsTo(fifo), 0);
}

TEST_F(FifoSaveTest, ASlowReaderGetsEveryByteWhileTheWindowTakesInput) {
  const fs::path fifo = Temp() / "fifo", out = Temp() / "received";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = Fill(2 << 20);
  // It stops half-way until the test has typed into the text area.
  FifoReader reader(fifo, out, 1 << 20);
  EXPECT_NO_THROW(form_->SaveTo(fifo));
  EXPECT_TRUE(form_->Saving());
  reader.Go();
  ASSERT_TRUE(guitest::WaitUntil([&] { return reader.Received() >= (1u << 20); }, 20000));

  // Keys through the X server, taken while the save waits.
  GtkWidget* view = GTK_WIDGET(form_->Memo1->View());
  gtk_widget_grab_focus(view);
  gtk_test_widget_send_key(view, GDK_End, GDK_CONTROL_MASK);
  gtk_test_widget_send_key(view, GDK_z, GdkModifierType(0));
  EXPECT_TRUE(guitest::WaitUntil([&] { return Text() == text + "z"; }));
  EXPECT_TRUE(form_->Saving());

  reader.Go();
  EXPECT_TRUE(reader.Finish());
  EXPECT_TRUE(guitest::WaitUntil([&] { return !form_->Saving(); }));
  EXPECT_EQ(Read(out), text);  // as it was at the click
  EXPECT_EQ(OpenDescriptorsTo(fifo), 0);
}

// While a FIFO is still being written: a save to another FIFO is refused
// (it would have to wait its turn with the text of the moment), a file is
// saved at once, and a listing run lists; the first save then ends with
// the text of its own click.
TEST_F(FifoSaveTest, WhileAFifoIsWrittenFilesAreSavedAndRunsList) {
  const fs::path fifo = Temp() / "fifo", other = Temp() / "other", out = Temp() / "received";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
  const std::string text = Fill(300 * 1024);
  FifoReader reader(fifo, out);
  EXPECT_NO_THROW(form_->SaveTo(fifo));
  ASSERT_TRUE(form_->Saving());

  EXPECT_EQ(Raised([&] { form_->SaveTo(other); }),
            Dialog("\"" + other.string() + "\" was not saved: the listing is still being written to \"" +
                   fifo.string() + "\""));
  EXPECT_EQ(OpenDescriptorsTo(other), 0);
  EXPECT_NO_THROW(form_->SaveTo(Temp() / "file.txt"));
  EXPECT_EQ(Read(Temp() / "file.txt"), text);

  fs::create_directories(Temp() / "tree" / "sub");
  form_->RunListing((Temp() / "tree").string());
  EXPECT_EQ(Text(), (Temp() / "tree").string() + "\n\tsub\n");
  EXPECT_TRUE(form_->Saving());

  reader.Go();
  EXPECT_TRUE(reader.Finish());
  EXPECT_TRUE(guitest::WaitUntil([&] { return !form_->Saving(); }));
  EXPECT_EQ(Read(out), text);
  // Its turn over, the other FIFO is saved to as any other.
  EXPECT_EQ(Raised([&] { form_->SaveTo(other); }),
            Dialog("Unable to create file \"" + other.string() + "\": No such device or address"));
}

// A reader that goes away part-way: the error dialog reports the failed
// write from the main loop, and the program goes on.
TEST_F(FifoSaveTest, AReaderThatLeavesGivesTheWriteError) {
  const fs::path fifo = Temp() / "fifo", out = Temp() / "received";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = Fill(1 << 20);
  auto reader = std::make_unique<FifoReader>(fifo, out);
  EXPECT_NO_THROW(form_->SaveTo(fifo));
  ASSERT_TRUE(form_->Saving());
  std::string shown;
  guitest::AnswerMessage(shown);
  reader.reset();  // killed before it read anything
  EXPECT_TRUE(guitest::WaitUntil([&] { return !shown.empty(); }, 10000));
  EXPECT_EQ(shown, Dialog("Stream write error"));
  EXPECT_FALSE(form_->Saving());
  EXPECT_EQ(Text(), text);
  EXPECT_EQ(OpenDescriptorsTo(fifo), 0);
}

}  // namespace
}  // namespace verlamo
