// The pagination of a print of a long listing, in the real window.
//
//   bench_print LISTING OUT_DIR
//
// Puts the lines of the file LISTING (say, what `verlamo --print` writes
// for a tree) into the text area, waits until the view has laid them all
// out, then prints them to OUT_DIR/bench-print.pdf as Ctrl+P does after
// its dialog, and cancels the print when the first page is to be drawn:
// what is timed is the snapshot of the text and its pagination. A 5 ms
// timer records its longest wait meanwhile (the window's answer time),
// over the whole print (the reading of the text, in pieces with events
// between them, included) and over its pagination alone.
// Prints key=value lines; times in seconds, waits in milliseconds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/window/main_form.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Watch {
  bool timing = false;
  Clock::time_point last_tick{};
  Clock::duration longest_wait{};        // from the print's start
  Clock::duration longest_paginating{};  // from its first pagination step
  Clock::time_point first_step{}, drawn{};
  long steps = 0;
  long resident_paginated_kb = 0;
} watch;

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

gboolean Tick(gpointer) {
  const auto now = Clock::now();
  if (watch.timing) {
    watch.longest_wait = std::max(watch.longest_wait, now - watch.last_tick);
    if (watch.steps > 0)
      watch.longest_paginating = std::max(watch.longest_paginating, now - std::max(watch.last_tick, watch.first_step));
  }
  watch.last_tick = now;
  return TRUE;
}

gboolean OnPaginate(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  if (watch.steps++ == 0) watch.first_step = Clock::now();
  return TRUE;
}

gboolean OnDrawPage(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (watch.drawn == Clock::time_point{}) {
    watch.drawn = Clock::now();
    watch.timing = false;
    watch.resident_paginated_kb = ResidentKb();
    gtk_print_operation_cancel(GTK_PRINT_OPERATION(g_value_get_object(&values[0])));
  }
  return TRUE;
}

// GtkTextView keeps two idle sources while any line awaits layout.
bool ViewIdle(GtkTextView* view) { return view->first_validate_idle == 0 && view->incremental_validate_idle == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_print LISTING OUT_DIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string listing = content.str();
  const std::string pdf = std::string(argv[2]) + "/bench-print.pdf";

  int gtk_argc = 1;
  char* gtk_argv0 = const_cast<char*>("bench_print");
  char** gtk_argv = &gtk_argv0;
  tk::Application app(&gtk_argc, &gtk_argv);
  app.Initialize();
  auto& form = app.CreateForm<verlamo::TForm1>();
  form.ShowCentred();
  while (!gtk_widget_get_mapped(form.Window())) gtk_main_iteration_do(TRUE);

  tk::LineModel& lines = form.Memo1->Lines();
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    lines.AppendLine(std::string_view(listing).substr(at, end - at));
    at = end + 1;
  }
  lines.Flush();
  const auto give_up = Clock::now() + std::chrono::seconds(600);
  while (!ViewIdle(form.Memo1->View()) && Clock::now() < give_up) gtk_main_iteration_do(TRUE);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

  const GType type = GTK_TYPE_PRINT_OPERATION;
  g_type_class_unref(g_type_class_ref(type));  // its signals exist from here on
  g_signal_add_emission_hook(g_signal_lookup("paginate", type), 0, OnPaginate, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("draw-page", type), 0, OnDrawPage, nullptr, nullptr);
  g_timeout_add(5, Tick, nullptr);

  const long resident_before = ResidentKb();
  const auto start = Clock::now();
  watch.last_tick = start;
  watch.timing = true;
  try {
    form.ExportLines(pdf);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "print failed: %s\n", e.what());
    return 1;
  }
  const auto returned = Clock::now();
  unlink(pdf.c_str());

  std::printf("lines=%d\n", lines.LineCount());
  std::printf("pages=%d\n", form.Printer().LastPageCount());
  std::printf("steps=%ld\n", watch.steps);
  std::printf("snapshot_s=%.4f\n", Seconds(watch.first_step - start));
  std::printf("paginate_s=%.4f\n", Seconds(watch.drawn - watch.first_step));
  std::printf("to_first_page_s=%.4f\n", Seconds(watch.drawn - start));
  std::printf("cancelled_return_s=%.4f\n", Seconds(returned - start));
  std::printf("timer_wait_ms=%.2f\n", Millis(watch.longest_wait));
  std::printf("timer_wait_paginating_ms=%.2f\n", Millis(watch.longest_paginating));
  std::printf("resident_before_kb=%ld\n", resident_before);
  std::printf("resident_paginated_kb=%ld\n", watch.resident_paginated_kb);
  return 0;
}
