#pragma once
// The application object: start-up, the event loop, processing of pending
// events, and the error dialog for failures that reach the loop.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/owned_source.h"

namespace tk {

/// A failure raised in a handler; the event loop shows its message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Form;

class Application {
 public:
  /// Connects to the display; without one the toolkit ends the process
  /// with its own message (OpenDisplay first says it in the caller's).
  Application(int* argc, char*** argv);
  ~Application();

  /// Takes the toolkit's standard options (--display and the like) out of
  /// argv without opening a display; call before the constructor.
  static void TakeToolkitOptions(int* argc, char*** argv);
  /// Opens the display the toolkit would open (--display, else DISPLAY),
  /// with nothing said when it cannot; call before the constructor, which
  /// then uses it. False when there is none.
  static bool OpenDisplay(int* argc, char*** argv);
  /// The display's name as the toolkit reads it: --display's value, else
  /// DISPLAY; empty when neither is given.
  static std::string DisplayName();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  /// Loads the application icon MAINICON; windows without one show it.
  void Initialize();

  /// Builds a window of class T from its description; the first one built
  /// becomes the main window. The application owns it.
  template <class T>
  T& CreateForm() {
    auto form = std::make_unique<T>(*this);
    T& ref = *form;
    AdoptForm(std::move(form));
    return ref;
  }

  /// Shows the main window centred and handles events until Terminate().
  void Run();
  /// The before-events work, then the events waiting now (RunEventPass);
  /// never waits for new ones.
  void ProcessMessages();
  /// A measuring point for benchmarks and tests: `probe` is told how long
  /// each pass of ProcessMessages took, from its start (the before-events
  /// work included) to its return. The program sets none; empty removes it.
  using PassProbe = std::function<void(std::chrono::steady_clock::duration pass)>;
  void SetPassProbe(PassProbe probe) { pass_probe_ = std::move(probe); }
  /// Runs fn once, soon, as an event handler of the event loop: from the
  /// loop or from a pass of event processing, whichever comes first (from
  /// Run: once the main window is shown).
  /// The application holds the call: it never runs once the application
  /// has gone.
  void QueueAsyncCall(std::function<void()> fn);
  /// Marks the application to end once the handler in hand has returned.
  void Terminate();
  bool Terminated() const { return terminated_; }

  /// Reports a failure in the error dialog. OK goes on; Abort, or a second
  /// failure while the dialog is open, ends the process with code 0.
  void ShowException(std::string_view message);

  /// Runs fn as an event handler: a failure it raises is shown, not passed
  /// on into the toolkit's C code.
  template <class Fn>
  void Guard(Fn&& fn) noexcept {
    try {
      fn();
    } catch (const std::exception& e) {
      ShowException(e.what());
    } catch (...) {
      ShowException("Unknown failure");
    }
  }

  /// Runs fn as an event handler (see Guard) from the main loop, soon but
  /// never while the error dialog is open, where a failure it raised would
  /// end the program. For work that ends outside any handler.
  void RunLater(std::function<void()> fn);

  /// Holds `source` until it ends or the application goes, whichever
  /// comes first: for waits that belong to no form.
  void Hold(OwnedSource source);

  /// Holds one piece of before-events work and removes it when it goes.
  class BeforeEvents {
   public:
    BeforeEvents() = default;
    BeforeEvents(BeforeEvents&& other) noexcept : app_(std::exchange(other.app_, nullptr)), id_(other.id_) {}
    BeforeEvents& operator=(BeforeEvents&& other) noexcept {
      std::swap(app_, other.app_);
      std::swap(id_, other.id_);
      return *this;
    }
    ~BeforeEvents() {
      if (app_) app_->RemoveBeforeEvents(id_);
    }

   private:
    friend class Application;
    BeforeEvents(Application* app, int id) : app_(app), id_(id) {}
    Application* app_ = nullptr;
    int id_ = 0;
  };

  /// Work that must be done before any event is handled (gathered text
  /// appends); run by every pass of event processing and before every
  /// modal dialog, for as long as the returned holder lives.
  [[nodiscard]] BeforeEvents AddBeforeEvents(std::function<void()> fn);
  void RunBeforeEvents();

  Form* MainForm() const { return main_form_; }

 private:
  void AdoptForm(std::unique_ptr<Form> form);
  void RemoveBeforeEvents(int id);

  // The title the error dialog shows: the program's file name without its
  // folder and last extension.
  std::string title_;
  bool terminated_ = false;
  PassProbe pass_probe_;
  bool in_error_dialog_ = false;
  Form* main_form_ = nullptr;
  std::vector<std::pair<int, std::function<void()>>> before_events_;
  // The deferred calls (QueueAsyncCall, RunLater, Hold); ended ones are
  // dropped as new ones come.
  std::vector<OwnedSource> sources_;
  int next_hook_id_ = 1;
  // Last, so the forms go first, while everything here they reach still exists.
  std::vector<std::unique_ptr<Form>> forms_;
};

}  // namespace tk
