// The one size the controls derive straight from the density with GDI's
// (x * LOGPIXELSX + 48) / 96 rounding rather than through S, D or f
// (list drag threshold, header title indent, pen widths, the menu's margin
// at the right edge of the screen).
#pragma once

#include "controls/Scaling.h"

namespace fv {

inline int byDpi(int x) { return (x * scalingDpi() + 48) / 96; }

}  // namespace fv
