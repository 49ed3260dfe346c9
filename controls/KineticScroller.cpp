#include "controls/KineticScroller.h"

#include <cmath>
#include <cstdlib>


namespace fv {

int KineticScroller::dragThreshold() const {
  const Scaling& scaling = host->drawing().scaling;
  if (mode == Mode::List) return scaling.byDpi(10);
  return 10 * scaling.f();
}

void KineticScroller::press(int y) {
  if (host) host->killTimer(timerId());
  moving = false;
  gliding = false;
  pressed = true;
  pressTick = now();
  pressY = lastY = y;
  baseOffset = client->scrollOffset();
  dragging = false;
}

void KineticScroller::move(int y) {
  if (!pressed) return;
  lastY = y;
  if (!dragging) {
    int distance = std::abs(pressY - y);
    int threshold = dragThreshold();
    bool starts = mode == Mode::List ? distance >= threshold : distance > threshold;
    if (starts) {
      dragging = true;
      moving = true;
      // The list takes the threshold off so that the content does not jump
      // when the drag begins; the menu lets it jump to the finger.
      if (mode == Mode::List) baseOffset += (pressY - y > 0) ? threshold : -threshold;
    }
  }
  if (!dragging) return;
  int& offset = client->scrollOffset();
  offset = baseOffset + (y - pressY);
  if (mode == Mode::Menu)
    offset = clamp(offset, client->scrollViewHeight(), client->scrollContentHeight());
  client->scrollDragged();
  client->scrollRepaint(false);
}

bool KineticScroller::release(int y) {
  if (!pressed) return false;
  pressed = false;
  if (!dragging) {
    moving = false;
    return true;
  }
  const ScrollTuning& s = client->scrollTuning();
  std::uint32_t dt = now() - pressTick;
  int dy = y - pressY;
  // A release in the same millisecond as its press counts as 1 ms, so the
  // gesture speed stays finite and such a snap still flicks.
  std::uint32_t span = dt == 0 ? 1u : dt;
  double v = static_cast<double>(dy) / static_cast<double>(span);
  double minimum = s.minGesture * 0.01;
  bool fast = v > minimum || v < -minimum;
  bool flick = fast && s.enabled != 0 && (mode == Mode::Menu || dt < 400u);
  if (flick) {
    speed = s.initialSpeed * v;
    position = client->scrollOffset();
    downward = dy > 0;
    int period = s.refreshInterval;
    if (host) host->setTimer(timerId(), period > 0 ? static_cast<std::uint32_t>(period) : 1u);
  } else {
    moving = false;
    client->scrollNotify(kScrollEnded);
  }
  dragging = false;
  return false;
}

void KineticScroller::tick() {
  const ScrollTuning& s = client->scrollTuning();
  double dec = s.deceleration * (mode == Mode::List ? 0.5 : 0.1);
  if (gliding) {
    glideTick(dec);
    return;
  }
  if (downward)
    speed = speed - dec;
  else
    speed = dec + speed;
  position = position + speed;
  client->scrollNotify(kScrolling);
  int& offset = client->scrollOffset();
  // Truncation toward zero; a runaway position (absurd settings) is held
  // inside the int range instead of overflowing the conversion.
  if (position > 2147483647.0) position = 2147483647.0;
  if (position < -2147483648.0) position = -2147483648.0;
  offset = static_cast<int>(position);
  int minOffset = client->scrollViewHeight() - client->scrollContentHeight();
  if (offset < minOffset) {
    offset = minOffset;
    stop();
  }
  if (offset > 0) {
    offset = 0;
    stop();
  }
  if ((downward && speed < 0) || (!downward && speed > 0)) stop();
  client->scrollRepaint(true);
}

void KineticScroller::glideBy(int distance) {
  if (distance == 0 || pressed) return;
  const int view = client->scrollViewHeight(), content = client->scrollContentHeight();
  int& offset = client->scrollOffset();
  const double from = gliding ? glideTarget : offset;
  const double target = clamp(static_cast<int>(from) + distance, view, content);
  const ScrollTuning& s = client->scrollTuning();
  if (s.enabled == 0 || s.deceleration <= 0) {
    if (host) host->killTimer(timerId());
    gliding = moving = false;
    if (static_cast<int>(target) == offset) return;
    offset = static_cast<int>(target);
    client->scrollNotify(kScrolling);
    client->scrollRepaint(true);
    client->scrollNotify(kScrollEnded);
    return;
  }
  if (!gliding) position = offset;
  glideTarget = target;
  if (static_cast<int>(glideTarget) == offset && !gliding) return;
  gliding = true;
  moving = true;
  const int period = s.refreshInterval;
  if (host) host->setTimer(timerId(), period > 0 ? static_cast<std::uint32_t>(period) : 1u);
}

void KineticScroller::glideTick(double dec) {
  // The speed a flick slowing by dec per tick has when it still has the
  // remaining distance to go: it lands on the target as a flick comes to rest.
  const double remaining = glideTarget - position;
  const double speed = std::max(1.0, std::sqrt(2.0 * dec * std::fabs(remaining)));
  if (std::fabs(remaining) <= speed)
    position = glideTarget;
  else
    position += remaining > 0 ? speed : -speed;
  client->scrollNotify(kScrolling);
  int& offset = client->scrollOffset();
  offset = clamp(static_cast<int>(position), client->scrollViewHeight(), client->scrollContentHeight());
  if (position == glideTarget || offset != static_cast<int>(position)) stop();
  client->scrollRepaint(true);
}

void KineticScroller::stop() {
  if (host) host->killTimer(timerId());
  moving = false;
  gliding = false;
  client->scrollNotify(kScrollEnded);
}

}  // namespace fv
