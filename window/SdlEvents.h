// SDL's events in the program's terms: virtual keys, one pointer (the left
// mouse button or the first finger on a touch screen), UTF-16 characters.
// Kept apart from the backend so the translation is tested without a display.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "window/WindowBackend.h"

namespace fv {

// The pointer being tracked: a touch screen acts as a mouse with one button,
// and only the finger that went down first counts until it is lifted.
struct SdlPointerState {
  bool mouseDown = false;
  bool fingerDown = false;
  SDL_TouchID touch = 0;
  SDL_FingerID finger = 0;
  // The part of a wheel turn not yet passed on (touchpads scroll in
  // fractions of a notch), in 1/120 notch.
  double wheelRest = 0.0;
  // Pixels per window unit: the output's scale where the compositor scales
  // (Wayland), 1 elsewhere. SDL gives positions and sizes in window units;
  // the program works in pixels.
  int pixelScale = 1;
};

// The VK_ code of an SDL key; 0 for keys the program has no code for.
std::uint32_t vkFromSdlKey(SDL_Keycode key);

// Appends what one SDL event means for the window windowId of width x
// height pixels (events of other windows are left out). A dropped file's
// name stays the event's to free.
void translateSdlEvent(const SDL_Event& event, std::uint32_t windowId, int width, int height,
                       SdlPointerState& state, std::vector<InputEvent>& out);

}  // namespace fv
