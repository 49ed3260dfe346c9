// The shell's menu bar: a strip at the bottom of the window with two soft
// keys whose texts the program sets. A tap on a button (or F1 / F2) sends
// WM_COMMAND 1300 (left) or 1301 (right); the Window does the routing, this
// record keeps the texts and the pressed button and draws itself.
#pragma once

#include <string>
#include <string_view>

#include "gfx/Bitmap.h"
#include "gfx/Font.h"

namespace fv {

class SoftKeyBar {
 public:
  // Button 0 (left) or 1 (right); other indexes are ignored.
  void setText(int index, std::u16string_view text);
  std::u16string text(int index) const;

  // The button at x in a bar `width` pixels wide: the left half is 0, the
  // right half 1.
  static int buttonAt(int x, int width) { return x < width / 2 ? 0 : 1; }
  // The command a button sends.
  static int commandOf(int index) { return index == 0 ? 1300 : 1301; }

  // The button held down (-1: none); drawn lit.
  void setPressed(int index) { pressed_ = index == 0 || index == 1 ? index : -1; }
  int pressed() const { return pressed_; }

  // Paints the whole bar into target (the bar's own pixels) at a density.
  void draw(Bitmap& target, int dpi) const;

 private:
  std::u16string texts_[2];
  int pressed_ = -1;
  // The buttons' font, made once per density.
  mutable Font font_;
  mutable int fontDpi_ = 0;
};

}  // namespace fv
