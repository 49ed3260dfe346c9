#include "text/NumberText.h"

#include "text/Text.h"

namespace fv {

std::u16string numberText(std::int32_t value) { return decimalText(value); }

std::int32_t textNumber(std::u16string_view text) { return wtol(text); }

std::u16string sizeText(std::uint32_t bytes) {
  constexpr std::uint32_t kKilo = 1024;
  constexpr std::uint32_t kMega = 1024 * 1024;
  if (bytes > kMega) return decimalText(bytes / kMega) + u"M";
  if (bytes > kKilo) return decimalText(bytes / kKilo) + u"K";
  return decimalText(bytes) + u"B";
}

}  // namespace fv
