#include "toolkit/application.h"

#include <unistd.h>

#include <chrono>

#include "toolkit/error_dialog.h"
#include "toolkit/error_text.h"
#include "toolkit/event_pass.h"
#include "toolkit/form.h"
#include "toolkit/icons.h"

namespace tk {
namespace {

// Copes with null pointers and with *argc of 0, where argv[0] names no program; the fixed name
// keeps the title from being built on a null pointer.
std::string ProgramPath(int* argc, char*** argv) {
  if (argc && *argc > 0 && argv && (*argv)[0]) return (*argv)[0];
  return "verlamo";
}

}  // namespace

Application::Application(int* argc, char*** argv) : title_(ProgramTitle(ProgramPath(argc, argv))) {
  gtk_init(argc, argv);
}

void Application::TakeToolkitOptions(int* argc, char*** argv) { gtk_parse_args(argc, argv); }

bool Application::OpenDisplay(int* argc, char*** argv) { return gtk_init_check(argc, argv); }

std::string Application::DisplayName() {
  const char* name = gdk_get_display_arg_name();
  if (name == nullptr) name = g_getenv("DISPLAY");
  return name != nullptr ? name : "";
}

Application::~Application() {
  // Before the forms go: no deferred call runs from here on.
  sources_.clear();
  // Their windows leave the screen now, done by the server when this
  // returns, not when the display connection closes with the process: a
  // thread blocked in a file system that does not answer keeps the
  // process, and so the connection, until it does.
  forms_.clear();
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

void Application::Initialize() { SetDefaultIconFromResources(); }

void Application::AdoptForm(std::unique_ptr<Form> form) {
  // Taken before the move below, which leaves form empty.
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
  RunEventPass();
  if (pass_probe_) pass_probe_(std::chrono::steady_clock::now() - entered);
}

void Application::QueueAsyncCall(std::function<void()> fn) {
  Hold(OwnedSource::Idle([this, fn = std::move(fn)] {
    Guard(fn);
    return false;
  }));
}

void Application::Terminate() { terminated_ = true; }

void Application::RunLater(std::function<void()> fn) {
  // A short interval rather than an idle source: while the error dialog is
  // open, its own loop would otherwise spin on it.
  Hold(OwnedSource::Timer(std::chrono::milliseconds(10), [this, fn = std::move(fn)] {
    // True keeps the timer, so the call is tried again about 10 ms later until the dialog has
    // closed.
    if (in_error_dialog_) return true;
    Guard(fn);
    return false;
  }));
}

void Application::Hold(OwnedSource source) {
  std::erase_if(sources_, [](const OwnedSource& s) { return !s.Pending(); });
  sources_.push_back(std::move(source));
}

Application::BeforeEvents Application::AddBeforeEvents(std::function<void()> fn) {
  before_events_.emplace_back(next_hook_id_, std::move(fn));
  // The entry above and the holder share one number; the counter moves on only afterwards.
  return BeforeEvents(this, next_hook_id_++);
}

void Application::RemoveBeforeEvents(int id) {
  std::erase_if(before_events_, [id](const auto& h) { return h.first == id; });
}

// The work must not add or remove before-events work itself: that would change the vector during
// this walk.
void Application::RunBeforeEvents() {
  for (auto& [id, fn] : before_events_) fn();
}

void Application::ShowException(std::string_view message) {
  // The dialog's own loop can bring a second failure back here; _exit ends the process without
  // running destructors or exit handlers.
  if (in_error_dialog_) _exit(0);
  in_error_dialog_ = true;
  RunBeforeEvents();
  GtkWindow* main_window = main_form_ ? GTK_WINDOW(main_form_->Window()) : nullptr;
  if (RunErrorDialog(message, title_, main_window) == ErrorDialogAnswer::kAbort) _exit(0);
  in_error_dialog_ = false;
}

}  // namespace tk
