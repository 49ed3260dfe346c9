#include "upload/WebUploader.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <span>
#include <vector>

#include "system/Catalogue.h"
#include "system/FileSystem.h"
#include "net/FtpClient.h"
#include "system/InputFile.h"
#include "system/LargeMemory.h"
#include "system/Message.h"
#include "net/Resolver.h"
#include "net/Tls.h"
#include "text/NumberText.h"
#include "text/PathParts.h"
#include "text/Text.h"
#include "upload/Destinations.h"
#include "upload/UploadReporter.h"
#include "upload/UploadText.h"
#include "upload/UploadTrust.h"
#include "upload/UploadWorkers.h"

namespace fv {

namespace {

// std::rand keeps one state for the whole process (the C library's), so the
// lock that keeps concurrent workers from racing on it is process-wide too.
std::mutex gRandMutex;

// RFC 3986's unreserved characters.
bool urlSafe(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'_' || c == u'.' || c == u'~';
}

bool labelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

WebSettings parseWebSettings(std::string_view reply) {
  WebSettings settings;
  const std::size_t end = reply.find("\r\n\r\n");
  if (end == std::string_view::npos) return settings;
  const std::string_view body = reply.substr(end + 4);
  if (body.size() < 3 || body[2] != '|' || !labelChar(body[0]) || !labelChar(body[1])) return settings;
  std::string_view digits = body.substr(3);
  digits = digits.substr(0, digits.find('|'));
  settings.label = std::string(body.substr(0, 2));
  settings.maxSize = textNumber64(fromUtf8(digits));
  return settings;
}

std::u16string webFileCode(std::u16string_view reply) {
  const std::size_t marker = reply.find(u"<!--[");
  if (marker == std::u16string_view::npos) return {};
  std::u16string_view code = reply.substr(marker + 5);
  code = code.substr(0, code.find(u']'));
  return std::u16string(code.substr(0, kWebCodeMax));
}

WebOutcome webOutcome(std::u16string_view code, std::u16string_view linkPrefix) {
  if (code.empty()) return {kUploadFailed, tr(u"нет ответа после выгрузки.")};
  if (code[0] == u'-') {
    switch (code.size() > 1 ? code[1] : u'\0') {
      case u'1': return {kUploadFailed, tr(u"Ошибка при перемещении файла")};
      case u'2': return {kUploadFailed, tr(u"Ошибка в базе данных")};
      case u'3': return {kUploadFailed, tr(u"Слишком большой размер файла")};
      case u'4': return {kUploadFailed, tr(u"Ошибка при выгрузке файла")};
      case u'5': return {kUploadFailed, tr(u"Ошибка передачи файла")};
      default: return {kUploadFailed, tr(u"Неизвестная ошибка сервера...")};
    }
  }
  // A code that does not start with a digit is no code of the host's (a
  // page of markup, a direction mark): no answer, as an unreadable one is.
  if (code[0] < u'0' || code[0] > u'9') return {kUploadFailed, tr(u"нет ответа после выгрузки.")};
  if (wtol(code) == 0) return {kUploadFailed, tr(u"error: Неизвестный ответ...")};
  for (const char16_t c : code)
    if (!urlSafe(c)) return {kUploadFailed, tr(u"нет ответа после выгрузки.")};
  return {kUploadFinished, std::u16string(linkPrefix) + std::u16string(code)};
}

bool webReplyIsOk(std::string_view reply) {
  // "HTTP/1." digit, one space, "200", then a space or the end of the line.
  if (reply.size() < 12 || reply.substr(0, 7) != "HTTP/1." || reply[7] < '0' || reply[7] > '9' || reply[8] != ' ' ||
      reply.substr(9, 3) != "200")
    return false;
  return reply.size() == 12 || reply[12] == ' ' || reply[12] == '\r' || reply[12] == '\n';
}

std::string webFileName(std::u16string_view localPath) {
  const std::string name = toUtf8(afterLastSlash(localPath));
  std::string out;
  for (char c : name) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

std::string webBoundary() {
  static const char digits[] = "0123456789abcdef";
  std::string boundary(21, '-');
  std::lock_guard<std::mutex> lock(gRandMutex);
  for (int i = 0; i < 10; ++i) boundary += digits[std::rand() % 16];
  return boundary;
}

void WebUploader::setEventSink(UploadEventSink sink) {
  sink_ = std::make_shared<const UploadEventSink>(std::move(sink));
}

void WebUploader::setService(const WebService& service) { service_ = service; }

std::uintptr_t WebUploader::start(const std::u16string& localPath, bool startNow) {
  std::shared_ptr<const UploadEventSink> sink = sink_ ? sink_ : std::make_shared<const UploadEventSink>();
  const std::uintptr_t identity = workers_.start(
      [job = WebUploadJob{localPath}, service = service_, &workers = workers_, sink](std::uintptr_t id,
                                                                                     StopSignal& stop) mutable {
        run(std::move(job), service, workers, id, stop, *sink);
      },
      startNow);
  return identity;
}

namespace {

// One connection to the web host: plain TCP, or TLS over it when the
// service says so. The request bytes are the same either way; only the
// stream under them changes.
class WebConnection {
 public:
  enum class Opened { Ok, Failed, Stopped, Untrusted };

  // Connects to host:port; with TLS also runs the handshake and settles the
  // certificate (trust store, the pin, or the user's answer). pin starts as
  // the service's webFingerprint; a certificate the user accepts becomes the
  // pin for the run's second connection, so one answer covers both (the
  // dispatch stores it in config.xml). *failure gets the trust failure's text
  // when Untrusted (also for a TLS handshake the host rejected outright).
  Opened open(const std::string& host, std::uint16_t port, const WebService& service, std::string& pin,
              const ServerTimeouts& timeouts, std::uintptr_t identity, StopSignal& stop, const UploadEventSink& sink,
              const char16_t** failure) {
    const NetResult c = connectToHost(socket_, host, port, timeouts.connectMs, &stop);
    if (c == NetResult::Stopped) return Opened::Stopped;
    if (c != NetResult::Ok) return Opened::Failed;
    if (!service.tls) return Opened::Ok;
    const NetResult h = tls_.handshake(socket_, host, nullptr, timeouts.connectMs, &stop);
    if (h == NetResult::Stopped) return Opened::Stopped;
    // TLS that broke down on the protocol breaks down so on every try: no
    // network failure, so no retry.
    if (h != NetResult::Ok && tls_.handshakeRejected()) {
      logLine(u"Tessarin (" + fromUtf8(host) + u"): " + tr(kTlsFailed) + u": " +
              peerLine(tls_.handshakeFailureText(), {}));
      *failure = tr(kTlsFailed);
      return Opened::Untrusted;
    }
    if (h != NetResult::Ok) return Opened::Failed;
    const TlsTrust trust = tls_.trust(pin);
    const TrustVerdict verdict = trust == TlsTrust::Trusted  ? TrustVerdict::Trusted
                                 : trust == TlsTrust::Changed ? TrustVerdict::Changed
                                                              : TrustVerdict::Unknown;
    const TrustOutcome outcome = settleTrust(verdict, UploadQuestion::Kind::Certificate, kWebDestination,
                                             fromUtf8(host), fromUtf8(tls_.fingerprint()), identity, stop, sink);
    if (outcome == TrustOutcome::Stopped) return Opened::Stopped;
    if (outcome != TrustOutcome::Go) {
      *failure = trustFailureText(outcome, UploadQuestion::Kind::Certificate);
      return Opened::Untrusted;
    }
    if (verdict == TrustVerdict::Unknown) pin = tls_.fingerprint();
    return Opened::Ok;
  }

  NetResult sendAll(const void* data, std::size_t size, int timeoutMs, const StopSignal* stop) {
    if (tls_.isOpen()) return tls_.sendAll(data, size, timeoutMs, stop);
    return socket_.sendAll(data, size, timeoutMs, stop);
  }

  // As Socket::receiveUpTo: until the peer closes or capacity bytes came,
  // within timeoutMs in all.
  NetResult receiveUpTo(void* buffer, std::size_t capacity, std::size_t* received, int timeoutMs,
                        const StopSignal* stop) {
    if (!tls_.isOpen()) return socket_.receiveUpTo(buffer, capacity, received, timeoutMs, stop);
    *received = 0;
    const std::int64_t deadline = monotonicMs() + std::max(timeoutMs, 0);
    auto* p = static_cast<unsigned char*>(buffer);
    while (*received < capacity) {
      const std::int64_t left = deadline - monotonicMs();
      if (left <= 0) return NetResult::TimedOut;
      std::size_t got = 0;
      const NetResult r = tls_.receiveSome(p + *received, capacity - *received, &got, static_cast<int>(left), stop);
      if (r == NetResult::Closed) return NetResult::Ok;
      if (r != NetResult::Ok) return r;
      *received += got;
    }
    return NetResult::Ok;
  }

  void close() {
    tls_.close();
    socket_.close();
  }

 private:
  Socket socket_;
  TlsStream tls_;
};

}  // namespace

void WebUploader::run(WebUploadJob job, const WebService& service, const UploadWorkers& workers,
                      std::uintptr_t identity, StopSignal& stop, const UploadEventSink& sink) {
  const Reporter report{identity, stop, sink};
  // The local file.
  if (job.localPath.empty()) {
    report.send(kUploadRefused, tr(u"не указан файл..."));
    return;
  }
  InputFile file(pathBytes(job.localPath));
  if (!file.isOpen() || file.isDirectory()) {
    report.send(kUploadFailed, tr(u"невозможно открыть файл ..."));
    return;
  }
  const std::int64_t size = file.size();
  if (size <= 0) {
    report.send(kUploadFailed, tr(u"файл недоступен ..."));
    return;
  }

  // The connection check: the device is always online here, so only its
  // status texts remain (the window shows the first one for its half second
  // while the connection is made).
  report.send(kUploadRunning);
  report.status(tr(u"Проверка соединения..."));
  report.status(tr(u"Открытие соединения..."));

  const ServerTimeouts timeouts = workers.timeouts();
  const std::string webHost = toUtf8(service.webHost);
  const auto port = static_cast<std::uint16_t>(service.port & 0xFFFF);
  // A host name with CR, LF or NUL would break the request head.
  if (webHost.empty() || hasLineBreakOrNul(webHost) || hasLineBreakOrNul(toUtf8(service.uploadSuffix))) {
    report.send(kUploadFailed, tr(u"Ошибка подключения..."));
    return;
  }

  // The web host's settings (/settings.php): its size limit and the label
  // of the upload host.
  report.status(tr(u"Подключение к Tessarin..."));
  std::string pin = toUtf8(service.fingerprint);
  WebSettings settings;
  {
    WebConnection socket;
    const char16_t* untrusted = nullptr;
    const WebConnection::Opened c = socket.open(webHost, port, service, pin, timeouts, identity, stop, sink, &untrusted);
    if (c == WebConnection::Opened::Stopped) return;
    if (c == WebConnection::Opened::Untrusted) {
      report.send(kUploadFailed, untrusted);
      return;
    }
    if (c != WebConnection::Opened::Ok) {
      report.networkFailure(tr(u"Ошибка подключения..."));
      return;
    }
    report.status(tr(u"Получение настроек Tessarin..."));
    const std::string request = "GET /settings.php HTTP/1.0\r\nHost: " + webHost + "\r\n\r\n";
    NetResult r = socket.sendAll(request.data(), request.size(), timeouts.replyMs, &stop);
    if (r == NetResult::Stopped) return;
    if (r != NetResult::Ok) {
      report.networkFailure(tr(u"Ошибка подключения..."));
      return;
    }
    // The reply may come in several pieces: read until the server closes the
    // connection or the buffer is full.
    char reply[kWebReplyMax];
    std::size_t got = 0;
    r = socket.receiveUpTo(reply, sizeof reply, &got, timeouts.replyMs, &stop);
    if (r == NetResult::Stopped) return;
    const std::string_view text(reply, got);
    if (r != NetResult::Ok && text.find("\r\n\r\n") == std::string_view::npos) {
      report.networkFailure(tr(u"Ошибка подключения..."));
      return;
    }
    settings = parseWebSettings(text);
  }

  // A file over the host's size limit is refused.
  if (size > settings.maxSize) {
    report.send(kUploadRefused, tr(u"превышение максимального веса  файла (") +
                                    decimalText(settings.maxSize / 1048576) + u")");
    return;
  }

  // Connect to the upload host: the settings' label and the upload suffix.
  report.status(tr(u"Инициализация выгрузки..."));
  const std::string uploadHost = settings.label + toUtf8(service.uploadSuffix);
  WebConnection socket;
  {
    const char16_t* untrusted = nullptr;
    const WebConnection::Opened c =
        socket.open(uploadHost, port, service, pin, timeouts, identity, stop, sink, &untrusted);
    if (c == WebConnection::Opened::Stopped) return;
    if (c == WebConnection::Opened::Untrusted) {
      report.send(kUploadFailed, untrusted);
      return;
    }
    if (c != WebConnection::Opened::Ok) {
      report.networkFailure(tr(u"Ошибка инициализации выгрузки"));
      return;
    }
  }

  // The request head and the part head.
  const std::string boundary = webBoundary();
  const std::string partHead = "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                               webFileName(job.localPath) +
                               "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  const std::int64_t length = static_cast<std::int64_t>(partHead.size() + closing.size()) + size;
  const std::string head = "POST /upload.php HTTP/1.0\r\nHost: " + uploadHost +
                           "\r\nContent-type: multipart/form-data, boundary=" + boundary +
                           "\r\nContent-length: " + std::to_string(length) + "\r\n\r\n" + partHead;
  {
    const NetResult r = socket.sendAll(head.data(), head.size(), timeouts.dataStallMs, &stop);
    if (r == NetResult::Stopped) return;
    if (r != NetResult::Ok) {
      report.networkFailure(tr(u"Ошибка инициализации выгрузки"));
      return;
    }
  }

  // The file in 1024-byte pieces, each counted before it is sent. Never
  // more than the announced size goes out, whatever the file does meanwhile.
  // The file is read a block of kWebSendBuffer bytes at a time; the block's
  // pieces are counted one by one (the count is state, read by whoever shows
  // it), then the block goes out in one send, straight from where it was
  // read (the bytes on the wire are the same); a failure shows when a block
  // goes out.
  report.status(tr(u"Выгрузка..."));
  report.startCounting(size, UploadProgress::Percent::Fraction);
  // On the file's 64-byte boundary, as the blocks are read from offset 0
  // (see kCopyAlignment).
  LargeBlock blockMemory(kWebSendBuffer);
  if (!blockMemory.data()) {
    report.send(kUploadFailed, tr(u"Ошибка выгрузки :( (1)"));
    return;
  }
  const auto block = std::span<char>(reinterpret_cast<char*>(blockMemory.data()), kWebSendBuffer);
  std::size_t blockFill = 0;  // bytes read into the block
  std::size_t blockUsed = 0;  // of which reported
  std::int64_t read = 0;      // bytes read so far
  std::int64_t sum = 0;
  auto sendBlock = [&] {
    const NetResult r =
        blockFill > 0 ? socket.sendAll(block.data(), blockFill, timeouts.dataStallMs, &stop) : NetResult::Ok;
    blockFill = blockUsed = 0;
    return r;
  };
  for (;;) {
    if (blockUsed == blockFill) {
      const NetResult r = sendBlock();
      if (r == NetResult::Stopped) return;
      if (r != NetResult::Ok) {
        report.networkFailure(tr(u"Ошибка выгрузки :( (1)"));
        return;
      }
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kWebSendBuffer, size - read));
      while (blockFill < want) {
        const long m = file.read(block.data() + blockFill, want - blockFill);
        if (m < 0) {
          report.send(kUploadFailed, tr(u"Ошибка выгрузки :( (1)"));
          return;
        }
        if (m == 0) break;
        blockFill += static_cast<std::size_t>(m);
      }
      read += static_cast<std::int64_t>(blockFill);
    }
    const std::size_t n = std::min(kWebChunk, blockFill - blockUsed);
    blockUsed += n;
    sum += static_cast<std::int64_t>(n);
    report.count(sum);
    if (n < kWebChunk) break;
  }
  // The file shrank while it was sent: the request would be short.
  if (sum != size) {
    report.send(kUploadFailed, tr(u"Ошибка выгрузки :( (1)"));
    return;
  }

  {
    const NetResult r = sendBlock();
    if (r == NetResult::Stopped) return;
    if (r != NetResult::Ok) {
      report.networkFailure(tr(u"Ошибка выгрузки :( (1)"));
      return;
    }
  }

  // The closing line.
  {
    const NetResult r = socket.sendAll(closing.data(), closing.size(), timeouts.dataStallMs, &stop);
    if (r == NetResult::Stopped) return;
    if (r != NetResult::Ok) {
      report.networkFailure(tr(u"Ошибка выгрузки :( (2)"));
      return;
    }
  }

  // The reply: whatever arrived within the time-out, at most 1024 bytes,
  // up to the first NUL.
  report.status(tr(u"Получение данных с сервера..."));
  char reply[kWebReplyMax];
  std::size_t got = 0;
  if (socket.receiveUpTo(reply, sizeof reply, &got, timeouts.replyMs, &stop) == NetResult::Stopped) return;
  socket.close();
  std::string_view bytes(reply, got);
  bytes = bytes.substr(0, bytes.find('\0'));
  if (!webReplyIsOk(bytes)) {
    const std::string_view statusLine = bytes.substr(0, std::min(bytes.find_first_of("\r\n"), std::size_t{200}));
    if (got == 0)
      logLine(u"Tessarin, " + fileNameOf(job.localPath) + u": " + tr(kWebReplyLost) + tr(u" (ответа нет)"));
    else
      logLine(u"Tessarin, " + fileNameOf(job.localPath) + tr(u": нет ответа после выгрузки.: ") +
              (statusLine.empty() ? std::u16string(tr(u"пустой ответ")) : peerLine(statusLine, {})));
    // Not a byte came back after the whole request went out: the connection
    // broke off or stalled, perhaps only after the host had stored the file.
    // The host cannot be asked (nothing looks a file up but its code, which
    // is in the lost reply), so a retry sends the file again; the row and
    // standard error say that an earlier copy may be left there. An answer
    // that is not a 200 is the host's own.
    if (got == 0) report.networkFailure(tr(kWebReplyLost));
    else report.send(kUploadFailed, tr(u"нет ответа после выгрузки."));
    return;
  }
  const WebOutcome outcome = webOutcome(webFileCode(fromUtf8(bytes)), service.linkPrefix);
  if (outcome.code != kUploadFinished) logLine(u"Tessarin, " + fileNameOf(job.localPath) + u": " + outcome.text);
  report.send(outcome.code, outcome.text);
}

}  // namespace fv
