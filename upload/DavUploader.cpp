#include "upload/DavUploader.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "net/DavClient.h"
#include "net/FtpClient.h"
#include "system/Catalogue.h"
#include "system/Clock.h"
#include "system/Message.h"
#include "text/Text.h"
#include "upload/DavProperties.h"
#include "upload/FtpUploader.h"
#include "upload/LoginUpload.h"
#include "upload/UploadReporter.h"
#include "upload/UploadText.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"
#include "upload/WindowedFile.h"

namespace fv {

namespace {

// The host part of the URL: a name or an address; an IPv6 address goes in
// brackets. Empty when the text would be more than a host to curl (a
// user, a path, a query, a port of its own, blanks or control characters).
std::string urlHostPart(const std::string& host) {
  if (host.empty()) return {};
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c == '[' ||
        c == ']' || c == '%')
      return {};
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

std::string folderUrlOf(const ServerEntry& server) {
  const std::string host = urlHostPart(toUtf8(server.host));
  if (host.empty()) return {};
  const bool secure = protocolOf(server.protocol) == ServerProtocol::Davs;
  std::string url = std::string(secure ? "https://" : "http://") + host + ":" +
                    std::to_string(static_cast<std::uint16_t>(server.port & 0xFFFF)) + "/";
  for (const std::u16string& level : remoteFolderLevels(server.folder)) url += davPathEncode(toUtf8(level)) + "/";
  return url;
}

// The length a HEAD reply's Content-Length gives; -1 when none is readable.
std::int64_t contentLengthOf(const HttpReply& reply) {
  for (const auto& [name, value] : reply.headers) {
    if (name.size() != 14 || !equalsIgnoreCase(fromUtf8(name), u"content-length")) continue;
    std::int64_t n = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error == std::errc() && end == value.data() + value.size() && n >= 0) return n;
    return -1;
  }
  return -1;
}

}  // namespace

std::string davFolderUrl(const ServerEntry& server) { return folderUrlOf(server); }

std::string davFileUrl(const ServerEntry& server, std::u16string_view remoteName) {
  const std::string folder = folderUrlOf(server);
  if (folder.empty()) return {};
  return folder + davPathEncode(toUtf8(remoteName));
}

void DavUploader::run(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                      const UploadEventSink& sink) {
  const Reporter report{identity, stop, sink};
  WindowedFile file;
  LoginUploadStart started;
  if (!startLoginUpload(job, file, report, started)) return;
  const std::u16string& remote = started.remote;
  const std::int64_t size = started.size;
  const std::string user = toUtf8(job.server.user);
  const std::string password = toUtf8(job.server.password);
  const std::string folderUrl = davFolderUrl(job.server);
  const std::string fileUrl = davFileUrl(job.server, remote);
  const bool hasFolder = !remoteFolderLevels(job.server.folder).empty();

  DavClient dav(&stop, workers.timeouts());
  // A failure: event 5 with the step's text and, when the server itself
  // said no, its status line on a second line; standard error gets the same
  // with the server and the file named. A connection that could not be
  // made, broke off or stalled is the network's (a retry follows).
  auto failed = [&](std::u16string_view text, const HttpReply* reply = nullptr) {
    if (stop.raised()) return;
    std::u16string line;
    NoReply why = NoReply::None;
    if (reply && reply->outcome == HttpOutcome::Replied) {
      line = serverReplyLine(static_cast<int>(reply->status), reply->reason, password);
    } else if (reply && reply->outcome == HttpOutcome::TlsFailed) {
      text = tr(kTlsFailed);
      line = peerLine(reply->error, password);
    } else if (reply && reply->outcome == HttpOutcome::Untrusted) {
      text = tr(kCertificateChanged);
    } else if (reply && reply->outcome == HttpOutcome::Network) {
      why = reply->error.find("imeout") != std::string::npos || reply->error.find("too slow") != std::string::npos
                ? NoReply::TimedOut
                : NoReply::LostConnection;
    }
    reportLoginFailure(report, u"WebDAV", job.server, remote, text, line, why);
  };
  // The same rules as for FTP: a login with a line break or NUL is refused
  // before anything goes out, and so is a host that is no host.
  if (folderUrl.empty() || hasLineBreakOrNul(user) || hasLineBreakOrNul(password)) {
    failed(tr(u"Ошибка подключения к серверу"));
    return;
  }
  dav.setAccount(user, password);
  dav.setPin(toUtf8(job.server.fingerprint));

  // The login and the folder in one request: PROPFIND of the folder. Over
  // TLS the password goes out only to a server the trust store vouches
  // for, that is pinned, or that the user agreed to trust.
  report.status(tr(u"Авторизация..."));
  HttpReply reply = dav.propfind(folderUrl, 0);
  if (reply.outcome == HttpOutcome::Untrusted) {
    bool pinned = false;
    for (char16_t c : job.server.fingerprint) pinned = pinned || (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n');
    const TrustOutcome outcome =
        settleTrust(pinned ? TrustVerdict::Changed : TrustVerdict::Unknown, UploadQuestion::Kind::Certificate,
                    job.server.name, job.server.host, fromUtf8(reply.fingerprint), identity, stop, sink);
    if (outcome == TrustOutcome::Stopped) return;
    if (outcome != TrustOutcome::Go) {
      failed(trustFailureText(outcome, UploadQuestion::Kind::Certificate));
      return;
    }
    // Only the certificate the user saw: another one on the next
    // connection is a changed certificate.
    dav.setPin(reply.fingerprint);
    reply = dav.propfind(folderUrl, 0);
  }
  if (reply.outcome == HttpOutcome::Stopped) return;
  if (reply.outcome != HttpOutcome::Replied || reply.status == 401 || (reply.status >= 500 && !hasFolder)) {
    failed(tr(u"Ошибка подключения к серверу"), &reply);
    return;
  }
  // The folder must be a collection; it is never made.
  if (hasFolder) report.status(tr(u"Переход в папку на сервере..."));
  const auto folder = reply.status == 207 ? parseDavProperties(reply.body) : std::nullopt;
  if (!folder || !folder->collection) {
    const std::u16string text =
        hasFolder ? remoteFolderFailureText(job.server.folder) : std::u16string(tr(u"Ошибка подключения к серверу"));
    failed(text, reply.status == 207 ? nullptr : &reply);
    return;
  }

  // No resume: whatever the queue kept, the whole file goes again.
  report.status(tr(u"Инициализация выгрузки..."));
  if (started.resume > 0) report.status(tr(kNoResumeStatus));

  // One PUT, streamed: curl reads the file in large blocks into its own
  // buffer as the connection takes them. The count is what went out; as
  // the resume offset it only tells the next run that this one broke off.
  report.status(tr(u"Выгрузка..."));
  report.startCounting(size, UploadProgress::Percent::Whole, 0, 0);
  bool finishing = false;
  const DavClient::BodySource source = [&](char* buffer, std::size_t n, std::int64_t offset) -> long {
    const long got = file.file.readAt(buffer, n, offset);
    if (got > 0 && offset + got >= size && !finishing) {
      finishing = true;
      report.count(offset, offset);
      report.status(tr(u"Завершение..."));
    }
    return got;
  };
  const DavClient::BodyProgress progress = [&](std::int64_t sent) {
    if (!finishing) report.count(std::min(sent, size), std::min(sent, size));
  };
  // A server may still hold the name locked for a PUT of ours that broke
  // off (rclone does, until it has seen that connection end): 423 is asked
  // again after a while, for up to kDavLockedWaitMs.
  const std::int64_t lockedDeadline = monotonicMs() + kDavLockedWaitMs;
  std::uint32_t lockedPause = 100;
  for (;;) {
    reply = dav.put(fileUrl, size, source, progress);
    if (reply.outcome != HttpOutcome::Replied || reply.status != 423 || monotonicMs() >= lockedDeadline) break;
    logLine(u"WebDAV " + job.server.name + u" (" + job.server.host + u"), " + remote + u": " +
            serverReplyLine(static_cast<int>(reply.status), reply.reason, password) + tr(u": повтор позже"));
    stop.pause(lockedPause);
    if (stop.raised()) return;
    lockedPause = std::min<std::uint32_t>(lockedPause * 2, 2000);
  }
  if (reply.outcome == HttpOutcome::Stopped) return;
  if (reply.outcome == HttpOutcome::FileFailed) {
    failed(tr(u"Ошибка доступа к файлу :( (1)"));
    return;
  }
  if (reply.outcome != HttpOutcome::Replied) {
    // The step's number as FTP's: (2) once the whole body had gone out.
    failed(reply.bodySent >= size ? tr(u"Ошибка Выгрузки :( (2)") : tr(u"Ошибка Выгрузки :( (1)"), &reply);
    return;
  }
  if (reply.status < 200 || reply.status >= 300) {
    report.send(kUploadOffset, {}, 0);
    failed(tr(u"Ошибка инициализации выгрузки"), &reply);
    return;
  }
  report.status(tr(u"Выгружено ") + decimalText(size) + tr(u" байт"));

  // Done only when the server says it holds as many bytes as we sent:
  // PROPFIND's getcontentlength, else HEAD's Content-Length.
  std::int64_t held = -1;
  reply = dav.propfind(fileUrl, 0);
  if (reply.outcome == HttpOutcome::Stopped) return;
  if (reply.outcome == HttpOutcome::Replied && reply.status == 207) {
    if (const auto properties = parseDavProperties(reply.body)) held = properties->length;
  }
  if (held < 0 && reply.outcome == HttpOutcome::Replied && reply.status != 404) {
    reply = dav.head(fileUrl);
    if (reply.outcome == HttpOutcome::Stopped) return;
    if (reply.outcome == HttpOutcome::Replied && reply.status >= 200 && reply.status < 300)
      held = contentLengthOf(reply);
  }
  if (reply.outcome != HttpOutcome::Replied) {
    failed(tr(u"Не удалось проверить размер файла на сервере"), &reply);
    return;
  }
  if (held < 0 && reply.status == 404) {
    report.send(kUploadOffset, {}, 0);
    failed(tr(u"Файл не найден на сервере после выгрузки: сервер мог сохранить его под другим именем"), &reply);
    return;
  }
  if (held < 0) {
    report.status(tr(u"Сервер не сообщает размер файла - проверка невозможна"));
  } else if (held != size) {
    report.send(kUploadOffset, {}, 0);
    failed(sizeMismatchText(held, size));
    return;
  }
  reportUploaded(report, job, remote, size, true, true);
}

}  // namespace fv
