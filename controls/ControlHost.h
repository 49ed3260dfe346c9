// What a custom-drawn control needs from the window that owns it.
//
// The controls are records, not windows: the owner forwards its messages to
// them, and they reach back through this interface for window timers (by
// identifier, on the owner window), repaint requests, the client size and
// the window's drawing resources (scaling, palette, pictures). The main
// window implements it; tests use a recording host.
#pragma once

#include <cstdint>

#include "controls/DrawingResources.h"
#include "gfx/Canvas.h"
#include "system/Clock.h"

namespace fv {

class ControlHost {
 public:
  virtual ~ControlHost() = default;

  // SetTimer / KillTimer on the owner window: a timer with the same
  // identifier replaces the running one; killing a timer that is not
  // running does nothing.
  virtual void setTimer(int id, std::uint32_t periodMs) = 0;
  virtual void killTimer(int id) = 0;

  // InvalidateRect on the owner window; rect == nullptr means the whole
  // client area.
  virtual void invalidate(const Rect* rect, bool erase) = 0;

  // UpdateWindow: paint what is invalid at once instead of at the next
  // idle moment.
  virtual void updateWindow() = 0;

  // The right and bottom of the owner window's client rectangle.
  virtual int clientWidth() const = 0;
  virtual int clientHeight() const = 0;

  // The owner window's clock, which the scroller times presses with; the
  // system's tick unless the owner runs on another (tests).
  virtual std::uint32_t tickCount() const { return fv::tickCount(); }

  // The scaling, palette and pictures the controls of this window draw with.
  virtual const DrawingResources& drawing() const = 0;
};

}  // namespace fv
