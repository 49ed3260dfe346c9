// Vertical drag-and-flick scrolling shared by the sectioned list and the
// popup menu.
//
// A press followed by a vertical drag moves the content with the finger; a
// fast drag released quickly keeps the content gliding, slowing every tick
// of the flick timer until it stops or reaches an end. The two users differ
// in a handful of rules (threshold, jump at drag start, clamping while
// dragging, the 400 ms limit, deceleration, notifications, what is
// repainted); Mode picks the set.
//
// Offsets are in device pixels: 0 shows the top of the content, -n the
// content moved up by n pixels. The owning control keeps the offset, the
// view height and the content height and reaches them through ScrollClient.
#pragma once

#include <cstdint>

#include "controls/ControlHost.h"
#include "controls/ScrollTuning.h"

namespace fv {

// What the scroller reads and writes in its control.
class ScrollClient {
 public:
  virtual ~ScrollClient() = default;
  virtual int scrollViewHeight() const = 0;
  virtual int scrollContentHeight() const = 0;
  virtual int& scrollOffset() = 0;
  // The scroll tuning, read at the moment of use (never null).
  virtual const ScrollTuning& scrollTuning() const = 0;
  // Repaint after a move or a tick (the list its own rectangle, the menu
  // the whole owner window); `now` also paints at once.
  virtual void scrollRepaint(bool now) = 0;
  // A drag move changed the offset (the list drops its selection and
  // reports ListScrolling here).
  virtual void scrollDragged() {}
  // ListScrolling / ListScrollEnded for the list; the menu ignores these.
  virtual void scrollNotify(int code) {}
};

struct KineticScroller {
  enum class Mode { List, Menu };

  // Flick timers of the two users and the list's notification codes.
  static constexpr int kListTimer = 6;
  static constexpr int kMenuTimer = 67;
  static constexpr int kScrolling = 5;
  static constexpr int kScrollEnded = 6;

  bool pressed = false;         // a press inside the control is tracked
  int pressY = 0;               // y of the press
  int lastY = 0;                // y of the latest move (or the press)
  std::uint32_t pressTick = 0;  // tick count at the press
  int baseOffset = 0;           // offset at the press (shifted at list drag start)
  bool dragging = false;        // moved past the drag threshold
  bool moving = false;          // a drag or a flick is in progress
  double speed = 0.0;           // pixels per tick, signed like the offset change
  double position = 0.0;        // the offset with its fraction during a flick
  bool downward = false;        // thrown downward (offset grows toward 0)
  bool gliding = false;         // a glide to glideTarget (wheel) runs
  double glideTarget = 0.0;     // the offset a glide comes to rest at

  Mode mode = Mode::List;
  ControlHost* host = nullptr;
  ScrollClient* client = nullptr;

  void attach(Mode m, ControlHost* h, ScrollClient* c) {
    mode = m;
    host = h;
    client = c;
  }
  int timerId() const { return mode == Mode::List ? kListTimer : kMenuTimer; }
  // Pixels the finger must move before a press becomes a drag: the list
  // starts at this distance, the menu beyond it.
  int dragThreshold() const;

  // The host's clock (the system's before the control is created).
  std::uint32_t now() const { return host ? host->tickCount() : fv::tickCount(); }

  void press(int y);
  void move(int y);
  // Ends the press; true when it was a tap (no drag), which the control
  // then handles.
  bool release(int y);
  void tick();
  void stop();
  // Moves the content by distance pixels (positive: down, toward offset 0)
  // as a flick glides, slowing to rest exactly that far away (or at an
  // end): the mouse wheel and touchpad scrolling. A glide that runs takes
  // the new distance on from where it was heading. With kinetic scrolling
  // off the content jumps there.
  void glideBy(int distance);

 private:
  void glideTick(double dec);

 public:

  // minOffset = view height - content height; lower bound first, then 0,
  // so content shorter than the view sits at 0.
  static int clamp(int offset, int viewHeight, int contentHeight) {
    int minOffset = viewHeight - contentHeight;
    if (offset < minOffset) offset = minOffset;
    if (offset > 0) offset = 0;
    return offset;
  }
};

}  // namespace fv
