// What the controls of one window draw with: its scaling (density and zoom),
// its palette and its picture table. The window owns one and hands it to
// its controls through ControlHost::drawing; nothing here is process-wide,
// so two windows (or two tests) never see each other's sizes or colours.
// UI thread only.
#pragma once

#include "controls/Palette.h"
#include "controls/Pictures.h"
#include "controls/Scaling.h"

namespace fv {

struct DrawingResources {
  Scaling scaling;
  Palette palette;
  PictureTable pictures;

  // Window creation: the palette for the colour scheme, the scaling, then
  // the picture table (the picture set chosen by D(1)). dpi is normally
  // the window's (Window::dpi), userScale the setting. Can be called again.
  void build(int dpi, int userScale, bool blackTheme) {
    scaling.set(dpi, userScale);
    palette.applyScheme(blackTheme);
    pictures.build(scaling.D(1) != 1);
  }
};

}  // namespace fv
