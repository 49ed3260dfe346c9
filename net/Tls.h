// TLS (OpenSSL 3) over our own sockets, for FTPS and the HTTPS web host.
//
// The stream runs OpenSSL on a BIO of our own that reads and writes through
// Socket, so every wait keeps the socket's time-outs and its stop slices.
// The handshake never fails for want of trust: the peer's certificate is
// checked against the system's trust store for the host name, and the
// verdict (trust()) is left to the caller, who may accept a pinned
// fingerprint or ask the user before a single byte of its own is sent.
//
// Trust store: the system's (OpenSSL's default paths). FERROVOX_TLS_CA_FILE,
// a PEM file of certificates, replaces it; it exists for the tests, which
// make their own certificate authority, and is not a setting for users.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/Fingerprint.h"
#include "net/Socket.h"

namespace fv {

inline constexpr char kTlsCaFileVariable[] = "FERROVOX_TLS_CA_FILE";

enum class TlsTrust {
  Trusted,  // verified by the trust store for the host name, or pinned
  Unknown,  // neither, and nothing pinned: the user may be asked
  Changed,  // a pin is stored and the certificate is another one
};

class TlsStream {
 public:
  TlsStream();
  ~TlsStream();
  TlsStream(TlsStream&& other) noexcept;
  TlsStream& operator=(TlsStream&& other) noexcept;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Runs the client handshake over the connected socket (which must outlive
  // the stream's use). host goes into SNI and is the name the certificate is
  // checked for (an address text is checked as an address). resumeFrom, when
  // given, offers its session: FTPS data connections reuse the control
  // connection's session, which servers such as vsftpd insist on.
  NetResult handshake(Socket& socket, const std::string& host, const TlsStream* resumeFrom, int timeoutMs,
                      const StopSignal* stop);
  // After a handshake that Failed: whether TLS itself broke down (an alert
  // from the peer or ours, bytes that are no TLS) while the connection
  // stood. Such a peer gives the same answer to every new try: it wants a
  // client certificate, speaks only TLS 1.1 or older, or answers in plain
  // text. False when the connection broke, stalled or was stopped. Also
  // true after a receiveSome that Failed on the peer's refusal of our
  // (missing) client certificate, which TLS 1.3 sends after the handshake.
  bool handshakeRejected() const noexcept { return rejected_; }
  // OpenSSL's words for a rejection ("tlsv13 alert certificate required"),
  // for the log; empty otherwise.
  const std::string& handshakeFailureText() const noexcept { return failureText_; }
  bool isOpen() const noexcept;

  NetResult sendAll(const void* data, std::size_t size, int timeoutMs, const StopSignal* stop);
  // Ok with *received > 0, or Closed (the peer's close_notify or end of the
  // connection), TimedOut, Stopped, Failed.
  NetResult receiveSome(void* buffer, std::size_t capacity, std::size_t* received, int timeoutMs,
                        const StopSignal* stop);
  // Sends close_notify, then reads (and drops) what the peer still sends
  // until its own close_notify or the end of the connection, within
  // timeoutMs. The stream is closed afterwards; keepSessionsIn, when given,
  // keeps the sessions that came meanwhile (see keepSessionsOf).
  NetResult shutdown(int timeoutMs, const StopSignal* stop, TlsStream* keepSessionsIn = nullptr);
  // Forgets the connection without sending anything.
  void close() noexcept;

  // ---- after a handshake ----
  // Whether the chain verified against the trust store for the host name.
  bool verifiedByStore() const noexcept;
  // SHA-256 of the peer certificate's DER bytes, and its "sha256:" text.
  const Sha256& certificateDigest() const noexcept;
  std::string fingerprint() const;
  // The verdict for a stored pin (empty: none stored).
  TlsTrust trust(std::string_view pinned) const;
  // Whether the handshake resumed the offered session.
  bool sessionReused() const noexcept;
  // Whether the handshake offered a session that the peer of resumeFrom
  // issued on that connection and that no handshake had offered before:
  // the same peer resumes it.
  bool offeredFreshSession() const noexcept;
  // Whether the server asked for a client certificate in the handshake (we
  // have none to give; a server that insists ends the connection, in TLS
  // 1.3 only after our side of the handshake is done).
  bool clientCertificateRequested() const noexcept;
  // Takes over the sessions other's peer handed out and no handshake has
  // offered yet (tickets that came on an FTPS data connection), for the
  // next handshake that resumes from this stream.
  void keepSessionsOf(TlsStream& other);
  // The protocol version text ("TLSv1.3"), for tests and logs.
  std::string protocolVersion() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
  bool rejected_ = false;
  std::string failureText_;
};

}  // namespace fv
