// The window messages and virtual-key codes the controls understand, with
// the numbers Windows gives them (the window layer translates its events to
// these). Messages arrive as (message, wParam, lParam); mouse positions are
// in lParam, x in the low and y in the high 16 bits, both unsigned.
#pragma once

#include <cstdint>

namespace fv {

inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_WININICHANGE = 0x001A;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;

inline constexpr std::uint32_t VK_TAB = 0x09;
inline constexpr std::uint32_t VK_RETURN = 0x0D;
inline constexpr std::uint32_t VK_SPACE = 0x20;
inline constexpr std::uint32_t VK_EXECUTE = 0x2B;
inline constexpr std::uint32_t VK_LEFT = 0x25;
inline constexpr std::uint32_t VK_UP = 0x26;
inline constexpr std::uint32_t VK_RIGHT = 0x27;
inline constexpr std::uint32_t VK_DOWN = 0x28;

using WParam = std::uintptr_t;
using LParam = std::intptr_t;

// MAKELPARAM(x, y) and the two halves of a mouse message's lParam.
constexpr LParam pointParam(int x, int y) {
  return static_cast<LParam>((static_cast<std::uint32_t>(x) & 0xFFFFu) |
                             ((static_cast<std::uint32_t>(y) & 0xFFFFu) << 16));
}
constexpr int pointX(LParam lParam) {
  return static_cast<int>(static_cast<std::uint32_t>(lParam) & 0xFFFFu);
}
constexpr int pointY(LParam lParam) {
  return static_cast<int>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFFu);
}

// Low word of a WM_COMMAND wParam (the command identifier).
constexpr int commandId(WParam wParam) { return static_cast<int>(wParam & 0xFFFFu); }

}  // namespace fv
