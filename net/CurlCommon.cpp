/*
 * Gives libcurl clients their one-time set-up, an OpenSSL certificate check, body callbacks,
 * resolve lines and a sorting of curl's errors. checkPeerWith hands one CurlPeerCheck to curl,
 * onSslContext passes it on to OpenSSL, and verifyCertificate leaves its verdict and the digest
 * there for the client to read. The two body callbacks likewise share one CurlBody, whose offset
 * advances with each successful read and is set anew by a seek.
 */
#include "net/CurlCommon.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "net/Resolver.h"

namespace fv {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

int verifyCertificate(X509_STORE_CTX* store, void* arg) {
  auto* check = static_cast<CurlPeerCheck*>(arg);
  // This callback takes the place of OpenSSL's own chain check, so the trust store has to be asked
  // here. Its yes ends the check before the digest is filled in or the pin looked at.
  if (X509_verify_cert(store) == 1) return 1;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned int length = 0;
  if (!leaf || !X509_digest(leaf, EVP_sha256(), check->digest.data(), &length) || length != check->digest.size())
    return 0;
  if (certificateMatches(check->pin, check->digest)) {
    // The failed chain check left its error in the context; curl reads the verify result again
    // after the handshake and would refuse the pinned certificate if it stayed.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  check->untrusted = true;
  return 0;
}

CURLcode onSslContext(CURL*, void* context, void* arg) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(context), verifyCertificate, arg);
  return CURLE_OK;
}

// Whether an override's pattern ("files.example", "*.example") names host;
// letter case does not count.
bool overrideMatches(const std::string& pattern, const std::string& host) {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  const std::string p = lower(pattern), h = lower(host);
  // For "*.example" the tail compared is ".example", 8 characters, and the host must be longer:
  // "a.example" and "a.b.example" match, "example" does not.
  if (p.size() > 2 && p.compare(0, 2, "*.") == 0)
    return h.size() > p.size() - 1 && h.compare(h.size() - (p.size() - 1), p.size() - 1, p, 1) == 0;
  return p == h;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::size_t readCurlBody(char* buffer, std::size_t size, std::size_t count, void* arg) {
  auto* body = static_cast<CurlBody*>(arg);
  const std::int64_t left = body->size - body->offset;
  // With size 100 and offset 90, a 64-byte buffer is offered only 10 bytes; at offset 100 want is
  // 0, which tells curl the body is complete.
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size * count)));
  if (want == 0) return 0;
  const long got = body->read(buffer, want, body->offset);
  if (got <= 0) {
    body->failed = true;
    return CURL_READFUNC_ABORT;
  }
  body->offset += got;
  return static_cast<std::size_t>(got);
}

int seekCurlBody(void* arg, curl_off_t offset, int origin) {
  auto* body = static_cast<CurlBody*>(arg);
  if (origin != SEEK_SET || offset < 0 || offset > body->size) return CURL_SEEKFUNC_FAIL;
  body->offset = offset;
  return CURL_SEEKFUNC_OK;
}

void checkPeerWith(CURL* c, CurlPeerCheck* check) {
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, check);
}

CurlList resolveLinesFor(const std::string& url) {
  CurlList list;
  std::unique_ptr<CURLU, CurlUrlDeleter> parts(curl_url());
  if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return list;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_get(parts.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parts.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    for (const ResolveOverride& o : resolveOverrides()) {
      if (!overrideMatches(o.name, host)) continue;
      // A resolve line is host:port:address, so an IPv6 address needs brackets to keep its own
      // colons apart: "files.example:443:[2001:db8::1]".
      const bool v6 = o.address.find(':') != std::string::npos;
      const std::string line = std::string(host) + ":" + port + ":" + (v6 ? "[" + o.address + "]" : o.address);
      list.reset(curl_slist_append(list.release(), line.c_str()));
      // The first matching override wins, so the order of the overrides counts.
      break;
    }
  }
  curl_free(host);
  curl_free(port);
  return list;
}

HttpOutcome outcomeOfFailure(CURLcode result) {
  switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpOutcome::Refused;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpOutcome::TlsFailed;
    default:
      return HttpOutcome::Network;
  }
}

}  // namespace fv
