#pragma once
// Work that waits for a descriptor without stopping the window.

#include <glib.h>

#include <functional>

namespace tk {

/// Calls `ready` from the main loop (and from every pass of event
/// processing) each time `fd` can be written or has an error, until
/// `ready` returns false or the watch is destroyed. `ready` must not
/// destroy the watch.
class WritableWatch {
 public:
  WritableWatch(int fd, std::function<bool()> ready);
  ~WritableWatch();
  WritableWatch(const WritableWatch&) = delete;
  WritableWatch& operator=(const WritableWatch&) = delete;

 private:
  static gboolean OnReady(gint fd, GIOCondition condition, gpointer self);

  std::function<bool()> ready_;
  guint source_ = 0;
};

}  // namespace tk
