// QR codes of links (libqrencode): the matrix of modules, dark or light.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace fv {

struct QrCode {
  int size = 0;                       // modules a side; 0: no code
  std::vector<std::uint8_t> modules;  // size * size, row by row, 1 = dark
  bool empty() const { return size <= 0; }
  // Whether the module at (x, y) is dark; outside the code (the quiet zone):
  // light.
  bool dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < size && y < size && modules[static_cast<std::size_t>(y * size + x)] != 0;
  }
};

// The code of text (UTF-8, as bytes) at error correction level M, the
// smallest version that holds it; empty when it does not fit into a QR
// code at all.
QrCode encodeQrCode(std::string_view text);

// The quiet zone the standard asks for around the code, in modules.
inline constexpr int kQrQuietZone = 4;

}  // namespace fv
