#include "window/DisplayPower.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include <atomic>
#include <mutex>

namespace fv {

namespace {

std::mutex gMutex;
DisplayPowerBackend gBackend;

std::atomic<int> gRecordedState{kDisplayPowerOn};
std::atomic<int> gRecordedResets{0};

// Xlib's default error handler ends the process; DPMS requests can fail
// (BadMatch while DPMS is off, a server without the extension), so errors
// are caught for the time of our own requests.
std::mutex gXErrorMutex;
int gXErrors = 0;
int countError(Display*, XErrorEvent*) {
  ++gXErrors;
  return 0;
}

class CatchXErrors {
 public:
  explicit CatchXErrors(Display* d) : display_(d), lock_(gXErrorMutex) {
    XSync(display_, False);
    gXErrors = 0;
    previous_ = XSetErrorHandler(&countError);
  }
  ~CatchXErrors() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  bool failed() {
    XSync(display_, False);
    return gXErrors != 0;
  }

 private:
  Display* display_;
  std::lock_guard<std::mutex> lock_;
  XErrorHandler previous_ = nullptr;
};

}  // namespace

void setDisplayPowerBackend(DisplayPowerBackend backend) {
  std::lock_guard<std::mutex> lock(gMutex);
  gBackend = std::move(backend);
}

bool setDisplayPowerState(int state) {
  DisplayPowerBackend b;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    b = gBackend;
  }
  return b.setPower ? b.setPower(state) : false;
}

void resetIdleTimer() {
  DisplayPowerBackend b;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    b = gBackend;
  }
  if (b.resetIdle) b.resetIdle();
}

DisplayPowerBackend recordingDisplayPowerBackend() {
  DisplayPowerBackend b;
  b.setPower = [](int state) {
    gRecordedState = state;
    return true;
  };
  b.resetIdle = [] { ++gRecordedResets; };
  return b;
}

int recordedDisplayPower() { return gRecordedState; }
int recordedIdleResets() { return gRecordedResets; }
void clearDisplayPowerRecord() {
  gRecordedState = kDisplayPowerOn;
  gRecordedResets = 0;
}

bool x11HasDisplayPower(void* display) {
  auto* d = static_cast<Display*>(display);
  if (!d) return false;
  CatchXErrors guard(d);
  int event = 0, error = 0;
  if (!DPMSQueryExtension(d, &event, &error)) return false;
  return DPMSCapable(d) && !guard.failed();
}

bool x11SetDisplayPower(void* display, int state) {
  auto* d = static_cast<Display*>(display);
  if (!x11HasDisplayPower(d)) return false;
  CARD16 level;
  switch (state) {
    case kDisplayPowerOn: level = DPMSModeOn; break;
    case kDisplayPowerStandBy: level = DPMSModeStandby; break;
    case kDisplayPowerSuspend: level = DPMSModeSuspend; break;
    case kDisplayPowerOff: level = DPMSModeOff; break;
    default: return false;
  }
  CatchXErrors guard(d);
  // Forcing a level needs DPMS switched on, as `xset dpms force` does.
  CARD16 current = 0;
  BOOL enabled = False;
  DPMSInfo(d, &current, &enabled);
  if (!enabled) DPMSEnable(d);
  DPMSForceLevel(d, level);
  return !guard.failed();
}

void x11ResetIdle(void* display) {
  auto* d = static_cast<Display*>(display);
  if (!d) return;
  CatchXErrors guard(d);
  // Only the idle timer: a display switched off on purpose stays off, so
  // the keep-awake ticks of a running upload do not undo it.
  XResetScreenSaver(d);
}

}  // namespace fv
