#include "upload/SftpUploader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "system/Catalogue.h"
#include "net/Fingerprint.h"
#include "net/FtpClient.h"
#include "system/Message.h"
#include "net/SftpSession.h"
#include "text/Text.h"
#include "upload/FtpUploader.h"
#include "upload/LoginUpload.h"
#include "upload/UploadReporter.h"
#include "upload/UploadText.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"
#include "upload/WindowedFile.h"

namespace fv {

namespace {

// The record's pin against the key the server showed. A pin that is no host
// key fingerprint (none, or a certificate's from the server's FTPS days)
// vouches for nothing: the user is asked.
TrustVerdict hostKeyVerdict(const std::u16string& pinned, const std::string& shown) {
  const auto pin = parseHostKeyFingerprint(toUtf8(pinned));
  if (!pin) return TrustVerdict::Unknown;
  const auto key = parseHostKeyFingerprint(shown);
  return key && *key == *pin ? TrustVerdict::Trusted : TrustVerdict::Changed;
}

}  // namespace

void SftpUploader::run(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                       const UploadEventSink& sink) {
  const Reporter report{identity, stop, sink};
  WindowedFile file;
  LoginUploadStart started;
  if (!startLoginUpload(job, file, report, started)) return;
  const std::u16string& remote = started.remote;
  const std::int64_t size = started.size;
  const std::int64_t resume = started.resume;

  const std::string host = toUtf8(job.server.host);
  const std::string user = toUtf8(job.server.user);
  const std::string password = toUtf8(job.server.password);
  const std::string remoteName = toUtf8(remote);
  const ServerTimeouts t = workers.timeouts();
  SftpSession sftp(&stop, SftpTimeouts{t.connectMs, std::max(t.replyMs, t.dataStallMs)});
  // A failure: event 5 with the step's text and, when the server itself
  // said no, its words on a second line; standard error gets the same with
  // the server and the file named.
  auto failed = [&](std::u16string_view text, SftpStatus status = SftpStatus::Ok) {
    if (stop.raised()) return;
    std::u16string reply;
    if (status == SftpStatus::Refused) reply = peerLine(sftp.lastError(), password);
    sftp.close();
    reportLoginFailure(report, u"SFTP", job.server, remote, text, reply,
                       status == SftpStatus::TimedOut ? NoReply::TimedOut
                       : status == SftpStatus::Failed ? NoReply::LostConnection
                                                      : NoReply::None);
  };
  // The record's folder below the login folder: the file's path on the
  // server is relative to the account's home, level by level.
  const std::vector<std::u16string> levels = remoteFolderLevels(job.server.folder);
  std::string remotePath;
  bool folderUnsafe = false;
  for (const std::u16string& level : levels) {
    remotePath += toUtf8(level) + "/";
    folderUnsafe = folderUnsafe || hasLineBreakOrNul(toUtf8(level));
  }
  remotePath += remoteName;
  // The same rules as for FTP: a name, folder or login with a line break or
  // NUL is refused before anything goes out.
  if (folderUnsafe || hasLineBreakOrNul(host) || hasLineBreakOrNul(user) || hasLineBreakOrNul(password) ||
      hasLineBreakOrNul(remoteName) || host.empty()) {
    failed(tr(u"Ошибка подключения к серверу"));
    return;
  }
  const auto port = static_cast<std::uint16_t>(job.server.port & 0xFFFF);
  SftpStatus s = sftp.connect(host, port);
  if (s != SftpStatus::Ok) {
    failed(tr(u"Ошибка подключения к серверу"), s);
    return;
  }
  // The password goes out only to a server whose key is the pinned one or
  // one the user agreed to trust.
  const TrustOutcome outcome =
      settleTrust(hostKeyVerdict(job.server.fingerprint, sftp.hostKeyFingerprint()), UploadQuestion::Kind::HostKey,
                  job.server.name, job.server.host, fromUtf8(sftp.hostKeyFingerprint()), identity, stop, sink);
  if (outcome == TrustOutcome::Stopped) return;
  if (outcome != TrustOutcome::Go) {
    failed(trustFailureText(outcome, UploadQuestion::Kind::HostKey));
    return;
  }
  if ((s = sftp.login(user, password)) != SftpStatus::Ok || (s = sftp.startSftp()) != SftpStatus::Ok) {
    failed(tr(u"Ошибка подключения к серверу"), s);
    return;
  }
  // Each level of the folder must be there, as each CWD must succeed for
  // FTP; the link does not change (the web address names the folder).
  if (!levels.empty()) {
    report.status(tr(u"Переход в папку на сервере..."));
    std::string prefix;
    for (const std::u16string& level : levels) {
      prefix += (prefix.empty() ? "" : "/") + toUtf8(level);
      s = sftp.isFolder(prefix);
      if (s == SftpStatus::Stopped) return;
      if (s != SftpStatus::Ok) {
        failed(remoteFolderFailureText(job.server.folder), s);
        return;
      }
    }
  }

  // The resume offset checked against what the server really holds, as for
  // FTP: bytes in flight when the last run broke off may never have arrived.
  report.status(tr(u"Инициализация выгрузки..."));
  std::int64_t d = resume > 0 ? resume : 0;
  if (d > 0) {
    std::int64_t held = -1;
    s = sftp.size(remotePath, &held);
    if (s == SftpStatus::Stopped) return;
    if (s == SftpStatus::TimedOut || s == SftpStatus::Failed) {
      failed(tr(u"Ошибка инициализации выгрузки"), s);
      return;
    }
    d = resumePoint(d, held, size, report);
  }
  // A fresh upload empties the server's file; a resumed one writes over it
  // from the offset (it is no longer than ours: checked above).
  const bool storing = d < size;
  if (storing && d > 0) {
    // A size alone does not prove the bytes are ours: a server may have
    // kept the file's length and lost its content (rclone's cache fills
    // what it never got with zeros), or may empty the file when it is
    // opened for writing. With the file open for writing, the last chunk
    // before the offset is read back and compared with ours, then written
    // again (the same bytes) and waited for: a server that cannot write at
    // an offset refuses that write ("Illegal seek"). Either way the whole
    // file goes again, as for FTP when the server refuses the REST. A server
    // that will not send its file back leaves the size check to stand.
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(d, kFtpChunk));
    const std::int64_t from = d - static_cast<std::int64_t>(n);
    std::vector<unsigned char> ours(n);
    std::string theirs;
    if ((s = sftp.openWrite(remotePath, from, false)) != SftpStatus::Ok ||
        ((s = sftp.readBack(remotePath, from, n, &theirs)) != SftpStatus::Ok && s != SftpStatus::Refused)) {
      failed(tr(u"Ошибка инициализации выгрузки"), s);
      return;
    }
    if (!file.readAt(ours.data(), n, from)) {
      failed(tr(u"Ошибка доступа к файлу :( (1)"));
      return;
    }
    const bool checked = s == SftpStatus::Ok;
    if (checked && (theirs.size() != n || std::memcmp(theirs.data(), ours.data(), n) != 0)) {
      report.status(tr(u"Докачка невозможна - выгрузка с начала..."));
      d = 0;
    } else if ((s = sftp.write(ours.data(), n)) != SftpStatus::Ok || (s = sftp.settle()) != SftpStatus::Ok) {
      if (s != SftpStatus::Refused) {
        failed(tr(u"Ошибка инициализации выгрузки"), s);
        return;
      }
      report.status(tr(kNoResumeStatus));
      d = 0;
    }
  }
  if (storing && (d == 0 || sftp.confirmed() != d) && (s = sftp.openWrite(remotePath, d, d == 0)) != SftpStatus::Ok) {
    failed(tr(u"Ошибка инициализации выгрузки"), s);
    return;
  }

  // The offsets reported are the ones the server has confirmed: every write
  // before them answered. When a write fails, the last of them goes to the
  // queue with the failure.
  auto writeFailed = [&](std::u16string_view text) {
    if (stop.raised()) return;
    report.send(kUploadOffset, {}, sftp.confirmed());
    failed(text, s);
  };
  report.status(tr(u"Выгрузка..."));
  if (d < size) report.startCounting(size, UploadProgress::Percent::Whole, d, d);
  std::vector<unsigned char> chunk(kFtpChunk);
  std::int64_t last = d;
  while (d < size) {
    if (d + static_cast<std::int64_t>(kFtpChunk) < size) {
      const unsigned char* bytes = file.view(kFtpChunk, d);
      if (!bytes) {
        if (!file.readAt(chunk.data(), kFtpChunk, d)) {
          failed(tr(u"Ошибка доступа к файлу :( (1)"));
          return;
        }
        bytes = chunk.data();
      }
      if ((s = sftp.write(bytes, kFtpChunk)) != SftpStatus::Ok) {
        writeFailed(tr(u"Ошибка Выгрузки :( (1)"));
        return;
      }
    }
    reportChunk(report, d, sftp.confirmed());
    last = d;
    d += static_cast<std::int64_t>(kFtpChunk);
  }

  // The last piece; its 100 % and the whole size as offset wait for the
  // server's confirmation below.
  const bool lastPiece = last < size;
  if (lastPiece) {
    report.status(tr(u"Завершение..."));
    const auto rest = static_cast<std::size_t>(size - last);
    if (!file.readAt(chunk.data(), rest, last)) {
      failed(tr(u"Ошибка доступа к файлу :( (2)"));
      return;
    }
    if ((s = sftp.write(chunk.data(), rest)) != SftpStatus::Ok) {
      writeFailed(tr(u"Ошибка Выгрузки :( (2)"));
      return;
    }
    report.status(tr(u"Выгружено ") + decimalText(size) + tr(u" байт"));
  }
  // Done only when the server has acknowledged every write and the close,
  // and then reports the file as large as ours.
  if (storing && (s = sftp.finishWrite()) != SftpStatus::Ok) {
    writeFailed(tr(u"Ошибка Выгрузки :( (2)"));
    return;
  }
  std::int64_t held = size;
  s = storing ? sftp.size(remotePath, &held) : SftpStatus::Ok;
  if (s == SftpStatus::Stopped) return;
  if (s == SftpStatus::Refused) {
    failed(tr(u"Файл не найден на сервере после выгрузки: сервер мог сохранить его под другим именем"), s);
    return;
  }
  if (s != SftpStatus::Ok) {
    failed(tr(u"Не удалось проверить размер файла на сервере"), s);
    return;
  }
  if (held != size) {
    failed(sizeMismatchText(held, size));
    return;
  }
  reportUploaded(report, job, remote, size, lastPiece, storing);
  sftp.close();
}

}  // namespace fv
