/*
 * Sends one local file to an HTTP host described by a user-defined uploader and turns the reply
 * into links. The uploader's templates are evaluated twice: once before the upload to collect the
 * questions they ask, once to build the real request from the answers. A worker then checks the
 * file, performs the request, settles an untrusted certificate at most once, and reads the link
 * out of the reply. Answers are matched to questions by position alone, so both evaluations must
 * visit the templates in the same order. Progress, failures and the finished links all leave
 * through the event sink.
 */
#include "upload/HttpUploader.h"

#include <algorithm>
#include <random>

#include "system/Catalogue.h"
#include "system/FileSystem.h"
#include "system/InputFile.h"
#include "system/Message.h"
#include "text/Text.h"
#include "upload/UploadReporter.h"
#include "upload/UploadText.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"

namespace fv {

namespace {

// Blank means the six ASCII whitespace characters only, so bytes of a multi-byte UTF-8 character
// are never cut off. Text that is all blank comes back empty.
std::string trimmedText(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Only text is folded to lower case, and only A to Z, so prefix must be passed in lower case or it
// can never match.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::u16string lineOf(std::string_view text) { return peerLine(text, {}); }

// The request-side context: the file name and the answers, in order.
struct Asked {
  // Both pointers are borrowed and may be null: answers is set when building a request, seen when
  // collecting questions.
  const std::vector<std::string>* answers = nullptr;
  std::size_t next = 0;
  std::vector<TemplateQuestion>* seen = nullptr;
};

// The returned context keeps references to asked and random, so both must outlive it. The counter
// in asked runs on across all templates evaluated with this context, which is what makes the third
// question take answers[2].
TemplateContext requestContext(std::string_view fileName, Asked& asked, std::minstd_rand& random) {
  TemplateContext c;
  c.fileName = std::string(fileName);
  c.random = &random;
  c.ask = [&asked](const TemplateQuestion& q) {
    if (asked.seen) asked.seen->push_back(q);
    // When the answers run out, or there are none, a question gets its default: the first option
    // of a selection (empty if it has no options), otherwise its default text.
    if (asked.answers && asked.next < asked.answers->size()) return (*asked.answers)[asked.next++];
    ++asked.next;
    return q.select ? (q.options.empty() ? std::string() : q.options[0]) : q.defaultText;
  };
  return c;
}

}  // namespace

bool isWebLink(std::string_view text) {
  std::size_t rest = 0;
  if (startsWithIgnoringCase(text, "https://")) rest = 8;
  else if (startsWithIgnoringCase(text, "http://")) rest = 7;
  else return false;
  if (rest >= text.size() || text[rest] == '/' || text[rest] == '?' || text[rest] == '#') return false;
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and be
  // refused as control characters. Spaces and line breaks inside the text refuse it, so a reply
  // that is a page or a sentence is not taken for a link.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

// Goes by the last extension alone, in any ASCII case: "a.tar.gz" gives application/gzip. No dot,
// a trailing dot or an unlisted extension gives application/octet-stream.
std::string uploadMimeType(std::string_view fileName) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},       {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},    {"ico", "image/x-icon"},      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},      {"avif", "image/avif"},       {"heic", "image/heic"},
      {"mp4", "video/mp4"},        {"webm", "video/webm"},       {"mkv", "video/x-matroska"},
      {"mov", "video/quicktime"},  {"avi", "video/x-msvideo"},   {"3gp", "video/3gpp"},
      {"mp3", "audio/mpeg"},       {"ogg", "audio/ogg"},         {"opus", "audio/opus"},
      {"wav", "audio/wav"},        {"flac", "audio/flac"},       {"m4a", "audio/mp4"},
      {"txt", "text/plain"},       {"html", "text/html"},        {"htm", "text/html"},
      {"css", "text/css"},         {"csv", "text/csv"},          {"json", "application/json"},
      {"xml", "application/xml"},  {"pdf", "application/pdf"},   {"zip", "application/zip"},
      {"gz", "application/gzip"},  {"7z", "application/x-7z-compressed"},
      {"tar", "application/x-tar"}};
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= fileName.size()) return "application/octet-stream";
  std::string ext(fileName.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

// The order of evaluation is URL, parameters, headers, then for multipart the arguments and the
// file's field name. Changing it here without changing uploaderQuestions would hand answers to the
// wrong questions.
HttpRequest uploaderRequest(const CustomUploader& u, const std::string& localPath, std::string_view fileName,
                            const std::vector<std::string>& answers) {
  std::minstd_rand random(std::random_device{}());
  Asked asked;
  asked.answers = &answers;
  TemplateContext c = requestContext(fileName, asked, random);
  HttpRequest r;
  r.method = u.method;
  // The encoded file name is for the URL template only. Parameter values are encoded whole further
  // down and would be encoded twice, while headers and form fields take the name as it is.
  c.encodeFileName = true;
  r.url = evaluateTemplate(u.requestUrl, c);
  c.encodeFileName = false;
  std::string query;
  for (const auto& [key, value] : u.parameters) {
    if (!query.empty()) query.push_back('&');
    query += urlEncode(key) + "=" + urlEncode(evaluateTemplate(value, c));
  }
  if (!query.empty()) r.url += (r.url.find('?') == std::string::npos ? "?" : "&") + query;
  for (const auto& [key, value] : u.headers) r.headers.emplace_back(key, evaluateTemplate(value, c));
  r.filePath = localPath;
  r.fileName = std::string(fileName);
  r.contentType = uploadMimeType(fileName);
  if (u.body == UploaderBody::Binary) {
    r.body = HttpBody::File;
  } else {
    r.body = HttpBody::Multipart;
    for (const auto& [key, value] : u.arguments) r.fields.emplace_back(key, evaluateTemplate(value, c));
    r.fileField = evaluateTemplate(u.fileFormName, c);
  }
  return r;
}

// Evaluates the templates without answers, so each question is recorded and answered with its
// default, and the texts produced are thrown away. A question's index in the result is the index
// its answer must have in uploaderRequest.
std::vector<TemplateQuestion> uploaderQuestions(const CustomUploader& u, std::string_view fileName) {
  std::vector<TemplateQuestion> seen;
  // A fixed seed will do, since no evaluated text is kept.
  std::minstd_rand random(1);
  Asked asked;
  asked.seen = &seen;
  TemplateContext c = requestContext(fileName, asked, random);
  // The same walk as uploaderRequest, for its questions only.
  evaluateTemplate(u.requestUrl, c);
  for (const auto& field : u.parameters) evaluateTemplate(field.second, c);
  for (const auto& field : u.headers) evaluateTemplate(field.second, c);
  if (u.body == UploaderBody::MultipartFormData) {
    for (const auto& field : u.arguments) evaluateTemplate(field.second, c);
    evaluateTemplate(u.fileFormName, c);
  }
  return seen;
}

// Success needs a 2xx status and a usable link; otherwise the code is left unset to
// kUploadFinished and text holds two lines, the general failure and the detail.
UploaderResult uploaderResult(const CustomUploader& u, const HttpReply& reply, std::string_view fileName) {
  UploaderResult result;
  std::minstd_rand random(std::random_device{}());
  TemplateContext c;
  c.fileName = std::string(fileName);
  c.random = &random;
  c.hasResponse = true;
  c.body = reply.body;
  c.finalUrl = reply.finalUrl;
  c.headers = &reply.headers;
  const std::u16string statusLine =
      reply.statusLine.empty() ? u"HTTP " + fromUtf8(std::to_string(reply.status)) : lineOf(reply.statusLine);
  if (reply.status < 200 || reply.status > 299) {
    // An error template that evaluates to nothing but blanks counts as absent, and the status is
    // shown instead, for instance "HTTP 404 Not Found".
    std::string reason = u.errorMessage.empty() ? std::string() : trimmedText(evaluateTemplate(u.errorMessage, c));
    std::u16string second = reason.empty() ? u"HTTP " + fromUtf8(std::to_string(reply.status)) +
                                                 (reply.reason.empty() ? u"" : u" " + lineOf(reply.reason))
                                           : lineOf(reason);
    result.text = std::u16string(tr(kHostRefusedText)) + u"\n" + second;
    return result;
  }
  // Without a URL template the whole body is the link. Trimming lets a host end it with a line
  // break, which isWebLink would refuse.
  const std::string link = trimmedText(u.url.empty() ? std::string(reply.body) : evaluateTemplate(u.url, c));
  if (!isWebLink(link)) {
    result.text = std::u16string(tr(kNoLinkText)) + u"\n" + statusLine;
    return result;
  }
  result.code = kUploadFinished;
  result.text = fromUtf8(link);
  // The thumbnail and deletion links are extras: one that is no web link is dropped and the upload
  // still counts as finished.
  if (!u.thumbnailUrl.empty()) {
    const std::string t = trimmedText(evaluateTemplate(u.thumbnailUrl, c));
    if (isWebLink(t)) result.thumbnail = fromUtf8(t);
  }
  if (!u.deletionUrl.empty()) {
    const std::string d = trimmedText(evaluateTemplate(u.deletionUrl, c));
    if (isWebLink(d)) result.deletion = fromUtf8(d);
  }
  return result;
}

// Replaces the shared pointer, not the sink behind it, so workers already started go on reporting
// to the sink they were started with.
void HttpUploader::setEventSink(UploadEventSink sink) {
  sink_ = std::make_shared<const UploadEventSink>(std::move(sink));
}

// The worker's closure owns the job and shares the sink, but refers to workers_, which must
// outlive it. With no sink set it gets an empty one, so the pointer is never null and run tests
// the sink itself.
std::uintptr_t HttpUploader::start(HttpUploadJob job, bool startNow) {
  std::shared_ptr<const UploadEventSink> sink = sink_ ? sink_ : std::make_shared<const UploadEventSink>();
  const std::uintptr_t identity = workers_.start(
      [job = std::move(job), &workers = workers_, sink](std::uintptr_t id, StopSignal& stop) {
        run(job, workers, id, stop, *sink);
      },
      startNow);
  return identity;
}

// Runs on the worker's thread and ends in one finished or failed report, except when stopped,
// where it returns without one.
void HttpUploader::run(const HttpUploadJob& job, const UploadWorkers& workers, std::uintptr_t identity,
                       StopSignal& stop, const UploadEventSink& sink) {
  const Reporter report{identity, stop, sink};
  report.send(kUploadRunning);
  const std::u16string name16 = fromUtf8(job.uploader.name);
  const std::string path = pathBytes(job.localPath);
  const std::string fileName = toUtf8(fileNameOf(job.localPath));
  std::int64_t fileSize = 0;
  {
    const InputFile probe(path);
    if (!probe.isOpen() || !probe.isRegular()) {
      report.send(kUploadFailed, tr(u"Файл недоступен - 1..."));
      return;
    }
    fileSize = probe.size();
  }
  report.status(tr(u"Открытие соединения..."));

  HttpRequest request = uploaderRequest(job.uploader, path, fileName, job.answers);
  // Checked after evaluation, because answers and other template parts can change the address, and
  // before any connection is made.
  if (!isWebLink(request.url)) {
    logLine(name16 + u", " + fileNameOf(job.localPath) + u": RequestURL is no http(s) address: " +
            lineOf(request.url));
    report.send(kUploadFailed, tr(u"Ошибка подключения..."));
    return;
  }
  const ServerTimeouts timeouts = workers.timeouts();
  // The floor of one second also keeps a zero or negative setting from becoming no time at all or
  // a huge unsigned value.
  request.connectTimeoutMs = static_cast<std::uint32_t>(std::max(1000, timeouts.connectMs));
  // No byte either way for this long: the body stalled, or the host took
  // longer over its reply than a server's last reply may.
  request.stallMs = static_cast<std::uint32_t>(std::max({1000, timeouts.dataStallMs, timeouts.finalReplyMs}));
  request.stop = &stop;
  request.pin = job.pin;
  // Set by the first progress call of an attempt, so the status and the start of counting are
  // reported once, not per call.
  bool sending = false;
  // The file's bytes sent so far are the count (state, no event per call):
  // a multipart body's heads and fields are not counted.
  request.progress = [&](std::int64_t bodySent, std::int64_t bodyTotal) {
    if (!sending) {
      sending = true;
      report.status(tr(u"Выгрузка..."));
      report.startCounting(fileSize, UploadProgress::Percent::Whole);
    }
    // What the body holds beyond the file is subtracted. With a 1000-byte file in a 1300-byte
    // body, 200 sent gives -100, shown as 0; 800 gives 500; 1300 gives 1000.
    report.count(std::clamp<std::int64_t>(bodySent - (bodyTotal - fileSize), 0, fileSize));
  };

  HttpReply reply;
  // The second attempt exists only for a certificate the user has just accepted. If that one is
  // untrusted too, the outcome is Changed and the upload fails without asking again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    reply = httpPerform(request);
    if (reply.outcome != HttpOutcome::Untrusted) break;
    // A certificate nothing vouches for: a pin that no longer matches
    // fails; otherwise the user decides, and a yes pins it.
    const TrustVerdict verdict = request.pin.empty() ? TrustVerdict::Unknown : TrustVerdict::Changed;
    const TrustOutcome outcome =
        attempt > 0 ? TrustOutcome::Changed
                    : settleTrust(verdict, UploadQuestion::Kind::Certificate, name16, fromUtf8(urlHost(request.url)),
                                  fromUtf8(reply.fingerprint), identity, stop, sink);
    if (outcome == TrustOutcome::Stopped) return;
    if (outcome != TrustOutcome::Go) {
      report.send(kUploadFailed, trustFailureText(outcome, UploadQuestion::Kind::Certificate));
      return;
    }
    // The retry is bound to the very certificate that was accepted, and clearing sending makes the
    // counting start afresh.
    request.pin = reply.fingerprint;
    sending = false;
  }
  const std::u16string where = name16 + u", " + fileNameOf(job.localPath) + u": ";
  switch (reply.outcome) {
    case HttpOutcome::Stopped:
      return;
    case HttpOutcome::Replied:
      break;
    case HttpOutcome::Network:
      logLine(where + fromUtf8(reply.error));
      // Bytes already sent tell an upload that broke off from a connection that never got going.
      report.networkFailure(reply.bodySent > 0 ? tr(u"Ошибка выгрузки :( (1)") : tr(u"Ошибка подключения..."));
      return;
    case HttpOutcome::TlsFailed:
      logLine(where + fromUtf8(reply.error));
      report.send(kUploadFailed, kTlsFailed);
      return;
    case HttpOutcome::FileFailed:
      report.send(kUploadFailed, tr(u"Ошибка выгрузки :( (1)"));
      return;
    case HttpOutcome::Refused:
    case HttpOutcome::Untrusted:
      logLine(where + fromUtf8(reply.error));
      report.send(kUploadFailed, tr(u"Ошибка подключения..."));
      return;
  }
  report.status(tr(u"Получение данных с сервера..."));
  const UploaderResult result = uploaderResult(job.uploader, reply, fileName);
  if (result.code != kUploadFinished) {
    logLine(where + result.text);
    report.send(kUploadFailed, result.text);
    return;
  }
  // A stop raised while the reply was being read suppresses the finished event, even though the
  // host has answered.
  if (stop.raised() || !sink) return;
  // Built by hand because this event carries the thumbnail and deletion links along with the text.
  UploadEvent done;
  done.identity = identity;
  done.code = kUploadFinished;
  done.text = result.text;
  done.thumbnail = result.thumbnail;
  done.deletion = result.deletion;
  sink(done);
}

}  // namespace fv
