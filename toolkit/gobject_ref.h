#pragma once
// Ownership helpers for GLib and GTK objects.

#include <gtk/gtk.h>

#include <string>
#include <utility>

namespace tk {

/// How Ref<> counts references: a GObject's by default.
template <class T>
struct RefCounting {
  static void Add(T* object) { g_object_ref(object); }
  static void Drop(T* object) { g_object_unref(object); }
  /// Makes a floating reference a real one without adding another.
  static void Sink(T* object) {
    if (g_object_is_floating(object)) g_object_ref_sink(object);
  }
};

/// GTK 2's cursors are counted structures, not GObjects.
template <>
struct RefCounting<GdkCursor> {
  static void Add(GdkCursor* cursor) { gdk_cursor_ref(cursor); }
  static void Drop(GdkCursor* cursor) { gdk_cursor_unref(cursor); }
  static void Sink(GdkCursor*) {}
};

/// Owns one reference to a GObject (or to a cursor).
template <class T>
class Ref {
 public:
  Ref() = default;
  /// Takes over the caller's reference (a new object's, say) without
  /// adding one. A floating reference is taken over by sinking it, which
  /// adds none either.
  static Ref Adopt(T* object) {
    Ref r;
    if (object) RefCounting<T>::Sink(object);
    r.object_ = object;
    return r;
  }
  /// Adds a reference of its own to an object someone else holds.
  static Ref Share(T* object) {
    if (object) RefCounting<T>::Add(object);
    Ref r;
    r.object_ = object;
    return r;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) RefCounting<T>::Drop(object_);
  }
  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

/// A top-level widget (a dialog) destroyed when the holder goes.
class TopLevel {
 public:
  explicit TopLevel(GtkWidget* widget) : widget_(widget) {}
  TopLevel(const TopLevel&) = delete;
  TopLevel& operator=(const TopLevel&) = delete;
  ~TopLevel() {
    if (widget_) gtk_widget_destroy(widget_);
  }
  GtkWidget* get() const { return widget_; }

 private:
  GtkWidget* widget_;
};

/// A string GLib allocated, released with g_free.
class OwnedGString {
 public:
  explicit OwnedGString(gchar* s) : s_(s) {}
  OwnedGString(const OwnedGString&) = delete;
  OwnedGString& operator=(const OwnedGString&) = delete;
  ~OwnedGString() { g_free(s_); }
  gchar* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }
  /// A copy of the text; empty when there is none.
  std::string str() const { return s_ ? std::string(s_) : std::string(); }

 private:
  gchar* s_;
};

}  // namespace tk
