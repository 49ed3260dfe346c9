// Display power and the idle timer.
//
// The window backend provides both: on X11 through DPMS (only where the
// display has the extension; otherwise nothing happens, as on a display
// driver without the power escape) and the screen saver's reset; headless,
// a recorded state tests read.
#pragma once

#include <functional>

namespace fv {

// The display power states (VIDEO_POWER_STATE).
inline constexpr int kDisplayPowerOn = 1;
inline constexpr int kDisplayPowerStandBy = 2;
inline constexpr int kDisplayPowerSuspend = 3;
inline constexpr int kDisplayPowerOff = 4;

// Switches the display to a power state; false when the display has no
// power control (nothing was done).
bool setDisplayPowerState(int state);
// Holds off the screen saver and the display's power saving for another
// idle period, as SystemIdleTimerReset does.
void resetIdleTimer();

struct DisplayPowerBackend {
  std::function<bool(int)> setPower;
  std::function<void()> resetIdle;
};
// An empty backend (no window) means no display: both calls do nothing.
void setDisplayPowerBackend(DisplayPowerBackend backend);

// The headless backend: setPower records the state and succeeds, resetIdle
// counts. What it recorded:
DisplayPowerBackend recordingDisplayPowerBackend();
int recordedDisplayPower();  // kDisplayPowerOn until a state is set
int recordedIdleResets();
void clearDisplayPowerRecord();

// X11 (display is an Xlib Display*): DPMS when the server offers it and
// the screen saver reset. Any X error is caught, never fatal.
bool x11SetDisplayPower(void* display, int state);
void x11ResetIdle(void* display);
// Whether the server has DPMS and can use it.
bool x11HasDisplayPower(void* display);

}  // namespace fv
