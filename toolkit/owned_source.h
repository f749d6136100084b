#pragma once
// A main-loop source (an idle call or a timer) that its owner holds.

#include <glib.h>

#include <chrono>
#include <functional>

namespace tk {

/// Owns one GLib source of the default main context. `fn` runs from the
/// main loop (and from every pass of event processing) until it returns
/// false, or until the holder goes or is given another source: a source
/// never runs after its owner has gone. What `fn` holds is released when
/// the source ends, either way.
class OwnedSource {
 public:
  OwnedSource() = default;
  /// fn whenever the loop has nothing more urgent to do, at the default
  /// priority.
  static OwnedSource Idle(std::function<bool()> fn);
  /// fn every `interval` (0: as soon as the loop gets to it).
  static OwnedSource Timer(std::chrono::milliseconds interval, std::function<bool()> fn);

  OwnedSource(OwnedSource&& other) noexcept;
  OwnedSource& operator=(OwnedSource&& other) noexcept;
  OwnedSource(const OwnedSource&) = delete;
  OwnedSource& operator=(const OwnedSource&) = delete;
  ~OwnedSource() { Cancel(); }

  /// Whether fn may still run: it has not returned false nor been
  /// cancelled.
  bool Pending() const;
  /// Ends the source now; fn does not run again.
  void Cancel();

 private:
  static OwnedSource Attach(GSource* source, std::function<bool()> fn);

  GSource* source_ = nullptr;
};

}  // namespace tk
