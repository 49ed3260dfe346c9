// A control host with no window behind it, for the engine tests that drive
// the shell's upload rows: timers, repaints and sizes go nowhere.
#pragma once

#include <cstdint>

#include "controls/ControlHost.h"
#include "controls/DrawingResources.h"

namespace fv::test {

struct NullHost : ControlHost {
  void setTimer(int, std::uint32_t) override {}
  void killTimer(int) override {}
  void invalidate(const Rect*, bool) override {}
  void updateWindow() override {}
  int clientWidth() const override { return 0; }
  int clientHeight() const override { return 0; }
  const DrawingResources& drawing() const override { return resources; }
  DrawingResources resources;
};

}  // namespace fv::test
