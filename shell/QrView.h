// A link's QR code: filling the window (dark on light whatever the colour
// scheme, the quiet zone kept, as big as the window allows) and as lines of
// half-block characters for a terminal.
#pragma once

#include <string>
#include <vector>

#include "gfx/Canvas.h"
#include "gfx/QrCode.h"

namespace fv {

// Whole pixels a module in an area of width x height with the quiet zone
// around the code (0 when not even one pixel a module fits).
int qrModulePixels(const QrCode& code, int width, int height);

// Paints area white and the code centred in it, kQrQuietZone modules of
// white around it at the least.
void paintQrCode(Canvas& canvas, const Rect& area, const QrCode& code);

// The code with its quiet zone, two rows of modules a line: "█" both dark,
// "▀" the upper, "▄" the lower, " " neither. colours: each line set in black
// on white (ANSI), so that a dark terminal shows it dark on light too.
std::vector<std::string> qrHalfBlockLines(const QrCode& code, bool colours);

}  // namespace fv
