#include "upload/FtpUploader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <charconv>
#include <cstring>
#include <vector>

#include "system/Catalogue.h"
#include "system/Clock.h"
#include "net/FtpClient.h"
#include "system/InputFile.h"
#include "system/Message.h"
#include "text/Text.h"
#include "upload/DavUploader.h"
#include "upload/FtpConnections.h"
#include "upload/LoginUpload.h"
#include "upload/SftpUploader.h"
#include "upload/UploadDispatch.h"
#include "upload/UploadReporter.h"
#include "upload/UploadText.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"
#include "upload/WindowedFile.h"

namespace fv {

void FtpUploader::setEventSink(UploadEventSink sink) {
  sink_ = std::make_shared<const UploadEventSink>(std::move(sink));
}

std::uintptr_t FtpUploader::start(const std::u16string& localPath, const ServerEntry& server,
                                  std::int64_t resumeOffset, std::int64_t expectedSize, bool startNow) {
  ServerUploadJob job{resumeOffset, expectedSize, localPath, server};
  std::shared_ptr<const UploadEventSink> sink = sink_ ? sink_ : std::make_shared<const UploadEventSink>();
  const std::uintptr_t identity = workers_.start(
      [job = std::move(job), &workers = workers_, sink](std::uintptr_t id, StopSignal& stop) mutable {
        run(std::move(job), workers, id, stop, *sink);
      },
      startNow);
  if (identity == 0) showMessage(tr(u"Поток не создается"));
  return identity;
}

std::vector<std::u16string> remoteFolderLevels(std::u16string_view folder) {
  std::vector<std::u16string> levels;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t end = folder.find(u'/', start);
    if (end == std::u16string_view::npos) end = folder.size();
    const std::u16string_view level = folder.substr(start, end - start);
    if (!level.empty() && level != u".") levels.emplace_back(level);
    start = end + 1;
  }
  return levels;
}

bool serverIsFull(const FtpReply& reply) {
  if (reply.code == 421) return true;
  if (reply.code != 530) return false;
  std::string text = reply.text;
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text.find("too many") != std::string::npos || text.find("maximum") != std::string::npos;
}

std::u16string remoteFolderFailureText(std::u16string_view folder) {
  return tr(u"Папка \"") + std::u16string(folder) + tr(u"\" на сервере не найдена или недоступна! Выгрузка прервана...");
}

std::u16string remoteFolderNulText(std::u16string_view before) {
  return trf(u"Имя папки на сервере \"%1...\" содержит символ с кодом 0 (&#0;) - исправьте папку сервера. Выгрузка прервана...",
             {before});
}

std::u16string unknownProtocolText(std::u16string_view protocol) {
  const std::u16string known =
      std::u16string(kProtocolFtp) + u", " + kProtocolFtps + u", " + kProtocolSftp + u", " + kProtocolDav + u", " + kProtocolDavs;
  return trf(u"Неизвестный протокол сервера \"%1\" (известны: %2). Выгрузка прервана...", {protocol, known});
}

void FtpUploader::run(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                      const UploadEventSink& sink) {
  // A protocol text we do not know may have meant a secure one: nothing is
  // sent, not even a connection made. The entry stays queued for the user to
  // correct the record.
  if (protocolOf(job.server.protocol) == ServerProtocol::Unknown) {
    const Reporter report{identity, stop, sink};
    const std::u16string text = unknownProtocolText(job.server.protocol);
    logLine(job.server.name + u" (" + job.server.host + u"), " + fileNameOf(job.localPath) + u": " + text);
    report.send(kUploadFailed, text);
    return;
  }
  // A folder name that holds the character 0 (written "&#0;" in the file)
  // cannot be sent, and the name before it is not the folder the user
  // meant.
  if (const std::size_t nul = job.server.folder.find(u'\0'); nul != std::u16string::npos) {
    const Reporter report{identity, stop, sink};
    const std::u16string text = remoteFolderNulText(std::u16string_view(job.server.folder).substr(0, nul));
    logLine(job.server.name + u" (" + job.server.host + u"), " + fileNameOf(job.localPath) + u": " + text);
    report.send(kUploadFailed, text);
    return;
  }
  // An SSH server: the same steps and events over SFTP.
  if (protocolOf(job.server.protocol) == ServerProtocol::Sftp) {
    SftpUploader::run(std::move(job), workers, identity, stop, sink);
    return;
  }
  // A WebDAV server: the same steps and events over HTTP(S).
  if (protocolOf(job.server.protocol) == ServerProtocol::Dav || protocolOf(job.server.protocol) == ServerProtocol::Davs) {
    DavUploader::run(std::move(job), workers, identity, stop, sink);
    return;
  }
  const Reporter report{identity, stop, sink};
  WindowedFile file;
  LoginUploadStart started;
  const std::string host = toUtf8(job.server.host);
  const std::string user = toUtf8(job.server.user);
  const std::string password = toUtf8(job.server.password);
  const auto port = static_cast<std::uint16_t>(job.server.port & 0xFFFF);
  const bool secure = protocolOf(job.server.protocol) == ServerProtocol::Ftps;
  // The server's connections: at most the limit at once (the upload waits
  // its turn as "В очереди..."), and a logged-in one kept from the last
  // upload to the same account and folder.
  FtpConnections& connections = workers.connections();
  const std::string serverKey = FtpConnections::keyOf("", host, port, "", "");
  const std::string accountKey =
      FtpConnections::keyOf(secure ? "ftps" : "ftp", host, port, user, toUtf8(job.server.folder));
  std::optional<FtpConnections::Turn> turn;
  auto waitTurn = [&] {
    turn.emplace(connections.waitTurn(serverKey, accountKey, stop, [&] { report.status(tr(kQueuedStatus)); }));
    return static_cast<bool>(*turn);
  };
  if (!startLoginUpload(job, file, report, started, waitTurn)) return;
  const std::u16string& remote = started.remote;
  const std::int64_t size = started.size;
  const std::int64_t resume = started.resume;
  const std::string remoteName = toUtf8(remote);

  // A kept connection is used when it still answers; else a new one.
  std::unique_ptr<FtpClient> client = connections.take(accountKey);
  if (client) {
    client->setStop(&stop);
    if (client->binary() != FtpStatus::Ok) client.reset();
  }
  const bool reused = client != nullptr;
  if (!client) client = std::make_unique<FtpClient>(&stop, workers.timeouts());
  FtpClient* const ftp = client.get();
  // A failure: event 5 with the step's text and, on a second line, the
  // server's own reply when it refused (never for a lost connection or a
  // time-out, which leave no reply of their own); standard error gets the
  // same with the server and the file named.
  auto failWith = [&](std::u16string_view text, FtpStatus status, const FtpReply* refusal = nullptr) {
    // A data connection answered by another peer than the control
    // connection's: whatever the step, the server is not the one checked.
    if (status == FtpStatus::Untrusted) text = tr(kCertificateChanged);
    std::u16string reply;
    if (status == FtpStatus::Refused) {
      const FtpReply& r = refusal ? *refusal : ftp->lastReply();
      reply = serverReplyLine(r.code, r.text, password);
    }
    // TLS that broke down on the protocol (the server wants a client
    // certificate, offers only old versions, answers in plain text) breaks
    // down the same way on every try: the failure is not the network's, and
    // OpenSSL's reason goes with it.
    if (status == FtpStatus::TlsRejected) {
      text = tr(kTlsFailed);
      reply = peerLine(ftp->tlsFailureText(), password);
    }
    ftp->quit();
    reportLoginFailure(report, u"FTP", job.server, remote, text, reply,
                       status == FtpStatus::TimedOut ? NoReply::TimedOut
                       : status == FtpStatus::Failed ? NoReply::LostConnection
                                                     : NoReply::None);
  };
  auto failed = [&](const char16_t* text, FtpStatus status = FtpStatus::Ok) {
    if (!stop.raised()) failWith(text, status);
  };
  std::vector<std::string> folderLevels;
  for (const std::u16string& level : remoteFolderLevels(job.server.folder)) folderLevels.push_back(toUtf8(level));
  bool folderUnsafe = false;
  for (const std::string& level : folderLevels) folderUnsafe = folderUnsafe || hasLineBreakOrNul(level);
  // A CR, LF or NUL would end an FTP command early: refuse before connecting.
  if (folderUnsafe || hasLineBreakOrNul(host) || hasLineBreakOrNul(user) || hasLineBreakOrNul(password) ||
      hasLineBreakOrNul(remoteName) || host.empty()) {
    failed(tr(u"Ошибка подключения к серверу"));
    return;
  }
  FtpStatus s = FtpStatus::Ok;
  // The connection and the login. A server that has as many connections as
  // it takes (421, or 530 saying so) is asked again after a while, the row
  // waiting as "В очереди...", for up to kBusyServerWaitMs.
  const std::int64_t busyDeadline = monotonicMs() + kBusyServerWaitMs;
  std::uint32_t busyPause = 250;
  bool toldBusy = false;
  // True (after a pause) when the refusal in lastReply says the server is
  // full and there is time left to ask again; false to go on as refused.
  auto askAgainLater = [&](FtpStatus status) {
    if (status != FtpStatus::Refused || !serverIsFull(ftp->lastReply()) || monotonicMs() >= busyDeadline)
      return false;
    if (!toldBusy) {
      const FtpReply& r = ftp->lastReply();
      logLine(u"FTP " + job.server.name + u" (" + job.server.host + u"): " +
              serverReplyLine(r.code, r.text, password) + tr(u": соединений больше нет, повтор позже"));
      report.status(tr(kQueuedStatus));
      toldBusy = true;
    }
    ftp->quit();
    stop.pause(busyPause);
    busyPause = std::min<std::uint32_t>(busyPause * 2, 4000);
    return true;
  };
  while (!reused) {
    s = ftp->connect(host, port);
    if (askAgainLater(s)) {
      if (stop.raised()) return;
      continue;
    }
    if (s != FtpStatus::Ok) {
      failed(tr(u"Ошибка подключения к серверу"), s);
      return;
    }
    // FTPS: TLS before the user name and the password go out, and only with
    // a server that proved who it is. A server that will not encrypt gets
    // nothing more.
    if (secure) {
      const FtpStatus t = ftp->startTls(host);
      if (t != FtpStatus::Ok) {
        failed(tr(t == FtpStatus::Refused ? kTlsRefused : kTlsFailed), t);
        return;
      }
      const TlsTrust trust = ftp->tls().trust(toUtf8(job.server.fingerprint));
      const TrustVerdict verdict = trust == TlsTrust::Trusted  ? TrustVerdict::Trusted
                                   : trust == TlsTrust::Changed ? TrustVerdict::Changed
                                                                : TrustVerdict::Unknown;
      const TrustOutcome outcome =
          settleTrust(verdict, UploadQuestion::Kind::Certificate, job.server.name, job.server.host,
                      fromUtf8(ftp->tls().fingerprint()), identity, stop, sink);
      if (outcome == TrustOutcome::Stopped) return;
      if (outcome != TrustOutcome::Go) {
        failed(trustFailureText(outcome, UploadQuestion::Kind::Certificate));
        return;
      }
    }
    s = ftp->login(user, password);
    if (askAgainLater(s)) {
      if (stop.raised()) return;
      continue;
    }
    if (s == FtpStatus::Ok && secure) s = ftp->protect();
    // Our names are UTF-8: a server that converts charsets is told so.
    if (s == FtpStatus::Ok) s = ftp->useUtf8();
    if (s != FtpStatus::Ok) {
      failed(tr(u"Ошибка подключения к серверу"), s);
      return;
    }
    break;
  }
  // The record's folder below the login folder, one level at a time, so
  // every server (whatever it makes of "a/b" in one CWD) ends up in the
  // same place. The link does not change: the web address names the folder.
  // (A kept connection is in that folder already; its step is told all the same.)
  if (!folderLevels.empty()) {
    report.status(tr(u"Переход в папку на сервере..."));
    for (const std::string& level : reused ? std::vector<std::string>() : folderLevels) {
      s = ftp->changeFolder(level);
      if (s == FtpStatus::Stopped) return;
      if (s != FtpStatus::Ok) {
        const std::u16string text = remoteFolderFailureText(job.server.folder);
        failed(text.c_str(), s);
        return;
      }
    }
  }

  // Prepare the store: binary type, then, for a resumed upload, the offset
  // checked against what the server really holds: bytes still in flight
  // when the last run broke off may never have arrived, and resuming past
  // the server's end would leave a hole; a server file longer than ours
  // would keep a stale tail.
  report.status(tr(u"Инициализация выгрузки..."));
  // (A kept connection has just answered its TYPE I.)
  if (!reused && (s = ftp->binary()) != FtpStatus::Ok) {
    failed(tr(u"Ошибка инициализации выгрузки"), s);
    return;
  }
  std::int64_t d = resume > 0 ? resume : 0;
  // The size of the file the server holds under the name before the store
  // (-1: none, or the server does not say).
  std::int64_t heldBefore = -1;
  if (d > 0) {
    std::int64_t& held = heldBefore;
    s = ftp->size(remoteName, &held);
    if (s == FtpStatus::Stopped) return;
    if (s == FtpStatus::TimedOut || s == FtpStatus::Failed) {
      failed(tr(u"Ошибка инициализации выгрузки"), s);
      return;
    }
    d = resumePoint(d, held, size, report);
  }
  // The size alone does not say the server's bytes are ours (a server may
  // have kept a hole of zeros, or another file of the name): where the
  // server sends files back, the last kResumeCheck bytes before the resume
  // point are read back and compared with ours; another content starts the
  // upload again from the beginning. A server that will not send the file
  // leaves the size check to stand.
  if (d > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(d, kResumeCheck));
    const std::int64_t at = d - static_cast<std::int64_t>(n);
    std::string theirs;
    s = ftp->retrieveTail(remoteName, at, n, &theirs);
    if (s == FtpStatus::Stopped) return;
    if (s != FtpStatus::Ok && s != FtpStatus::Refused) {
      failed(tr(u"Ошибка инициализации выгрузки"), s);
      return;
    }
    if (s == FtpStatus::Ok) {
      std::vector<unsigned char> ours(n);
      if (!file.readAt(ours.data(), n, at)) {
        failed(tr(u"Ошибка доступа к файлу :( (1)"));
        return;
      }
      if (theirs.size() != n || std::memcmp(theirs.data(), ours.data(), n) != 0) {
        report.status(tr(u"Докачка невозможна - выгрузка с начала..."));
        d = 0;
      }
    }
  }
  // RFC 959's order: the data connection, then REST, then STOR. A server
  // that takes the REST but refuses the STOR after it (ProFTPD without
  // AllowStoreRestart, or with HiddenStores) gets the whole file over a fresh
  // data connection, as one that refuses the REST does; REST 0 clears the
  // marker of a server that keeps it.
  const bool storing = d < size;
  if (storing && resume <= 0) {
    // A fresh store over a file the server holds already: a server that
    // renames rather than overwrites keeps that file under the name, and it
    // may be as large as ours, so the check after the transfer reads it back.
    s = ftp->size(remoteName, &heldBefore);
    if (s == FtpStatus::Stopped) return;
    if (s == FtpStatus::TimedOut || s == FtpStatus::Failed) {
      failed(tr(u"Ошибка инициализации выгрузки"), s);
      return;
    }
  }
  if (storing) {
    if ((s = ftp->openData()) != FtpStatus::Ok) {
      failed(tr(u"Ошибка инициализации выгрузки"), s);
      return;
    }
    bool restarted = false;
    if (d > 0) {
      s = ftp->restart(d);
      if (s == FtpStatus::Refused) {
        report.status(tr(u"Сервер не поддерживает докачку - выгрузка с начала..."));
        d = 0;
      } else if (s != FtpStatus::Ok) {
        failed(tr(u"Ошибка инициализации выгрузки"), s);
        return;
      } else {
        restarted = true;
      }
    }
    s = ftp->store(remoteName);
    if (s == FtpStatus::Refused && restarted) {
      report.status(tr(u"Сервер не поддерживает докачку - выгрузка с начала..."));
      d = 0;
      s = ftp->openData();
      if (s == FtpStatus::Ok) {
        s = ftp->restart(0);
        if (s == FtpStatus::Refused) s = FtpStatus::Ok;
      }
      if (s == FtpStatus::Ok) s = ftp->store(remoteName);
    }
    if (s != FtpStatus::Ok) {
      failed(tr(u"Ошибка инициализации выгрузки"), s);
      return;
    }
  }

  // A store that breaks off: the queue keeps as the resume offset only what
  // the server confirms it holds of ours. The transfer's reply and SIZE are
  // asked for (briefly: a stalled server must not hold the failure up), the
  // offset is the server's size, never past what was handed on; with no
  // such file there, 0; when the server cannot be asked, the offset before
  // the last window that may still have been in flight, never below where
  // this run started (which the server confirmed). The next run checks the
  // offset against the server's SIZE again before it sends anything.
  const std::int64_t runStart = d;
  auto breakOff = [&](const char16_t* text, FtpStatus status, std::int64_t handed, bool replyPending) {
    if (stop.raised()) return;
    FtpReply refusal;
    if (status == FtpStatus::Refused) refusal = ftp->lastReply();
    bool asked = status == FtpStatus::Refused;
    if (replyPending) {
      const FtpStatus a = ftp->abandonStore(kConfirmMs);
      if (a == FtpStatus::Stopped) return;
      if (a == FtpStatus::Refused) {
        refusal = ftp->lastReply();
        status = FtpStatus::Refused;
      }
      asked = a == FtpStatus::Ok || a == FtpStatus::Refused;
    }
    std::int64_t confirmed = -1;
    if (asked) {
      std::int64_t held = -1;
      const FtpStatus z = ftp->size(remoteName, &held, kConfirmMs);
      if (z == FtpStatus::Stopped) return;
      if (z == FtpStatus::Ok && held >= 0) confirmed = std::min(held, handed);
      else if (z == FtpStatus::Refused && ftp->lastReply().code == 550) confirmed = 0;
    }
    if (confirmed < 0) confirmed = std::max(runStart, handed - kUnconfirmedWindow);
    report.send(kUploadOffset, {}, confirmed);
    failWith(text, status, status == FtpStatus::Refused ? &refusal : nullptr);
  };

  // Full chunks; each report names the offset at which its chunk began.
  // The chunks go out without a copy into a send buffer: the chunks that lie
  // whole in the read window are sent together straight from it, a
  // window's worth at a time, before the window is refilled over them and
  // after the loop. Reading into a window that stays in the processor's
  // cache and sending from there beats sendfile where the server shares the
  // machine: sendfile leaves the receiving side to copy every byte out of
  // cold memory, and this worker then waits for it. Each chunk moves the
  // byte count (state, no event); as with a send buffer, a chunk's count may
  // precede its bytes on the wire, and the resume check against the server's
  // SIZE covers that.
  report.status(tr(u"Выгрузка..."));
  if (d < size) report.startCounting(size, UploadProgress::Percent::Whole, d, d);
  std::vector<unsigned char> chunk(kFtpChunk);
  const unsigned char* run = nullptr;  // the run in the read window
  std::size_t runSize = 0;
  // Every byte before sentUpTo has been handed to the client.
  std::int64_t sentUpTo = d;
  std::int64_t runAt = d;
  auto sendRun = [&] {
    if (runSize == 0) return true;
    s = ftp->write(run, runSize);
    if (s == FtpStatus::Ok) sentUpTo = runAt + static_cast<std::int64_t>(runSize);
    run = nullptr;
    runSize = 0;
    return s == FtpStatus::Ok;
  };
  // A run that could not go: the connection broke.
  auto runFailed = [&] { breakOff(tr(u"Ошибка Выгрузки :( (1)"), s, sentUpTo, true); };
  // A piece the window cannot hold, read into the chunk buffer and sent from
  // there; false, with the failure reported (the step's number in its text),
  // when the file could not be read or the connection broke.
  auto sendCopied = [&](std::int64_t at, std::size_t n, std::int64_t handed, const char16_t* fileFailure,
                        const char16_t* sendFailure) {
    if (!file.readAt(chunk.data(), n, at)) {
      failed(fileFailure);
      return false;
    }
    if ((s = ftp->write(chunk.data(), n)) != FtpStatus::Ok) {
      breakOff(sendFailure, s, handed, true);
      return false;
    }
    return true;
  };
  std::int64_t last = d;
  while (d < size) {
    if (d + static_cast<std::int64_t>(kFtpChunk) < size) {
      // The run goes before the window is refilled over it.
      if (!file.holds(kFtpChunk, d) && !sendRun()) return runFailed();
      const unsigned char* bytes = file.view(kFtpChunk, d);
      if (bytes && run && run + runSize == bytes) {
        runSize += kFtpChunk;
      } else if (bytes) {
        if (!sendRun()) return runFailed();
        run = bytes;
        runAt = d;
        runSize = kFtpChunk;
      } else {
        if (!sendRun()) return runFailed();
        if (!sendCopied(d, kFtpChunk, sentUpTo, tr(u"Ошибка доступа к файлу :( (1)"), tr(u"Ошибка Выгрузки :( (1)"))) return;
        sentUpTo = d + static_cast<std::int64_t>(kFtpChunk);
      }
    }
    reportChunk(report, d);
    last = d;
    d += static_cast<std::int64_t>(kFtpChunk);
  }
  if (!sendRun()) return runFailed();

  // The last piece. Its 100 % and the whole size as the resume offset are
  // reported only once the server has confirmed the file (below): a refusal
  // at the end leaves the row below 100 % and the queue with an offset the
  // next run checks again.
  const bool lastPiece = last < size;
  if (lastPiece) {
    report.status(tr(u"Завершение..."));
    const auto rest = static_cast<std::size_t>(size - last);
    if (!sendCopied(last, rest, last, tr(u"Ошибка доступа к файлу :( (2)"), tr(u"Ошибка Выгрузки :( (2)"))) return;
    report.status(tr(u"Выгружено ") + decimalText(size) + tr(u" байт"));
  }

  // The transfer counts as done only when the server confirms it: its 226,
  // then its SIZE of the file equal to ours (a server may answer 226 early
  // or drop the bytes before a REST offset). A server without SIZE is taken
  // at its word, and the status says so.
  if (storing && (s = ftp->finishStore()) != FtpStatus::Ok) {
    // Refused: the transfer's reply is in; otherwise it may yet come.
    breakOff(tr(u"Ошибка Выгрузки :( (2)"), s, size, s != FtpStatus::Refused);
    return;
  }
  // (Nothing was sent when the server already held the whole file: the
  // resume check above has seen its size equal to ours.)
  std::int64_t held = size;
  s = storing ? ftp->size(remoteName, &held) : FtpStatus::Ok;
  if (s == FtpStatus::Stopped) return;
  if (s == FtpStatus::Refused) {
    const int code = ftp->lastReply().code;
    if (code == 500 || code == 501 || code == 502 || code == 504) {
      report.status(tr(u"Сервер не сообщает размер файла - проверка невозможна"));
    } else {
      report.send(kUploadOffset, {}, 0);
      failed(tr(u"Файл не найден на сервере после выгрузки: сервер мог сохранить его под другим именем"), s);
      return;
    }
  } else if (s != FtpStatus::Ok) {
    failed(tr(u"Не удалось проверить размер файла на сервере"), s);
    return;
  } else if (held != size) {
    // What the server holds under the name is not known to be ours (a
    // renaming server keeps an older file there, a truncating one lost
    // bytes): the next run sends the whole file.
    report.send(kUploadOffset, {}, 0);
    failed(sizeMismatchText(held, size).c_str());
    return;
  }
  // The name held a file before this fresh store: its tail must now be
  // ours, or the server kept the older file there (one of the same size)
  // and stored ours under another name. A server that will not send the
  // file back leaves the size check to stand.
  if (storing && runStart == 0 && heldBefore >= 0 && s == FtpStatus::Ok) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size, kFtpChunk));
    std::string tail;
    const FtpStatus t = ftp->retrieveTail(remoteName, size - static_cast<std::int64_t>(n), n, &tail);
    if (t == FtpStatus::Stopped) return;
    if (t == FtpStatus::Untrusted) {
      failed(tr(kCertificateChanged), t);
      return;
    }
    if (t == FtpStatus::Ok) {
      if (!file.readAt(chunk.data(), n, size - static_cast<std::int64_t>(n))) {
        failed(tr(u"Ошибка доступа к файлу :( (2)"));
        return;
      }
      if (tail.size() != n || std::memcmp(tail.data(), chunk.data(), n) != 0) {
        report.send(kUploadOffset, {}, 0);
        failed(tr(u"Файл на сервере не совпадает с выгруженным: сервер мог сохранить файл под другим именем"));
        return;
      }
    }
  }
  // The link goes out as soon as the server holds the file.
  reportUploaded(report, job, remote, size, lastPiece, storing);
  // The connection, logged in and idle, waits a few seconds for the next
  // upload to the same account (its QUIT comes when nobody takes it). Not
  // over TLS: a server that wants each data connection to resume the
  // control connection's session (vsftpd) may refuse the next one's.
  if (secure) ftp->quit();
  else connections.keep(serverKey, accountKey, std::move(client));
}

}  // namespace fv
