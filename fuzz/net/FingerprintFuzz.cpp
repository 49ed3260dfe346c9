// Fingerprint texts as a hand-edited servers.xml or config.xml may hold
// them: whatever reads as a fingerprint must print back to a text that
// reads as the same digest, and must match it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/Fingerprint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto d = fv::parseCertificateFingerprint(text)) {
    const std::string back = fv::certificateFingerprintText(*d);
    const auto again = fv::parseCertificateFingerprint(back);
    if (!again || *again != *d || !fv::certificateMatches(text, *d)) __builtin_trap();
    if (fv::parseHostKeyFingerprint(text)) __builtin_trap();  // the two forms never overlap
  }
  if (const auto d = fv::parseHostKeyFingerprint(text)) {
    const std::string back = fv::hostKeyFingerprintText(*d);
    const auto again = fv::parseHostKeyFingerprint(back);
    if (!again || *again != *d || !fv::hostKeyMatches(text, *d)) __builtin_trap();
  }
  return 0;
}
