#include "toolkit/owned_source.h"

#include <utility>

namespace tk {

OwnedSource OwnedSource::Idle(std::function<bool()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  return Attach(source, std::move(fn));
}

OwnedSource OwnedSource::Timer(std::chrono::milliseconds interval, std::function<bool()> fn) {
  return Attach(g_timeout_source_new(static_cast<guint>(interval.count())), std::move(fn));
}

OwnedSource OwnedSource::Attach(GSource* source, std::function<bool()> fn) {
  // GLib holds the function while the source lives (a reference of its own
  // during each call, so fn may end its own source), and frees it after.
  g_source_set_callback(
      source, [](gpointer data) -> gboolean { return (*static_cast<std::function<bool()>*>(data))() ? TRUE : FALSE; },
      new std::function<bool()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
  g_source_attach(source, nullptr);
  OwnedSource owned;
  owned.source_ = source;  // our reference, from g_*_source_new
  return owned;
}

OwnedSource::OwnedSource(OwnedSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}

OwnedSource& OwnedSource::operator=(OwnedSource&& other) noexcept {
  if (this != &other) {
    Cancel();
    source_ = std::exchange(other.source_, nullptr);
  }
  return *this;
}

bool OwnedSource::Pending() const { return source_ && !g_source_is_destroyed(source_); }

void OwnedSource::Cancel() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

}  // namespace tk
