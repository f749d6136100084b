#pragma once
// The application icon, from the images linked into the program.

namespace tk {

/// Makes the images stored as MAINICON/<size> (smallest first) the icon of
/// every window that has none of its own.
void SetDefaultIconFromResources();

}  // namespace tk
