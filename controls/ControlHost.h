// What a custom-drawn control needs from the window that owns it.
//
// The controls are records, not windows: the owner forwards its messages to
// them, and they reach back through this interface for window timers (by
// identifier, on the owner window), repaint requests and the client size.
// The main window implements it; tests use a recording host.
#pragma once

#include <cstdint>

#include "platform/Canvas.h"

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
};

// The notification sink of a control: callback(code, controlId). The
// result is ignored, as the controls never wait for their owner.
}  // namespace fv
