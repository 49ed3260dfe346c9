// Display scaling: every drawn size is derived from the screen density and
// the user's zoom ("userScale", a percentage) through these functions.
//
//   muldiv(a, b, c) = sign(a) * ((|a| * b + c / 2) / c)       rounded a*b/c
//   f               = (dpi + 48) / 96                          1 at 96, 2 at 192
//   D(x)            = max(1, muldiv(x, dpi, 96))               density only
//   S(x)            = max(1, trunc(double(muldiv(x, dpi, 96)) * 0.01 * userScale))
//   byDpi(x)        = (x * dpi + 48) / 96                      GDI's LOGPIXELSX rounding
//
// S multiplies in exactly that order: 0.01 is not exact in binary, so some
// products fall just below a whole number and lose a pixel (S(29) = 28 at
// 96 dpi and 100 %). That is the program's long-standing behaviour and the
// layouts are tuned to it, so it stays.
//
// One Scaling belongs to the window whose controls it sizes (see
// DrawingResources). UI thread only.
#pragma once

#include <functional>

#include "system/ScreenDensity.h"

namespace fv {

int muldiv(int a, int b, int c);

class Scaling {
 public:
  explicit Scaling(int dpi = 96, int userScale = 100) { set(dpi, userScale); }

  // Sets the density (96 for a value that is not positive) and the zoom.
  void set(int dpi, int userScale);

  int dpi() const { return dpi_; }
  int f() const { return dpiScaled(1, dpi()); }
  int D(int x) const;
  // userScale is read at every call (see setUserScaleSource).
  int S(int x) const;
  // The sizes the controls derive straight from the density with GDI's
  // (x * LOGPIXELSX + 48) / 96 rounding rather than through S, D or f
  // (list drag threshold, header title indent, pen widths, the menu's margin
  // at the right edge of the screen).
  int byDpi(int x) const { return dpiScaled(x, dpi()); }

  // Where S reads userScale from: by default the value given to set; the
  // shell may point it at its settings record instead (an empty function
  // goes back to the default).
  void setUserScaleSource(std::function<int()> source) { userScaleSource_ = std::move(source); }
  int userScale() const { return userScaleSource_ ? userScaleSource_() : userScale_; }

 private:
  int dpi_ = 96;
  int userScale_ = 100;
  std::function<int()> userScaleSource_;
};

}  // namespace fv
