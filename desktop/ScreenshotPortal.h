// Screenshots on Wayland: the xdg-desktop-portal Screenshot interface on
// the session bus (GNOME, KDE, wlroots through xdg-desktop-portal-wlr),
// whose interactive mode lets the user pick a rectangle, and grim (wlroots),
// with slurp to pick one.
#pragma once

#include <string>

namespace fv {

enum class ScreenshotStatus {
  Taken,      // the PNG is at the output path
  Cancelled,  // the user or the portal said no; nothing was written
  Failed,     // no way to take one here, or it broke; nothing was written
};

struct ScreenshotResult {
  ScreenshotStatus status = ScreenshotStatus::Failed;
  std::string how;    // the way that took it: "portal", "grim", "x11"
  std::string error;  // for Cancelled and Failed: why, in English
};

// Through the portal; Failed with noPortal set when no portal answers at
// all (another way may then be tried). The portal's own file is moved to
// outputPath.
ScreenshotResult screenshotThroughPortal(const std::string& outputPath, bool region, bool& noPortal);

// With grim (and slurp for a rectangle).
ScreenshotResult screenshotWithGrim(const std::string& outputPath, bool region);

}  // namespace fv
