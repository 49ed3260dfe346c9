// The colour palette of the two colour schemes and colour mixing.
//
// 18 slots, filled from the normal or the black column by applyScheme at
// window creation and at every scheme switch; the controls read it at every
// paint. Slot 11 is an alias of slot 2. One palette belongs to the window
// whose controls it colours (see DrawingResources). UI thread only.
#pragma once

#include "gfx/Canvas.h"

namespace fv {

class Palette {
 public:
  static constexpr int kSlots = 18;

  // Slots the controls draw with.
  static constexpr int kBackground = 0;      // list and menu background
  static constexpr int kText = 1;            // list and menu text
  static constexpr int kSelection = 4;       // list selection, menu selected item
  static constexpr int kSelectedText = 5;    // text of the menu's selected item
  static constexpr int kSeparator = 6;       // row and item separators, path bar text
  static constexpr int kIndicator = 8;       // scroll indicators, path bar, menu dimming
  static constexpr int kMenuFrame = 12;
  static constexpr int kTabLabel = 13;
  static constexpr int kHeader = 14;         // section header gradient and lines
  static constexpr int kOddRow = 15;
  static constexpr int kProgress = 16;
  static constexpr int kEmptyArea = 17;      // below the rows without the tiled background

  Palette() { applyScheme(false); }

  // Fills every slot from the black or the normal scheme.
  void applyScheme(bool black);
  bool isBlack() const { return black_; }

  // A slot's colour; slot 11 reads slot 2; 0 outside 0..17.
  Colour colour(int slot) const;

  // For each of red, green and blue: a + int((b - a) * t), the product in
  // double precision truncated toward zero; the top byte is 0.
  static Colour mix(Colour a, Colour b, double t);

 private:
  Colour slots_[kSlots] = {};
  bool black_ = false;
};

}  // namespace fv
