// The density an X11 desktop asks for: the Xft.dpi entry of the X resource
// database (the RESOURCE_MANAGER property that desktops and xrdb set). It
// goes before the monitor's physical size, which SDL reads from RandR.
#pragma once

#include <string_view>

namespace fv {

// The Xft.dpi value of a resource database's text ("Xft.dpi:\t192" lines,
// as XResourceManagerString gives it); 0 when there is none or it is not a
// positive number.
double parseXftDpi(std::string_view resources);

// Xft.dpi of the display named by DISPLAY; 0 when it has none (or no X
// server answers).
double x11ResourceDpi();

}  // namespace fv
