// Listing runs in the real window, with the real folder chooser answered
// by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "listing/run/ceiling.h"
#include "tests/main_window_fixture.h"
#include "tests/support/test_support.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;

using guitest::AnswerChooser;

// What `body` writes to standard error.
std::string StandardErrorOf(const std::function<void()>& body) {
  std::fflush(stderr);
  FILE* file = std::tmpfile();
  if (!file) throw std::runtime_error("tmpfile failed");
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(file), STDERR_FILENO);
  body();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::rewind(file);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
  std::fclose(file);
  return text;
}

class ListingTest : public guitest::MainWindowTest {
 public:
  void ClickFolderButton() { gtk_button_clicked(GTK_BUTTON(form_->Button1->Widget())); }
  // A click on the folder button from the event loop, as one during a walk
  // comes: the walk's event processing handles it.
  void ClickFolderButtonFromTheLoop() {
    g_timeout_add(
        0,
        [](gpointer self) -> gboolean {
          static_cast<ListingTest*>(self)->ClickFolderButton();
          return FALSE;
        },
        this);
  }

 protected:
  // A small tree whose listing does not depend on directory order: one
  // subfolder per folder.
  fs::path SmallTree(const std::string& name) {
    fs::path top = Temp() / name;
    fs::create_directories(top / "src" / "lib");
    std::ofstream(top / "notes.txt") << "x";
    std::ofstream(top / "src" / "main.c") << "x";
    std::ofstream(top / "src" / "lib" / ".hidden") << "x";
    return top;
  }
  // Enough entries that a walk runs through many passes of event processing.
  fs::path BigTree() {
    fs::path top = Temp() / "big";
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
      EXPECT_TRUE(guitest::WaitUntil([&] { return guitest::ChooserFile(d) == (Temp() / "a").string(); }, 3000))
          << "the chooser did not select " << (Temp() / "a") << " within 3 s";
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
  ClickFolderButtonFromTheLoop();
  AnswerChooser(small);
  form_->RunListing(big.string());
  EXPECT_EQ(Text(), small + "\n\tsrc\n\t\tlib\n");
}

TEST_F(ListingTest, ADismissedSecondChooserLetsTheFirstWalkGoOn) {
  const fs::path big = BigTree();
  form_->DirOnly->SetChecked(true);
  ClickFolderButtonFromTheLoop();
  AnswerChooser("");
  form_->RunListing(big.string());
  EXPECT_EQ(form_->Memo1->Lines().LineCount(), 201);
  EXPECT_EQ(form_->Memo1->Lines().Line(0), big.string());
}

TEST_F(ListingTest, ClosingTheWindowDuringAWalkEndsIt) {
  const fs::path big = BigTree();
  g_timeout_add(
      0,
      [](gpointer window) -> gboolean {
        GdkEvent* e = gdk_event_new(GDK_DELETE);
        e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        gtk_main_do_event(e);
        gdk_event_free(e);
        return FALSE;
      },
      form_->Window());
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

// A tree of links that reaches one folder a thousand times: root holds
// ten links to L1, L1 ten to L2, L2 ten to L3, and L3 holds `files` files.
fs::path ManyWaysToOneFolder(const fs::path& top, int files) {
  const fs::path levels = top / "levels";
  for (int i = 1; i <= 3; ++i) fs::create_directories(levels / ("L" + std::to_string(i)));
  for (int f = 0; f < files; ++f) std::ofstream(levels / "L3" / ("file-" + std::to_string(f) + ".txt"));
  fs::create_directories(top / "root");
  for (int k = 0; k < 10; ++k) {
    fs::create_directory_symlink(levels / "L1", top / "root" / ("a" + std::to_string(k)));
    fs::create_directory_symlink(levels / "L2", levels / "L1" / ("b" + std::to_string(k)));
    fs::create_directory_symlink(levels / "L3", levels / "L2" / ("c" + std::to_string(k)));
  }
  return top / "root";
}

// A listing that would outgrow its memory ceiling stops there, as a newer
// run would stop it: the lines so far stay, exactly as the whole listing
// begins, the error dialog says how many there are, and the window goes
// on. The same tree with room enough is listed whole.
TEST_F(ListingTest, AListingStopsAtItsCeilingWithTheLinesSoFar) {
  const fs::path root = ManyWaysToOneFolder(Temp(), 100);
  form_->RunListing(root.string());
  const std::string whole = Text();
  ASSERT_EQ(form_->Memo1->Lines().LineCount(), 1 + 10 + 100 + 1000 * 101);

  constexpr std::uint64_t kCap = 1 << 20;
  setenv("VERLAMO_LISTING_MEMORY", "1M", 1);
  std::string shown = Raised([&] { form_->RunListing(root.string()); });
  unsetenv("VERLAMO_LISTING_MEMORY");

  const std::string part = Text();
  const int n = form_->Memo1->Lines().LineCount();
  EXPECT_EQ(shown, "The listing was stopped because it grew too large: it holds " + std::to_string(n) +
                       " lines.\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
  ASSERT_LT(part.size(), whole.size());
  EXPECT_EQ(whole.substr(0, part.size()), part);
  // Within the ceiling, and the next line would have passed it.
  const auto next_end = whole.find('\n', part.size());
  ASSERT_NE(next_end, std::string::npos);
  EXPECT_LT(ListingMemory(n, static_cast<std::int64_t>(part.size())), kCap);
  EXPECT_GE(ListingMemory(n + 1, static_cast<std::int64_t>(next_end + 1)), kCap);

  // The window goes on: the next run, with room, lists everything.
  form_->RunListing(root.string());
  EXPECT_EQ(Text(), whole);

  // A ceiling that leaves room for the path alone: one line, in the singular.
  setenv("VERLAMO_LISTING_MEMORY", "1", 1);
  shown = Raised([&] { form_->RunListing(root.string()); });
  unsetenv("VERLAMO_LISTING_MEMORY");
  EXPECT_EQ(Text(), root.string() + "\n");
  EXPECT_EQ(shown,
            "The listing was stopped because it grew too large: it holds 1 line.\n\nPress OK to ignore and risk data "
            "corruption.\nPress Abort to kill the program.");
}

// A memory ceiling that is no size is named on standard error, once while
// it stays the same, and the listing goes on without it.
TEST_F(ListingTest, AMemoryCeilingThatIsNoSizeIsNamedOnceAndLeftOut) {
  const fs::path root = SmallTree("tree");
  form_->RunListing(root.string());
  const std::string whole = Text();
  for (const std::string value : {"bogus", "-1", "1X", "18446744073709551616", "17179869184G", "1M "}) {
    SCOPED_TRACE(value);
    setenv("VERLAMO_LISTING_MEMORY", value.c_str(), 1);
    const std::string said = StandardErrorOf([&] {
      form_->RunListing(root.string());
      form_->RunListing(root.string());
    });
    EXPECT_EQ(said, "verlamo: VERLAMO_LISTING_MEMORY='" + value +
                        "' is not a size (bytes, or a number with K, M or G); the listing goes on without it\n");
    EXPECT_EQ(Text(), whole);
  }
  setenv("VERLAMO_LISTING_MEMORY", "1G", 1);
  EXPECT_EQ(StandardErrorOf([&] { form_->RunListing(root.string()); }), "");
  unsetenv("VERLAMO_LISTING_MEMORY");
  EXPECT_EQ(Text(), whole);
}

// A walk left with one descriptor to spare cannot open anything below the
// chosen folder: the listing stops at the first folder line and the error
// dialog says why, instead of looking whole.
TEST_F(ListingTest, AWalkOutOfDescriptorsSaysSoInTheErrorDialog) {
  const fs::path root = Temp() / "tree";
  fs::create_directories(root / "a" / "b");
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  std::vector<int> filler;
  const std::string shown = Raised([&] {
    // Every descriptor but one taken only now, for the walk alone.
    testutil::LimitFreeDescriptors(1, false);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    if (!filler.empty()) {
      close(filler.back());
      filler.pop_back();
    }
    struct Restore {
      std::vector<int>& fds;
      const rlimit& lim;
      ~Restore() {
        for (int fd : fds) close(fd);
        fds.clear();
        // Left lowered, it would starve every later test's GIO work.
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) ADD_FAILURE() << "the descriptor limit could not be restored";
      }
    } restore{filler, before};
    form_->RunListing(root.string());
  });
  EXPECT_EQ(Text(), root.string() + "\n\ta\n");
  EXPECT_EQ(shown,
            "The listing was stopped because no file descriptor was left to open the next folder (Too many open "
            "files).\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
}

}  // namespace
}  // namespace verlamo
