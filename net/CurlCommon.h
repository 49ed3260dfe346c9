// What every libcurl client of the program (HttpClient, DavClient) does the
// same way: the global set-up, the certificate check with its pin, the
// host-name overrides as resolve lines, and what a failed transfer means.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/Fingerprint.h"
#include "net/HttpClient.h"

namespace fv {

// curl_global_init, once: it must not race with itself or with a first
// handle, so every curl user calls this one.
void initCurlOnce();

// The certificate check of one handle: the trust store first; a certificate
// it does not vouch for passes only when it is the pinned one. Either way the
// leaf's digest is kept, so that an unknown one can be shown to the user.
struct CurlPeerCheck {
  std::string pin;
  bool untrusted = false;  // the last handshake met a certificate nobody vouches for
  Sha256 digest{};
};
// Installs check on handle c; check must outlive every transfer of c.
void checkPeerWith(CURL* c, CurlPeerCheck* check);

// A request body read at its own offset, never past the size it had when
// the request began. A source that gives out early (a file that shrank or
// cannot be read) aborts the request rather than send less than announced.
struct CurlBody {
  std::function<long(char* buffer, std::size_t n, std::int64_t offset)> read;
  std::int64_t size = 0;
  std::int64_t offset = 0;
  bool failed = false;  // the source gave out before size bytes
};
// curl's read and seek callbacks over a CurlBody (their argument); curl
// seeks back to the start when it must send the body again (a 401 that came
// while it was under way).
std::size_t readCurlBody(char* buffer, std::size_t size, std::size_t count, void* body);
int seekCurlBody(void* body, curl_off_t offset, int origin);

struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// The program's host-name overrides that apply to the URL's host, as
// CURLOPT_RESOLVE lines (empty when none does).
CurlList resolveLinesFor(const std::string& url);

// What a transfer that ended with result (not CURLE_OK, not stopped, its
// certificate not the cause) was: a request curl refused to make, a TLS
// failure, or a network failure worth another try.
HttpOutcome outcomeOfFailure(CURLcode result);

}  // namespace fv
