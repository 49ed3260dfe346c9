/*
 * Copies the X11 root window over a display connection of its own, converts each pixel to opaque
 * 8-bit colour by the image's channel masks, and saves the result as a PNG. The X connection is
 * closed before encoding starts, and every failure leaves its reason in error.
 */
#include "window/Screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/PngImage.h"
#include "system/AtomicSave.h"

namespace fv {

namespace {

// ---- X11: the root window ----

int shiftOf(unsigned long mask) {
  // 0xF800 gives 11. An empty mask gives 0; without the test for it the loop would not end.
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

int ignoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool captureX11Screen(const std::string& outputPath, bool region, std::string& error) {
  if (region) {
    error = "picking a rectangle is not offered on X11";
    return false;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    error = "no X display";
    return false;
  }
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XImage* image = nullptr;
  // Xlib's default handler would end the process on a failed request. Both calls below wait for
  // their reply, so their errors arrive before the old handler is back.
  auto* previous = XSetErrorHandler(ignoreXError);
  if (XGetWindowAttributes(d, root, &a))
    image = XGetImage(d, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                      ZPixmap);
  XSetErrorHandler(previous);
  if (!image) {
    XCloseDisplay(d);
    error = "the X server gave no picture of the screen";
    return false;
  }
  Bitmap bitmap(image->width, image->height);
  const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
  const unsigned long rm = image->red_mask >> rs, gm = image->green_mask >> gs, bm = image->blue_mask >> bs;
  auto scale = [](unsigned long v, unsigned long max) {
    // Rounds to the nearest of 0..255: 16 of 31 gives (4080 + 15) / 31 = 132. A channel with no
    // mask gives 0, not a division by zero.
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
    error = "the picture could not be encoded";
    return false;
  }
  if (saveAtomically(outputPath, png.data(), png.size(), 0644) != SaveResult::Saved) {
    error = "cannot write " + outputPath;
    return false;
  }
  return true;
}

}  // namespace fv
