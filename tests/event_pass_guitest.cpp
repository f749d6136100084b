// Passes of event processing during a walk, against the real widgets: what
// a pass runs, what it leaves to the main loop, and that the text area and
// its view are up to date after every pass.
#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/main_window_fixture.h"
#include "toolkit/pass_probe.h"

namespace verlamo {
namespace {

namespace fs = std::filesystem;

class EventPassTest : public guitest::MainWindowTest {
 public:
  GtkAdjustment* VAdjustment() const {
    return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(form_->Memo1->Widget()));
  }

 protected:
  void TearDown() override {
    tk::SetPassProbe(nullptr);
    MainWindowTest::TearDown();
  }

  // Enough folders that a walk goes through many passes: opening and
  // reading a folder costs far more than listing a file.
  static constexpr int kGroups = 200, kFoldersPerGroup = 100;
  static constexpr int kTreeLines = 1 + kGroups + kGroups * kFoldersPerGroup * 2;
  fs::path BigTree() {
    const fs::path top = Temp() / "big";
    for (int g = 0; g < kGroups; ++g) {
      for (int d = 0; d < kFoldersPerGroup; ++d) {
        const fs::path dir = top / ("group" + std::to_string(g)) / ("folder" + std::to_string(d));
        fs::create_directories(dir);
        std::ofstream(dir / "file.txt");
      }
    }
    return top;
  }

  // What the main loop does once a walk has returned: the before-events
  // work, then everything pending, background work included.
  void MainLoopSettles() {
    app_.RunBeforeEvents();
    guitest::Settle(300);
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
    gchar* s = gtk_text_buffer_get_text(Buffer(), &b, &e, TRUE);
    std::string out = s;
    g_free(s);
    return out;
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
      {G_PRIORITY_HIGH, true},           {G_PRIORITY_DEFAULT, true},        {G_PRIORITY_HIGH_IDLE, true},
      {GTK_PRIORITY_RESIZE, true},       {GDK_PRIORITY_REDRAW, true},       {GDK_PRIORITY_REDRAW + 5, false},
      {G_PRIORITY_DEFAULT_IDLE, false},  {G_PRIORITY_LOW, false},
  };
  std::vector<int> calls(std::size(cases), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    g_idle_add_full(cases[i].priority, CountCall, &calls[i], nullptr);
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
  EXPECT_TRUE(guitest::WaitUntil([&] {
    app_.ProcessMessages();
    return BufferText() == "x";
  }, 3000)) << BufferText();
}

TEST_F(EventPassTest, EveryPassSeesEveryLineAppendedBeforeIt) {
  LineModel& lines = form_->Memo1->Lines();
  struct Seen {
    GtkTextBuffer* buffer;
    std::vector<int> counts;
  } seen{Buffer(), {}};
  auto look = +[](gpointer data) -> gboolean {
    auto* s = static_cast<Seen*>(data);
    s->counts.push_back(gtk_text_buffer_get_line_count(s->buffer));
    return FALSE;
  };
  int appended = 0;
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

struct Recorder {
  EventPassTest* test = nullptr;
  std::vector<PassRecord> passes;
};
Recorder* recorder = nullptr;

class EventPassRecordingTest : public EventPassTest {
 public:
  bool Shows() const { return ShowsLastLine(); }
  int Lines() const { return gtk_text_buffer_get_line_count(Buffer()); }
  int Chars() const { return gtk_text_buffer_get_char_count(Buffer()); }
  int CaretNow() const { return Caret(); }
};

void RecordPass(std::chrono::steady_clock::duration pass) {
  auto* t = static_cast<EventPassRecordingTest*>(recorder->test);
  // The budget counts from after the before-events work, so a pass shorter
  // than the budget as a whole cannot have been cut.
  recorder->passes.push_back(
      {t->Lines(), t->Shows(), t->CaretNow() == t->Chars(), pass >= std::chrono::milliseconds(20)});
}

TEST_F(EventPassRecordingTest, DuringAWalkEveryPassEndsWithTheListingSoFarAndTheViewOnItsLastLine) {
  const fs::path big = BigTree();
  Recorder r{this, {}};
  recorder = &r;
  tk::SetPassProbe(RecordPass);
  form_->RunListing(big.string());
  tk::SetPassProbe(nullptr);
  MainLoopSettles();
  const int total = Lines();
  ASSERT_EQ(total, kTreeLines + 1);
  ASSERT_GE(r.passes.size(), 3u) << "too few passes to say anything";

  int checked = 0;
  for (std::size_t i = 0; i < r.passes.size(); ++i) {
    const PassRecord& p = r.passes[i];
    SCOPED_TRACE(testing::Message() << "pass " << i << " of " << r.passes.size());
    EXPECT_LE(p.lines, total);
    if (i > 0) {
      EXPECT_GE(p.lines, r.passes[i - 1].lines);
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

TEST_F(EventPassRecordingTest, ALaterRunKeepsTheCaretAtTheStartAndTheViewAtTheTopInEveryPass) {
  const fs::path big = BigTree();
  form_->RunListing(big.string());
  MainLoopSettles();
  ASSERT_GT(gtk_adjustment_get_value(VAdjustment()), 0.0);

  struct Later {
    EventPassRecordingTest* test;
    std::vector<std::pair<int, double>> caret_and_top;  // after the first pass
  } later{this, {}};
  static Later* current = nullptr;
  current = &later;
  tk::SetPassProbe([](std::chrono::steady_clock::duration) {
    current->caret_and_top.emplace_back(current->test->CaretNow(),
                                        gtk_adjustment_get_value(current->test->VAdjustment()));
  });
  form_->RunListing(big.string());
  tk::SetPassProbe(nullptr);
  MainLoopSettles();
  ASSERT_GE(later.caret_and_top.size(), 3u) << "too few passes to say anything";
  for (std::size_t i = 0; i < later.caret_and_top.size(); ++i) {
    EXPECT_EQ(later.caret_and_top[i].first, 0) << "pass " << i;
    EXPECT_EQ(later.caret_and_top[i].second, 0.0) << "pass " << i;
  }
  EXPECT_EQ(Caret(), 0);
  EXPECT_EQ(gtk_adjustment_get_value(VAdjustment()), 0.0);
  EXPECT_EQ(Lines(), kTreeLines + 1);
}

TEST_F(EventPassRecordingTest, ALaterRunOnALongTextTakesEventsWhileClearingIt) {
  // The old text is put in directly: a walk that long would take long to
  // set up.
  LineModel& lines = form_->Memo1->Lines();
  for (int i = 0; i < 300000; ++i) lines.AppendLine("old line " + std::to_string(i));
  for (int i = 0; i < 5; ++i) app_.ProcessMessages();
  ASSERT_EQ(Caret(), Chars());
  ASSERT_GT(gtk_adjustment_get_value(VAdjustment()), 0.0);
  const fs::path small = Temp() / "small";
  fs::create_directories(small / "sub");
  const std::string expected = small.string() + "\n\tsub\n";

  struct Pass {
    int lines, caret;
    double top;
  };
  static std::vector<Pass>* passes = nullptr;
  static EventPassRecordingTest* test = nullptr;
  std::vector<Pass> seen;
  passes = &seen;
  test = this;
  tk::SetPassProbe([](std::chrono::steady_clock::duration) {
    passes->push_back({test->Lines(), test->CaretNow(), gtk_adjustment_get_value(test->VAdjustment())});
  });
  form_->RunListing(small.string());
  tk::SetPassProbe(nullptr);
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
