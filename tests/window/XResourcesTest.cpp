// The density X11 desktops set in the resource database.
#include "window/XResources.h"

#include <gtest/gtest.h>

namespace fv {
namespace {

TEST(XResources, XftDpiIsReadAsDesktopsAndXrdbWriteIt) {
  const struct {
    const char* text;
    double dpi;
  } cases[] = {
      {"Xft.dpi:\t192\n", 192.0},
      {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0},
      {"*Xft.dpi: 120", 120.0},
      {"Xft.dpi:  96.5  \n", 96.5},
      {"Xft.dpi:\t120\nXft.dpi:\t168\n", 168.0},  // the later entry wins
      {"", 0.0},
      {"Xft.dpis:\t192\n", 0.0},
      {"xterm*Xft.dpi:\t192\n", 0.0},  // another program's setting
      {"Xft.dpi:\t\n", 0.0},
      {"Xft.dpi:\tbig\n", 0.0},
      {"Xft.dpi:\t-96\n", 0.0},
      {"Xft.dpi:\t192x\n", 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseXftDpi(c.text), c.dpi) << c.text;
}

}  // namespace
}  // namespace fv
