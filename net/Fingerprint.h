// The texts that pin a server's identity in servers.xml and config.xml.
//
// A TLS certificate is pinned as "sha256:" followed by the 64 lower-case hex
// digits of the SHA-256 of its DER bytes; an SSH host key as OpenSSH prints it
// ("SHA256:" followed by the unpadded base64 of the SHA-256 of the key blob,
// as `ssh-keygen -lf` shows). Parsing is strict about the prefix and the
// length, so a text that is not a fingerprint never matches anything; hex
// digits are read in either case (a hand-edited file), base64 exactly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fv {

using Sha256 = std::array<std::uint8_t, 32>;

inline constexpr char kCertificatePrefix[] = "sha256:";
inline constexpr char kHostKeyPrefix[] = "SHA256:";

// "sha256:" + 64 lower-case hex digits.
std::string certificateFingerprintText(const Sha256& digest);
// "SHA256:" + 43 characters of unpadded base64.
std::string hostKeyFingerprintText(const Sha256& digest);

// The digest a fingerprint text names, or nothing when the text is not one
// (wrong prefix, length or digit). Surrounding blanks are ignored.
std::optional<Sha256> parseCertificateFingerprint(std::string_view text);
std::optional<Sha256> parseHostKeyFingerprint(std::string_view text);

// Whether pinned (a stored text) names digest. An empty or unreadable pin
// matches nothing.
bool certificateMatches(std::string_view pinned, const Sha256& digest);
bool hostKeyMatches(std::string_view pinned, const Sha256& digest);

}  // namespace fv
