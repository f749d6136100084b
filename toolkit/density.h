#pragma once
// The display's density, which layout figures are scaled to.

namespace tk {

/// Pixels per inch the desktop reports. GTK 2 knows one density per
/// screen, which stands for every monitor on it.
int ScreenPixelsPerInch();

}  // namespace tk
