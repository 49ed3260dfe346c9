// The custom HTTP uploader: starts workers that send one local file to a
// host described by an imported .sxcu file (stores/UploaderStore) and report
// each step as UploadEvents, as the web-host uploader does.
//
// The request goes only where the file says. The reply is read for the
// link, the thumbnail and the deletion link; nothing in it makes the worker
// open, run or fetch anything (redirects of the request itself aside, at
// most kHttpMaxRedirects, http and https only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpClient.h"
#include "system/Catalogue.h"
#include "net/Socket.h"
#include "stores/UploaderStore.h"
#include "upload/UploadJob.h"
#include "upload/UploaderTemplate.h"

namespace fv {

inline constexpr char16_t kNoLinkText[] = N_(u"Сервер не вернул ссылку");
inline constexpr char16_t kHostRefusedText[] = N_(u"Сервер отклонил выгрузку");

struct HttpUploadJob {
  std::u16string localPath;
  CustomUploader uploader;
  std::string pin;                   // the uploader's pinned certificate, or ""
  std::vector<std::string> answers;  // the user's answers to its questions, in order
};

// What a reply comes to: code kUploadFinished with the link (and the
// thumbnail and deletion links, when the file reads valid ones), or
// kUploadFailed with the two-line message.
struct UploaderResult {
  int code = kUploadFailed;
  std::u16string text;
  std::u16string thumbnail;
  std::u16string deletion;
};
UploaderResult uploaderResult(const CustomUploader& uploader, const HttpReply& reply, std::string_view fileName);

// Whether text is an absolute http or https URL with a host and without
// control characters or blanks.
bool isWebLink(std::string_view text);

// The questions the uploader's request asks ({select}, {prompt},
// {inputbox}), in the order a worker meets them.
std::vector<TemplateQuestion> uploaderQuestions(const CustomUploader& uploader, std::string_view fileName);

// The request a worker sends for a file (localPath: real path bytes).
HttpRequest uploaderRequest(const CustomUploader& uploader, const std::string& localPath, std::string_view fileName,
                            const std::vector<std::string>& answers);

// A MIME type by the file name's extension (application/octet-stream when
// unknown).
std::string uploadMimeType(std::string_view fileName);

class UploadWorkers;

class HttpUploader {
 public:
  explicit HttpUploader(UploadWorkers& workers) : workers_(workers) {}
  void setEventSink(UploadEventSink sink);
  // Starts a worker for the job; its identity, or 0 when the registry
  // cannot start one (the caller tells the user).
  std::uintptr_t start(HttpUploadJob job, bool startNow);

  static void run(const HttpUploadJob& job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                  const UploadEventSink& sink);

 private:
  UploadWorkers& workers_;
  std::shared_ptr<const UploadEventSink> sink_;
};

}  // namespace fv
