// Display power and the idle timer.
//
// The window's backend does both (WindowBackend::setDisplayPower and
// resetIdleTimer): on X11 through DPMS (only where the display has the
// extension; otherwise nothing happens, as on a display driver without the
// power escape) and the screen saver's reset; headless, a recorded state
// tests read.
#pragma once

namespace fv {

// The display power states (VIDEO_POWER_STATE).
inline constexpr int kDisplayPowerOn = 1;
inline constexpr int kDisplayPowerStandBy = 2;
inline constexpr int kDisplayPowerSuspend = 3;
inline constexpr int kDisplayPowerOff = 4;

// X11 (display is an Xlib Display*): DPMS when the server offers it and
// the screen saver reset. Any X error is caught, never fatal.
bool x11SetDisplayPower(void* display, int state);
void x11ResetIdle(void* display);
// Whether the server has DPMS and can use it.
bool x11HasDisplayPower(void* display);

}  // namespace fv
