#include "window/DisplayPower.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include <mutex>

namespace fv {

namespace {

// Xlib's default error handler ends the process; DPMS requests can fail
// (BadMatch while DPMS is off, a server without the extension), so errors
// are caught for the time of our own requests. The count is file-scope
// because an Xlib error handler is process-wide and gets no pointer of
// ours; the lock makes each request's count its own.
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
