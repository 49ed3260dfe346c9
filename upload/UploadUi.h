// What the upload engine does to the screen and the device, behind one
// interface: the main window implements it over the real platform (list
// repaint, clipboard, display power, vibration, its timers, the tab strip);
// tests record the calls.
#pragma once

#include <string>

namespace fv {

// The keep-awake timer of the main window while uploads run.
inline constexpr int kKeepAwakeTimer = 3;
inline constexpr int kKeepAwakePeriodMs = 7000;

class UploadUi {
 public:
  virtual ~UploadUi() = default;
  // Repaints the uploads list.
  virtual void repaintList() = 0;
  // Puts text on the clipboard.
  virtual void setClipboardText(const std::u16string& text) = 0;
  // Switches the display on.
  virtual void displayOn() = 0;
  // count pulses of onMs with offMs pauses.
  virtual void vibrate(int count, int onMs, int offMs) = 0;
  // Starts (or restarts) / stops a main-window timer.
  virtual void startTimer(int id, int periodMs) = 0;
  virtual void stopTimer(int id) = 0;
  // Selects a tab of the main window's tab strip (0: the uploads).
  virtual void selectTab(int index) = 0;
};

}  // namespace fv
