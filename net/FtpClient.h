// A small FTP client for storing one file: control connection, login, binary
// type, passive data connection (EPSV, falling back to PASV), REST + STOR.
//
// Each operation sends at most one command and waits for its reply within
// the reply time-out; the state of the exchange is which reply is awaited,
// changed only in command(). Arguments holding CR, LF or NUL are refused
// before anything is sent: they would end the command early and let the
// rest of the text run as a command of its own.
//
// FTPS (explicit TLS, RFC 4217): startTls right after the greeting (AUTH
// TLS, then the handshake), protect after the login (PBSZ 0, PROT P); every
// data connection then runs TLS too, offering a session the server issued
// on the control connection (each once: TLS 1.3 servers may take a ticket
// only once), then ones issued on earlier data connections. A data
// connection is only used when its peer is the control connection's: the
// same leaf certificate, and a fresh control session offered is resumed;
// anything else is Untrusted before a byte goes over it (someone in between
// answered the data connection). CCC is never sent, and a refused AUTH TLS never goes on
// in plain text: the caller ends the session.
//
// Index:
//   [Connection]  connect, startTls, login, protect, useUtf8, binary, changeFolder, quit
//   [Store]       size, openData, restart, store, openStore, write, finishStore,
//                 abandonStore, retrieveTail
//
// A resumed store follows RFC 959's order: the data connection is opened
// first (EPSV/PASV), then REST, then STOR right after it.
//
// lastReply() is the reply to the last command that got one; a command that
// got none (connection lost, time-out) leaves it empty (code 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/FtpReply.h"
#include "net/ServerTimeouts.h"
#include "net/Socket.h"
#include "net/Tls.h"

namespace fv {

enum class FtpStatus {
  Ok,
  Refused,   // the server answered with a negative reply
  Invalid,   // an argument with CR, LF or NUL: nothing was sent
  TimedOut,
  Stopped,
  Failed,    // name unknown, connection refused or lost, malformed reply
  Untrusted, // a TLS data connection whose peer is not the control connection's
  TlsRejected,  // TLS broke down on the protocol, not the network: see tlsFailureText()
};

class FtpClient {
 public:
  FtpClient(const StopSignal* stop, ServerTimeouts timeouts);
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;
  // The stop signal every later wait looks at (null: none): a logged-in
  // connection handed from one upload to the next.
  void setStop(const StopSignal* stop) { stop_ = stop; }

  // ---- [Connection] ----
  // Connects and reads the greeting (220).
  FtpStatus connect(const std::string& host, std::uint16_t port);
  // AUTH TLS (234 expected: Refused otherwise), then the TLS handshake for
  // host (Failed when it breaks down). The certificate's verdict is the
  // caller's: see tls().
  FtpStatus startTls(const std::string& host);
  // PBSZ 0 and PROT P: data connections in TLS from now on.
  FtpStatus protect();
  // USER, then PASS when asked (331). 230 after either is success.
  FtpStatus login(const std::string& user, const std::string& password);
  // FEAT, and when its list names UTF8, OPTS UTF8 ON (RFC 2640): a server
  // that converts names between charsets then reads ours as the UTF-8 they
  // are. A server without FEAT, or one that refuses the OPTS, is Ok as it
  // was; only a lost connection or a time-out is not.
  FtpStatus useUtf8();
  // Whether the last useUtf8 had the server accept OPTS UTF8 ON.
  bool utf8On() const { return utf8On_; }
  // TYPE I.
  FtpStatus binary();
  // CWD folder: one level, no "/" inside (2xx expected).
  FtpStatus changeFolder(const std::string& folder);
  // QUIT, waiting briefly for its reply; closes everything.
  void quit();

  // ---- [Store] ----
  // SIZE name; *size = -1 when the server has no such file or no SIZE.
  // timeoutMs: the reply's time-out (-1: the usual one).
  FtpStatus size(const std::string& name, std::int64_t* size, int timeoutMs = -1);
  // Opens the passive data connection (EPSV, falling back to PASV).
  FtpStatus openData();
  // REST offset (350 expected). Refused when the server does not restart.
  FtpStatus restart(std::int64_t offset);
  // STOR name on the open data connection (125/150 expected); the data
  // connection is closed when the server refuses.
  FtpStatus store(const std::string& name);
  // openData, then store.
  FtpStatus openStore(const std::string& name);
  // Sends file bytes over the data connection. Small writes are gathered
  // into kFtpSendBuffer bytes before they go out (fewer system calls); the
  // bytes on the wire are the same.
  FtpStatus write(const void* data, std::size_t size);
  // Closes the data connection and reads the transfer's reply (226/250).
  FtpStatus finishStore();
  // Reads back up to max bytes of name from offset on (the data connection,
  // REST when offset > 0, RETR, then the transfer's reply) into *bytes. Ok
  // with what came once the server confirmed the transfer (or the max was
  // reached); Refused when it will not send the file.
  FtpStatus retrieveTail(const std::string& name, std::int64_t offset, std::size_t max, std::string* bytes);
  // Gives up a store that broke off: drops what was not sent, closes the
  // data connection and waits at most timeoutMs for the transfer's reply
  // (a server answers the closed data connection with its 226 for what it
  // got, or with its refusal: 426, 451, 552). Ok for a positive reply,
  // Refused for a negative one (lastReply() holds it), else why none came.
  FtpStatus abandonStore(int timeoutMs);

  const FtpReply& lastReply() const { return reply_; }
  // The control connection's TLS (open after a successful startTls).
  const TlsStream& tls() const { return controlTls_; }
  // Why the last handshake was TlsRejected, in OpenSSL's words.
  const std::string& tlsFailureText() const { return tlsFailure_; }
  // Whether the last data connection resumed the control session.
  bool dataSessionReused() const { return dataReused_; }
  // How the data connection was opened: "EPSV" or "PASV" (empty before).
  const std::string& passiveMode() const { return passiveMode_; }

 private:
  // Sends "verb[ argument]\r\n" and reads one reply.
  FtpStatus command(const std::string& verb, const std::string& argument, int timeoutMs);
  FtpStatus readReply(int timeoutMs);
  FtpStatus openPassive();
  FtpStatus flush();
  NetResult sendControl(const std::string& line);
  NetResult sendData(const void* data, std::size_t size);
  // The TLS handshake on the data connection and the check that its peer
  // is the control connection's.
  FtpStatus secureData();
  // Whether the control connection failed because the server wants a
  // client certificate (sets tlsFailure_).
  bool refusedClientCertificate();
  // The status of a handshake that did not succeed.
  FtpStatus handshakeFailure(NetResult result, const TlsStream& stream);
  void closeData();

  const StopSignal* stop_;
  ServerTimeouts timeouts_;
  Socket control_;
  Socket data_;
  FtpReplyReader reader_;
  FtpReply reply_;
  std::string passiveMode_;
  std::string pending_;  // data not yet handed to the data connection
  TlsStream controlTls_;
  TlsStream dataTls_;
  std::string tlsHost_;     // the name the certificates are checked for
  bool protected_ = false;  // PROT P accepted: data connections in TLS
  bool dataReused_ = false;
  bool utf8On_ = false;
  bool tlsAnswered_ = false;  // a reply came over the control connection's TLS
  std::string tlsFailure_;
};

// 256 KiB: a quarter of the send calls of 64 KiB, and measurably less kernel
// time per MB on a bulk upload; still a small fixed cost per worker.
inline constexpr std::size_t kFtpSendBuffer = 262144;

// True when text holds CR, LF or NUL (never allowed in a command).
bool hasLineBreakOrNul(const std::string& text);

// Whether a FEAT reply's text lists feature (given in capitals), in any
// letter case.
bool featureListed(const std::string& featText, std::string_view feature);

// The port of an EPSV reply text "Entering Extended Passive Mode (|||6446|)",
// or -1.
int parseEpsvPort(const std::string& text);
// The port of a PASV reply text "Entering Passive Mode (h1,h2,h3,h4,p1,p2)",
// or -1 (the address part is read but not used: see openData).
int parsePasvPort(const std::string& text);

}  // namespace fv
