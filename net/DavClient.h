// The requests of a WebDAV upload over libcurl, on one connection kept for
// them all: PROPFIND (Depth 0 or 1, asking for the resource type and the
// length only), a streamed PUT of a file's bytes, and HEAD.
//
// Authentication is Basic or Digest, whichever the server asks for in its
// first 401: the password never goes out before the server has asked, and
// once it has, the later requests on the connection carry it at once (so a
// PUT's body is not sent twice to learn the method).
//
// TLS (https URLs) checks the certificate against the system's trust store
// (FERROVOX_TLS_CA_FILE, as for FTPS, replaces it in the tests) or the
// pinned "sha256:..." fingerprint; a certificate neither vouches for ends
// the request as HttpOutcome::Untrusted with its fingerprint.
//
// Any request can be stopped from another thread (StopSignal): it then ends
// as HttpOutcome::Stopped within a moment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/HttpClient.h"
#include "net/ServerTimeouts.h"
#include "net/Socket.h"

namespace fv {

// The most of a PROPFIND reply kept: a Depth 0 reply for the few
// properties asked is well under a kilobyte.
inline constexpr std::size_t kDavReplyMax = 256 * 1024;
// curl's upload buffer for the PUT: large reads of the file, few calls.
inline constexpr long kDavUploadBuffer = 2 * 1024 * 1024;

class DavClient {
 public:
  // Fills buffer with up to n bytes of the body at offset; returns how many
  // (0 only at the body's end), or -1 when the file cannot be read.
  using BodySource = std::function<long(char* buffer, std::size_t n, std::int64_t offset)>;
  // Called as the body goes out, with the bytes handed to the connection.
  using BodyProgress = std::function<void(std::int64_t sent)>;

  DavClient(StopSignal* stop, const ServerTimeouts& timeouts);
  ~DavClient();
  DavClient(const DavClient&) = delete;
  DavClient& operator=(const DavClient&) = delete;

  void setAccount(std::string user, std::string password);
  // A certificate trusted besides the trust store ("sha256:..."; "" none).
  void setPin(std::string pin);

  // PROPFIND url with the given depth; the reply's body is the multistatus
  // document (at most kDavReplyMax bytes of it).
  HttpReply propfind(const std::string& url, int depth);
  // PUT url with size bytes from source.
  HttpReply put(const std::string& url, std::int64_t size, const BodySource& source, const BodyProgress& progress);
  // HEAD url (no body).
  HttpReply head(const std::string& url);

  struct State;

 private:
  HttpReply perform(const std::string& url);
  std::unique_ptr<State> s_;
};

// The path part of a URL for a resource: every byte outside RFC 3986's
// unreserved characters and "/" percent-encoded.
std::string davPathEncode(std::string_view path);

}  // namespace fv
