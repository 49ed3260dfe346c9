// Fingerprint texts: the forms OpenSSL and OpenSSH print, read back
// strictly; the texts made here are checked against ssh-keygen's and
// openssl's own output for keys and certificates those tools make.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/Fingerprint.h"
#include "tests/support/TestSupport.h"

namespace fv {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

Sha256 counting() {
  Sha256 d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 37 + 5);
  return d;
}

TEST(FingerprintTest, TextsOfKnownDigests) {
  Sha256 zero{};
  Sha256 ones;
  ones.fill(0xFF);
  EXPECT_EQ(certificateFingerprintText(zero), "sha256:" + std::string(64, '0'));
  EXPECT_EQ(certificateFingerprintText(ones), "sha256:" + std::string(64, 'f'));
  // 256 bits of base64: 42 full digits and one of 4 bits, no padding.
  EXPECT_EQ(hostKeyFingerprintText(zero), "SHA256:" + std::string(43, 'A'));
  EXPECT_EQ(hostKeyFingerprintText(ones), "SHA256:" + std::string(42, '/') + "8");
  const Sha256 d = counting();
  EXPECT_EQ(certificateFingerprintText(d).substr(0, 15), "sha256:052a4f74");
}

TEST(FingerprintTest, RoundTripsAndStrictReading) {
  const Sha256 d = counting();
  const std::string cert = certificateFingerprintText(d);
  const std::string key = hostKeyFingerprintText(d);
  ASSERT_TRUE(parseCertificateFingerprint(cert));
  EXPECT_EQ(*parseCertificateFingerprint(cert), d);
  ASSERT_TRUE(parseHostKeyFingerprint(key));
  EXPECT_EQ(*parseHostKeyFingerprint(key), d);
  EXPECT_TRUE(certificateMatches("  " + cert + "\n", d));
  EXPECT_TRUE(hostKeyMatches(key, d));

  std::string upper = cert;
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_TRUE(certificateMatches(upper, d)) << "hex digits are read in either case";

  std::string otherLast = cert;
  otherLast.back() = otherLast.back() == '0' ? '1' : '0';
  std::string nonCanonical = key;  // the last digit's two spare bits set
  nonCanonical.back() = static_cast<char>(nonCanonical.back() + 1);
  const std::string bad[] = {
      "",
      "sha256:",
      cert.substr(0, cert.size() - 1),             // 63 digits
      cert + "0",                                   // 65 digits
      "SHA256:" + cert.substr(7),                   // the host key prefix on hex
      "sha1:" + cert.substr(7),                     // another digest
      "sha256:" + std::string(63, '0') + "g",       // not a hex digit
      "sha256: " + cert.substr(8),                  // a blank inside
      otherLast,
  };
  for (const std::string& text : bad) EXPECT_FALSE(certificateMatches(text, d)) << text;
  const std::string badKeys[] = {
      "",
      key + "=",                                    // padded
      key.substr(0, key.size() - 1),                // 42 digits
      "sha256:" + key.substr(7),                    // the certificate prefix
      "SHA256:" + std::string(42, 'A') + "*",       // not base64
      "MD5:" + key.substr(7),
      nonCanonical,
  };
  for (const std::string& text : badKeys) EXPECT_FALSE(hostKeyMatches(text, d)) << text;
  EXPECT_FALSE(hostKeyMatches(cert, d));
  EXPECT_FALSE(certificateMatches(key, d));
}

// The digests of files the tools make, read from the tools' own texts, must
// print back to the same texts.
TEST(FingerprintTest, SameTextsAsSshKeygenAndOpenssl) {
  fvtest::TempDir dir;
  for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
    const std::string key = dir.path + "/key_" + type;
    ASSERT_EQ(std::system(("ssh-keygen -q -t " + std::string(type) + " -N '' -f '" + key + "' >/dev/null 2>&1").c_str()),
              0);
    // "256 SHA256:abc… comment (ED25519)"
    const std::string line = run("ssh-keygen -lf '" + key + ".pub'");
    const std::size_t at = line.find("SHA256:");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string text = line.substr(at, line.find(' ', at) - at);
    const auto digest = parseHostKeyFingerprint(text);
    ASSERT_TRUE(digest) << text;
    EXPECT_EQ(hostKeyFingerprintText(*digest), text);
  }
  const std::string cert = dir.path + "/cert.pem";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir.path + "/k.pem' -out '" + cert +
                         "' -days 1 -subj /CN=x >/dev/null 2>&1")
                            .c_str()),
            0);
  // "sha256 Fingerprint=AB:CD:…" in upper case with colons.
  const std::string line = run("openssl x509 -in '" + cert + "' -noout -fingerprint -sha256");
  std::string hex;
  for (char c : line.substr(line.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(c)));
  ASSERT_EQ(hex.size(), 64u) << line;
  const auto digest = parseCertificateFingerprint("sha256:" + hex);
  ASSERT_TRUE(digest);
  EXPECT_EQ(certificateFingerprintText(*digest), "sha256:" + hex);
}

}  // namespace
}  // namespace fv
