/*
 * Paints small icons as stacks of flat, opaque rectangles. Coordinates on a 16-unit grid are
 * scaled to whole pixels, and later rectangles overwrite earlier ones, so each picture is painted
 * back to front.
 */
#include "gfx/StandInIcons.h"

#include <algorithm>
#include <cstdint>

namespace fv {

namespace {

std::uint32_t px(std::uint32_t rrggbb) { return 0xFF000000u | rrggbb; }

// Right and bottom are exclusive; clamping to the bitmap lets callers pass coordinates beyond its
// edges.
void fill(Bitmap& b, int l, int t, int r, int btm, std::uint32_t p) {
  for (int y = std::max(0, t); y < std::min(b.height, btm); ++y)
    for (int x = std::max(0, l); x < std::min(b.width, r); ++x) b.row(y)[x] = p;
}

void frame(Bitmap& b, int l, int t, int r, int btm, int w, std::uint32_t p) {
  fill(b, l, t, r, t + w, p);
  fill(b, l, btm - w, r, btm, p);
  fill(b, l, t, l + w, btm, p);
  fill(b, r - w, t, r, btm, p);
}

}  // namespace

Bitmap drawStandInIcon(IconKind kind, int n) {
  Bitmap b(n, n, 0);
  // Rounds down: size 40 gives u = 2, so the grid spans only 32 pixels from the top left; below
  // 16, u stays 1 and fill cuts off the excess.
  const int u = std::max(1, n / 16);  // one design pixel of a 16-grid
  switch (kind) {
    case IconKind::Folder:
      fill(b, 1 * u, 3 * u, 7 * u, 5 * u, px(0xC8962E));
      fill(b, 1 * u, 4 * u, 15 * u, 14 * u, px(0xE8B84A));
      frame(b, 1 * u, 4 * u, 15 * u, 14 * u, u, px(0x9A6E1C));
      break;
    case IconKind::MountPoint:
      fill(b, 1 * u, 5 * u, 15 * u, 12 * u, px(0xB8BCC2));
      frame(b, 1 * u, 5 * u, 15 * u, 12 * u, u, px(0x5C6066));
      fill(b, 11 * u, 8 * u, 13 * u, 10 * u, px(0x3FA34D));
      break;
    case IconKind::File:
    case IconKind::PlainFile:
      fill(b, 3 * u, 1 * u, 13 * u, 15 * u, px(0xFAFAFA));
      frame(b, 3 * u, 1 * u, 13 * u, 15 * u, u, px(0x7A7E84));
      // Text lines start at rows 5, 7, 9 and 11, one unit tall with one-unit gaps.
      for (int line = 0; line < 4; ++line)
        fill(b, 5 * u, (5 + 2 * line) * u, 11 * u, (6 + 2 * line) * u, px(0xB0B4BA));
      break;
  }
  return b;
}

}  // namespace fv
