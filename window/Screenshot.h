// A picture of the whole screen of an X11 display (the root window) as a PNG
// file. X11 has no rectangle picker; the other ways (the portal, grim) are
// the desktop floor's, and the program chooses among them
// (shell/ScreenCapture).
#pragma once

#include <string>

namespace fv {

// Takes the root window into outputPath (an existing file is replaced).
// False with error (in English) when there is no display, region is asked
// for, or the picture cannot be had or written.
bool captureX11Screen(const std::string& outputPath, bool region, std::string& error);

}  // namespace fv
