// A whole listing run in the real window, then saving its text.
//
//   bench_window all|dirs ROOT SAVE_DIR [SAVES]
//
// Opens the main window as the program does, runs RunListing(ROOT) on the
// empty text area (so the view follows the listing) and times it from the
// call to the first repaint that shows the last line, after the deferred
// scroll. Until the view has no layout work left, a 5 ms timer records its
// longest wait and every event pass its length. Then it saves the text
// SAVES times as the save button does, then as often its floor: one
// gtk_text_buffer_get_text of the whole buffer and one write of it.
// With BENCH_CLIPBOARD set, it then times the text area's editing steps on
// the whole listing, each from the key to its last effect, after the last
// has settled: Ctrl+A, Ctrl+C, a read of the clipboard by another program
// (xclip), Ctrl+X, Ctrl+V and, after a second Ctrl+A, Delete; the read
// must give the listing byte for byte. The same steps follow with the
// toolkit's own handlers alone, for comparison (own_* beside edit_*).
// Before them, with nothing selected, the whole listing is copied as tree
// lines (copy_tree_*, through the window's own command) and read by xclip
// (copy_tree_read_*); the read must hold as many lines as the listing.
// BENCH_OPTIONS holds the window form's options for the run (an output
// form, listing options). Prints key=value lines; times in seconds, waits
// in milliseconds.
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/listing_choices.h"
#include "app/window/main_form.h"
#include "save/writer.h"
#include "toolkit/gobject_ref.h"
#include "toolkit/stepped_edit.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Watch {
  bool armed = false;  // the walk is over and every line is in the buffer
  bool shown = false;
  Clock::time_point shown_at{};
  Clock::time_point last_tick{};
  Clock::duration longest_wait{};
  Clock::duration longest_pass{};       // ProcessMessages during the walk
  Clock::duration longest_iteration{};  // main loop iterations after it
  long passes = 0;
  Clock::duration polling{};  // time spent waiting in poll, not working
  GtkTextView* view = nullptr;
} watch;

bool log_long = false;  // BENCH_LOG_LONG: say when a wait or a pass is long

gboolean Tick(gpointer) {
  const auto now = Clock::now();
  if (log_long && now - watch.last_tick > std::chrono::milliseconds(25))
    std::fprintf(stderr, "long timer wait: %.1f ms at pass %ld\n", Millis(now - watch.last_tick), watch.passes);
  watch.longest_wait = std::max(watch.longest_wait, now - watch.last_tick);
  watch.last_tick = now;
  return TRUE;
}

// BENCH_SNAPSHOT=FILE.png saves the window as the 40th pass left it, to
// see the listing grow during the walk.
void Snapshot(const char* path) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(watch.view)));
  gint w = 0, h = 0;
  gdk_drawable_get_size(window, &w, &h);
  if (GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, window, nullptr, 0, 0, 0, 0, w, h)) {
    gdk_pixbuf_save(shot, path, "png", nullptr, nullptr);
    g_object_unref(shot);
  }
}

void OnPass(Clock::duration pass) {
  watch.longest_pass = std::max(watch.longest_pass, pass);
  if (log_long && pass > std::chrono::milliseconds(20))
    std::fprintf(stderr, "long pass: %.1f ms (pass %ld)\n", Millis(pass), watch.passes + 1);
  if (++watch.passes == 40)
    if (const char* path = std::getenv("BENCH_SNAPSHOT")) Snapshot(path);
}

gint TimedPoll(GPollFD* fds, guint n, gint timeout) {
  const auto start = Clock::now();
  const gint r = g_poll(fds, n, timeout);
  watch.polling += Clock::now() - start;
  return r;
}

// The last listing line (the one before the empty line after the final
// LF) lies wholly inside the visible part of the view.
bool ShowsLastLine(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  const int lines = gtk_text_buffer_get_line_count(buffer);
  GtkTextIter last;
  gtk_text_buffer_get_iter_at_line(buffer, &last, std::max(0, lines - 2));
  GdkRectangle visible;
  gtk_text_view_get_visible_rect(view, &visible);
  gint y = 0, height = 0;
  gtk_text_view_get_line_yrange(view, &last, &y, &height);
  return height > 0 && y >= visible.y && y + height <= visible.y + visible.height;
}

gboolean OnExpose(GtkWidget* widget, GdkEventExpose* event, gpointer) {
  GtkTextView* view = GTK_TEXT_VIEW(widget);
  if (watch.armed && !watch.shown && event->window == gtk_text_view_get_window(view, GTK_TEXT_WINDOW_TEXT) &&
      ShowsLastLine(view)) {
    watch.shown = true;
    watch.shown_at = Clock::now();
  }
  return FALSE;
}

// GtkTextView keeps two idle sources while any line awaits layout.
bool ViewIdle(GtkTextView* view) { return view->first_validate_idle == 0 && view->incremental_validate_idle == 0; }

bool WriteAll(const char* path, const char* data, std::size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t n = write(fd, data, size);  // one write of the whole text
  bool ok = n == static_cast<ssize_t>(size);
  ok = close(fd) == 0 && ok;
  return ok;
}

int CaretOffset(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter it;
  gtk_text_buffer_get_iter_at_mark(buffer, &it, gtk_text_buffer_get_insert(buffer));
  return gtk_text_iter_get_offset(&it);
}

// Resident now, in KiB.
long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the main loop as Application::Run does, until the listing has been
// shown and the view has no layout work left; returns when that was (the
// zero time point on giving up).
Clock::time_point MainLoopUntilIdle(tk::Application& app, Clock::time_point walked, bool stop_when_shown) {
  const auto give_up = walked + std::chrono::seconds(240);
  bool first = true;
  while (Clock::now() < give_up) {
    const auto begun = Clock::now();
    const auto polled = watch.polling;
    app.RunBeforeEvents();
    if (first) {
      // Every line is in the buffer now; one more paint makes sure a frame
      // is drawn even when nothing was left to flush.
      first = false;
      watch.armed = true;
      gtk_widget_queue_draw(GTK_WIDGET(watch.view));
    }
    gtk_main_iteration_do(TRUE);
    const auto busy = Clock::now() - begun - (watch.polling - polled);
    watch.longest_iteration = std::max(watch.longest_iteration, busy);
    if (log_long && busy > std::chrono::milliseconds(20))
      std::fprintf(stderr, "long iteration: %.1f ms at %.3f s after the walk\n", Millis(busy), Seconds(begun - walked));
    if (watch.shown && (ViewIdle(watch.view) || stop_when_shown)) return Clock::now();
  }
  return {};
}

// Runs the main loop until `done` holds (and the text area has no edit
// left under way) and the 5 ms timer has ticked once
// more after that, so a step that kept the loop from it counts in full;
// false after 240 s.
tk::SteppedEdits* edits = nullptr;

bool MainLoopUntil(const std::function<bool()>& done, Clock::time_point* done_at) {
  const auto give_up = Clock::now() + std::chrono::seconds(240);
  while (!done() || edits->Busy()) {
    if (Clock::now() > give_up) return false;
    gtk_main_iteration_do(TRUE);
  }
  *done_at = Clock::now();
  while (watch.last_tick < *done_at) gtk_main_iteration_do(TRUE);
  return true;
}

// The view has laid out every line and no event waits.
void Settle(tk::Application& app) {
  while (!ViewIdle(watch.view) || gtk_events_pending()) {
    app.RunBeforeEvents();
    gtk_main_iteration_do(TRUE);
  }
}

int CharCount() { return gtk_text_buffer_get_char_count(gtk_text_view_get_buffer(watch.view)); }

// One editing step: `act` (a key as the view's bindings take it, or the
// start of another program), then the loop until `done`. Prints its time
// and the timer's longest wait.
bool TimeStep(tk::Application& app, const std::string& name, const std::function<void()>& act,
              const std::function<bool()>& done) {
  Settle(app);
  watch.longest_wait = {};
  const auto start = Clock::now();
  watch.last_tick = start;
  act();
  Clock::time_point done_at;
  if (!MainLoopUntil(done, &done_at)) {
    std::fprintf(stderr, "%s did not end within 240 s\n", name.c_str());
    return false;
  }
  std::printf("%s_s=%.4f\n", name.c_str(), Seconds(done_at - start));
  std::printf("%s_wait_ms=%.2f\n", name.c_str(), Millis(watch.longest_wait));
  return true;
}

void PressKey(guint keyval, GdkModifierType modifiers) {
  gtk_bindings_activate(GTK_OBJECT(watch.view), keyval, modifiers);
}

bool Selected(int chars) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(watch.view);
  GtkTextIter b, e;
  return gtk_text_buffer_get_selection_bounds(buffer, &b, &e) &&
         gtk_text_iter_get_offset(&e) - gtk_text_iter_get_offset(&b) == chars;
}

bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char block[1 << 16];
  out->clear();
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) out->append(block, n);
  std::fclose(f);
  return true;
}

// Runs `program` with its standard output in `path`: its pid.
pid_t Spawn(const std::string& path, const std::vector<const char*>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    std::vector<const char*> args = argv;
    args.push_back(nullptr);
    execvp(args[0], const_cast<char* const*>(args.data()));
    _exit(127);
  }
  return pid;
}

// The whole listing copied as tree lines, then read by another program.
bool TimeCopyAsTree(tk::Application& app, verlamo::TForm1& form, const std::string& work) {
  edits = &form.Memo1->Edits();
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(watch.view);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_place_cursor(buffer, &start);
  const int lines = form.Memo1->Lines().LineCount();
  const std::string read_path = work + "/bench-copy-tree.txt";
  pid_t reader = -1;
  int reader_status = -1;
  const bool ok = TimeStep(
                      app, "copy_tree", [&] { form.CopyAs(verlamo::CopyForm::kTree); }, [] { return true; }) &&
                  TimeStep(
                      app, "copy_tree_read",
                      [&] {
                        reader = Spawn(read_path, {"xclip", "-o", "-selection", "clipboard"});
                      },
                      [&] { return reader > 0 && waitpid(reader, &reader_status, WNOHANG) == reader; });
  if (!ok) return false;
  std::string read;
  const bool got = reader_status == 0 && ReadFile(read_path, &read);
  unlink(read_path.c_str());
  const long read_lines = std::count(read.begin(), read.end(), '\n');
  std::printf("copy_tree_bytes=%zu\n", read.size());
  if (!got || read_lines != lines || read.find("\u2514\u2500\u2500 ") == std::string::npos) {
    std::fprintf(stderr, "the tree lines read by xclip (status %d, %ld lines) are not the listing's %d\n",
                 reader_status, read_lines, lines);
    return false;
  }
  return true;
}

// The editing steps on the whole listing (see the top).
bool TimeEditing(tk::Application& app, tk::Memo& memo, const std::string& work, const std::string& prefix) {
  edits = &memo.Edits();
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(watch.view);
  gtk_widget_grab_focus(GTK_WIDGET(watch.view));
  GtkTextIter b, e;
  gtk_text_buffer_get_bounds(buffer, &b, &e);
  const std::string text = tk::OwnedGString(gtk_text_buffer_get_text(buffer, &b, &e, TRUE)).str();
  const int chars = CharCount();
  const std::string read_path = work + "/bench-clipboard.txt";
  pid_t reader = -1;
  int reader_status = -1;
  const bool ok =
      TimeStep(
          app, prefix + "select_all", [] { PressKey(GDK_a, GDK_CONTROL_MASK); }, [&] { return Selected(chars); }) &&
      TimeStep(
          app, prefix + "copy", [] { PressKey(GDK_c, GDK_CONTROL_MASK); }, [] { return true; }) &&
      TimeStep(
          app, prefix + "read",
          [&] {
            reader = fork();
            if (reader == 0) {
              const int fd = open(read_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
              if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
              execlp("xclip", "xclip", "-o", "-selection", "clipboard", static_cast<char*>(nullptr));
              _exit(127);
            }
          },
          [&] { return reader > 0 && waitpid(reader, &reader_status, WNOHANG) == reader; }) &&
      TimeStep(
          app, prefix + "cut", [] { PressKey(GDK_x, GDK_CONTROL_MASK); }, [] { return CharCount() == 0; }) &&
      TimeStep(
          app, prefix + "paste", [] { PressKey(GDK_v, GDK_CONTROL_MASK); }, [&] { return CharCount() == chars; });
  if (!ok) return false;
  std::string read;
  if (reader_status != 0 || !ReadFile(read_path, &read) || read != text) {
    std::fprintf(stderr, "the clipboard read by xclip (status %d, %zu bytes) is not the listing (%zu bytes)\n",
                 reader_status, read.size(), text.size());
    return false;
  }
  unlink(read_path.c_str());
  gtk_text_buffer_get_bounds(buffer, &b, &e);
  if (tk::OwnedGString(gtk_text_buffer_get_text(buffer, &b, &e, TRUE)).str() != text) {
    std::fprintf(stderr, "the text after cut and paste is not the listing\n");
    return false;
  }
  PressKey(GDK_a, GDK_CONTROL_MASK);
  return TimeStep(
      app, prefix + "delete", [] { PressKey(GDK_Delete, GdkModifierType(0)); }, [] { return CharCount() == 0; });
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "all") != 0 && std::strcmp(argv[1], "dirs") != 0)) {
    std::fprintf(stderr, "usage: bench_window all|dirs ROOT SAVE_DIR [SAVES]\n");
    return 2;
  }
  const bool dirs_only = std::strcmp(argv[1], "dirs") == 0;
  log_long = std::getenv("BENCH_LOG_LONG") != nullptr;
  const std::string root = argv[2];
  const std::string save_dir = argv[3];
  const int saves = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  int gtk_argc = 1;
  char* gtk_argv0 = const_cast<char*>("bench_window");
  char** gtk_argv = &gtk_argv0;

  tk::Application app(&gtk_argc, &gtk_argv);
  app.Initialize();
  auto& form = app.CreateForm<verlamo::TForm1>();
  form.ShowCentred();
  while (!gtk_widget_get_mapped(form.Window())) gtk_main_iteration_do(TRUE);
  for (int i = 0; i < 50 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  form.DirOnly->SetChecked(dirs_only);
  // BENCH_OPTIONS: the window form's options, split at spaces
  // ("--format tree --du"), as the command line would give them.
  if (const char* options = std::getenv("BENCH_OPTIONS")) {
    std::vector<std::string> args;
    std::istringstream words(options);
    for (std::string word; words >> word;) args.push_back(word);
    const verlamo::CommandLine cl = verlamo::ParseCommandLine(args);
    if (cl.command != verlamo::Command::kWindow) {
      std::fprintf(stderr, "bench_window: BENCH_OPTIONS: %s\n", cl.error.c_str());
      return 2;
    }
    form.SetListingChoices(verlamo::ChoicesOf(cl));
  }

  watch.view = form.Memo1->View();
  g_signal_connect_after(watch.view, "expose-event", G_CALLBACK(OnExpose), nullptr);
  g_main_context_set_poll_func(nullptr, TimedPoll);
  app.SetPassProbe(OnPass);
  g_timeout_add(5, Tick, nullptr);

  const long resident_before = ResidentKb();
  const auto start = Clock::now();
  watch.last_tick = start;
  form.RunListing(root);
  const auto walked = Clock::now();
  const long resident_walked = ResidentKb();
  if (std::getenv("BENCH_MALLOC_STATS")) malloc_stats();
  app.SetPassProbe(nullptr);

  // For profiling the run alone, without the background layout after it.
  const bool stop_when_shown = std::getenv("BENCH_STOP_WHEN_SHOWN") != nullptr;
  const Clock::time_point idle_at = MainLoopUntilIdle(app, walked, stop_when_shown);

  tk::LineModel& lines = form.Memo1->Lines();
  const int line_count = lines.LineCount();
  std::printf("lines=%d\n", line_count);
  std::printf("walk_return_s=%.4f\n", Seconds(walked - start));
  std::printf("shown_s=%.4f\n", watch.shown ? Seconds(watch.shown_at - start) : -1.0);
  std::printf("idle_s=%.4f\n", idle_at != Clock::time_point{} ? Seconds(idle_at - start) : -1.0);
  std::printf("timer_wait_ms=%.2f\n", Millis(watch.longest_wait));
  std::printf("pass_walk_ms=%.2f\n", Millis(watch.longest_pass));
  std::printf("pass_after_ms=%.2f\n", Millis(watch.longest_iteration));
  std::printf("passes=%ld\n", watch.passes);
  std::printf("resident_before_kb=%ld\n", resident_before);
  std::printf("resident_walked_kb=%ld\n", resident_walked);
  std::printf("resident_idle_kb=%ld\n", ResidentKb());
  if (std::getenv("BENCH_MALLOC_STATS")) malloc_stats();

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("maxrss_listing_kb=%ld\n", usage.ru_maxrss);

  // Saving, then its floor: the peak after the saves is read before the
  // floor's whole copy of the text could raise it.
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(watch.view);
  const std::string save_path = save_dir + "/bench-save.txt";
  const std::string floor_path = save_dir + "/bench-floor.txt";
  std::vector<double> save_times, floor_times;
  std::size_t bytes = 0;
  for (int i = 0; i < saves; ++i) {
    const auto t = Clock::now();
    try {
      form.SaveTo(save_path);  // what the save button does after its dialog
    } catch (const std::exception& e) {
      std::fprintf(stderr, "save failed: %s\n", e.what());
      return 1;
    }
    save_times.push_back(Seconds(Clock::now() - t));
    struct stat saved {};
    stat(save_path.c_str(), &saved);
    bytes = static_cast<std::size_t>(saved.st_size);
  }
  getrusage(RUSAGE_SELF, &usage);
  std::printf("maxrss_kb=%ld\n", usage.ru_maxrss);
  for (int i = 0; i < saves; ++i) {
    const auto t = Clock::now();
    GtkTextIter b, e;
    gtk_text_buffer_get_bounds(buffer, &b, &e);
    const tk::OwnedGString text(gtk_text_buffer_get_text(buffer, &b, &e, TRUE));
    const bool ok = WriteAll(floor_path.c_str(), text.get(), std::strlen(text.get()));
    floor_times.push_back(Seconds(Clock::now() - t));
    if (!ok) {
      std::perror(floor_path.c_str());
      return 1;
    }
  }
  unlink(save_path.c_str());
  unlink(floor_path.c_str());
  std::printf("save_bytes=%zu\n", bytes);
  std::printf("save_s=%.4f\n", Median(save_times));
  std::printf("save_floor_s=%.4f\n", Median(floor_times));

  // A later run on the full text area: the caret goes to the start and the
  // view stays at the top, so it is timed to the last line in the buffer.
  if (std::getenv("BENCH_LATER_RUN")) {
    watch = Watch{};
    watch.view = form.Memo1->View();
    watch.shown = true;  // nothing to wait for on screen
    app.SetPassProbe(OnPass);
    const auto again = Clock::now();
    watch.last_tick = again;
    if (log_long) std::fprintf(stderr, "later run\n");
    form.RunListing(root);
    const auto again_walked = Clock::now();
    app.SetPassProbe(nullptr);
    app.RunBeforeEvents();
    const auto in_buffer = Clock::now();
    const auto again_idle = MainLoopUntilIdle(app, again_walked, false);
    std::printf("later_lines=%d\n", lines.LineCount());
    std::printf("later_in_buffer_s=%.4f\n", Seconds(in_buffer - again));
    std::printf("later_idle_s=%.4f\n", again_idle != Clock::time_point{} ? Seconds(again_idle - again) : -1.0);
    std::printf("later_timer_wait_ms=%.2f\n", Millis(watch.longest_wait));
    std::printf("later_pass_walk_ms=%.2f\n", Millis(watch.longest_pass));
    std::printf("later_pass_after_ms=%.2f\n", Millis(watch.longest_iteration));
    std::printf("later_caret=%d\n", form.Memo1->Lines().LineCount() > 0 ? CaretOffset(watch.view) : -1);
  }
  if (const char* clipboard = std::getenv("BENCH_CLIPBOARD"); clipboard && *clipboard) {
    GtkTextBuffer* text_buffer = gtk_text_view_get_buffer(watch.view);
    GtkTextIter b, e;
    gtk_text_buffer_get_bounds(text_buffer, &b, &e);
    const std::string listing = tk::OwnedGString(gtk_text_buffer_get_text(text_buffer, &b, &e, TRUE)).str();
    if (!TimeCopyAsTree(app, form, save_dir)) return 1;
    if (std::getenv("BENCH_COPY_ONLY")) return 0;
    if (!TimeEditing(app, *form.Memo1, save_dir, "edit_")) return 1;
    gtk_text_buffer_set_text(text_buffer, listing.data(), static_cast<int>(listing.size()));
    gtk_text_buffer_get_start_iter(text_buffer, &b);
    gtk_text_buffer_place_cursor(text_buffer, &b);
    tk::SteppedEdits& own = form.Memo1->Edits();
    g_signal_handlers_block_matched(watch.view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &own);
    if (!TimeEditing(app, *form.Memo1, save_dir, "own_")) return 1;
    g_signal_handlers_unblock_matched(watch.view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &own);
  }
  return watch.shown ? 0 : 1;
}
