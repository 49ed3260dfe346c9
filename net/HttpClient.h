// One HTTP request over libcurl: HTTP/1.1 or HTTP/2, TLS with the system's
// trust store or a pinned certificate, redirects (at most kHttpMaxRedirects,
// http and https only), proxies from the environment (https_proxy,
// no_proxy, ...), IPv6, and the program's host-name overrides.
//
// A file body is streamed from disk (never read whole): as the whole body
// (sizeAtStart bytes, no more even when the file grows meanwhile) or as the
// file part of a multipart/form-data body. The reply's body is kept up to
// kHttpReplyMax bytes; what comes beyond is counted and dropped.
//
// The request can be stopped at any moment from another thread (StopSignal):
// httpPerform then returns HttpOutcome::Stopped within a moment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/Fingerprint.h"
#include "net/Socket.h"

namespace fv {

inline constexpr int kHttpMaxRedirects = 5;
inline constexpr std::size_t kHttpReplyMax = 8 * 1024 * 1024;

using HttpFields = std::vector<std::pair<std::string, std::string>>;

enum class HttpBody {
  None,       // no body
  Bytes,      // `bytes` with `contentType`
  File,       // the file at `filePath` with `contentType`
  Multipart,  // `fields` as text parts, then the file as part `fileField`
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  HttpFields headers;  // sent as given; a later one with the same name is sent too
  HttpBody body = HttpBody::None;
  std::string bytes;
  std::string contentType;
  std::string filePath;       // real path bytes
  std::string fileName;       // the multipart part's file name
  std::string fileField;      // the multipart part's name
  HttpFields fields;          // the multipart text parts, in order
  std::string pin;            // "sha256:..." of a certificate trusted besides the trust store
  std::uint32_t connectTimeoutMs = 30000;
  std::uint32_t stallMs = 60000;  // no byte either way for this long: a network failure
  // Called now and then with the body's bytes sent so far and its total
  // (from curl's thread: the caller's thread).
  std::function<void(std::int64_t sent, std::int64_t total)> progress;
  StopSignal* stop = nullptr;
};

enum class HttpOutcome {
  Replied,    // a reply came (any status)
  Network,    // no connection, broken off, stalled, or no reply
  Untrusted,  // TLS: the certificate is neither trusted nor pinned; see fingerprint
  TlsFailed,  // TLS failed otherwise (handshake, host name)
  FileFailed, // the local file could not be read
  Refused,    // the request itself cannot be made (a URL curl refuses)
  Stopped,
};

struct HttpReply {
  HttpOutcome outcome = HttpOutcome::Network;
  long status = 0;
  std::string statusLine;     // the final reply's status line, without its line break
  std::string reason;         // the text after the code in it
  HttpFields headers;         // the final reply's headers, in order
  std::string body;           // at most kHttpReplyMax bytes
  std::string finalUrl;       // after redirects
  std::string error;          // curl's text for a failure
  std::string fingerprint;    // Untrusted: "sha256:..." of the server's certificate
  std::int64_t bodySent = 0;  // bytes of the request body sent
};

// Performs the request; blocks until the reply, a failure or the stop.
HttpReply httpPerform(const HttpRequest& request);

// Percent-encodes text for a URL's query (RFC 3986 unreserved kept).
std::string urlEncode(std::string_view text);

// The host name of an http(s) URL ("" when it has none).
std::string urlHost(std::string_view url);
// Its port (the scheme's default when none is written; 0 when none).
int urlPort(std::string_view url);

}  // namespace fv
