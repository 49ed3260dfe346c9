// The window messages and virtual-key codes of the program, with the numbers
// Windows gives them. The window layer turns SDL's events into these, so the
// main window and the controls handle exactly what they would on the device.
//
// Messages arrive as (message, wParam, lParam). Mouse messages carry the
// client position in lParam, x in the low and y in the high 16 bits (as
// MAKELPARAM packs them; pointX / pointY read them unsigned as LOWORD /
// HIWORD do, signedPointX / signedPointY as GET_X_LPARAM / GET_Y_LPARAM do,
// for a drag that left the client area). WM_COMMAND carries the command
// identifier in the low word of wParam.
#pragma once

#include <cstdint>

namespace fv {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// ---- window messages ----
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
// The window moved to a screen of another density: wParam the new dpi.
inline constexpr std::uint32_t WM_DPICHANGED = 0x02E0;
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr std::uint32_t WM_WININICHANGE = 0x001A;
inline constexpr std::uint32_t WM_COPYDATA = 0x004A;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
// High word of wParam: the wheel's turn, signed, 120 a notch (positive away
// from the user: the content moves down); lParam: the point, client
// coordinates.
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr int WHEEL_DELTA = 120;
// Files were dropped on the window; Window::takeDroppedFiles gives them.
inline constexpr std::uint32_t WM_DROPFILES = 0x0233;
inline constexpr std::uint32_t WM_USER = 0x0400;

// WM_ACTIVATE wParam (low word).
inline constexpr WParam WA_INACTIVE = 0;
inline constexpr WParam WA_ACTIVE = 1;
inline constexpr WParam WA_CLICKACTIVE = 2;

// WM_SIZE wParam.
inline constexpr WParam SIZE_RESTORED = 0;

// Mouse message wParam: the left button (the stylus, a finger) is down.
inline constexpr WParam MK_LBUTTON = 0x0001;

// The two soft keys of the menu bar send these command identifiers.
inline constexpr int kSoftKeyLeftCommand = 1300;
inline constexpr int kSoftKeyRightCommand = 1301;

// ---- virtual-key codes ----
inline constexpr std::uint32_t VK_BACK = 0x08;
inline constexpr std::uint32_t VK_TAB = 0x09;
inline constexpr std::uint32_t VK_RETURN = 0x0D;
inline constexpr std::uint32_t VK_ESCAPE = 0x1B;
inline constexpr std::uint32_t VK_SPACE = 0x20;
inline constexpr std::uint32_t VK_PRIOR = 0x21;
inline constexpr std::uint32_t VK_NEXT = 0x22;
inline constexpr std::uint32_t VK_END = 0x23;
inline constexpr std::uint32_t VK_HOME = 0x24;
inline constexpr std::uint32_t VK_SHIFT = 0x10;
inline constexpr std::uint32_t VK_CONTROL = 0x11;
inline constexpr std::uint32_t VK_LEFT = 0x25;
inline constexpr std::uint32_t VK_UP = 0x26;
inline constexpr std::uint32_t VK_RIGHT = 0x27;
inline constexpr std::uint32_t VK_DOWN = 0x28;
inline constexpr std::uint32_t VK_EXECUTE = 0x2B;
inline constexpr std::uint32_t VK_INSERT = 0x2D;
inline constexpr std::uint32_t VK_DELETE = 0x2E;
// '0'..'9' and 'A'..'Z' are their own ASCII codes.
inline constexpr std::uint32_t VK_F1 = 0x70;
inline constexpr std::uint32_t VK_F2 = 0x71;
inline constexpr std::uint32_t VK_F3 = 0x72;
inline constexpr std::uint32_t VK_F12 = 0x7B;

// ---- packing ----
// MAKELPARAM(x, y): each coordinate as a 16-bit two's-complement word.
constexpr LParam pointParam(int x, int y) {
  return static_cast<LParam>((static_cast<std::uint32_t>(x) & 0xFFFFu) |
                             ((static_cast<std::uint32_t>(y) & 0xFFFFu) << 16));
}
// LOWORD / HIWORD of a mouse lParam.
constexpr int pointX(LParam lParam) {
  return static_cast<int>(static_cast<std::uint32_t>(lParam) & 0xFFFFu);
}
constexpr int pointY(LParam lParam) {
  return static_cast<int>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFFu);
}
// GET_X_LPARAM / GET_Y_LPARAM: the same words read as signed.
constexpr int signedPointX(LParam lParam) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(lParam) & 0xFFFFu));
}
constexpr int signedPointY(LParam lParam) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFFu));
}
// MAKEWPARAM(low, high).
constexpr WParam wordParam(int low, int high) {
  return static_cast<WParam>((static_cast<std::uint32_t>(low) & 0xFFFFu) |
                             ((static_cast<std::uint32_t>(high) & 0xFFFFu) << 16));
}
// The signed wheel turn of a WM_MOUSEWHEEL (GET_WHEEL_DELTA_WPARAM).
constexpr int wheelDelta(WParam wParam) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((static_cast<std::uint32_t>(wParam) >> 16) & 0xFFFFu));
}
// Low word of a WM_COMMAND wParam (the command identifier).
constexpr int commandId(WParam wParam) { return static_cast<int>(wParam & 0xFFFFu); }

// The WM_COPYDATA record (COPYDATASTRUCT); lParam points at it for the time
// of the call.
struct CopyDataRecord {
  std::uintptr_t tag = 0;       // dwData
  std::uint32_t byteCount = 0;  // cbData
  const void* data = nullptr;   // lpData
};

}  // namespace fv
