// How drag-and-flick scrolling feels: the numbers the list and the popup
// menu read at the moment of use. The shell fills one from the user's
// settings; a control given none uses these defaults.
#pragma once

#include <cstdint>

namespace fv {

struct ScrollTuning {
  std::uint8_t enabled = 1;         // 0: a drag never turns into a flick
  std::int32_t refreshInterval = 10;  // ms between the ticks of a flick
  std::int32_t initialSpeed = 40;     // flick speed per px/ms of the gesture
  std::int32_t deceleration = 6;      // speed lost per tick (scaled per control)
  std::int32_t minGesture = 10;       // hundredths of a px/ms a flick needs

  static const ScrollTuning& defaults() {
    static const ScrollTuning values;
    return values;
  }
};

}  // namespace fv
