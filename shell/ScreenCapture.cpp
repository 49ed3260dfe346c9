#include "shell/ScreenCapture.h"

#include "system/Clock.h"
#include "system/FileSystem.h"
#include "window/Screenshot.h"
#include "shell/Camera.h"

namespace fv {

std::u16string screenshotFileName(const std::u16string& folder) {
  const std::string base = pathBytes(folder) + "Снимок_" + localTimeText("%Y-%m-%d_%H-%M-%S");
  std::string candidate = base + ".png";
  for (int n = 2; pathExists(candidate); ++n) candidate = base + "_" + std::to_string(n) + ".png";
  return pathText(candidate);
}

ScreenCaptureOutcome captureScreen(bool region, const std::function<void(bool hidden)>& hideWindow) {
  ScreenCaptureOutcome out;
  const std::u16string path = screenshotFileName(picturesFolder());
  if (hideWindow) hideWindow(true);
  const ScreenshotResult shot = takeScreenshot(pathBytes(path), region);
  if (hideWindow) hideWindow(false);
  if (shot.status == ScreenshotStatus::Taken) {
    out.path = path;
  } else {
    out.cancelled = shot.status == ScreenshotStatus::Cancelled;
    out.error = shot.error;
  }
  return out;
}

}  // namespace fv
