/*
 * Runs HTTP requests through libcurl and gives back the reply, or the reason there is none, as an
 * HttpReply. httpPerform loops over redirects and calls performOnce for each hop, which sets up a
 * new curl handle, drives it until it ends or the stop signal is raised, and then sorts the result
 * into an outcome. While curl works, its callbacks reach the request and the reply through one
 * Transfer on performOnce's stack. The URL helpers use curl's own parser, so they split a URL as
 * the transfer does.
 */
#include "net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/CurlCommon.h"
#include "system/InputFile.h"
#include "net/Resolver.h"

namespace fv {

namespace {

// Owners for curl's C handles: performOnce and the URL helpers return early in several places, and
// these free what was made by then.
struct CurlEasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlMimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The file body, read through its CurlBody.
struct FileSource {
  InputFile file;
  CurlBody body;
};

// What the callbacks get as their void pointer. request and reply are borrowed from performOnce
// and must outlive the transfer.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpReply* reply = nullptr;
  std::int64_t dropped = 0;
  CurlPeerCheck peer;
};

// Keeps at most kHttpReplyMax bytes of the body. With room for 10 bytes, a chunk of 16 stores 10
// and adds 6 to dropped. It still returns 16, because curl takes a smaller count as a write error
// and ends the transfer.
size_t onBody(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  const size_t n = size * count;
  const size_t room = kHttpReplyMax - std::min(kHttpReplyMax, t->reply->body.size());
  t->reply->body.append(data, std::min(n, room));
  if (n > room) t->dropped += static_cast<std::int64_t>(n - room);
  return n;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

size_t onHeader(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
    // A new reply (after a redirect or an interim 100): its headers only.
    t->reply->headers.clear();
    t->reply->statusLine = trimmed(line);
    // "HTTP/1.1 404 Not Found" has its second space after 404, so the reason is "Not Found".
    // "HTTP/2 200" has no second space and gives an empty reason.
    const std::size_t space = t->reply->statusLine.find(' ');
    const std::size_t second = space == std::string::npos ? space : t->reply->statusLine.find(' ', space + 1);
    t->reply->reason = second == std::string::npos ? std::string() : t->reply->statusLine.substr(second + 1);
    return n;
  }
  const std::size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is passed over. Repeated names are kept
  // as separate entries in the order received.
  if (colon != std::string_view::npos && colon > 0)
    t->reply->headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  return n;
}

int onProgress(void* arg, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(arg);
  // A result other than 0 makes curl end with CURLE_ABORTED_BY_CALLBACK, which performOnce reports
  // as Stopped.
  if (t->request->stop && t->request->stop->raised()) return 1;
  t->reply->bodySent = ulnow;
  if (t->request->progress && ultotal > 0) t->request->progress(ulnow, ultotal);
  return 0;
}

}  // namespace

std::string urlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes must be unsigned: a negative char would give a negative index into kHex below. A
  // space becomes %20, and a UTF-8 letter of two bytes becomes two escapes.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string urlHost(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parts(curl_url());
  if (!parts) return {};
  // curl needs a NUL at the end, which a string_view does not promise.
  const std::string text(url);
  if (curl_url_set(parts.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  std::string out;
  if (curl_url_get(parts.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) out = host;
  curl_free(host);
  return out;
}

int urlPort(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parts(curl_url());
  if (!parts) return 0;
  const std::string text(url);
  if (curl_url_set(parts.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return 0;
  char* port = nullptr;
  int out = 0;
  if (curl_url_get(parts.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) out = std::atoi(port);
  curl_free(port);
  return out;
}

namespace {

// The scheme, host and port of a URL ("" when it has none): where a
// request's own headers may go.
std::string originOf(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parts(curl_url());
  if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  std::string out;
  if (curl_url_get(parts.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parts.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parts.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    out = std::string(scheme) + "://" + host + ":" + port;
  // A failed lookup leaves later pointers null, which curl_free accepts.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  // Scheme and host ignore letter case, so both sides of the comparison in httpPerform are
  // lowered.
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Declared ahead because httpPerform calls it. *redirect is set only when the reply names a
// redirect target, so an empty string tells the caller to stop.
HttpReply performOnce(const HttpRequest& request, std::string* redirect);

}  // namespace

// Redirects are followed here, not by curl: the request's own headers (API
// keys, tokens) go only to the origin the request named, never to a host a
// reply points at, and a redirect to http from https drops them too. 301,
// 302 and 303 turn a POST into a GET without a body (as browsers do; 303
// any method), 307 and 308 send the same request again.
HttpReply httpPerform(const HttpRequest& request) {
  const std::string origin = originOf(request.url);
  // Changes made for a redirect go into this copy and carry over to later hops.
  HttpRequest hop = request;
  for (int redirects = 0;; ++redirects) {
    std::string next;
    HttpReply reply = performOnce(hop, &next);
    if (reply.outcome != HttpOutcome::Replied || next.empty()) return reply;
    // Tested after the reply is in: with a limit of 3, four requests go out, and a redirect in the
    // fourth reply is refused. The refused reply keeps its status and headers.
    if (redirects >= kHttpMaxRedirects) {
      reply.outcome = HttpOutcome::Refused;
      reply.error = "more than " + std::to_string(kHttpMaxRedirects) + " redirects";
      return reply;
    }
    if (next.compare(0, 7, "http://") != 0 && next.compare(0, 8, "https://") != 0) {
      reply.outcome = HttpOutcome::Refused;
      reply.error = "a redirect to something other than http or https";
      return reply;
    }
    // A PUT stays a PUT on 301 and 302 and turns into a GET only on 303. When a file body is sent
    // again, performOnce opens the file anew and starts from its beginning.
    if ((reply.status == 303 && hop.method != "GET") || ((reply.status == 301 || reply.status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body = HttpBody::None;
    }
    // Compared with the first request's origin, not the previous hop's. Headers once cleared do
    // not come back, even if a later redirect returns to that origin.
    if (originOf(next) != origin) hop.headers.clear();
    hop.url = next;
    if (request.stop && request.stop->raised()) {
      reply.outcome = HttpOutcome::Stopped;
      return reply;
    }
  }
}

namespace {

// One request and its reply, without following a redirect. The order matters at the end: the
// header list is handed to curl only after the body setup has added its Content-Type, and outcomes
// are tested from the most specific cause to curl's general error.
HttpReply performOnce(const HttpRequest& request, std::string* redirect) {
  initCurlOnce();
  HttpReply reply;
  Transfer t;
  t.request = &request;
  t.reply = &reply;
  t.peer.pin = request.pin;

  std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    reply.outcome = HttpOutcome::Refused;
    reply.error = "curl could not start";
    return reply;
  }
  CURL* c = easy.get();
  // Keeps curl from using signals for its time-outs, which would affect the whole process and its
  // other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Limits the schemes in curl too, so this also covers the caller's first URL, which httpPerform
  // does not check.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // curl counts in whole seconds: a stallMs of 2500 becomes 2, and 400 would become 0, which turns
  // the check off, so 1 is the least. There is no limit on the total time, so a slow transfer that
  // keeps moving goes on.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.stallMs / 1000)));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  checkPeerWith(c, &t.peer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // curl calls the progress function only when this is 0.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // curl's own upload buffer (64 KiB): a larger one measured slower on
  // loopback (bench_http).
  const CurlList resolve = resolveLinesFor(request.url);
  // curl does not copy this list, so resolve has to live until the transfer is over.
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());

  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  auto addHeader = [&headers](const std::string& line) {
    // curl_slist_append returns the head of the whole list, so the old pointer is released first
    // and the list keeps a single owner.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& [name, value] : request.headers) {
    // A header line must stay one line.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      reply.outcome = HttpOutcome::Refused;
      reply.error = "a header holds a line break";
      return reply;
    }
    // curl reads "Name:" with nothing after it as an order to leave that header out; "Name;" sends
    // it with an empty value.
    addHeader(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before the body.
  addHeader("Expect:");

  // Declared before mime so that it is destroyed after it: the file part holds a pointer to
  // source.body.
  FileSource source;
  std::unique_ptr<curl_mime, CurlMimeDeleter> mime;
  const bool fileBody = request.body == HttpBody::File || request.body == HttpBody::Multipart;
  if (fileBody) {
    // Opened before the transfer starts, so a file that cannot be read ends the request with
    // nothing sent.
    if (!source.file.open(request.filePath) || !source.file.isRegular()) {
      reply.outcome = HttpOutcome::FileFailed;
      reply.error = "the file cannot be read";
      return reply;
    }
    source.body.size = source.file.size();
    source.body.read = [&file = source.file](char* buffer, std::size_t n, std::int64_t offset) {
      return file.readAt(buffer, n, offset);
    };
  }
  switch (request.body) {
    case HttpBody::None:
      if (request.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      else if (request.method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
      break;
    case HttpBody::Bytes:
      // curl keeps this pointer without copying, so request.bytes must stay unchanged until the
      // transfer ends. The size given next lets the body hold NUL bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.bytes.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bytes.size()));
      if (!request.contentType.empty()) addHeader("Content-Type: " + request.contentType);
      break;
    case HttpBody::File:
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.body.size));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, readCurlBody);
      curl_easy_setopt(c, CURLOPT_READDATA, &source.body);
      // curl has to go back in the body when it must send it again, for example after a reused
      // connection turned out to be closed.
      curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, seekCurlBody);
      curl_easy_setopt(c, CURLOPT_SEEKDATA, &source.body);
      addHeader("Content-Type: " + (request.contentType.empty() ? std::string("application/octet-stream")
                                                                 : request.contentType));
      break;
    case HttpBody::Multipart: {
      mime.reset(curl_mime_init(c));
      // The plain fields go before the file part, so the server has them before the file's bytes.
      // curl copies names and values.
      for (const auto& [name, value] : request.fields) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.data(), value.size());
      }
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, request.fileField.c_str());
      curl_mime_filename(part, request.fileName.c_str());
      curl_mime_type(part, request.contentType.empty() ? "application/octet-stream" : request.contentType.c_str());
      // The file is read piece by piece during the transfer. No free callback is given because
      // source belongs to this function.
      curl_mime_data_cb(part, static_cast<curl_off_t>(source.body.size), readCurlBody, seekCurlBody, nullptr,
                        &source.body);
      curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
      break;
    }
  }
  // The method as the file names it; curl's own choice (POST for a form,
  // PUT for an upload) is replaced only where it differs.
  const bool curlsOwn = (request.method == "POST" && request.body != HttpBody::File) ||
                        (request.method == "PUT" && request.body == HttpBody::File) ||
                        (request.method == "GET" && request.body == HttpBody::None);
  // This changes only the word on the request line, not how the body is sent: a POST with a File
  // body still runs as a curl upload.
  if (!curlsOwn) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // A redirect of a POST keeps it a POST (the body goes again) only for 307
  // and 308, as browsers do; 301-303 turn it into a GET without a body.
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  // The multi interface is used for a single handle so that the loop gets control back between
  // steps and can look at the stop signal.
  curl_multi_add_handle(multi.get(), c);
  CURLcode result = CURLE_OK;
  bool stopped = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // No running transfer means it has ended, well or badly; its result comes only through the
    // message queue.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
        if (m->msg == CURLMSG_DONE) result = m->data.result;
      break;
    }
    if (request.stop && request.stop->raised()) {
      stopped = true;
      break;
    }
    // Returns early on socket activity and after 100 ms at the latest, so a stop is noticed soon
    // even when the connection is silent.
    curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(multi.get(), c);

  char* finalUrl = nullptr;
  // The string belongs to the curl handle and goes away with it, so it is copied into the reply.
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl) reply.finalUrl = finalUrl;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_off_t sent = 0;
  if (curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK) reply.bodySent = sent;

  // Comes first because a stop can also show up as an aborted transfer. A stop raised just as the
  // reply was completed still gives Stopped.
  if (stopped || result == CURLE_ABORTED_BY_CALLBACK || (request.stop && request.stop->raised())) {
    reply.outcome = HttpOutcome::Stopped;
    return reply;
  }
  // Tested before curl's result, so a read error on the file is not reported as a network failure.
  if (source.body.failed) {
    reply.outcome = HttpOutcome::FileFailed;
    reply.error = "the file could not be read to its end";
    return reply;
  }
  // Error statuses count as Replied too: a 404 arrives here with status 404, and judging it is
  // left to the caller.
  if (result == CURLE_OK) {
    reply.outcome = HttpOutcome::Replied;
    char* location = nullptr;
    // curl gives the target as an absolute URL even when the Location header was relative. A 3xx
    // without a target, such as 304, leaves *redirect empty and is returned as it is.
    if (redirect && reply.status >= 300 && reply.status < 400 &&
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      *redirect = location;
    return reply;
  }
  reply.error = curl_easy_strerror(result);
  // Looked at before curl's code is mapped, so an untrusted peer gets its own outcome and its
  // fingerprint goes to the caller.
  if (t.peer.untrusted) {
    reply.outcome = HttpOutcome::Untrusted;
    reply.fingerprint = certificateFingerprintText(t.peer.digest);
    return reply;
  }
  reply.outcome = outcomeOfFailure(result);
  return reply;
}

}  // namespace

}  // namespace fv
