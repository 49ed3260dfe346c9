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
#include "upload/FtpConnections.h"
#include "upload/LoginUpload.h"
#include "upload/UploadDispatch.h"
#include "upload/UploadReporter.h"
#include "upload/UploadText.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"
#include "upload/WindowedFile.h"

namespace fv {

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

namespace {

// One run of the FTP worker, step by step. Each step returns false when the
// run has ended there (its failure reported, or the worker stopped).
class FtpRun {
 public:
  FtpRun(ServerUploadJob job, bool secure, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
         const UploadEventSink& sink)
      : job_(std::move(job)),
        workers_(workers),
        identity_(identity),
        stop_(stop),
        sink_(sink),
        report_{identity, stop, sink},
        host_(toUtf8(job_.server.host)),
        user_(toUtf8(job_.server.user)),
        password_(toUtf8(job_.server.password)),
        port_(static_cast<std::uint16_t>(job_.server.port & 0xFFFF)),
        secure_(secure),
        connections_(workers.connections()),
        serverKey_(FtpConnections::keyOf("", host_, port_, "", "")),
        accountKey_(FtpConnections::keyOf(secure_ ? "ftps" : "ftp", host_, port_, user_, toUtf8(job_.server.folder))),
        busyDeadline_(0) {}

  void go() {
    if (!begin()) return;
    if (!connectAndLogIn()) return;
    if (!enterFolder()) return;
    if (!checkResume()) return;
    if (!startStore()) return;
    if (!sendFile()) return;
    if (!confirmSize()) return;
    link();
  }

 private:
  // What the connection steps tell the loop around them.
  enum class Next { Go, Again, End };

  bool begin();
  bool connectAndLogIn();
  Next connect();
  bool secureAndTrust();
  Next logIn();
  bool askAgainLater(FtpStatus status);
  bool enterFolder();
  bool checkResume();
  bool startStore();
  bool sendFile();
  bool sendRun();
  bool sendCopied(std::int64_t at, std::size_t n, std::int64_t handed, const char16_t* fileFailure,
                  const char16_t* sendFailure);
  bool confirmSize();
  void link();
  void failWith(std::u16string_view text, FtpStatus status, const FtpReply* refusal = nullptr);
  void failed(const char16_t* text, FtpStatus status = FtpStatus::Ok);
  void breakOff(const char16_t* text, FtpStatus status, std::int64_t handed, bool replyPending);

  ServerUploadJob job_;
  const UploadWorkers& workers_;
  const std::uintptr_t identity_;
  StopSignal& stop_;
  const UploadEventSink& sink_;
  const Reporter report_;
  WindowedFile file_;
  LoginUploadStart started_;
  const std::string host_, user_, password_;
  const std::uint16_t port_;
  const bool secure_;
  // The server's connections: at most the limit at once (the upload waits
  // its turn as "В очереди..."), and a logged-in one kept from the last
  // upload to the same account and folder.
  FtpConnections& connections_;
  const std::string serverKey_, accountKey_;
  std::optional<FtpConnections::Turn> turn_;
  std::unique_ptr<FtpClient> client_;
  FtpClient* ftp_ = nullptr;
  bool reused_ = false;
  std::string remoteName_;
  std::vector<std::string> folderLevels_;
  FtpStatus s_ = FtpStatus::Ok;
  // The busy-server wait of the connection steps.
  std::int64_t busyDeadline_;
  std::uint32_t busyPause_ = 250;
  bool toldBusy_ = false;
  // Where the store starts (d), where this run started it (runStart), the
  // size of the file the server held under the name before the store (-1:
  // none, or the server does not say), whether anything is sent at all.
  std::int64_t d_ = 0;
  std::int64_t runStart_ = 0;
  std::int64_t heldBefore_ = -1;
  bool storing_ = false;
  // The send loop: the chunk buffer, the run in the read window, every byte
  // before sentUpTo handed to the client, the last chunk's offset.
  std::vector<unsigned char> chunk_;
  const unsigned char* run_ = nullptr;
  std::size_t runSize_ = 0;
  std::int64_t sentUpTo_ = 0;
  std::int64_t runAt_ = 0;
  bool lastPiece_ = false;
};

// A failure: event 5 with the step's text and, on a second line, the
// server's own reply when it refused (never for a lost connection or a
// time-out, which leave no reply of their own); standard error gets the
// same with the server and the file named.
void FtpRun::failWith(std::u16string_view text, FtpStatus status, const FtpReply* refusal) {
  // A data connection answered by another peer than the control
  // connection's: whatever the step, the server is not the one checked.
  if (status == FtpStatus::Untrusted) text = tr(kCertificateChanged);
  std::u16string reply;
  if (status == FtpStatus::Refused) {
    const FtpReply& r = refusal ? *refusal : ftp_->lastReply();
    reply = serverReplyLine(r.code, r.text, password_);
  }
  // TLS that broke down on the protocol (the server wants a client
  // certificate, offers only old versions, answers in plain text) breaks
  // down the same way on every try: the failure is not the network's, and
  // OpenSSL's reason goes with it.
  if (status == FtpStatus::TlsRejected) {
    text = tr(kTlsFailed);
    reply = peerLine(ftp_->tlsFailureText(), password_);
  }
  ftp_->quit();
  reportLoginFailure(report_, u"FTP", job_.server, started_.remote, text, reply,
                     status == FtpStatus::TimedOut ? NoReply::TimedOut
                     : status == FtpStatus::Failed ? NoReply::LostConnection
                                                   : NoReply::None);
}

void FtpRun::failed(const char16_t* text, FtpStatus status) {
  if (!stop_.raised()) failWith(text, status);
}

// The steps before the connection (the file, the server's turn), then a
// kept connection when one still answers, and the texts that go into
// commands checked.
bool FtpRun::begin() {
  auto waitTurn = [this] {
    turn_.emplace(connections_.waitTurn(serverKey_, accountKey_, stop_, [this] { report_.status(tr(kQueuedStatus)); }));
    return static_cast<bool>(*turn_);
  };
  if (!startLoginUpload(job_, file_, report_, started_, waitTurn)) return false;
  remoteName_ = toUtf8(started_.remote);

  // A kept connection is used when it still answers; else a new one.
  client_ = connections_.take(accountKey_);
  if (client_) {
    client_->setStop(&stop_);
    if (client_->binary() != FtpStatus::Ok) client_.reset();
  }
  reused_ = client_ != nullptr;
  if (!client_) client_ = std::make_unique<FtpClient>(&stop_, workers_.timeouts());
  ftp_ = client_.get();

  for (const std::u16string& level : remoteFolderLevels(job_.server.folder)) folderLevels_.push_back(toUtf8(level));
  bool folderUnsafe = false;
  for (const std::string& level : folderLevels_) folderUnsafe = folderUnsafe || hasLineBreakOrNul(level);
  // A CR, LF or NUL would end an FTP command early: refuse before connecting.
  if (folderUnsafe || hasLineBreakOrNul(host_) || hasLineBreakOrNul(user_) || hasLineBreakOrNul(password_) ||
      hasLineBreakOrNul(remoteName_) || host_.empty()) {
    failed(tr(u"Ошибка подключения к серверу"));
    return false;
  }
  return true;
}

// The connection and the login. A server that has as many connections as
// it takes (421, or 530 saying so) is asked again after a while, the row
// waiting as "В очереди...", for up to kBusyServerWaitMs. A kept connection
// is logged in already.
bool FtpRun::connectAndLogIn() {
  busyDeadline_ = monotonicMs() + kBusyServerWaitMs;
  while (!reused_) {
    Next next = connect();
    if (next == Next::Again) continue;
    if (next == Next::End) return false;
    if (secure_ && !secureAndTrust()) return false;
    next = logIn();
    if (next == Next::Again) continue;
    if (next == Next::End) return false;
    break;
  }
  return true;
}

// True (after a pause) when the refusal in lastReply says the server is
// full and there is time left to ask again; false to go on as refused.
bool FtpRun::askAgainLater(FtpStatus status) {
  if (status != FtpStatus::Refused || !serverIsFull(ftp_->lastReply()) || monotonicMs() >= busyDeadline_)
    return false;
  if (!toldBusy_) {
    const FtpReply& r = ftp_->lastReply();
    logLine(u"FTP " + job_.server.name + u" (" + job_.server.host + u"): " +
            serverReplyLine(r.code, r.text, password_) + tr(u": соединений больше нет, повтор позже"));
    report_.status(tr(kQueuedStatus));
    toldBusy_ = true;
  }
  ftp_->quit();
  stop_.pause(busyPause_);
  busyPause_ = std::min<std::uint32_t>(busyPause_ * 2, 4000);
  return true;
}

FtpRun::Next FtpRun::connect() {
  s_ = ftp_->connect(host_, port_);
  if (askAgainLater(s_)) return stop_.raised() ? Next::End : Next::Again;
  if (s_ != FtpStatus::Ok) {
    failed(tr(u"Ошибка подключения к серверу"), s_);
    return Next::End;
  }
  return Next::Go;
}

// FTPS: TLS before the user name and the password go out, and only with a
// server that proved who it is. A server that will not encrypt gets
// nothing more.
bool FtpRun::secureAndTrust() {
  const FtpStatus t = ftp_->startTls(host_);
  if (t != FtpStatus::Ok) {
    failed(tr(t == FtpStatus::Refused ? kTlsRefused : kTlsFailed), t);
    return false;
  }
  const TlsTrust trust = ftp_->tls().trust(toUtf8(job_.server.fingerprint));
  const TrustVerdict verdict = trust == TlsTrust::Trusted  ? TrustVerdict::Trusted
                               : trust == TlsTrust::Changed ? TrustVerdict::Changed
                                                            : TrustVerdict::Unknown;
  const TrustOutcome outcome = settleTrust(verdict, UploadQuestion::Kind::Certificate, job_.server.name,
                                           job_.server.host, fromUtf8(ftp_->tls().fingerprint()), identity_, stop_,
                                           sink_);
  if (outcome == TrustOutcome::Stopped) return false;
  if (outcome != TrustOutcome::Go) {
    failed(trustFailureText(outcome, UploadQuestion::Kind::Certificate));
    return false;
  }
  return true;
}

FtpRun::Next FtpRun::logIn() {
  s_ = ftp_->login(user_, password_);
  if (askAgainLater(s_)) return stop_.raised() ? Next::End : Next::Again;
  if (s_ == FtpStatus::Ok && secure_) s_ = ftp_->protect();
  // Our names are UTF-8: a server that converts charsets is told so.
  if (s_ == FtpStatus::Ok) s_ = ftp_->useUtf8();
  if (s_ != FtpStatus::Ok) {
    failed(tr(u"Ошибка подключения к серверу"), s_);
    return Next::End;
  }
  return Next::Go;
}

// The record's folder below the login folder, one level at a time, so
// every server (whatever it makes of "a/b" in one CWD) ends up in the same
// place. The link does not change: the web address names the folder. (A
// kept connection is in that folder already; its step is told all the
// same.)
bool FtpRun::enterFolder() {
  if (folderLevels_.empty()) return true;
  report_.status(tr(u"Переход в папку на сервере..."));
  for (const std::string& level : reused_ ? std::vector<std::string>() : folderLevels_) {
    s_ = ftp_->changeFolder(level);
    if (s_ == FtpStatus::Stopped) return false;
    if (s_ != FtpStatus::Ok) {
      const std::u16string text = remoteFolderFailureText(job_.server.folder);
      failed(text.c_str(), s_);
      return false;
    }
  }
  return true;
}

// Prepares the store: binary type, then, for a resumed upload, the offset
// checked against what the server really holds: bytes still in flight when
// the last run broke off may never have arrived, and resuming past the
// server's end would leave a hole; a server file longer than ours would
// keep a stale tail.
bool FtpRun::checkResume() {
  report_.status(tr(u"Инициализация выгрузки..."));
  // (A kept connection has just answered its TYPE I.)
  if (!reused_ && (s_ = ftp_->binary()) != FtpStatus::Ok) {
    failed(tr(u"Ошибка инициализации выгрузки"), s_);
    return false;
  }
  d_ = started_.resume > 0 ? started_.resume : 0;
  if (d_ > 0) {
    s_ = ftp_->size(remoteName_, &heldBefore_);
    if (s_ == FtpStatus::Stopped) return false;
    if (s_ == FtpStatus::TimedOut || s_ == FtpStatus::Failed) {
      failed(tr(u"Ошибка инициализации выгрузки"), s_);
      return false;
    }
    d_ = resumePoint(d_, heldBefore_, started_.size, report_);
  }
  // The size alone does not say the server's bytes are ours (a server may
  // have kept a hole of zeros, or another file of the name): where the
  // server sends files back, the last kResumeCheck bytes before the resume
  // point are read back and compared with ours; another content starts the
  // upload again from the beginning. A server that will not send the file
  // leaves the size check to stand.
  if (d_ > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(d_, kResumeCheck));
    const std::int64_t at = d_ - static_cast<std::int64_t>(n);
    std::string theirs;
    s_ = ftp_->retrieveTail(remoteName_, at, n, &theirs);
    if (s_ == FtpStatus::Stopped) return false;
    if (s_ != FtpStatus::Ok && s_ != FtpStatus::Refused) {
      failed(tr(u"Ошибка инициализации выгрузки"), s_);
      return false;
    }
    if (s_ == FtpStatus::Ok) {
      std::vector<unsigned char> ours(n);
      if (!file_.readAt(ours.data(), n, at)) {
        failed(tr(u"Ошибка доступа к файлу :( (1)"));
        return false;
      }
      if (theirs.size() != n || std::memcmp(theirs.data(), ours.data(), n) != 0) {
        report_.status(tr(u"Докачка невозможна - выгрузка с начала..."));
        d_ = 0;
      }
    }
  }
  return true;
}

// RFC 959's order: the data connection, then REST, then STOR. A server that
// takes the REST but refuses the STOR after it (ProFTPD without
// AllowStoreRestart, or with HiddenStores) gets the whole file over a fresh
// data connection, as one that refuses the REST does; REST 0 clears the
// marker of a server that keeps it.
bool FtpRun::startStore() {
  storing_ = d_ < started_.size;
  if (storing_ && started_.resume <= 0) {
    // A fresh store over a file the server holds already: a server that
    // renames rather than overwrites keeps that file under the name, and it
    // may be as large as ours, so the check after the transfer reads it back.
    s_ = ftp_->size(remoteName_, &heldBefore_);
    if (s_ == FtpStatus::Stopped) return false;
    if (s_ == FtpStatus::TimedOut || s_ == FtpStatus::Failed) {
      failed(tr(u"Ошибка инициализации выгрузки"), s_);
      return false;
    }
  }
  if (storing_) {
    if ((s_ = ftp_->openData()) != FtpStatus::Ok) {
      failed(tr(u"Ошибка инициализации выгрузки"), s_);
      return false;
    }
    bool restarted = false;
    if (d_ > 0) {
      s_ = ftp_->restart(d_);
      if (s_ == FtpStatus::Refused) {
        report_.status(tr(kNoResumeStatus));
        d_ = 0;
      } else if (s_ != FtpStatus::Ok) {
        failed(tr(u"Ошибка инициализации выгрузки"), s_);
        return false;
      } else {
        restarted = true;
      }
    }
    s_ = ftp_->store(remoteName_);
    if (s_ == FtpStatus::Refused && restarted) {
      report_.status(tr(kNoResumeStatus));
      d_ = 0;
      s_ = ftp_->openData();
      if (s_ == FtpStatus::Ok) {
        s_ = ftp_->restart(0);
        if (s_ == FtpStatus::Refused) s_ = FtpStatus::Ok;
      }
      if (s_ == FtpStatus::Ok) s_ = ftp_->store(remoteName_);
    }
    if (s_ != FtpStatus::Ok) {
      failed(tr(u"Ошибка инициализации выгрузки"), s_);
      return false;
    }
  }
  runStart_ = d_;
  return true;
}

// A store that breaks off: the queue keeps as the resume offset only what
// the server confirms it holds of ours. The transfer's reply and SIZE are
// asked for (briefly: a stalled server must not hold the failure up), the
// offset is the server's size, never past what was handed on; with no such
// file there, 0; when the server cannot be asked, the offset before the
// last window that may still have been in flight, never below where this
// run started (which the server confirmed). The next run checks the offset
// against the server's SIZE again before it sends anything.
void FtpRun::breakOff(const char16_t* text, FtpStatus status, std::int64_t handed, bool replyPending) {
  if (stop_.raised()) return;
  FtpReply refusal;
  if (status == FtpStatus::Refused) refusal = ftp_->lastReply();
  bool asked = status == FtpStatus::Refused;
  if (replyPending) {
    const FtpStatus a = ftp_->abandonStore(kConfirmMs);
    if (a == FtpStatus::Stopped) return;
    if (a == FtpStatus::Refused) {
      refusal = ftp_->lastReply();
      status = FtpStatus::Refused;
    }
    asked = a == FtpStatus::Ok || a == FtpStatus::Refused;
  }
  std::int64_t confirmed = -1;
  if (asked) {
    std::int64_t held = -1;
    const FtpStatus z = ftp_->size(remoteName_, &held, kConfirmMs);
    if (z == FtpStatus::Stopped) return;
    if (z == FtpStatus::Ok && held >= 0) confirmed = std::min(held, handed);
    else if (z == FtpStatus::Refused && ftp_->lastReply().code == 550) confirmed = 0;
  }
  if (confirmed < 0) confirmed = std::max(runStart_, handed - kUnconfirmedWindow);
  report_.send(kUploadOffset, {}, confirmed);
  failWith(text, status, status == FtpStatus::Refused ? &refusal : nullptr);
}

// Sends the run gathered in the read window; false when the connection
// broke (s_ says how).
bool FtpRun::sendRun() {
  if (runSize_ == 0) return true;
  s_ = ftp_->write(run_, runSize_);
  if (s_ == FtpStatus::Ok) sentUpTo_ = runAt_ + static_cast<std::int64_t>(runSize_);
  run_ = nullptr;
  runSize_ = 0;
  return s_ == FtpStatus::Ok;
}

// A piece the window cannot hold, read into the chunk buffer and sent from
// there; false, with the failure reported (the step's number in its text),
// when the file could not be read or the connection broke.
bool FtpRun::sendCopied(std::int64_t at, std::size_t n, std::int64_t handed, const char16_t* fileFailure,
                        const char16_t* sendFailure) {
  if (!file_.readAt(chunk_.data(), n, at)) {
    failed(fileFailure);
    return false;
  }
  if ((s_ = ftp_->write(chunk_.data(), n)) != FtpStatus::Ok) {
    breakOff(sendFailure, s_, handed, true);
    return false;
  }
  return true;
}

// Full chunks; each report names the offset at which its chunk began. The
// chunks go out without a copy into a send buffer: the chunks that lie
// whole in the read window are sent together straight from it, a window's
// worth at a time, before the window is refilled over them and after the
// loop. Reading into a window that stays in the processor's cache and
// sending from there beats sendfile where the server shares the machine:
// sendfile leaves the receiving side to copy every byte out of cold memory,
// and this worker then waits for it. Each chunk moves the byte count
// (state, no event); as with a send buffer, a chunk's count may precede its
// bytes on the wire, and the resume check against the server's SIZE covers
// that. Then the last piece: its 100 % and the whole size as the resume
// offset are reported only once the server has confirmed the file (in
// confirmSize and link): a refusal at the end leaves the row below 100 %
// and the queue with an offset the next run checks again.
bool FtpRun::sendFile() {
  const std::int64_t size = started_.size;
  report_.status(tr(u"Выгрузка..."));
  if (d_ < size) report_.startCounting(size, UploadProgress::Percent::Whole, d_, d_);
  chunk_.assign(kFtpChunk, 0);
  sentUpTo_ = d_;
  runAt_ = d_;
  // A run that could not go: the connection broke.
  auto runFailed = [this] {
    breakOff(tr(u"Ошибка Выгрузки :( (1)"), s_, sentUpTo_, true);
    return false;
  };
  std::int64_t last = d_;
  while (d_ < size) {
    if (d_ + static_cast<std::int64_t>(kFtpChunk) < size) {
      // The run goes before the window is refilled over it.
      if (!file_.holds(kFtpChunk, d_) && !sendRun()) return runFailed();
      const unsigned char* bytes = file_.view(kFtpChunk, d_);
      if (bytes && run_ && run_ + runSize_ == bytes) {
        runSize_ += kFtpChunk;
      } else if (bytes) {
        if (!sendRun()) return runFailed();
        run_ = bytes;
        runAt_ = d_;
        runSize_ = kFtpChunk;
      } else {
        if (!sendRun()) return runFailed();
        if (!sendCopied(d_, kFtpChunk, sentUpTo_, tr(u"Ошибка доступа к файлу :( (1)"), tr(u"Ошибка Выгрузки :( (1)")))
          return false;
        sentUpTo_ = d_ + static_cast<std::int64_t>(kFtpChunk);
      }
    }
    reportChunk(report_, d_);
    last = d_;
    d_ += static_cast<std::int64_t>(kFtpChunk);
  }
  if (!sendRun()) return runFailed();

  lastPiece_ = last < size;
  if (lastPiece_) {
    report_.status(tr(u"Завершение..."));
    const auto rest = static_cast<std::size_t>(size - last);
    if (!sendCopied(last, rest, last, tr(u"Ошибка доступа к файлу :( (2)"), tr(u"Ошибка Выгрузки :( (2)"))) return false;
    report_.status(tr(u"Выгружено ") + decimalText(size) + tr(u" байт"));
  }
  return true;
}

// The transfer counts as done only when the server confirms it: its 226,
// then its SIZE of the file equal to ours (a server may answer 226 early or
// drop the bytes before a REST offset). A server without SIZE is taken at
// its word, and the status says so.
bool FtpRun::confirmSize() {
  const std::int64_t size = started_.size;
  if (storing_ && (s_ = ftp_->finishStore()) != FtpStatus::Ok) {
    // Refused: the transfer's reply is in; otherwise it may yet come.
    breakOff(tr(u"Ошибка Выгрузки :( (2)"), s_, size, s_ != FtpStatus::Refused);
    return false;
  }
  // (Nothing was sent when the server already held the whole file: the
  // resume check has seen its size equal to ours.)
  std::int64_t held = size;
  s_ = storing_ ? ftp_->size(remoteName_, &held) : FtpStatus::Ok;
  if (s_ == FtpStatus::Stopped) return false;
  if (s_ == FtpStatus::Refused) {
    const int code = ftp_->lastReply().code;
    if (code == 500 || code == 501 || code == 502 || code == 504) {
      report_.status(tr(u"Сервер не сообщает размер файла - проверка невозможна"));
    } else {
      report_.send(kUploadOffset, {}, 0);
      failed(tr(u"Файл не найден на сервере после выгрузки: сервер мог сохранить его под другим именем"), s_);
      return false;
    }
  } else if (s_ != FtpStatus::Ok) {
    failed(tr(u"Не удалось проверить размер файла на сервере"), s_);
    return false;
  } else if (held != size) {
    // What the server holds under the name is not known to be ours (a
    // renaming server keeps an older file there, a truncating one lost
    // bytes): the next run sends the whole file.
    report_.send(kUploadOffset, {}, 0);
    failed(sizeMismatchText(held, size).c_str());
    return false;
  }
  // The name held a file before this fresh store: its tail must now be
  // ours, or the server kept the older file there (one of the same size)
  // and stored ours under another name. A server that will not send the
  // file back leaves the size check to stand.
  if (storing_ && runStart_ == 0 && heldBefore_ >= 0 && s_ == FtpStatus::Ok) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size, kFtpChunk));
    std::string tail;
    const FtpStatus t = ftp_->retrieveTail(remoteName_, size - static_cast<std::int64_t>(n), n, &tail);
    if (t == FtpStatus::Stopped) return false;
    if (t == FtpStatus::Untrusted) {
      failed(tr(kCertificateChanged), t);
      return false;
    }
    if (t == FtpStatus::Ok) {
      if (!file_.readAt(chunk_.data(), n, size - static_cast<std::int64_t>(n))) {
        failed(tr(u"Ошибка доступа к файлу :( (2)"));
        return false;
      }
      if (tail.size() != n || std::memcmp(tail.data(), chunk_.data(), n) != 0) {
        report_.send(kUploadOffset, {}, 0);
        failed(tr(u"Файл на сервере не совпадает с выгруженным: сервер мог сохранить файл под другим именем"));
        return false;
      }
    }
  }
  return true;
}

// The link goes out as soon as the server holds the file. The connection,
// logged in and idle, then waits a few seconds for the next upload to the
// same account (its QUIT comes when nobody takes it). Not over TLS: a
// server that wants each data connection to resume the control
// connection's session (vsftpd) may refuse the next one's.
void FtpRun::link() {
  reportUploaded(report_, job_, started_.remote, started_.size, lastPiece_, storing_);
  if (secure_) ftp_->quit();
  else connections_.keep(serverKey_, accountKey_, std::move(client_));
}

}  // namespace

void FtpUploader::runFtp(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                         const UploadEventSink& sink) {
  FtpRun(std::move(job), false, workers, identity, stop, sink).go();
}

void FtpUploader::runFtps(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                          const UploadEventSink& sink) {
  FtpRun(std::move(job), true, workers, identity, stop, sink).go();
}

}  // namespace fv
