#pragma once
// Where a new main window goes, and how layout figures scale with density.

#include <vector>

namespace tk {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  Rect area;       // the monitor's whole area on the desktop
  Rect work_area;  // less panels and docks
};

struct Desktop {
  Rect area;
  Rect work_area;
  std::vector<Monitor> monitors;
  int primary = 0;
};

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

/// Top left corner for a window of the given size: centred on the desktop
/// (on the primary monitor when there are several), then kept inside the
/// work area of the monitor holding the centre (the desktop's when none).
Point CentredPosition(int width, int height, const Desktop& desktop);

/// A layout figure given for 96 pixels per inch, at `dpi` (rounded).
int ScaleToDensity(int value, int dpi);

}  // namespace tk
