/*
 * Turns text into a QR module matrix with libqrencode, copying the result so the library's own
 * object can be freed on return.
 */
#include "gfx/QrCode.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace fv {

QrCode encodeQrCode(std::string_view text) {
  QrCode out;
  if (text.empty()) return out;
  const std::string bytes(text);
  // 8-bit mode: the bytes as they are, whatever characters the link holds.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->width <= 0) return out;
  out.size = code->width;
  out.modules.resize(static_cast<std::size_t>(out.size) * static_cast<std::size_t>(out.size));
  // Only the lowest bit of each libqrencode byte is the colour; the higher bits are flags about
  // the module's role.
  for (std::size_t i = 0; i < out.modules.size(); ++i) out.modules[i] = (code->data[i] & 1) != 0;
  return out;
}

}  // namespace fv
