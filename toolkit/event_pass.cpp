#include "toolkit/event_pass.h"

#include <gtk/gtk.h>

#include <chrono>

namespace tk {
namespace {

// One pass of event processing stops after this long even if more is
// queued, so the caller gets control back in good time.
constexpr auto kPassBudget = std::chrono::milliseconds(20);

// A pass handles what the user does and sees: input, timers, resizing,
// the text view's layout of the lines on screen (GTK_PRIORITY_RESIZE - 2)
// and drawing (GDK_PRIORITY_REDRAW). Sources of lower priority are
// background work, above all the text view's layout of every line off
// screen (GDK_PRIORITY_REDRAW + 5): run in a pass they would take the
// walk's time for lines nobody sees yet, so they wait for the main loop.
// A source that is always ready, just below drawing, marks the end: the
// main context dispatches it only when nothing more urgent is ready.
constexpr gint kPassEndPriority = GDK_PRIORITY_REDRAW + 1;

struct PassEnd {
  GSource source;
  bool reached;
};

gboolean PassEndPrepare(GSource*, gint* timeout) {
  *timeout = 0;
  return TRUE;
}

gboolean PassEndDispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<PassEnd*>(source)->reached = true;
  return TRUE;
}

GSourceFuncs pass_end_funcs = {PassEndPrepare, nullptr, PassEndDispatch, nullptr, nullptr, nullptr};

}  // namespace

void RunEventPass() {
  const auto start = std::chrono::steady_clock::now();
  GSource* end = g_source_new(&pass_end_funcs, sizeof(PassEnd));
  auto* pass_end = reinterpret_cast<PassEnd*>(end);
  pass_end->reached = false;
  g_source_set_priority(end, kPassEndPriority);
  g_source_attach(end, nullptr);
  while (true) {
    gtk_main_iteration_do(FALSE);
    if (pass_end->reached || std::chrono::steady_clock::now() - start >= kPassBudget) break;
  }
  g_source_destroy(end);
  g_source_unref(end);
}

}  // namespace tk
