// A recording owner window and a fake clock for driving the controls with
// messages exactly as the main window does.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "controls/ControlHost.h"
#include "controls/DrawingResources.h"
#include "system/Clock.h"
#include "window/Messages.h"

namespace fv::testing {

struct FakeClock;

struct RecordingHost : ControlHost {
  std::map<int, std::uint32_t> timers;  // running timers: id -> period
  int invalidations = 0;
  int wholeInvalidations = 0;
  int updates = 0;
  Rect lastRect;
  int width = 480;
  int height = 800;
  DrawingResources resources;  // 96 dpi, zoom 100, the normal scheme
  const FakeClock* clock = nullptr;  // null: the system's tick

  RecordingHost() { useDensity(96); }
  // The density and zoom of a test.
  void useDensity(int dpi, int userScale = 100) { resources.build(dpi, userScale, false); }

  void setTimer(int id, std::uint32_t periodMs) override { timers[id] = periodMs; }
  void killTimer(int id) override { timers.erase(id); }
  void invalidate(const Rect* rect, bool) override {
    ++invalidations;
    if (!rect)
      ++wholeInvalidations;
    else
      lastRect = *rect;
  }
  void updateWindow() override { ++updates; }
  int clientWidth() const override { return width; }
  int clientHeight() const override { return height; }
  const DrawingResources& drawing() const override { return resources; }
  std::uint32_t tickCount() const override;
  bool running(int id) const { return timers.count(id) != 0; }
};

// A clock that moves only when told to; a host given one runs its controls
// on it.
struct FakeClock {
  std::uint32_t now = 100000;
  void advance(std::uint32_t ms) { now += ms; }
  // The clock of host from now on.
  explicit FakeClock(RecordingHost& host) { host.clock = this; }
};

inline std::uint32_t RecordingHost::tickCount() const { return clock ? clock->now : fv::tickCount(); }

// Every notification, in order.
struct Notes {
  std::vector<std::pair<int, int>> log;  // (code, controlId)
  auto sink() {
    return [this](int code, int id) { log.emplace_back(code, id); };
  }
  std::vector<int> codes() const {
    std::vector<int> c;
    for (auto& p : log) c.push_back(p.first);
    return c;
  }
  int countOf(int code) const {
    int n = 0;
    for (auto& p : log) n += p.first == code;
    return n;
  }
  void clear() { log.clear(); }
};

template <typename Control>
void down(Control& c, int x, int y) {
  c.handleMessage(WM_LBUTTONDOWN, MK_LBUTTON, pointParam(x, y));
}
template <typename Control>
void moveTo(Control& c, int x, int y) {
  c.handleMessage(WM_MOUSEMOVE, MK_LBUTTON, pointParam(x, y));
}
template <typename Control>
void up(Control& c, int x, int y) {
  c.handleMessage(WM_LBUTTONUP, 0, pointParam(x, y));
}
template <typename Control>
void key(Control& c, std::uint32_t vk) {
  c.handleMessage(WM_KEYDOWN, vk, 0);
}
template <typename Control>
void keyUp(Control& c, std::uint32_t vk) {
  c.handleMessage(WM_KEYUP, vk, 0);
}
template <typename Control>
void fire(Control& c, int timerId) {
  c.handleMessage(WM_TIMER, static_cast<WParam>(timerId), 0);
}

}  // namespace fv::testing
