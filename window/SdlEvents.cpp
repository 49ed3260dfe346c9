/*
 * Turns one SDL event at a time into zero or more InputEvents appended to out, dropping those
 * meant for another window. Mouse and touch share one pointer: SdlPointerState remembers between
 * calls which of them is pressed, so a press, its moves and its release come from the same source.
 * It also carries the part of a wheel turn not yet reported, so the caller has to pass the same
 * state each time.
 */
#include "window/SdlEvents.h"

#include <cmath>

#include "window/Messages.h"
#include "text/Text.h"

namespace fv {

std::uint32_t vkFromSdlKey(SDL_Keycode key) {
  // SDL names letter keys by their lower-case code, the VK codes are the upper-case ones: 'c'
  // becomes 'C', 0x43.
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<std::uint32_t>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<std::uint32_t>('0' + (key - SDLK_0));
  // F5 gives 0x70 + 4 = 0x74, though Messages.h has no name for it.
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + static_cast<std::uint32_t>(key - SDLK_F1);
  switch (key) {
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_TAB: return VK_TAB;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_EXECUTE: return VK_EXECUTE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    // Zero means no VK code; translateSdlEvent then sends no key event. Typed characters do not
    // depend on this, as they come through SDL_TEXTINPUT.
    default: return 0;
  }
}

namespace {

int toPixels(float fraction, int size) {
  // Rounds down rather than towards zero, so a point just left of the window stays outside: -0.001
  // of 480 gives -1, not 0. A fraction of 1.0 gives size itself, one past the last pixel.
  return static_cast<int>(std::floor(static_cast<double>(fraction) * size));
}

}  // namespace

void translateSdlEvent(const SDL_Event& e, std::uint32_t windowId, int width, int height,
                       SdlPointerState& st, std::vector<InputEvent>& out) {
  using T = InputEvent::Type;
  // Mouse positions and window sizes are multiplied by k. Finger positions are fractions of width
  // and height, so those two have to be in scaled pixels already.
  const int k = st.pixelScale > 0 ? st.pixelScale : 1;
  switch (e.type) {
    // SDL also sends this after the last window's close event, so one closing can put two Close
    // events in out.
    case SDL_QUIT:
      out.push_back(InputEvent::of(T::Close));
      break;
    case SDL_WINDOWEVENT:
      if (e.window.windowID != windowId) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          out.push_back(InputEvent::resize(e.window.data1 * k, e.window.data2 * k));
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          out.push_back(InputEvent::activate(true));
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          out.push_back(InputEvent::activate(false));
          break;
        case SDL_WINDOWEVENT_CLOSE:
          out.push_back(InputEvent::of(T::Close));
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          out.push_back(InputEvent::of(T::Repaint));
          break;
        default:
          break;
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // Touches come as finger events; SDL's mouse copies of them are left out.
      if (e.button.windowID != windowId || e.button.which == SDL_TOUCH_MOUSEID ||
          e.button.button != SDL_BUTTON_LEFT || st.fingerDown)
        break;
      if (e.type == SDL_MOUSEBUTTONDOWN) {
        // Moves and the release pass only while this is set; a release whose press was not taken
        // is dropped.
        st.mouseDown = true;
        out.push_back(InputEvent::pointer(T::PointerDown, e.button.x * k, e.button.y * k));
      } else if (st.mouseDown) {
        st.mouseDown = false;
        out.push_back(InputEvent::pointer(T::PointerUp, e.button.x * k, e.button.y * k));
      }
      break;
    case SDL_MOUSEMOTION:
      if (e.motion.windowID != windowId || e.motion.which == SDL_TOUCH_MOUSEID || !st.mouseDown) break;
      out.push_back(InputEvent::pointer(T::PointerMove, e.motion.x * k, e.motion.y * k));
      break;
    case SDL_FINGERDOWN:
      // The first finger owns the pointer until it lifts; further fingers, and a finger landing
      // during a mouse press, are ignored.
      if (st.fingerDown || st.mouseDown) break;
      // A window of 0 means SDL named none, and the touch is taken as ours.
      if (e.tfinger.windowID != 0 && e.tfinger.windowID != windowId) break;
      st.fingerDown = true;
      st.touch = e.tfinger.touchId;
      st.finger = e.tfinger.fingerId;
      out.push_back(InputEvent::pointer(T::PointerDown, toPixels(e.tfinger.x, width),
                                        toPixels(e.tfinger.y, height)));
      break;
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      // Finger ids are matched together with their touch device, so another finger can neither
      // move the pointer nor release it.
      if (!st.fingerDown || e.tfinger.touchId != st.touch || e.tfinger.fingerId != st.finger) break;
      if (e.type == SDL_FINGERUP) st.fingerDown = false;
      out.push_back(InputEvent::pointer(e.type == SDL_FINGERUP ? T::PointerUp : T::PointerMove,
                                        toPixels(e.tfinger.x, width), toPixels(e.tfinger.y, height)));
      break;
    case SDL_MOUSEWHEEL: {
      if (e.wheel.windowID != windowId || e.wheel.which == SDL_TOUCH_MOUSEID) break;
      // preciseY: notches with their fraction (a touchpad gives small steps);
      // positive scrolls up, as a wheel turned away from the user.
      double y = e.wheel.preciseY;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
      // Small steps add up until they make a whole unit: three turns of 0.004 notch add 0.48 each,
      // and the third reaches 1.44, which sends 1 and keeps 0.44. Truncating towards zero treats
      // both directions alike.
      st.wheelRest += y * WHEEL_DELTA;
      const int delta = static_cast<int>(std::trunc(st.wheelRest));
      if (delta == 0) break;
      st.wheelRest -= delta;
      out.push_back(InputEvent::wheelAt(e.wheel.mouseX * k, e.wheel.mouseY * k, delta));
      break;
    }
    case SDL_DROPFILE:
      if (!e.drop.file || (e.drop.windowID != 0 && e.drop.windowID != windowId)) break;
      out.push_back(InputEvent::dropFile(e.drop.file));
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (e.key.windowID != windowId) break;
      const std::uint32_t vk = vkFromSdlKey(e.key.keysym.sym);
      if (vk == 0) break;
      // Only a key press can be marked as a repeat; a release passes false.
      out.push_back(InputEvent::key(e.type == SDL_KEYDOWN ? T::KeyDown : T::KeyUp, vk,
                                    e.type == SDL_KEYDOWN && e.key.repeat != 0));
      break;
    }
    case SDL_TEXTINPUT:
      if (e.text.windowID != windowId) break;
      // One SDL event can hold several characters, and each UTF-16 unit becomes an event of its
      // own.
      for (char16_t c : fromUtf8(e.text.text)) out.push_back(InputEvent::character(c));
      break;
    default:
      break;
  }
}

}  // namespace fv
