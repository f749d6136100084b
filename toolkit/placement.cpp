#include "toolkit/placement.h"

#include <algorithm>

namespace tk {

Point CentredPosition(int width, int height, const Desktop& desktop) {
  const Rect& area = desktop.monitors.size() > 1 ? desktop.monitors.at(desktop.primary).area : desktop.area;
  Point p{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2};

  const int cx = area.x + area.width / 2, cy = area.y + area.height / 2;
  Rect work = desktop.work_area;
  for (const Monitor& m : desktop.monitors) {
    if (m.area.Contains(cx, cy)) {
      work = m.work_area;
      break;
    }
  }
  // Right and bottom edges first, so a window larger than the work area
  // keeps its top left corner on the work area's.
  p.x = std::max(std::min(p.x, work.x + work.width - width), work.x);
  p.y = std::max(std::min(p.y, work.y + work.height - height), work.y);
  return p;
}

int ScaleToDensity(int value, int dpi) {
  if (dpi == 96) return value;
  const long long scaled = static_cast<long long>(value) * dpi;
  return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96));
}

}  // namespace tk
