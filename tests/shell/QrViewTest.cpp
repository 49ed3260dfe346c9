// The QR code's two drawings: in the window (white around it, whole pixels
// a module, centred) and as half-block lines for a terminal.
#include "shell/QrView.h"

#include <gtest/gtest.h>

#include <string>

#include "text/Text.h"

namespace fv {
namespace {

TEST(QrView, TheCodeOfALinkIsDrawnWithItsQuietZoneInWholePixelsDarkOnWhite) {
  const QrCode code = encodeQrCode("https://links.example/files/%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf");
  ASSERT_FALSE(code.empty());
  EXPECT_EQ((code.size - 17) % 4, 0) << code.size;  // 21, 25, ... modules a side
  // The finder pattern's corner is dark; outside the code is light.
  EXPECT_TRUE(code.dark(0, 0));
  EXPECT_FALSE(code.dark(-1, 0));
  EXPECT_FALSE(code.dark(code.size, 0));
  EXPECT_TRUE(encodeQrCode(std::string(8000, 'a')).empty());  // more than a QR code holds
  EXPECT_TRUE(encodeQrCode("").empty());

  const int modules = code.size + 2 * kQrQuietZone;
  struct Case {
    int width, height, pixels;
  };
  const Case cases[] = {{modules * 7 + 3, modules * 20, 7}, {modules * 3, modules * 3, 3}, {modules - 1, 900, 0}};
  for (const Case& c : cases) EXPECT_EQ(qrModulePixels(code, c.width, c.height), c.pixels) << c.width;

  Bitmap screen(480, 700, 0xFF000000u);  // a black scheme behind it changes nothing
  Canvas canvas(screen);
  paintQrCode(canvas, {0, 0, 480, 700}, code);
  const int m = qrModulePixels(code, 480, 700);
  const int left = (480 - code.size * m) / 2, top = (700 - code.size * m) / 2;
  int wrong = 0;
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 480; ++x) {
      const bool inside = x >= left && y >= top && x < left + code.size * m && y < top + code.size * m;
      const bool dark = inside && code.dark((x - left) / m, (y - top) / m);
      wrong += (screen.row(y)[x] & 0xFFFFFFu) != (dark ? 0u : 0xFFFFFFu);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(left, kQrQuietZone * m);
}

TEST(QrView, HalfBlockLinesHoldTwoModuleRowsEachWithTheQuietZone) {
  const QrCode code = encodeQrCode("http://a.example/1");
  ASSERT_FALSE(code.empty());
  const auto lines = qrHalfBlockLines(code, false);
  const int side = code.size + 2 * kQrQuietZone;
  ASSERT_EQ(static_cast<int>(lines.size()), (side + 1) / 2);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const std::u16string units = fromUtf8(lines[row]);
    ASSERT_EQ(static_cast<int>(units.size()), side);
    for (int x = 0; x < side; ++x) {
      const int y = static_cast<int>(row) * 2 - kQrQuietZone, mx = x - kQrQuietZone;
      const bool upper = code.dark(mx, y), lower = code.dark(mx, y + 1);
      const char16_t want = upper && lower ? u'\u2588' : upper ? u'\u2580' : lower ? u'\u2584' : u' ';
      ASSERT_EQ(units[static_cast<std::size_t>(x)], want) << row << "," << x;
    }
  }
  // On a terminal: black on white around each line, then the colours reset.
  const auto coloured = qrHalfBlockLines(code, true);
  EXPECT_EQ(coloured[0].rfind("\x1b[30;47m", 0), 0u);
  EXPECT_EQ(coloured[0].substr(coloured[0].size() - 4), "\x1b[0m");
}

}  // namespace
}  // namespace fv
