// SDL's events in the program's terms, without a display: one finger acts as
// the mouse, SDL's mouse copies of touches are left out, keys become VK_.
#include <gtest/gtest.h>

#include <cstring>

#include "window/Messages.h"
#include "window/SdlEvents.h"

namespace {

using namespace fv;
using T = InputEvent::Type;

// The events built below carry this id and translateSdlEvent is given the same one, so an event is
// dropped for its window only where a test sets kWin + 1. It is not zero, so a zeroed event whose
// windowID was forgotten would not match.
constexpr std::uint32_t kWin = 7;

// x and y are fractions of the window, not pixels: translateSdlEvent multiplies them by the size
// it is given, so 0.5 of a width of 480 is 240.
SDL_Event finger(std::uint32_t type, SDL_FingerID id, float x, float y) {
  SDL_Event e;
  // SDL_Event is a union; clearing all of it keeps a field that is not set here from being read as
  // stack garbage.
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.tfinger.touchId = 1;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  e.tfinger.windowID = kWin;
  return e;
}

// The default which of 0 is an ordinary mouse; SDL_TOUCH_MOUSEID marks the mouse events SDL makes
// out of touches.
SDL_Event button(std::uint32_t type, int x, int y, std::uint32_t which = 0, std::uint8_t b = SDL_BUTTON_LEFT) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.button.windowID = kWin;
  e.button.which = which;
  e.button.button = b;
  e.button.x = x;
  e.button.y = y;
  return e;
}

// The button mask in motion.state stays zero, so whether a move counts as a drag has to come from
// an earlier press remembered in SdlPointerState.
SDL_Event motion(int x, int y) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = kWin;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

// Only type and position are kept, so an expected sequence can be written as a short list and
// compared whole.
struct Pt {
  T type;
  int x, y;
  bool operator==(const Pt&) const = default;
};
// Lets gtest print a readable list when a comparison fails; the type shows as its number.
std::ostream& operator<<(std::ostream& os, const Pt& p) {
  return os << static_cast<int>(p.type) << "@" << p.x << "," << p.y;
}

// One SdlPointerState lives through the whole sequence, so a press or a held finger carries over
// from event to event, while each call starts afresh. The window is 480 x 800 units, and the size
// handed on is in pixels: 960 x 1600 at a scale of 2.
std::vector<Pt> feed(const std::vector<SDL_Event>& events, int pixelScale = 1) {
  SdlPointerState st;
  st.pixelScale = pixelScale;
  std::vector<InputEvent> out;
  for (const auto& e : events) translateSdlEvent(e, kWin, 480 * pixelScale, 800 * pixelScale, st, out);
  std::vector<Pt> pts;
  for (const auto& e : out) pts.push_back({e.type, e.x, e.y});
  return pts;
}

TEST(SdlEvents, OneFingerActsAsTheMouse) {
  // Finger 5 holds the pointer until it lifts, so the down, move and up of finger 6 in between
  // give nothing. Places follow from the 480 x 800 window: 0.75 and 0.5 become 360 and 400.
  EXPECT_EQ(feed({finger(SDL_FINGERDOWN, 5, 0.5f, 0.25f), finger(SDL_FINGERDOWN, 6, 0.1f, 0.1f),
                  finger(SDL_FINGERMOTION, 6, 0.2f, 0.2f), finger(SDL_FINGERMOTION, 5, 0.75f, 0.5f),
                  finger(SDL_FINGERUP, 6, 0.2f, 0.2f), finger(SDL_FINGERUP, 5, 0.75f, 0.5f),
                  // After the lift the next finger is the pointer.
                  finger(SDL_FINGERDOWN, 6, 0.0f, 0.0f)}),
            (std::vector<Pt>{{T::PointerDown, 240, 200},
                             {T::PointerMove, 360, 400},
                             {T::PointerUp, 360, 400},
                             {T::PointerDown, 0, 0}}));
}

TEST(SdlEvents, MouseCopiesOfTouchesAndOtherButtonsAreLeftOut) {
  // The touch copy and the right button must not be remembered as a press either: the move right
  // after them would then come out as a PointerMove.
  EXPECT_EQ(feed({button(SDL_MOUSEBUTTONDOWN, 1, 1, SDL_TOUCH_MOUSEID), button(SDL_MOUSEBUTTONDOWN, 3, 3, 0, SDL_BUTTON_RIGHT),
                  motion(9, 9),  // no press: no move
                  button(SDL_MOUSEBUTTONDOWN, 10, 20), motion(11, 21), button(SDL_MOUSEBUTTONUP, 12, 22),
                  button(SDL_MOUSEBUTTONUP, 12, 22)}),  // a second release is no release
            (std::vector<Pt>{{T::PointerDown, 10, 20}, {T::PointerMove, 11, 21}, {T::PointerUp, 12, 22}}));
}

// On a Wayland output of scale 2 SDL speaks in window units and the window
// draws twice as many pixels: positions arrive in pixels. A finger's place
// is a fraction of the window, so it needs no scaling of its own.
TEST(SdlEvents, OnAScaledOutputPositionsAndSizesAreInPixels) {
  EXPECT_EQ(feed({button(SDL_MOUSEBUTTONDOWN, 10, 20), motion(11, 21), button(SDL_MOUSEBUTTONUP, 12, 22)}, 2),
            (std::vector<Pt>{{T::PointerDown, 20, 40}, {T::PointerMove, 22, 42}, {T::PointerUp, 24, 44}}));
  // 0.5 of 960 and 0.25 of 1600 are already pixels; applying the scale again would give 960, 800.
  EXPECT_EQ(feed({finger(SDL_FINGERDOWN, 1, 0.5f, 0.25f)}, 2), (std::vector<Pt>{{T::PointerDown, 480, 400}}));
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = kWin;
  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  // In window units: 400 x 240 at a scale of 3 is the 1200 x 720 expected below.
  e.window.data1 = 400;
  e.window.data2 = 240;
  SdlPointerState st;
  st.pixelScale = 3;
  std::vector<InputEvent> out;
  translateSdlEvent(e, kWin, 1200, 720, st, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].width, 1200);
  EXPECT_EQ(out[0].height, 720);
}

TEST(SdlEvents, EventsOfOtherWindowsAreLeftOut) {
  SDL_Event e = button(SDL_MOUSEBUTTONDOWN, 1, 1);
  e.button.windowID = kWin + 1;
  EXPECT_TRUE(feed({e}).empty());
}

TEST(SdlEvents, WheelTurnsInHundredTwentiethsWithTouchpadFractionsAddedUp) {
  // wheel.y holds the notches cut to a whole number, so 0.25 leaves 0 there and only preciseY
  // still carries the turn.
  auto wheel = [](float y, std::uint32_t direction = SDL_MOUSEWHEEL_NORMAL) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = kWin;
    e.wheel.preciseY = y;
    e.wheel.y = static_cast<int>(y);
    e.wheel.direction = direction;
    e.wheel.mouseX = 30;
    e.wheel.mouseY = 40;
    return e;
  };
  SdlPointerState st;
  std::vector<InputEvent> out;
  // Six events give four. The flipped direction turns +1 into -120. The two small turns come to
  // 0.48 each, 0.96 together, and give no event; the last adds 30, which makes 30.96 and sends 30.
  for (const SDL_Event& e : {wheel(1.0f), wheel(-2.0f), wheel(1.0f, SDL_MOUSEWHEEL_FLIPPED), wheel(0.004f),
                             wheel(0.004f), wheel(0.25f)})
    translateSdlEvent(e, kWin, 480, 800, st, out);
  std::vector<int> deltas;
  for (const InputEvent& e : out) {
    EXPECT_EQ(e.type, T::Wheel);
    EXPECT_EQ(e.x, 30);
    EXPECT_EQ(e.y, 40);
    deltas.push_back(e.wheel);
  }
  // 0.004 notch is less than 1/120: kept until enough has come together.
  EXPECT_EQ(deltas, (std::vector<int>{120, -240, -120, 30}));
}

TEST(SdlEvents, ADroppedFileKeepsItsBytes) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_DROPFILE;
  e.drop.windowID = kWin;
  // The byte \xff cannot occur in valid UTF-8, so a path that went through a text conversion would
  // not come back the same. The array is on the stack and used for two calls, so translateSdlEvent
  // must not free it.
  char path[] = "/home/u/\xd0\xa4\xff name.jpg";
  e.drop.file = path;
  SdlPointerState st;
  std::vector<InputEvent> out;
  translateSdlEvent(e, kWin, 480, 800, st, out);
  e.drop.windowID = kWin + 1;
  translateSdlEvent(e, kWin, 480, 800, st, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, T::DropFile);
  EXPECT_EQ(out[0].text, path);
}

TEST(SdlEvents, KeysBecomeVirtualKeys) {
  // Left and right modifiers share one code, as do Return and the keypad's Enter. SDL's letter
  // keycodes are lower case and the virtual keys upper case. 0 means the key has no virtual key
  // here.
  const std::pair<SDL_Keycode, std::uint32_t> table[] = {
      {SDLK_LEFT, VK_LEFT},   {SDLK_RIGHT, VK_RIGHT}, {SDLK_UP, VK_UP},         {SDLK_DOWN, VK_DOWN},
      {SDLK_RETURN, VK_RETURN}, {SDLK_KP_ENTER, VK_RETURN}, {SDLK_SPACE, VK_SPACE}, {SDLK_TAB, VK_TAB},
      {SDLK_F1, VK_F1},       {SDLK_F2, VK_F2},       {SDLK_a, 'A'},            {SDLK_z, 'Z'},
      {SDLK_5, '5'},          {SDLK_BACKSPACE, VK_BACK}, {SDLK_ESCAPE, VK_ESCAPE}, {SDLK_CAPSLOCK, 0},
      {SDLK_LSHIFT, VK_SHIFT}, {SDLK_RSHIFT, VK_SHIFT}, {SDLK_LCTRL, VK_CONTROL}, {SDLK_RCTRL, VK_CONTROL},
  };
  for (const auto& [key, vk] : table) EXPECT_EQ(vkFromSdlKey(key), vk) << key;

  SDL_Event down;
  std::memset(&down, 0, sizeof down);
  down.type = SDL_KEYDOWN;
  down.key.windowID = kWin;
  down.key.keysym.sym = SDLK_DOWN;
  down.key.repeat = 1;
  SDL_Event text;
  std::memset(&text, 0, sizeof text);
  text.type = SDL_TEXTINPUT;
  text.text.windowID = kWin;
  // SDL delivers typed text as UTF-8: three bytes here, but two characters, so two events follow
  // the key's one.
  std::strcpy(text.text.text, "ж!");
  SdlPointerState st;
  std::vector<InputEvent> out;
  translateSdlEvent(down, kWin, 480, 800, st, out);
  translateSdlEvent(text, kWin, 480, 800, st, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].type, T::KeyDown);
  EXPECT_EQ(out[0].vk, VK_DOWN);
  EXPECT_TRUE(out[0].repeat);
  EXPECT_EQ(out[1].ch, u'ж');
  EXPECT_EQ(out[2].ch, u'!');
}

TEST(SdlEvents, WindowEvents) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = kWin;
  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  e.window.data1 = 800;
  e.window.data2 = 480;
  // Both copies keep the type and window id and differ only in the window event.
  SDL_Event close = e;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_Event focus = e;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SdlPointerState st;
  std::vector<InputEvent> out;
  // The size passed in is 480 x 800 while the event says 800 x 480, so the checks below show that
  // a resize goes by the event.
  for (const auto& ev : {e, close, focus}) translateSdlEvent(ev, kWin, 480, 800, st, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].type, T::Resize);
  EXPECT_EQ(out[0].width, 800);
  EXPECT_EQ(out[0].height, 480);
  EXPECT_EQ(out[1].type, T::Close);
  // Losing the focus has no type of its own: it is an Activate with active false.
  EXPECT_EQ(out[2].type, T::Activate);
  EXPECT_FALSE(out[2].active);
}

}  // namespace
