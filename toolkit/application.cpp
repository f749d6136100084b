#include "toolkit/application.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "toolkit/error_text.h"
#include "toolkit/form.h"
#include "toolkit/gobject_ref.h"
#include "toolkit/resources.h"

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

constexpr int kIconSizes[] = {16, 24, 32, 48, 72, 128};

std::string ProgramPath(int* argc, char*** argv) {
  if (argc && *argc > 0 && argv && (*argv)[0]) return (*argv)[0];
  return "verlamo";
}

Rect Intersect(const Rect& a, const Rect& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return a;
  return {x0, y0, x1 - x0, y1 - y0};
}

// The desktop's work area as the window manager publishes it, if it does.
// (The length asked for is in bytes of the X protocol: four 32-bit values.)
bool ReadNetWorkArea(Rect* out) {
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(gdk_get_default_root_window(), gdk_atom_intern_static_string("_NET_WORKAREA"),
                        gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format, &length,
                        &data))
    return false;
  const bool ok = format == 32 && length >= static_cast<gint>(4 * sizeof(glong));
  if (ok) {
    const glong* v = reinterpret_cast<const glong*>(data);
    *out = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  }
  g_free(data);
  return ok;
}

}  // namespace

Application::Application(int* argc, char*** argv) : title_(ProgramTitle(ProgramPath(argc, argv))) {
  gtk_init(argc, argv);
}

Application::~Application() {
  forms_.clear();
}

void Application::Initialize() {
  GList* icons = nullptr;
  for (int size : kIconSizes) {
    const Resource* r = FindResource("MAINICON/" + std::to_string(size));
    if (!r) continue;
    Ref<GdkPixbufLoader> loader = Ref<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader.get()) continue;
    const bool written = gdk_pixbuf_loader_write(loader.get(), r->data, r->size, nullptr);
    if (gdk_pixbuf_loader_close(loader.get(), nullptr) && written) {
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader.get()))
        icons = g_list_append(icons, g_object_ref(p));
    }
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

void Application::AdoptForm(std::unique_ptr<Form> form) {
  if (!main_form_) main_form_ = form.get();
  forms_.push_back(std::move(form));
}

void Application::Run() {
  if (main_form_) main_form_->ShowCentred();
  while (!terminated_) {
    RunBeforeEvents();
    gtk_main_iteration();
  }
}

void Application::ProcessMessages() {
  const auto entered = std::chrono::steady_clock::now();
  RunBeforeEvents();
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
  if (pass_probe_) pass_probe_(std::chrono::steady_clock::now() - entered);
}

void Application::Terminate() {
  terminated_ = true;
}

int Application::AddBeforeEvents(std::function<void()> fn) {
  before_events_.emplace_back(next_hook_id_, std::move(fn));
  return next_hook_id_++;
}

void Application::RemoveBeforeEvents(int id) {
  std::erase_if(before_events_, [id](const auto& h) { return h.first == id; });
}

void Application::RunBeforeEvents() {
  for (auto& [id, fn] : before_events_) fn();
}

void Application::ShowException(std::string_view message) {
  if (in_error_dialog_) _exit(0);
  in_error_dialog_ = true;
  RunBeforeEvents();

  GtkWindow* parent = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (gtk_window_is_active(GTK_WINDOW(l->data))) parent = GTK_WINDOW(l->data);
  }
  g_list_free(toplevels);
  if (!parent && main_form_) parent = GTK_WINDOW(main_form_->Window());

  const std::string text = ErrorDialogText(message);
  TopLevel dialog(gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                         "%s", text.c_str()));
  GtkWindow* window = GTK_WINDOW(dialog.get());
  gtk_window_set_title(window, title_.c_str());
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(window, TRUE);
  constexpr int kAbort = 1;
  gtk_dialog_add_button(GTK_DIALOG(dialog.get()), GTK_STOCK_OK, GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "Abort", kAbort);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_OK);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
  if (response == kAbort) _exit(0);
  in_error_dialog_ = false;
}

Desktop Application::QueryDesktop() const {
  GdkScreen* screen = gdk_screen_get_default();
  Desktop d;
  d.area = {0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen)};
  Rect net{};
  const bool has_net = ReadNetWorkArea(&net);
  d.work_area = has_net ? Intersect(d.area, net) : d.area;
  const int n = gdk_screen_get_n_monitors(screen);
  for (int i = 0; i < n; ++i) {
    GdkRectangle g;
    gdk_screen_get_monitor_geometry(screen, i, &g);
    const Rect area{g.x, g.y, g.width, g.height};
    d.monitors.push_back({area, has_net ? Intersect(area, net) : area});
  }
  d.primary = std::clamp(gdk_screen_get_primary_monitor(screen), 0, std::max(0, n - 1));
  return d;
}

int Application::PixelsPerInch() const {
  GdkScreen* screen = gdk_screen_get_default();
  // The settings object carries the desktop's font density (Xft.dpi) into
  // the screen's resolution; it must exist before the resolution is read.
  gtk_settings_get_for_screen(screen);
  const double resolution = gdk_screen_get_resolution(screen);
  if (resolution > 0) return static_cast<int>(std::lround(resolution));
  const int mm = gdk_screen_get_width_mm(screen);
  if (mm <= 0) return 96;
  return static_cast<int>(std::lround(gdk_screen_get_width(screen) * 25.4 / mm));
}

}  // namespace tk
