// A screenshot and its upload, the desktop's twin of the camera: the menu's
// "Снимок экрана" / "Снимок области", the command text cmd-screen-<name> and
// `ferrovox screenshot`. The PNG goes into the pictures folder as
// "Снимок_YYYY-MM-DD_HH-MM-SS.png" and is then uploaded as a photo is.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "desktop/ScreenshotPortal.h"
#include "system/Catalogue.h"

namespace fv {

// A file name of the current local time in folder, not yet taken
// ("Снимок_2026-12-30_21-40-05.png", then "..._2.png" and so on).
std::u16string screenshotFileName(const std::u16string& folder);

// What a screenshot that did not come to be says.
inline constexpr char16_t kScreenshotCancelled[] = N_(u"Снимок экрана отменён");
inline constexpr char16_t kScreenshotFailed[] = N_(u"Не удалось сделать снимок экрана");

// A picture of the whole screen, or of a rectangle the user picks, as a PNG
// file at outputPath (an existing file is replaced). The ways, in order:
//   Wayland  the xdg-desktop-portal Screenshot interface on the session bus
//            (GNOME, KDE, wlroots through xdg-desktop-portal-wlr), whose
//            interactive mode lets the user pick; where no portal answers,
//            grim (wlroots), with slurp to pick the rectangle
//   X11      the root window (XGetImage); no rectangle picker
// region: let the user pick a rectangle (Failed where nothing offers one).
// FERROVOX_SCREENSHOT=portal|grim|x11 forces one way (tests).
ScreenshotResult takeScreenshot(const std::string& outputPath, bool region);

struct ScreenCaptureOutcome {
  std::optional<std::u16string> path;  // the PNG, when taken
  bool cancelled = false;              // the user or the portal said no
  std::string error;                   // why not, in English (standard error)
};

// Takes the screenshot into the pictures folder. hideWindow(true) before
// (our own window leaves the picture) and hideWindow(false) after, when
// given.
ScreenCaptureOutcome captureScreen(bool region, const std::function<void(bool hidden)>& hideWindow = {});

}  // namespace fv
