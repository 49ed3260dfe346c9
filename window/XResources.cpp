/*
 * Finds the desktop's configured density by reading the X server's resource text and scanning it
 * line by line. The display connection is opened just for the query, and 0 stands for no usable
 * value.
 */
#include "window/XResources.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace fv {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

double parseXftDpi(std::string_view resources) {
  double found = 0.0;
  while (!resources.empty()) {
    const size_t end = resources.find('\n');
    std::string_view line = resources.substr(0, end);
    resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // "Xft.dpi" or "*Xft.dpi"; a later entry overrides an earlier one, as
    // xrdb's merge does.
    std::string_view name = trimmed(line.substr(0, colon));
    if (!name.empty() && name.front() == '*') name.remove_prefix(1);
    if (name != "Xft.dpi") continue;
    // The copy supplies the terminating NUL that strtod needs and a string_view lacks.
    const std::string value(trimmed(line.substr(colon + 1)));
    char* stop = nullptr;
    const double dpi = std::strtod(value.c_str(), &stop);
    // The whole value must be a positive number: "192" is taken, while "96dpi", "-1" or an empty
    // value leaves the earlier result.
    if (stop && stop != value.c_str() && *stop == '\0' && dpi > 0.0) found = dpi;
  }
  return found;
}

double x11ResourceDpi() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0.0;
  double dpi = 0.0;
  // Parsed before XCloseDisplay, because the string belongs to the display and is freed with it.
  if (const char* resources = XResourceManagerString(display)) dpi = parseXftDpi(resources);
  XCloseDisplay(display);
  return dpi;
}

}  // namespace fv
