/*
 * Holds both schemes side by side in one table and copies the chosen column into the slots when a
 * scheme is applied, so later lookups need no scheme test.
 */
#include "controls/Palette.h"

namespace fv {

namespace {

// Colours as #RRGGBB; the slots no control draws with stay black.
struct SchemeRow {
  int slot;
  std::uint32_t normal;
  std::uint32_t black;
};
constexpr SchemeRow kSchemes[] = {
    {0, 0xFFFFFF, 0x000000},  {1, 0x373737, 0xFFFFFF},  {4, 0x80A5E3, 0x6C6C6C},
    {5, 0x000000, 0xFFFFFF},  {6, 0xBCBCBC, 0x9B9B9B},  {8, 0x323232, 0x969696},
    {12, 0x000000, 0xDCDCDC}, {13, 0xDCDCDC, 0xDCDCDC}, {14, 0x8CF08C, 0x646464},
    {15, 0xE6E6E6, 0x1E1E1E}, {16, 0x8CC8F0, 0x28648C}, {17, 0x969696, 0x0A0A0A},
};

int mixChannel(int a, int b, double t) {
  // The cast drops the fraction, so from 200 to 101 at 0.5 the step -49.5 becomes -49 and gives
  // 151.
  return a + static_cast<int>(static_cast<double>(b - a) * t);
}

}  // namespace

void Palette::applyScheme(bool black) {
  black_ = black;
  // Slots without a row in kSchemes get their black here, slot 2 among them, so colour(11) is 0 in
  // both schemes.
  for (Colour& c : slots_) c = 0;
  for (const SchemeRow& row : kSchemes) slots_[row.slot] = hexColour(black ? row.black : row.normal);
}

Colour Palette::colour(int slot) const {
  if (slot == 11) slot = 2;
  if (slot < 0 || slot >= kSlots) return 0;
  return slots_[slot];
}

Colour Palette::mix(Colour a, Colour b, double t) {
  return rgb(mixChannel(redOf(a), redOf(b), t), mixChannel(greenOf(a), greenOf(b), t),
             mixChannel(blueOf(a), blueOf(b), t));
}

}  // namespace fv
