#include "controls/Scaling.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace fv {

int muldiv(int a, int b, int c) {
  if (c == 0) return 0;  // never asked for; a zero divisor must not crash
  const std::int64_t magnitude =
      (std::llabs(static_cast<std::int64_t>(a)) * b + c / 2) / c;
  return static_cast<int>(a < 0 ? -magnitude : magnitude);
}

void Scaling::set(int dpi, int userScale) {
  dpi_ = dpi > 0 ? dpi : 96;
  userScale_ = userScale;
}

int Scaling::D(int x) const {
  const int v = muldiv(x, dpi(), 96);
  return v > 1 ? v : 1;
}

int Scaling::S(int x) const {
  // Keep the order of the products: the density-scaled integer times 0.01,
  // then times the zoom, then truncation.
  const double scaled = static_cast<double>(muldiv(x, dpi(), 96));
  const double product = scaled * 0.01 * static_cast<double>(userScale());
  const int v = static_cast<int>(std::trunc(product));
  return v > 1 ? v : 1;
}

}  // namespace fv
