#include "toolkit/fd_watch.h"

#include <glib-unix.h>

namespace tk {

WritableWatch::WritableWatch(int fd, std::function<bool()> ready) : ready_(std::move(ready)) {
  source_ = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP), OnReady, this);
}

WritableWatch::~WritableWatch() {
  if (source_) g_source_remove(source_);
}

gboolean WritableWatch::OnReady(gint, GIOCondition, gpointer self) {
  auto* me = static_cast<WritableWatch*>(self);
  if (me->ready_()) return TRUE;
  me->source_ = 0;
  return FALSE;
}

}  // namespace tk
