#include "window/Screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/PngImage.h"
#include "system/AtomicSave.h"

namespace fv {

namespace {

// ---- X11: the root window ----

int shiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

int ignoreXError(Display*, XErrorEvent*) { return 0; }

ScreenshotResult captureX11(const std::string& outputPath, bool region) {
  ScreenshotResult r;
  r.how = "x11";
  if (region) {
    r.error = "picking a rectangle is not offered on X11";
    return r;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    r.error = "no X display";
    return r;
  }
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XImage* image = nullptr;
  auto* previous = XSetErrorHandler(ignoreXError);
  if (XGetWindowAttributes(d, root, &a))
    image = XGetImage(d, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                      ZPixmap);
  XSetErrorHandler(previous);
  if (!image) {
    XCloseDisplay(d);
    r.error = "the X server gave no picture of the screen";
    return r;
  }
  Bitmap bitmap(image->width, image->height);
  const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
  const unsigned long rm = image->red_mask >> rs, gm = image->green_mask >> gs, bm = image->blue_mask >> bs;
  auto scale = [](unsigned long v, unsigned long max) {
    return static_cast<std::uint32_t>(max ? (v * 255 + max / 2) / max : 0);
  };
  for (int y = 0; y < image->height; ++y) {
    std::uint32_t* row = bitmap.row(y);
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      row[x] = 0xFF000000u | scale((p >> rs) & rm, rm) << 16 | scale((p >> gs) & gm, gm) << 8 |
               scale((p >> bs) & bm, bm);
    }
  }
  XDestroyImage(image);
  XCloseDisplay(d);
  std::vector<unsigned char> png;
  if (!encodePng(bitmap, png)) {
    r.error = "the picture could not be encoded";
    return r;
  }
  if (saveAtomically(outputPath, png.data(), png.size(), 0644) != SaveResult::Saved) {
    r.error = "cannot write " + outputPath;
    return r;
  }
  r.status = ScreenshotStatus::Taken;
  return r;
}

}  // namespace

ScreenshotResult takeScreenshot(const std::string& outputPath, bool region) {
  const char* forced = std::getenv("FERROVOX_SCREENSHOT");
  const std::string way = forced ? forced : "";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool onWayland = wayland && *wayland;
  if (way == "x11") return captureX11(outputPath, region);
  if (way == "grim") return screenshotWithGrim(outputPath, region);
  if (way == "portal" || (way.empty() && onWayland)) {
    bool noPortal = false;
    ScreenshotResult r = screenshotThroughPortal(outputPath, region, noPortal);
    if (!noPortal || way == "portal") return r;
    // No portal on this bus: wlroots' own tools.
    ScreenshotResult g = screenshotWithGrim(outputPath, region);
    if (g.status == ScreenshotStatus::Failed) g.error = r.error + "; " + g.error;
    return g;
  }
  return captureX11(outputPath, region);
}

}  // namespace fv
