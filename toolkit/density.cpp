#include "toolkit/density.h"

#include <gtk/gtk.h>

#include <cmath>

namespace tk {

int ScreenPixelsPerInch() {
  GdkScreen* screen = gdk_screen_get_default();
  // The settings object carries the desktop's font density (Xft.dpi) into
  // the screen's resolution; it must exist before the resolution is read.
  gtk_settings_get_for_screen(screen);
  const double resolution = gdk_screen_get_resolution(screen);
  if (resolution > 0) return static_cast<int>(std::lround(resolution));
  const int mm = gdk_screen_get_width_mm(screen);
  if (mm <= 0) return 96;
  return static_cast<int>(std::lround(gdk_screen_get_width(screen) * 25.4 / mm));
}

}  // namespace tk
