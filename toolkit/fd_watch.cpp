/*
 * Runs a callback from the main loop while a descriptor is writable or in error, until the
 * callback returns false or fails.
 */
#include "toolkit/fd_watch.h"

#include <glib-unix.h>

#include "toolkit/application.h"

namespace tk {

WritableWatch::WritableWatch(Application& app, int fd, std::function<bool()> ready)
    : app_(app), ready_(std::move(ready)) {
  source_ = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP), OnReady, this);
}

WritableWatch::~WritableWatch() {
  if (source_) g_source_remove(source_);
}

gboolean WritableWatch::OnReady(gint, GIOCondition, gpointer self) {
  auto* me = static_cast<WritableWatch*>(self);
  bool again = false;
  me->app_.Guard([me, &again] { again = me->ready_(); });
  if (again) return TRUE;
  // Returning FALSE removes the source; the cleared id keeps the destructor from removing it
  // again.
  me->source_ = 0;
  return FALSE;
}

}  // namespace tk
