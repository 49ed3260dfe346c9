/*
 * Draws a QR code in two ways: as filled squares on a canvas, and as text lines that pack two
 * module rows into one character row. Both leave light modules around the code, and an empty code
 * gives a white area or no lines.
 */
#include "shell/QrView.h"

#include <algorithm>

namespace fv {

int qrModulePixels(const QrCode& code, int width, int height) {
  if (code.empty()) return 0;
  const int modules = code.size + 2 * kQrQuietZone;
  return std::max(0, std::min(width, height) / modules);
}

void paintQrCode(Canvas& canvas, const Rect& area, const QrCode& code) {
  canvas.fillRect(area, rgb(255, 255, 255));
  const int m = qrModulePixels(code, area.width(), area.height());
  if (m <= 0) return;
  const int side = code.size * m;
  // Whatever the whole-pixel modules leave over is shared between both sides, so the quiet zone
  // may grow but not shrink.
  const int left = area.left + (area.width() - side) / 2;
  const int top = area.top + (area.height() - side) / 2;
  for (int y = 0; y < code.size; ++y)
    for (int x = 0; x < code.size; ++x)
      if (code.dark(x, y)) canvas.fillRect({left + x * m, top + y * m, left + (x + 1) * m, top + (y + 1) * m}, rgb(0, 0, 0));
}

std::vector<std::string> qrHalfBlockLines(const QrCode& code, bool colours) {
  std::vector<std::string> lines;
  if (code.empty()) return lines;
  const int first = -kQrQuietZone, end = code.size + kQrQuietZone;
  for (int y = first; y < end; y += 2) {
    std::string line = colours ? "\x1b[30;47m" : "";
    for (int x = first; x < end; ++x) {
      // QR sizes are odd, so the last line has no lower row, which counts as light: 29 rows give
      // 15 lines.
      const bool upper = code.dark(x, y), lower = y + 1 < end && code.dark(x, y + 1);
      line += upper && lower ? "\u2588" : upper ? "\u2580" : lower ? "\u2584" : " ";
    }
    if (colours) line += "\x1b[0m";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace fv
