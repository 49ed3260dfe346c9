// What a window backend does for the Window: open a native window (or a
// memory one), hand over its input as InputEvents, show frames, and wake its
// wait when another thread posts. Like SDL's video drivers, a backend is one
// set of operations chosen from an ordered table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"

namespace fv {

struct WindowOptions;

// One input event in window coordinates, already in the program's terms
// (virtual keys, UTF-16 units). The Window turns it into messages.
struct InputEvent {
  enum class Type {
    PointerDown,  // the left button or the tracked finger went down at (x, y)
    PointerMove,
    PointerUp,
    KeyDown,      // vk; repeat when the key was already down
    KeyUp,
    Char,         // ch, one UTF-16 unit
    Resize,       // the window is now width x height
    Activate,     // active
    Close,        // the user asked to close the window
    Repaint,       // the shown frame was lost: present again
    Wheel,         // the wheel or a touchpad scrolled by wheel (120 a notch) at (x, y)
    DropFile,      // a file (text: its path) was dropped on the window
  };
  Type type = Type::Repaint;
  int x = 0;
  int y = 0;
  std::uint32_t vk = 0;
  bool repeat = false;
  char16_t ch = 0;
  int width = 0;
  int height = 0;
  bool active = false;
  int wheel = 0;
  std::string text;

  static InputEvent pointer(Type t, int x, int y) {
    InputEvent e;
    e.type = t;
    e.x = x;
    e.y = y;
    return e;
  }
  static InputEvent key(Type t, std::uint32_t vk, bool repeat = false) {
    InputEvent e;
    e.type = t;
    e.vk = vk;
    e.repeat = repeat;
    return e;
  }
  static InputEvent character(char16_t c) {
    InputEvent e;
    e.type = Type::Char;
    e.ch = c;
    return e;
  }
  static InputEvent resize(int w, int h) {
    InputEvent e;
    e.type = Type::Resize;
    e.width = w;
    e.height = h;
    return e;
  }
  static InputEvent activate(bool on) {
    InputEvent e;
    e.type = Type::Activate;
    e.active = on;
    return e;
  }
  static InputEvent wheelAt(int x, int y, int delta) {
    InputEvent e = pointer(Type::Wheel, x, y);
    e.wheel = delta;
    return e;
  }
  static InputEvent dropFile(std::string path) {
    InputEvent e;
    e.type = Type::DropFile;
    e.text = std::move(path);
    return e;
  }
  static InputEvent of(Type t) {
    InputEvent e;
    e.type = t;
    return e;
  }
};

// The selections of the display a window is on, as its backend reaches them
// (UTF-8 text); empty functions where there are none. session names the
// desktop session ("x11", "wayland"; empty for none, as headless), so the
// owner of the clipboard can choose the helper programs that serve it.
struct SelectionHooks {
  std::string session;
  std::function<bool(const std::string&)> setClipboard;
  std::function<std::string()> getClipboard;
  std::function<bool(const std::string&)> setPrimary;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  // The desktop's name for the program (the X11 WM_CLASS, the Wayland
  // app_id), told before anything else.
  virtual void setAppId(const std::string& /*appId*/) {}
  // The screen density the backend sees (dots per inch; 0 when unknown)
  // and the room a window may take (0 x 0 = no limit). Asked before open.
  virtual double displayDpi() = 0;
  virtual Size availableSize() = 0;
  // Pixels per window unit: the output's scale where the compositor scales
  // windows (a Wayland output at scale 2: 2), else 1. Asked before open (the
  // scale of the output the window will most likely show on). Window sizes
  // given to and reported by open, availableSize and resize events are in
  // pixels; the backend converts. The window draws all of those pixels, at
  // a density this many times higher, so text and pictures stay sharp.
  virtual int pixelScale() { return 1; }
  // Opens the window of width x height with the title; false when this
  // backend cannot run here (no display, for instance).
  virtual bool open(std::u16string_view title, int width, int height) = 0;

  // Appends the input that arrived, waiting up to timeoutMs for the first
  // (0: do not wait; negative: wait until something arrives or wake).
  virtual void waitEvents(int timeoutMs, std::vector<InputEvent>& out) = 0;
  // Makes a running or the next waitEvents return; any thread.
  virtual void wake() = 0;
  // Shows a frame of the whole window.
  virtual void present(const Bitmap& frame) = 0;
  virtual void raise() = 0;
  // The window's icon (ARGB with straight alpha, as decodePng gives it);
  // ignored where there is none.
  virtual void setIcon(const Bitmap& /*icon*/) {}
  // Text input on (the on-screen keyboard of a phone comes up) or off.
  virtual void setTextInput(bool /*on*/) {}
  // The busy cursor on or off.
  virtual void setWaitCursor(bool /*on*/) {}
  // Takes the window off the screen (a screenshot must not show it) and
  // back; returns once the display server has done it, as far as it says.
  virtual void setShown(bool /*shown*/) {}
  // The display's clipboard and primary selection (asked once the window is
  // open).
  virtual SelectionHooks selectionHooks() { return {}; }
  // Display power (the states of window/DisplayPower.h): false where the
  // display has no power control and nothing was done.
  virtual bool setDisplayPower(int /*state*/) { return false; }
  // Holds off the screen saver and the display's power saving for another
  // idle period, as SystemIdleTimerReset does.
  virtual void resetIdleTimer() {}
  // Closes (hides) the window; the backend lives on until destroyed.
  virtual void close() = 0;
};

// The ordered table of backends. onlyOnRequest backends (headless) are
// never picked by default, as SDL never picks its dummy driver unasked.
struct WindowBackendEntry {
  const char* name;
  bool onlyOnRequest;
  std::unique_ptr<WindowBackend> (*make)();
};
const std::vector<WindowBackendEntry>& windowBackends();

std::unique_ptr<WindowBackend> makeSdlBackend();
// SDL's own message box window (for messages from threads other than the
// window's; the window draws its box itself on its own thread).
void showSdlMessageBox(std::u16string_view text);
std::unique_ptr<WindowBackend> makeHeadlessBackend();

}  // namespace fv
