#include "controls/Scaling.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "controls/Palette.h"
#include "controls/Pictures.h"
#include "platform/ScreenDensity.h"

namespace fv {

namespace {

struct ScalingState {
  int dpi = 0;  // 0 = not read yet
  int userScale = 100;
  std::function<int()> userScaleSource;
  int clientWidth = 0;
  int clientHeight = 0;
};

ScalingState& state() {
  static ScalingState s;
  return s;
}

}  // namespace

int muldiv(int a, int b, int c) {
  if (c == 0) return 0;  // never asked for; a zero divisor must not crash
  const std::int64_t magnitude =
      (std::llabs(static_cast<std::int64_t>(a)) * b + c / 2) / c;
  return static_cast<int>(a < 0 ? -magnitude : magnitude);
}

int scalingDpi() {
  ScalingState& s = state();
  if (s.dpi == 0) s.dpi = screenDpi();
  return s.dpi;
}

int f() { return (scalingDpi() + 48) / 96; }

int D(int x) {
  const int v = muldiv(x, scalingDpi(), 96);
  return v > 1 ? v : 1;
}

int userScale() {
  ScalingState& s = state();
  return s.userScaleSource ? s.userScaleSource() : s.userScale;
}

int S(int x) {
  // Keep the order of the products: the density-scaled integer times 0.01,
  // then times the zoom, then truncation.
  const double scaled = static_cast<double>(muldiv(x, scalingDpi(), 96));
  const double product = scaled * 0.01 * static_cast<double>(userScale());
  const int v = static_cast<int>(std::trunc(product));
  return v > 1 ? v : 1;
}

void setUserScaleSource(std::function<int()> source) { state().userScaleSource = std::move(source); }

void setClientSize(int width, int height) {
  state().clientWidth = width;
  state().clientHeight = height;
}
int clientWidth() { return state().clientWidth; }
int clientHeight() { return state().clientHeight; }

void buildTables(int dpi, int scale, bool blackTheme) {
  ScalingState& s = state();
  s.dpi = dpi > 0 ? dpi : 96;
  s.userScale = scale;
  palette().applyScheme(blackTheme);
  buildPictureTable();
}

}  // namespace fv
