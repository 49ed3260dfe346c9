/*
 * Finds a free file name, hides the window through the callback, takes the picture and shows the
 * window again. An environment variable or the kind of session picks the back end. All back ends
 * answer with one result type, which ends up as either a path or an error with a cancelled flag.
 */
#include "shell/ScreenCapture.h"

#include <cstdlib>

#include "desktop/ScreenshotPortal.h"
#include "system/Clock.h"
#include "system/FileSystem.h"
#include "window/Screenshot.h"
#include "shell/Camera.h"

namespace fv {

std::u16string screenshotFileName(const std::u16string& folder) {
  const std::string base = pathBytes(folder) + "Снимок_" + localTimeText("%Y-%m-%d_%H-%M-%S");
  std::string candidate = base + ".png";
  // The number goes onto base, not the last candidate: with base.png and base_2.png present, the
  // result is base_3.png.
  for (int n = 2; pathExists(candidate); ++n) candidate = base + "_" + std::to_string(n) + ".png";
  return pathText(candidate);
}

namespace {

ScreenshotResult fromX11(const std::string& outputPath, bool region) {
  ScreenshotResult r;
  r.how = "x11";
  if (captureX11Screen(outputPath, region, r.error)) r.status = ScreenshotStatus::Taken;
  return r;
}

}  // namespace

ScreenshotResult takeScreenshot(const std::string& outputPath, bool region) {
  const char* forced = std::getenv("FERROVOX_SCREENSHOT");
  // Unset and empty both mean automatic choice; an unknown value ends at X11, even on Wayland.
  const std::string way = forced ? forced : "";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool onWayland = wayland && *wayland;
  if (way == "x11") return fromX11(outputPath, region);
  if (way == "grim") return screenshotWithGrim(outputPath, region);
  if (way == "portal" || (way.empty() && onWayland)) {
    bool noPortal = false;
    ScreenshotResult r = screenshotThroughPortal(outputPath, region, noPortal);
    // Unless noPortal was set, the portal's answer stands, so a cancel there does not start a
    // second tool.
    if (!noPortal || way == "portal") return r;
    // No portal on this bus: wlroots' own tools.
    ScreenshotResult g = screenshotWithGrim(outputPath, region);
    if (g.status == ScreenshotStatus::Failed) g.error = r.error + "; " + g.error;
    return g;
  }
  return fromX11(outputPath, region);
}

ScreenCaptureOutcome captureScreen(bool region, const std::function<void(bool hidden)>& hideWindow) {
  ScreenCaptureOutcome out;
  const std::u16string path = screenshotFileName(picturesFolder());
  if (hideWindow) hideWindow(true);
  const ScreenshotResult shot = takeScreenshot(pathBytes(path), region);
  // Comes before the status check, so the window returns after a failure or cancel too.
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
