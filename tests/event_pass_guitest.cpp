// Passes of event processing during a walk, against the real widgets: what
// a pass runs, what it leaves to the main loop, and that the text area and
// its view are up to date after every pass.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/main_window_fixture.h"
#include "toolkit/gobject_ref.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;

class EventPassTest : public guitest::MainWindowTest {
 public:
  GtkAdjustment* VAdjustment() const {
    return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(form_->Memo1->Widget()));
  }

 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // A pass after every entry: the passes are the tree's entries, on any
    // machine and however busy it is, so a small tree gives many.
    form_->SetEventSlice(std::chrono::steady_clock::duration::zero());
  }

  // Enough lines that the view scrolls several screens.
  static constexpr int kGroups = 10, kFoldersPerGroup = 10;
  static constexpr int kTreeLines = 1 + kGroups + kGroups * kFoldersPerGroup * 2;
  fs::path BigTree() {
    fs::path top = Temp() / "big";
    for (int g = 0; g < kGroups; ++g) {
      for (int d = 0; d < kFoldersPerGroup; ++d) {
        const fs::path dir = top / ("group" + std::to_string(g)) / ("folder" + std::to_string(d));
        fs::create_directories(dir);
        std::ofstream(dir / "file.txt");
      }
    }
    return top;
  }

  // What the main loop does first once a walk has returned: the
  // before-events work, then a pass, until `done` holds.
  void MainLoopUntil(const char* what, const std::function<bool()>& done) {
    app_.RunBeforeEvents();
    EXPECT_TRUE(guitest::WaitUntil(
        [&] {
          app_.ProcessMessages();
          return done();
        },
        20000))
        << "after the run, waited 20 s in vain for " << what;
  }

  GtkTextBuffer* Buffer() const { return gtk_text_view_get_buffer(form_->Memo1->View()); }
  int Caret() const {
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_mark(Buffer(), &it, gtk_text_buffer_get_insert(Buffer()));
    return gtk_text_iter_get_offset(&it);
  }
  std::string BufferText() const {
    GtkTextIter b, e;
    gtk_text_buffer_get_bounds(Buffer(), &b, &e);
    return tk::OwnedGString(gtk_text_buffer_get_text(Buffer(), &b, &e, TRUE)).str();
  }
  // The last listing line (before the empty line after the final LF) lies
  // wholly inside the visible part of the view.
  bool ShowsLastLine() const {
    GtkTextView* view = form_->Memo1->View();
    GtkTextIter last;
    gtk_text_buffer_get_iter_at_line(Buffer(), &last, std::max(0, gtk_text_buffer_get_line_count(Buffer()) - 2));
    GdkRectangle visible;
    gtk_text_view_get_visible_rect(view, &visible);
    gint y = 0, height = 0;
    gtk_text_view_get_line_yrange(view, &last, &y, &height);
    return height > 0 && y >= visible.y && y + height <= visible.y + visible.height;
  }
};

gboolean CountCall(gpointer count) {
  ++*static_cast<int*>(count);
  return FALSE;
}

TEST_F(EventPassTest, APassRunsWhatTheUserSeesAndLeavesBackgroundWorkToTheMainLoop) {
  struct Case {
    gint priority;
    bool in_pass;
  };
  const Case cases[] = {
      {G_PRIORITY_HIGH, true},          {G_PRIORITY_DEFAULT, true},  {G_PRIORITY_HIGH_IDLE, true},
      {GTK_PRIORITY_RESIZE, true},      {GDK_PRIORITY_REDRAW, true}, {GDK_PRIORITY_REDRAW + 5, false},
      {G_PRIORITY_DEFAULT_IDLE, false}, {G_PRIORITY_LOW, false},
  };
  std::vector<int> calls(std::size(cases), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) g_idle_add_full(cases[i].priority, CountCall, &calls[i], nullptr);
  int timer = 0;
  g_timeout_add(0, CountCall, &timer);
  app_.ProcessMessages();
  EXPECT_EQ(timer, 1);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(calls[i], cases[i].in_pass ? 1 : 0) << "priority " << cases[i].priority;
  guitest::Settle();
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(calls[i], 1) << "priority " << cases[i].priority;
}

TEST_F(EventPassTest, APassRepaintsAndTakesInput) {
  int exposes = 0;
  g_signal_connect_after(form_->Memo1->View(), "expose-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                           ++*static_cast<int*>(n);
                           return FALSE;
                         }),
                         &exposes);
  gtk_widget_queue_draw(GTK_WIDGET(form_->Memo1->View()));
  app_.ProcessMessages();
  EXPECT_GT(exposes, 0);

  // A key typed into the text area arrives through the X server.
  gtk_widget_grab_focus(GTK_WIDGET(form_->Memo1->View()));
  gtk_test_widget_send_key(GTK_WIDGET(form_->Memo1->View()), GDK_x, GdkModifierType(0));
  gdk_flush();
  EXPECT_TRUE(guitest::WaitUntil(
      [&] {
        app_.ProcessMessages();
        return BufferText() == "x";
      },
      3000))
      << BufferText();
}

TEST_F(EventPassTest, EveryPassSeesEveryLineAppendedBeforeIt) {
  tk::LineModel& lines = form_->Memo1->Lines();
  struct Seen {
    GtkTextBuffer* buffer;
    std::vector<int> counts;
  } seen{Buffer(), {}};
  auto look = +[](gpointer data) -> gboolean {
    auto* s = static_cast<Seen*>(data);
    s->counts.push_back(gtk_text_buffer_get_line_count(s->buffer));
    return FALSE;
  };
  // With the caret off the end, no scroll request follows the lines: only
  // the work before the pass can bring them into the widget.
  lines.AppendLine("line 0");
  app_.ProcessMessages();
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(Buffer(), &start);
  gtk_text_buffer_place_cursor(Buffer(), &start);
  int appended = 1;
  for (int batch : {1, 7, 3000, 1}) {
    for (int i = 0; i < batch; ++i) lines.AppendLine("line " + std::to_string(appended++));
    // Handlers see the widget itself, not the line model.
    g_timeout_add(0, look, &seen);
    app_.ProcessMessages();
    ASSERT_FALSE(seen.counts.empty());
    EXPECT_EQ(seen.counts.back(), appended + 1);  // and the empty line after the final LF
  }
  EXPECT_EQ(seen.counts.size(), 4u);
}

struct PassRecord {
  int lines;
  bool shows_last_line;
  bool caret_at_end;
  bool cut_short;  // ended by the time budget, not by running out of work
};

class EventPassRecordingTest : public EventPassTest {
 public:
  bool Shows() const { return ShowsLastLine(); }
  int Lines() const { return gtk_text_buffer_get_line_count(Buffer()); }
  int Chars() const { return gtk_text_buffer_get_char_count(Buffer()); }
  int CaretNow() const { return Caret(); }
};

TEST_F(EventPassRecordingTest, DuringAWalkEveryPassEndsWithTheListingSoFarAndTheViewOnItsLastLine) {
  const fs::path big = BigTree();
  std::vector<PassRecord> passes;
  app_.SetPassProbe([&](std::chrono::steady_clock::duration pass) {
    // The budget counts from after the before-events work, so a pass
    // shorter than the budget as a whole cannot have been cut.
    passes.push_back({Lines(), Shows(), CaretNow() == Chars(), pass >= std::chrono::milliseconds(20)});
  });
  form_->RunListing(big.string());
  app_.SetPassProbe(nullptr);
  MainLoopUntil("the view on the last line", [&] { return ShowsLastLine(); });
  const int total = Lines();
  ASSERT_EQ(total, kTreeLines + 1);
  // One pass per entry, the header's excepted.
  ASSERT_GE(passes.size(), static_cast<std::size_t>(kTreeLines - 1));
  const auto& r = passes;
  int checked = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const PassRecord& p = r[i];
    SCOPED_TRACE(testing::Message() << "pass " << i << " of " << r.size());
    EXPECT_LE(p.lines, total);
    if (i > 0) {
      EXPECT_GE(p.lines, r[i - 1].lines);
    }
    EXPECT_TRUE(p.caret_at_end);
    if (p.cut_short) continue;
    ++checked;
    EXPECT_TRUE(p.shows_last_line) << p.lines << " lines";
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(Caret(), gtk_text_buffer_get_char_count(Buffer()));
  EXPECT_TRUE(ShowsLastLine());
}

// However little time has gone by, a pass comes once a quarter MiB of lines
// waits for the widget: the file lines of a huge folder come faster than
// the widget takes them in.
TEST_F(EventPassRecordingTest, APassComesWhenTheLinesWaitingForTheWidgetGrowLarge) {
  constexpr int kFiles = 10000;
  constexpr int kQuarterMiB = 256 << 10;
  const fs::path flat = Temp() / "flat";
  fs::create_directories(flat);
  for (int i = 0; i < kFiles; ++i) std::ofstream(flat / (std::string(90, 'n') + std::to_string(i)));
  form_->SetEventSlice(std::chrono::hours(1));
  std::vector<int> chars;  // after each pass
  app_.SetPassProbe([&](std::chrono::steady_clock::duration) { chars.push_back(Chars()); });
  form_->RunListing(flat.string());
  app_.SetPassProbe(nullptr);
  MainLoopUntil("the whole listing", [&] { return Lines() == kFiles + 2; });
  const int total = Chars();
  ASSERT_GT(total, 3 * kQuarterMiB);
  EXPECT_GE(chars.size(), static_cast<std::size_t>(total / kQuarterMiB));
  // Each pass took in a quarter MiB and at most the lines up to the next look.
  for (std::size_t i = 1; i < chars.size(); ++i) EXPECT_LT(chars[i] - chars[i - 1], 2 * kQuarterMiB) << "pass " << i;
}

TEST_F(EventPassRecordingTest, ALaterRunKeepsTheCaretAtTheStartAndTheViewAtTheTopInEveryPass) {
  const fs::path big = BigTree();
  form_->RunListing(big.string());
  MainLoopUntil("the view to scroll down", [&] { return gtk_adjustment_get_value(VAdjustment()) > 0.0; });
  ASSERT_GT(gtk_adjustment_get_value(VAdjustment()), 0.0);

  std::vector<std::pair<int, double>> caret_and_top;  // after each pass
  app_.SetPassProbe([&](std::chrono::steady_clock::duration) {
    caret_and_top.emplace_back(CaretNow(), gtk_adjustment_get_value(VAdjustment()));
  });
  form_->RunListing(big.string());
  app_.SetPassProbe(nullptr);
  MainLoopUntil("the whole listing", [&] { return Lines() == kTreeLines + 1; });
  ASSERT_GE(caret_and_top.size(), static_cast<std::size_t>(kTreeLines - 1));
  for (std::size_t i = 0; i < caret_and_top.size(); ++i) {
    EXPECT_EQ(caret_and_top[i].first, 0) << "pass " << i;
    EXPECT_EQ(caret_and_top[i].second, 0.0) << "pass " << i;
  }
  EXPECT_EQ(Caret(), 0);
  EXPECT_EQ(gtk_adjustment_get_value(VAdjustment()), 0.0);
  EXPECT_EQ(Lines(), kTreeLines + 1);
}

TEST_F(EventPassRecordingTest, ALaterRunOnALongTextTakesEventsWhileClearingIt) {
  // The old text is put in directly: a walk that long would take long to
  // set up. Long enough to be cleared in several steps.
  tk::LineModel& lines = form_->Memo1->Lines();
  for (int i = 0; i < 100000; ++i) lines.AppendLine("old line " + std::to_string(i));
  MainLoopUntil("the view on the old text's end",
                [&] { return Caret() == Chars() && gtk_adjustment_get_value(VAdjustment()) > 0.0; });
  ASSERT_EQ(Caret(), Chars());
  ASSERT_GT(gtk_adjustment_get_value(VAdjustment()), 0.0);
  const fs::path small = Temp() / "small";
  fs::create_directories(small / "sub");
  const std::string expected = small.string() + "\n\tsub\n";

  struct Pass {
    int lines, caret;
    double top;
  };
  std::vector<Pass> seen;
  app_.SetPassProbe([&](std::chrono::steady_clock::duration) {
    seen.push_back({Lines(), CaretNow(), gtk_adjustment_get_value(VAdjustment())});
  });
  form_->RunListing(small.string());
  app_.SetPassProbe(nullptr);
  ASSERT_FALSE(seen.empty()) << "no events were processed while the old text was cleared";
  EXPECT_GT(seen.front().lines, 3) << "the first pass came after the old text had gone";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].caret, 0) << "pass " << i;
    EXPECT_EQ(seen[i].top, 0.0) << "pass " << i;
  }
  EXPECT_EQ(lines.Text(), expected);
  app_.ProcessMessages();
  EXPECT_EQ(Caret(), 0);
  EXPECT_EQ(gtk_adjustment_get_value(VAdjustment()), 0.0);
}

}  // namespace
}  // namespace verlamo
