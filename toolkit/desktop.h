#pragma once
// The desktop as the display reports it.

#include "toolkit/placement.h"

namespace tk {

/// The monitors, their work areas and the primary one, as the display
/// reports them now.
Desktop QueryDesktop();

}  // namespace tk
