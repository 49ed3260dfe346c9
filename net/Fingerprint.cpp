/*
 * Turns SHA-256 digests into fingerprint texts and back, in hex for certificates and unpadded
 * base64 for host keys. The match functions parse the stored text and compare digests rather than
 * strings, so every oddity of a text is settled in the parsers, and one they reject matches
 * nothing.
 */
#include "net/Fingerprint.h"

#include <cstring>

namespace fv {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns a view into the caller's text, not a copy, so that text must outlive the result.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64Value(char c) {
  // strchr also finds the terminating NUL, so without the test a NUL character would count as the
  // digit 64.
  const char* at = c ? std::strchr(kBase64, c) : nullptr;
  return at ? static_cast<int>(at - kBase64) : -1;
}

}  // namespace

std::string certificateFingerprintText(const Sha256& digest) {
  std::string text = kCertificatePrefix;
  for (std::uint8_t b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

std::string hostKeyFingerprintText(const Sha256& digest) {
  std::string text = kHostKeyPrefix;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::uint8_t b : digest) {
    bits = (bits << 8) | b;
    held += 8;
    // Each byte adds 8 bits and each digit takes 6, so three bytes give four digits. Bits already
    // written stay in the upper part of the word, where the mask ignores them.
    while (held >= 6) {
      held -= 6;
      text.push_back(kBase64[(bits >> held) & 63]);
    }
  }
  // 256 bits leave 4: one more digit, padded with zero bits; no "=".
  if (held > 0) text.push_back(kBase64[(bits << (6 - held)) & 63]);
  return text;
}

std::optional<Sha256> parseCertificateFingerprint(std::string_view text) {
  text = trimmed(text);
  const std::size_t prefix = sizeof kCertificatePrefix - 1;
  // The length must be exactly 7 + 64 = 71, which also keeps the indexing below in range. The
  // prefix is compared with its case, as the two kinds of fingerprint differ in nothing else
  // there.
  if (text.size() != prefix + 64 || text.substr(0, prefix) != kCertificatePrefix) return std::nullopt;
  Sha256 digest{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hexValue(text[prefix + 2 * i]);
    const int lo = hexValue(text[prefix + 2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The digits "a7" give 10 << 4 | 7 = 167.
    digest[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return digest;
}

std::optional<Sha256> parseHostKeyFingerprint(std::string_view text) {
  text = trimmed(text);
  const std::size_t prefix = sizeof kHostKeyPrefix - 1;
  if (text.size() != prefix + 43 || text.substr(0, prefix) != kHostKeyPrefix) return std::nullopt;
  Sha256 digest{};
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t out = 0;
  for (std::size_t i = prefix; i < text.size(); ++i) {
    const int v = base64Value(text[i]);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    // 43 digits carry 258 bits, so exactly 32 bytes are written and 2 bits remain.
    if (held >= 8) {
      held -= 8;
      digest[out++] = static_cast<std::uint8_t>(bits >> held);
    }
  }
  // The last digit carries 2 bits past the digest; a canonical text has them 0.
  if (out != 32 || (bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return digest;
}

bool certificateMatches(std::string_view pinned, const Sha256& digest) {
  const auto d = parseCertificateFingerprint(pinned);
  return d && *d == digest;
}

bool hostKeyMatches(std::string_view pinned, const Sha256& digest) {
  const auto d = parseHostKeyFingerprint(pinned);
  return d && *d == digest;
}

}  // namespace fv
