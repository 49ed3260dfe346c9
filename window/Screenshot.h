// A picture of the whole screen, or of a rectangle the user picks, as a PNG
// file. The ways, in order:
//   Wayland  the xdg-desktop-portal Screenshot interface on the session bus
//            (GNOME, KDE, wlroots through xdg-desktop-portal-wlr), whose
//            interactive mode lets the user pick; where no portal answers,
//            grim (wlroots), with slurp to pick the rectangle
//   X11      the root window (XGetImage); no rectangle picker
#pragma once

#include <string>

#include "desktop/ScreenshotPortal.h"

namespace fv {

// Takes the screenshot into outputPath (an existing file is replaced).
// region: let the user pick a rectangle (Failed where nothing offers one).
// FERROVOX_SCREENSHOT=portal|grim|x11 forces one way (tests).
ScreenshotResult takeScreenshot(const std::string& outputPath, bool region);

}  // namespace fv
