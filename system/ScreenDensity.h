// Sizes at the screen's density.
#pragma once

namespace fv {

// A size of value pixels at 96 dpi, at dpi, rounded as GDI rounds with
// LOGPIXELSX: (value * dpi + 48) / 96.
constexpr int dpiScaled(int value, int dpi) { return (value * dpi + 48) / 96; }

}  // namespace fv
