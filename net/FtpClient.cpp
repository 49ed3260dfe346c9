#include "net/FtpClient.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "net/Resolver.h"

namespace fv {

namespace {

FtpStatus fromNet(NetResult r) {
  switch (r) {
    case NetResult::Ok: return FtpStatus::Ok;
    case NetResult::TimedOut: return FtpStatus::TimedOut;
    case NetResult::Stopped: return FtpStatus::Stopped;
    default: return FtpStatus::Failed;
  }
}

}  // namespace

bool hasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// "229 Entering Extended Passive Mode (|||6446|)": inside the parentheses, three
// equal delimiters, the port, the delimiter again (RFC 2428).
int parseEpsvPort(const std::string& text) {
  const std::size_t open = text.find('(');
  if (open == std::string::npos || open + 5 > text.size()) return -1;
  const char d = text[open + 1];
  if (d < 33 || d > 126 || text[open + 2] != d || text[open + 3] != d) return -1;
  long port = 0;
  std::size_t i = open + 4, digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits)
    port = port * 10 + (text[i] - '0');
  if (digits == 0 || i >= text.size() || text[i] != d || port < 1 || port > 65535) return -1;
  return static_cast<int>(port);
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the first run of six
// comma-separated numbers 0..255, with or without parentheses.
int parsePasvPort(const std::string& text) {
  for (std::size_t s = 0; s < text.size(); ++s) {
    if (text[s] < '0' || text[s] > '9' || (s > 0 && text[s - 1] >= '0' && text[s - 1] <= '9')) continue;
    int values[6];
    std::size_t i = s;
    int n = 0;
    for (; n < 6; ++n) {
      long v = 0;
      std::size_t digits = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
        v = v * 10 + (text[i] - '0');
        ++i;
        ++digits;
      }
      if (digits == 0 || v > 255) break;
      values[n] = static_cast<int>(v);
      if (n < 5) {
        if (i >= text.size() || text[i] != ',') break;
        ++i;
      }
    }
    if (n == 6) {
      const int port = values[4] * 256 + values[5];
      return port > 0 ? port : -1;
    }
  }
  return -1;
}

FtpClient::FtpClient(const StopSignal* stop, ServerTimeouts timeouts)
    : stop_(stop),
      timeouts_(timeouts),
      reader_([this](char* buffer, std::size_t capacity, std::size_t* received, int timeoutMs) {
        if (controlTls_.isOpen()) return controlTls_.receiveSome(buffer, capacity, received, timeoutMs, stop_);
        return control_.receiveSome(buffer, capacity, received, timeoutMs, stop_);
      }) {}

// ---- [Connection] -----------------------------------------------------------

FtpStatus FtpClient::readReply(int timeoutMs) {
  reply_ = FtpReply{};
  switch (reader_.read(&reply_, timeoutMs)) {
    case FtpReadResult::Ok:
      if (controlTls_.isOpen()) tlsAnswered_ = true;
      return FtpStatus::Ok;
    case FtpReadResult::TimedOut: return FtpStatus::TimedOut;
    case FtpReadResult::Stopped: return FtpStatus::Stopped;
    default:
      if (refusedClientCertificate()) return FtpStatus::TlsRejected;
      return FtpStatus::Failed;  // closed, reset, malformed, overlong
  }
}

// A server that wants a client certificate ends the TLS session after our
// side of the handshake (TLS 1.3): its alert, or just the end of the
// connection when our next command already met it closed. Either way before
// any reply over TLS, and after it asked for the certificate.
bool FtpClient::refusedClientCertificate() {
  if (!controlTls_.isOpen() || tlsAnswered_) return false;
  if (controlTls_.handshakeRejected()) {
    tlsFailure_ = controlTls_.handshakeFailureText();
    return true;
  }
  if (controlTls_.clientCertificateRequested()) {
    tlsFailure_ = "the server asked for a client certificate and closed the connection";
    return true;
  }
  return false;
}

FtpStatus FtpClient::command(const std::string& verb, const std::string& argument, int timeoutMs) {
  if (hasLineBreakOrNul(verb) || hasLineBreakOrNul(argument)) return FtpStatus::Invalid;
  std::string line = verb;
  if (!argument.empty()) line += ' ' + argument;
  line += "\r\n";
  reply_ = FtpReply{};
  const FtpStatus sent = fromNet(sendControl(line));
  if (sent == FtpStatus::Failed && refusedClientCertificate()) return FtpStatus::TlsRejected;
  if (sent != FtpStatus::Ok) return sent;
  return readReply(timeoutMs);
}

NetResult FtpClient::sendControl(const std::string& line) {
  if (controlTls_.isOpen()) return controlTls_.sendAll(line.data(), line.size(), timeouts_.replyMs, stop_);
  return control_.sendAll(line.data(), line.size(), timeouts_.replyMs, stop_);
}

NetResult FtpClient::sendData(const void* data, std::size_t size) {
  if (dataTls_.isOpen()) return dataTls_.sendAll(data, size, timeouts_.dataStallMs, stop_);
  return data_.sendAll(data, size, timeouts_.dataStallMs, stop_);
}

void FtpClient::closeData() {
  controlTls_.keepSessionsOf(dataTls_);
  dataTls_.close();
  data_.close();
}

FtpStatus FtpClient::handshakeFailure(NetResult result, const TlsStream& stream) {
  if (result == NetResult::Stopped || result == NetResult::TimedOut) return fromNet(result);
  if (!stream.handshakeRejected()) return FtpStatus::Failed;
  tlsFailure_ = stream.handshakeFailureText();
  return FtpStatus::TlsRejected;
}

// "234 AUTH TLS successful" (RFC 4217): the next bytes on the control
// connection are the TLS handshake. Anything else (500, 502, 504, 534) means
// the server will not encrypt; there is no plain-text fallback.
FtpStatus FtpClient::startTls(const std::string& host) {
  if (hasLineBreakOrNul(host)) return FtpStatus::Invalid;
  const FtpStatus r = command("AUTH", "TLS", timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  if (reply_.code != 234) return FtpStatus::Refused;
  tlsHost_ = host;
  const NetResult h = controlTls_.handshake(control_, host, nullptr, timeouts_.replyMs, stop_);
  if (h != NetResult::Ok) {
    controlTls_.close();
    return handshakeFailure(h, controlTls_);
  }
  return FtpStatus::Ok;
}

// "PBSZ 0" then "PROT P", each answered 200: the buffer size is meaningless
// over TLS and must be 0; P is the only level that protects the file.
FtpStatus FtpClient::protect() {
  if (!controlTls_.isOpen()) return FtpStatus::Invalid;
  FtpStatus r = command("PBSZ", "0", timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  if (reply_.code / 100 != 2) return FtpStatus::Refused;
  r = command("PROT", "P", timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  if (reply_.code / 100 != 2) return FtpStatus::Refused;
  protected_ = true;
  return FtpStatus::Ok;
}

FtpStatus FtpClient::connect(const std::string& host, std::uint16_t port) {
  if (hasLineBreakOrNul(host)) return FtpStatus::Invalid;
  const FtpStatus c = fromNet(connectToHost(control_, host, port, timeouts_.connectMs, stop_));
  if (c != FtpStatus::Ok) return c;
  // A server may send 120 ("ready in n minutes") before its 220; all of it
  // within one reply time-out, so a stream of 120s cannot hold us forever.
  const std::int64_t deadline = monotonicMs() + timeouts_.replyMs;
  for (;;) {
    const std::int64_t left = deadline - monotonicMs();
    if (left <= 0) return FtpStatus::TimedOut;
    const FtpStatus r = readReply(static_cast<int>(left));
    if (r != FtpStatus::Ok) return r;
    if (reply_.code == 220) return FtpStatus::Ok;
    if (reply_.code != 120) return FtpStatus::Refused;
  }
}

FtpStatus FtpClient::login(const std::string& user, const std::string& password) {
  if (hasLineBreakOrNul(user) || hasLineBreakOrNul(password)) return FtpStatus::Invalid;
  FtpStatus r = command("USER", user, timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  if (reply_.code == 230) return FtpStatus::Ok;
  if (reply_.code != 331) return FtpStatus::Refused;
  r = command("PASS", password, timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  return reply_.code == 230 || reply_.code == 202 ? FtpStatus::Ok : FtpStatus::Refused;
}

// "211-Features:\n UTF8\n SIZE\n211 End" (RFC 2389): one feature a line, led
// by a space; a line's first word names the feature.
bool featureListed(const std::string& featText, std::string_view feature) {
  std::size_t start = 0;
  while (start <= featText.size()) {
    std::size_t end = featText.find('\n', start);
    if (end == std::string::npos) end = featText.size();
    std::size_t b = start;
    while (b < end && (featText[b] == ' ' || featText[b] == '\t')) ++b;
    std::size_t e = b;
    while (e < end && featText[e] != ' ' && featText[e] != '\t' && featText[e] != '\r') ++e;
    if (e - b == feature.size()) {
      bool same = true;
      for (std::size_t i = 0; i < feature.size() && same; ++i)
        same = std::toupper(static_cast<unsigned char>(featText[b + i])) == feature[i];
      if (same) return true;
    }
    start = end + 1;
  }
  return false;
}

FtpStatus FtpClient::useUtf8() {
  utf8On_ = false;
  FtpStatus r = command("FEAT", "", timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  if (reply_.code != 211 || !featureListed(reply_.text, "UTF8")) return FtpStatus::Ok;
  r = command("OPTS", "UTF8 ON", timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  utf8On_ = reply_.code / 100 == 2;
  return FtpStatus::Ok;
}

FtpStatus FtpClient::binary() {
  const FtpStatus r = command("TYPE", "I", timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  return reply_.code / 100 == 2 ? FtpStatus::Ok : FtpStatus::Refused;
}

FtpStatus FtpClient::changeFolder(const std::string& folder) {
  if (folder.empty() || folder.find('/') != std::string::npos) return FtpStatus::Invalid;
  const FtpStatus r = command("CWD", folder, timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  return reply_.code / 100 == 2 ? FtpStatus::Ok : FtpStatus::Refused;
}

void FtpClient::quit() {
  pending_.clear();
  closeData();
  if (control_.isOpen() && !(stop_ && stop_->raised())) command("QUIT", "", 1000);
  controlTls_.close();
  control_.close();
}

// ---- [Store] ----------------------------------------------------------------

FtpStatus FtpClient::size(const std::string& name, std::int64_t* size, int timeoutMs) {
  *size = -1;
  const FtpStatus r = command("SIZE", name, timeoutMs < 0 ? timeouts_.replyMs : timeoutMs);
  if (r != FtpStatus::Ok) return r;
  if (reply_.code != 213) return FtpStatus::Refused;
  // "213 <decimal size>": any size up to 2^63 - 1; a longer number is no
  // size we could compare with a local file's.
  std::int64_t v = 0;
  std::size_t i = 0, digits = 0;
  while (i < reply_.text.size() && reply_.text[i] == ' ') ++i;
  for (; i < reply_.text.size() && reply_.text[i] >= '0' && reply_.text[i] <= '9'; ++i, ++digits) {
    const int digit = reply_.text[i] - '0';
    if (v > (INT64_MAX - digit) / 10) return FtpStatus::Refused;
    v = v * 10 + digit;
  }
  if (digits == 0) return FtpStatus::Refused;
  *size = v;
  return FtpStatus::Ok;
}

FtpStatus FtpClient::restart(std::int64_t offset) {
  const FtpStatus r = command("REST", std::to_string(offset), timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  return reply_.code == 350 ? FtpStatus::Ok : FtpStatus::Refused;
}

// The data connection goes to the address of the control connection's peer,
// whatever address a PASV reply names: a reply naming another host would make
// us send the file there (and a server behind NAT often names a private one).
FtpStatus FtpClient::openData() {
  pending_.clear();
  closeData();
  const FtpStatus r = openPassive();
  if (r != FtpStatus::Ok) closeData();
  return r;
}

FtpStatus FtpClient::openPassive() {
  int port = -1;
  FtpStatus r = command("EPSV", "", timeouts_.replyMs);
  if (r != FtpStatus::Ok) return r;
  if (reply_.code == 229) port = parseEpsvPort(reply_.text);
  if (port > 0) {
    passiveMode_ = "EPSV";
  } else {
    // EPSV refused (500/502) or unreadable: the older PASV.
    r = command("PASV", "", timeouts_.replyMs);
    if (r != FtpStatus::Ok) return r;
    if (reply_.code != 227) return FtpStatus::Refused;
    port = parsePasvPort(reply_.text);
    if (port <= 0) return FtpStatus::Failed;
    passiveMode_ = "PASV";
  }
  SocketAddress address = control_.peerAddress();
  address.setPort(static_cast<std::uint16_t>(port));
  return fromNet(data_.connect(address, timeouts_.connectMs, stop_, false));
}

FtpStatus FtpClient::openStore(const std::string& name) {
  if (hasLineBreakOrNul(name) || name.empty()) return FtpStatus::Invalid;
  const FtpStatus r = openData();
  return r == FtpStatus::Ok ? store(name) : r;
}

FtpStatus FtpClient::store(const std::string& name) {
  if (hasLineBreakOrNul(name) || name.empty()) return FtpStatus::Invalid;
  if (!data_.isOpen()) return FtpStatus::Failed;
  const FtpStatus r = command("STOR", name, timeouts_.replyMs);
  if (r != FtpStatus::Ok) {
    closeData();
    return r;
  }
  if (reply_.code / 100 != 1) {
    closeData();
    return FtpStatus::Refused;
  }
  // The server starts TLS on the data connection once it has answered STOR
  // (a handshake begun before would wait for it forever).
  if (protected_) {
    const FtpStatus t = secureData();
    if (t != FtpStatus::Ok) {
      closeData();
      return t;
    }
  }
  return FtpStatus::Ok;
}

FtpStatus FtpClient::secureData() {
  dataReused_ = false;
  const NetResult h = dataTls_.handshake(data_, tlsHost_, &controlTls_, timeouts_.connectMs, stop_);
  if (h != NetResult::Ok) return handshakeFailure(h, dataTls_);
  dataReused_ = dataTls_.sessionReused();
  // The control connection's certificate was checked (trust store, pin or
  // the user); the data connection is only as good as its sameness with
  // it. A resumed session carries the control connection's certificate.
  if (dataTls_.certificateDigest() != controlTls_.certificateDigest()) return FtpStatus::Untrusted;
  // The server resumes a session it issued on the control connection and
  // that was never offered before; a full handshake instead means another
  // peer answered.
  if (dataTls_.offeredFreshSession() && !dataReused_) return FtpStatus::Untrusted;
  return FtpStatus::Ok;
}

FtpStatus FtpClient::write(const void* data, std::size_t size) {
  if (!data_.isOpen()) return FtpStatus::Failed;
  if (pending_.size() + size > kFtpSendBuffer) {
    const FtpStatus r = flush();
    if (r != FtpStatus::Ok) return r;
  }
  if (size >= kFtpSendBuffer) return fromNet(sendData(data, size));
  pending_.append(static_cast<const char*>(data), size);
  return FtpStatus::Ok;
}

FtpStatus FtpClient::flush() {
  if (pending_.empty()) return FtpStatus::Ok;
  const FtpStatus r = fromNet(sendData(pending_.data(), pending_.size()));
  pending_.clear();
  return r;
}

FtpStatus FtpClient::finishStore() {
  const FtpStatus flushed = flush();
  if (flushed != FtpStatus::Ok) {
    closeData();
    return flushed;
  }
  // Over TLS the end of the file is our close_notify; the server's answer
  // to it is read, so that nothing unread makes close() reset the socket.
  // Its outcome is not the transfer's: the reply below says that.
  if (dataTls_.isOpen()) dataTls_.shutdown(timeouts_.finalReplyMs, stop_, &controlTls_);
  data_.shutdownSend();
  closeData();
  const FtpStatus r = readReply(timeouts_.finalReplyMs);
  if (r != FtpStatus::Ok) return r;
  return reply_.code / 100 == 2 ? FtpStatus::Ok : FtpStatus::Refused;
}

FtpStatus FtpClient::abandonStore(int timeoutMs) {
  pending_.clear();
  closeData();
  if (!control_.isOpen()) return FtpStatus::Failed;
  const FtpStatus r = readReply(timeoutMs);
  if (r != FtpStatus::Ok) return r;
  return reply_.code / 100 == 2 ? FtpStatus::Ok : FtpStatus::Refused;
}

FtpStatus FtpClient::retrieveTail(const std::string& name, std::int64_t offset, std::size_t max,
                                  std::string* bytes) {
  bytes->clear();
  if (hasLineBreakOrNul(name) || name.empty()) return FtpStatus::Invalid;
  FtpStatus r = openData();
  if (r != FtpStatus::Ok) return r;
  if (offset > 0 && (r = restart(offset)) != FtpStatus::Ok) {
    closeData();
    return r;
  }
  r = command("RETR", name, timeouts_.replyMs);
  if (r == FtpStatus::Ok && reply_.code / 100 != 1) r = FtpStatus::Refused;
  if (r == FtpStatus::Ok && protected_) r = secureData();
  if (r != FtpStatus::Ok) {
    closeData();
    return r;
  }
  // The bytes until the server closes the data connection (or max of them).
  std::vector<char> buffer(16384);
  NetResult got = NetResult::Ok;
  while (bytes->size() < max) {
    std::size_t n = 0;
    const std::size_t want = std::min(buffer.size(), max - bytes->size());
    got = dataTls_.isOpen() ? dataTls_.receiveSome(buffer.data(), want, &n, timeouts_.dataStallMs, stop_)
                            : data_.receiveSome(buffer.data(), want, &n, timeouts_.dataStallMs, stop_);
    if (got != NetResult::Ok) break;
    bytes->append(buffer.data(), n);
  }
  const bool whole = bytes->size() >= max;
  closeData();
  if (got == NetResult::Stopped) return FtpStatus::Stopped;
  if (got == NetResult::TimedOut) return FtpStatus::TimedOut;
  // The transfer's reply: 226 for the whole file, 426 when we closed early.
  r = readReply(timeouts_.finalReplyMs);
  if (r != FtpStatus::Ok) return r;
  return reply_.code / 100 == 2 || whole ? FtpStatus::Ok : FtpStatus::Refused;
}

}  // namespace fv
