// The result of a ListView hit test, and also the form of its selection.
#pragma once

#include <cstdint>

#include "gfx/Canvas.h"

namespace fv {

struct RowHit {
  bool isHeader = false;     // a section header rather than a row
  std::int32_t section = -1; // -1 = nothing
  std::int32_t item = -1;    // -1 = nothing, or a header
  Rect rect;                 // in the list's own coordinates, offset applied
};

}  // namespace fv
