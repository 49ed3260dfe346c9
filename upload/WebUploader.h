// The web-host uploader: starts workers that post one local file to the web
// file host over HTTP/1.0 (settings request, multipart POST, file code in the
// reply) and report each step as UploadEvents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/Socket.h"
#include "records/WebService.h"
#include "system/Catalogue.h"
#include "upload/UploadJob.h"

namespace fv {

// The settings the web host answers with.
struct WebSettings {
  std::string label = "a0";             // the upload server's label
  std::int64_t maxSize = 31457280;      // largest file in bytes
};

inline constexpr std::size_t kWebReplyMax = 1024;
// The failure when the whole request went out and the host's reply never
// came: the file may be stored there already (a retry stores another copy).
inline constexpr char16_t kWebReplyLost[] = N_(u"Ответ сервера потерян - на сервере может остаться копия");
inline constexpr std::size_t kWebChunk = 1024;
inline constexpr std::size_t kWebCodeMax = 43;
// File pieces are gathered into sends of about this size: as large as the
// FTP worker's, a quarter of the system calls of 64 KiB (over TLS each send
// still goes out as full-size records).
inline constexpr std::size_t kWebSendBuffer = 262144;

// The settings of a reply (headers, blank line, "ll|size|"); the defaults
// when the reply has no blank line, the body's third byte is not "|" or the
// label is not two letters, digits or hyphens (it becomes part of a host
// name and a header line).
WebSettings parseWebSettings(std::string_view reply);

// The file code of an upload reply: the text between the first "<!--[" and
// the next "]", at most kWebCodeMax characters; empty without "<!--[".
std::u16string webFileCode(std::u16string_view reply);

// Whether an upload reply's status line says 200 ("HTTP/1.0 200 OK",
// "HTTP/1.1 200"): no other answer counts as an upload.
bool webReplyIsOk(std::string_view reply);

// The outcome of a file code: code 7 with the link, or code 5 with the
// message. A code that would become a link is taken only when it is made of
// characters that are safe in a URL as they are (letters, digits, "-", "_",
// ".", "~"); anything else (line breaks, markup, direction marks) is no
// answer.
struct WebOutcome {
  int code;
  std::u16string text;
};
WebOutcome webOutcome(std::u16string_view fileCode, std::u16string_view linkPrefix);

// The file name of the multipart head: the path's last component in UTF-8,
// with '"', CR and LF percent-encoded (they would end the quoted name or the
// header line).
std::string webFileName(std::u16string_view localPath);

// "-" * 21 followed by 10 characters of "0123456789abcdef" drawn with rand
// (under a lock, so concurrent workers do not race on its state).
std::string webBoundary();

class UploadWorkers;

class WebUploader {
 public:
  // workers: the registry that runs this uploader's workers; it outlives
  // the uploader.
  explicit WebUploader(UploadWorkers& workers) : workers_(workers) {}
  void setEventSink(UploadEventSink sink);
  void setService(const WebService& service);
  // Starts a worker; returns its identity, or 0 when the registry cannot
  // start one (the caller tells the user).
  std::uintptr_t start(const std::u16string& localPath, bool startNow);

  // The worker itself, with the pauses and time-outs of the registry that
  // runs it.
  static void run(WebUploadJob job, const WebService& service, const UploadWorkers& workers,
                  std::uintptr_t identity, StopSignal& stop, const UploadEventSink& sink);

 private:
  UploadWorkers& workers_;
  std::shared_ptr<const UploadEventSink> sink_;
  WebService service_;
};

}  // namespace fv
