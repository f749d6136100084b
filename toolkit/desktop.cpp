/*
 * Takes a snapshot of the default screen for placing windows: its size, its monitors and the part
 * of each left free by panels. The window manager's single work area is read once and cut against
 * the desktop and every monitor; without it, whole areas stand in.
 */
#include "toolkit/desktop.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace tk {
namespace {

// Areas that do not overlap give `a` back whole, so a monitor outside the published work area
// keeps its full size rather than an empty one.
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
                        gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format, &length, &data))
    return false;
  // GDK hands over 32-bit properties as an array of glong, so on a 64-bit system four values take
  // 32 bytes, not 16.
  const bool ok = format == 32 && length >= static_cast<gint>(4 * sizeof(glong));
  if (ok) {
    const glong* v = reinterpret_cast<const glong*>(data);
    *out = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  }
  g_free(data);
  return ok;
}

}  // namespace

Desktop QueryDesktop() {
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
  // The upper bound is kept at 0 or more because std::clamp needs its bounds in order even when no
  // monitor is reported.
  d.primary = std::clamp(gdk_screen_get_primary_monitor(screen), 0, std::max(0, n - 1));
  return d;
}

}  // namespace tk
