// How long one frame of a list takes to paint on the software canvas, at the
// two screen sizes the program meets (480 x 800 at 96 dpi, 960 x 1600 at 192
// dpi), against the time of one memcpy of the same frame in the same run.
//
// A frame is what the list paints: background, two gradient section headers
// with titles, 20 rows of two text lines with separators, odd-row shading,
// progress bars and icons, the blended selection, the shadow image, the
// scroll indicator, the path bar, then the copy of the off-screen bitmap to
// the screen. Prints the median of many frames; never fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controls/DrawingTools.h"
#include "controls/DrawingResources.h"
#include "gfx/Canvas.h"
#include "gfx/Font.h"

using namespace fv;
using Clock = std::chrono::steady_clock;

namespace {

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void paintList(const DrawingResources& d, Canvas& screen, MemoryCanvas& off, const Bitmap& icon) {
  const Scaling& sc = d.scaling;
  Canvas& c = off.canvas();
  const int W = off.width(), H = off.height();
  const Palette& p = d.palette;
  const int R = sc.S(40), Hh = sc.S(25);
  c.fillRect({0, 0, W, H}, p.colour(Palette::kBackground));
  const Font first = Font::create(u"Tahoma", sc.S(14), FW_BOLD);
  const Font second = Font::create(u"Tahoma", sc.S(12), 0);
  c.setTextColour(p.colour(Palette::kText));
  const unsigned fmt = DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_VCENTER;
  int t = 0;
  int row = 0;
  for (int section = 0; section < 2; ++section) {
    t += Hh;
    twoBandGradient(c, {0, t - Hh, W, t}, p.colour(Palette::kHeader));
    c.drawText(section == 0 ? u"Незавершенные" : u"История", Rect{sc.byDpi(5), t - Hh, W, t}, fmt,
               first, p.colour(Palette::kText));
    for (int k = 0; k < 10; ++k, ++row) {
      const int top = t + k * R;
      if (top > H) break;
      if (k % 2) c.fillRect({0, top, W, top + R}, p.colour(Palette::kOddRow));
      if (k % 3 == 0) {
        const Colour base = p.colour(Palette::kProgress);
        c.gradientFill({0, top, W * (k * 10) / 100, top + R}, true,
                       Palette::mix(base, hexColour(0xFAFAFA), 0.2), Palette::mix(base, 0, 0.2));
      }
      c.drawLine(0, top, W, top, p.colour(Palette::kSeparator), sc.f());
      const int x = R + sc.S(5);
      c.drawText(u"Фотография " + std::u16string(1, u'0' + row % 10) + u".jpg — отпуск на море",
                 Rect{x, top, W - 5, top + R / 2}, fmt, first, p.colour(Palette::kText));
      c.drawText(u"ftp://files.example.org/upload/2026/photo.jpg  1534K",
                 Rect{x, top + R / 2, W - 5, top + R}, fmt, second, p.colour(Palette::kText));
      const int d32 = sc.D(32);
      c.alphaBlend({(R - d32) / 2, top + (R - d32) / 2, (R - d32) / 2 + d32, top + (R - d32) / 2 + d32},
                   icon, {0, 0, icon.width, icon.height}, 255, true);
    }
    t += 10 * R;
  }
  // Selection, shadow, scroll indicator and path bar.
  c.alphaFill({0, Hh + 3 * R, W, Hh + 4 * R}, p.colour(Palette::kSelection), 150);
  const ImageObject& shadow = d.pictures.image(kShadowDownSlot);
  drawImage(shadow, c, {0, 0, W, shadow.height}, nullptr, 255);
  c.alphaFill({W - sc.S(3) - sc.S(4), 100, W - sc.S(3), 300}, p.colour(Palette::kIndicator), 150);
  c.alphaFill({0, H - sc.S(14), W, H}, p.colour(Palette::kIndicator), 150);
  c.drawText(u"/home/user/Pictures/Отпуск/", Rect{5 * sc.f(), H - sc.S(14), W, H},
             DT_NOPREFIX | DT_RIGHT | DT_VCENTER, Font::create(u"Tahoma", sc.S(14), false),
             p.colour(Palette::kSeparator));
  screen.bitBlt(0, 0, W, H, off.bitmap(), 0, 0);
}

void run(int width, int height, int dpi, int frames) {
  DrawingResources d;
  d.build(dpi, 100, false);
  const Scaling& sc = d.scaling;
  Bitmap screenBits(width, height);
  Canvas screen(screenBits);
  MemoryCanvas off(width, height);
  // A 32 x 32 (sc.D(32)) premultiplied icon with a soft edge.
  const int d32 = sc.D(32);
  Bitmap icon(d32, d32);
  for (int y = 0; y < d32; ++y)
    for (int x = 0; x < d32; ++x) {
      const std::uint32_t a = (x + y) % 2 ? 255 : 128;
      icon.pixels[y * d32 + x] = (a << 24) | ((a / 2) << 16) | ((a / 3) << 8) | (a / 4);
    }
  paintList(d, screen, off, icon);  // warm the glyph cache
  std::vector<double> paint, copy;
  std::vector<std::uint32_t> dst(screenBits.pixels.size());
  for (int i = 0; i < frames; ++i) {
    auto t0 = Clock::now();
    paintList(d, screen, off, icon);
    auto t1 = Clock::now();
    std::memcpy(dst.data(), off.bitmap().pixels.data(), dst.size() * 4);
    auto t2 = Clock::now();
    paint.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    copy.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    // Keep the copy observable.
    if (dst[i % dst.size()] == 0x01020304u) std::printf(" ");
  }
  const double mp = medianOf(paint), mc = medianOf(copy);
  std::printf("list frame %4dx%-4d @%3d dpi: %7.3f ms per frame (median of %d), "
              "memcpy of the frame %6.3f ms, ratio %.1fx\n",
              width, height, dpi, mp, frames, mc, mc > 0 ? mp / mc : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
  run(480, 800, 96, frames);
  run(960, 1600, 192, frames / 2 > 5 ? frames / 2 : 5);
  const GlyphCacheStats g = glyphCacheStats();
  std::printf("glyph cache: %zu of %zu glyphs held, %zu rendered in all\n", g.glyphs, g.capacity,
              g.renders);
  return 0;
}
