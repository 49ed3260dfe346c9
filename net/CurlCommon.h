// What every libcurl client of the program (HttpClient, DavClient) does the
// same way: the global set-up, the certificate check with its pin, the
// host-name overrides as resolve lines, and what a failed transfer means.
#pragma once

#include <curl/curl.h>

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
