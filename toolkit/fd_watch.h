#pragma once
// Work that waits for a descriptor without stopping the window.

#include <glib.h>

#include <functional>

namespace tk {

class Application;

/// Calls `ready` from the main loop (and from every pass of event
/// processing) each time `fd` can be written or has an error, until
/// `ready` returns false or the watch is destroyed. `ready` runs as an
/// event handler of `app` (Application::Guard): a failure it raises is
/// shown, and ends the watch. `ready` must not destroy the watch.
class WritableWatch {
 public:
  WritableWatch(Application& app, int fd, std::function<bool()> ready);
  ~WritableWatch();
  WritableWatch(const WritableWatch&) = delete;
  WritableWatch& operator=(const WritableWatch&) = delete;

 private:
  static gboolean OnReady(gint fd, GIOCondition condition, gpointer self);

  Application& app_;
  std::function<bool()> ready_;
  guint source_ = 0;
};

}  // namespace tk
