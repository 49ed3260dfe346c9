/*
 * Sends WebDAV requests one at a time over a single curl easy handle. propfind, put and head each
 * set the stall time, method and headers, then call perform, which drives the handle through a
 * multi handle and sorts the result into an HttpOutcome. Meanwhile the callbacks fill the reply
 * and read the body through the shared State, whose reply pointer is set only while perform runs
 * the transfer. Options persist on the handle between requests, so each method must undo what the
 * one before it may have set.
 */
#include "net/DavClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "net/CurlCommon.h"
#include "net/Fingerprint.h"
#include "net/Resolver.h"
#include "net/Tls.h"

namespace fv {

namespace {

// The properties a PROPFIND asks for: whether the resource is a collection
// and its length; nothing else is read.
constexpr char kPropfindBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/></D:prop></D:propfind>\n";

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// curl holds raw pointers to this object and to its body and peer members, so it must keep its
// address for as long as the handle lives; DavClient therefore keeps it on the heap.
struct DavClient::State {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  StopSignal* stop = nullptr;
  ServerTimeouts timeouts;
  std::string user, password;
  curl_slist* headers = nullptr;
  CurlList resolve;
  std::string caFile;
  // The request under way.
  HttpReply* reply = nullptr;
  CurlBody body;
  const BodyProgress* progress = nullptr;
  CurlPeerCheck peer;

  ~State() {
    // The easy handle leaves the multi handle before either is cleaned up, as libcurl requires.
    // The header list is freed last, since the easy handle refers to it until its own clean-up;
    // resolve, being a member, goes after this body has run.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
  void setHeaders(std::initializer_list<const char*> lines) {
    // curl keeps the pointer to the list and does not copy it. The old list may be freed here only
    // because no transfer is under way and the handle gets the new one before the next starts.
    curl_slist_free_all(headers);
    headers = nullptr;
    for (const char* line : lines) headers = curl_slist_append(headers, line);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  }
};

namespace {

using State = DavClient::State;

size_t onBody(char* data, size_t size, size_t count, void* arg) {
  auto* s = static_cast<State*>(arg);
  const size_t n = size * count;
  std::string& body = s->reply->body;
  // Room left under the cap: with 262000 bytes held of 262144, a 1000-byte piece adds 144. The
  // inner min keeps the unsigned subtraction from wrapping.
  const size_t room = kDavReplyMax - std::min(kDavReplyMax, body.size());
  body.append(data, std::min(n, room));
  // The whole count is reported even when bytes were dropped, because curl takes a smaller one as
  // a write error and ends the transfer.
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* arg) {
  auto* s = static_cast<State*>(arg);
  const size_t n = size * count;
  const std::string_view line(data, n);
  HttpReply& reply = *s->reply;
  if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
    // A new reply (after a 401 or an interim 100): its own headers only.
    reply.headers.clear();
    reply.body.clear();
    reply.statusLine = trimmed(line);
    // In "HTTP/1.1 401 Unauthorized" the spaces are at 8 and 12, so the reason starts at 13. A
    // line without a second space, such as "HTTP/2 207", gives an empty reason.
    const std::size_t space = reply.statusLine.find(' ');
    const std::size_t second = space == std::string::npos ? space : reply.statusLine.find(' ', space + 1);
    reply.reason = second == std::string::npos ? std::string() : reply.statusLine.substr(second + 1);
    return n;
  }
  const std::size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is skipped here; headers past the first
  // 200 are dropped without failing the request.
  if (colon != std::string_view::npos && colon > 0 && reply.headers.size() < 200)
    reply.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  return n;
}

int onProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* s = static_cast<State*>(arg);
  // A nonzero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which perform
  // reports as Stopped.
  if (s->stop && s->stop->raised()) return 1;
  s->reply->bodySent = ulnow;
  if (s->progress && *s->progress) (*s->progress)(ulnow);
  return 0;
}

}  // namespace

std::string davPathEncode(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // The byte must be unsigned for the shift below to give an index from 0 to 15. The UTF-8 bytes
  // C3 A9 become "%C3%A9". A "%" becomes "%25", so a path that is already encoded must not be
  // passed in again.
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

DavClient::DavClient(StopSignal* stop, const ServerTimeouts& timeouts) : s_(std::make_unique<State>()) {
  initCurlOnce();
  s_->stop = stop;
  s_->timeouts = timeouts;
  s_->easy = curl_easy_init();
  s_->multi = curl_multi_init();
  if (const char* ca = std::getenv(kTlsCaFileVariable)) s_->caFile = ca;
  CURL* c = s_->easy;
  if (!c) return;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // At least 1, because curl reads 0 as its own default time-out.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, timeouts.connectMs)));
  // The limit is one byte a second; how long a transfer may stay below it is set for each request
  // by setStall.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // With this off, OpenSSL would carry on with the handshake even when verifyCertificate returns
  // 0.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s_->caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s_->caFile.c_str());
  checkPeerWith(c, &s_->peer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, s_.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, s_.get());
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readCurlBody);
  curl_easy_setopt(c, CURLOPT_READDATA, &s_->body);
  curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, seekCurlBody);
  curl_easy_setopt(c, CURLOPT_SEEKDATA, &s_->body);
  // curl leaves the progress callback uncalled unless this is 0, and onProgress is one of the
  // places where a stop is noticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, s_.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kDavUploadBuffer);
  // Basic or Digest, as the server's 401 asks: nothing goes out before it.
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
}

DavClient::~DavClient() = default;

void DavClient::setAccount(std::string user, std::string password) {
  s_->user = std::move(user);
  s_->password = std::move(password);
  if (!s_->easy) return;
  // Name and password are separate options, so curl does not split a name that contains a colon.
  curl_easy_setopt(s_->easy, CURLOPT_USERNAME, s_->user.c_str());
  curl_easy_setopt(s_->easy, CURLOPT_PASSWORD, s_->password.c_str());
}

// The pin is read during a handshake, so a new one has no effect on a connection that is already
// open.
void DavClient::setPin(std::string pin) { s_->peer.pin = std::move(pin); }

namespace {

// No byte either way for this long (a stalled connection, a server that
// never replies): a network failure. curl counts it in whole seconds.
void setStall(CURL* c, int ms) {
  // Rounded up to whole seconds: 1500 ms gives 2. The minimum of 1 matters because 0 would switch
  // the stall check off.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, (ms + 999) / 1000)));
}

}  // namespace

HttpReply DavClient::propfind(const std::string& url, int depth) {
  CURL* c = s_->easy;
  if (c) {
    setStall(c, s_->timeouts.replyMs);
    // Going back to GET clears the upload or no-body mode left by put or head. POSTFIELDS then
    // makes the request a POST with a body, and CUSTOMREQUEST changes only the verb sent.
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, kPropfindBody);
    // The length leaves out the terminating NUL. curl does not copy the text, which is fine for a
    // constant that lasts as long as the program.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(sizeof kPropfindBody - 1));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PROPFIND");
    s_->setHeaders({depth == 0 ? "Depth: 0" : "Depth: 1", "Content-Type: application/xml; charset=utf-8",
                    "Expect:"});
  }
  return perform(url);
}

HttpReply DavClient::put(const std::string& url, std::int64_t size, const BodySource& source,
                         const BodyProgress& progress) {
  CURL* c = s_->easy;
  if (c) {
    // The body's stall, and the wait for the reply once it is all sent
    // (the server may write it out first).
    setStall(c, std::max(s_->timeouts.dataStallMs, s_->timeouts.finalReplyMs));
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Without this the "PROPFIND" verb of an earlier request would be sent in place of PUT.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    s_->setHeaders({"Content-Type: application/octet-stream", "Expect:"});
  }
  s_->body.read = source;
  s_->body.size = size;
  s_->body.offset = 0;
  // Points at the caller's object, so it is valid only during this call and is cleared once
  // perform returns.
  s_->progress = &progress;
  HttpReply reply = perform(url);
  s_->body = CurlBody();
  s_->progress = nullptr;
  return reply;
}

HttpReply DavClient::head(const std::string& url) {
  CURL* c = s_->easy;
  if (c) {
    setStall(c, s_->timeouts.replyMs);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    // Makes the request a HEAD, so curl does not wait for a body even if the reply announces a
    // length.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    s_->setHeaders({"Expect:"});
  }
  return perform(url);
}

HttpReply DavClient::perform(const std::string& url) {
  HttpReply reply;
  State& s = *s_;
  if (!s.easy || !s.multi) {
    reply.outcome = HttpOutcome::Refused;
    reply.error = "curl could not start";
    return reply;
  }
  CURL* c = s.easy;
  // The callbacks write through this pointer, so it must be set before the handle is driven; it is
  // cleared again once the handle has left the multi handle.
  s.reply = &reply;
  s.body.failed = false;
  s.peer.untrusted = false;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The program's host-name overrides for the URL's host.
  s.resolve = resolveLinesFor(url);
  curl_easy_setopt(c, CURLOPT_RESOLVE, s.resolve.get());

  curl_multi_add_handle(s.multi, c);
  CURLcode result = CURLE_OK;
  bool stopped = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(s.multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      // The result has to be read before the handle is removed below, since removal discards its
      // pending message.
      while (CURLMsg* m = curl_multi_info_read(s.multi, &left))
        if (m->msg == CURLMSG_DONE) result = m->data.result;
      break;
    }
    if (s.stop && s.stop->raised()) {
      stopped = true;
      break;
    }
    // Waits for network activity, but for no more than 100 ms, so that a raised stop is noticed
    // soon even on a silent connection.
    curl_multi_poll(s.multi, nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(s.multi, c);
  s.reply = nullptr;

  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_off_t sent = 0;
  if (curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK) reply.bodySent = sent;
  reply.finalUrl = url;
  if (stopped || result == CURLE_ABORTED_BY_CALLBACK || (s.stop && s.stop->raised())) {
    reply.outcome = HttpOutcome::Stopped;
    return reply;
  }
  if (s.body.failed) {
    reply.outcome = HttpOutcome::FileFailed;
    reply.error = "the file could not be read to its end";
    return reply;
  }
  if (result == CURLE_OK) {
    reply.outcome = HttpOutcome::Replied;
    return reply;
  }
  reply.error = curl_easy_strerror(result);
  // Asked before the curl code is sorted: a refused certificate would otherwise come out as an
  // ordinary TLS failure, without the fingerprint.
  if (s.peer.untrusted) {
    reply.outcome = HttpOutcome::Untrusted;
    reply.fingerprint = certificateFingerprintText(s.peer.digest);
    return reply;
  }
  reply.outcome = outcomeOfFailure(result);
  return reply;
}

}  // namespace fv
