#include "net/Tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace fv {

namespace {

int keepNewSession(SSL* ssl, SSL_SESSION* session);
int noteCertificateRequest(SSL* ssl, X509** certificate, EVP_PKEY** key);

// One client context per trust store: the system's holds a few hundred
// certificates, loaded once. A change of FERROVOX_TLS_CA_FILE (tests only)
// makes a new one; streams keep the context they started with (OpenSSL
// counts its references). Sessions live on the streams, not in a cache, so
// nothing is shared between servers.
SSL_CTX* makeContext(const std::string& caFile) {
  SSL_CTX* c = SSL_CTX_new(TLS_client_method());
  if (!c) return c;
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  // AES-128-GCM first, as browsers and Go order them: on a processor with
  // AES instructions it is the cheapest of the three for both ends, and a
  // server that takes our order decrypts the upload faster.
  SSL_CTX_set_ciphersuites(c, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  // The handshake goes on whatever the chain says; trust() decides.
  SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  if (!caFile.empty())
    SSL_CTX_load_verify_locations(c, caFile.c_str(), nullptr);
  else
    SSL_CTX_set_default_verify_paths(c);
  // Writes may be taken in part and the buffer may move between retries.
  SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Session tickets must reach the SSL object so that a data connection can
  // offer them (TLS 1.3 sends them after the handshake).
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(c, &keepNewSession);
  // We have no client certificate; a server that asks for one is noted.
  SSL_CTX_set_client_cert_cb(c, &noteCertificateRequest);
  return c;
}

// A new reference to the context of the current trust store; the caller
// frees it.
//
// The context is a process-wide cache on purpose: it holds nothing of any
// one connection or upload (each TlsStream keeps its own session and peer
// state), loading the system's trust store costs a few hundred certificates
// each time, and OpenSSL shares one context between threads by reference
// counts. Every uploader, the FTPS data connections and the benchmarks would
// otherwise each build their own. It lives until the process ends, as
// OpenSSL's own library state does.
SSL_CTX* clientContext() {
  static std::mutex mutex;
  static SSL_CTX* ctx = nullptr;
  static std::string madeFor;
  const char* env = std::getenv(kTlsCaFileVariable);
  const std::string caFile = env ? env : "";
  std::lock_guard<std::mutex> lock(mutex);
  if (!ctx || caFile != madeFor) {
    if (ctx) SSL_CTX_free(ctx);
    ctx = makeContext(caFile);
    madeFor = caFile;
  }
  if (ctx) SSL_CTX_up_ref(ctx);
  return ctx;
}

bool isAddressText(const std::string& host) {
  return SocketAddress::fromNumeric(host, 1).length != 0;
}

}  // namespace

// The BIO writes into out and sends it through the socket when OpenSSL
// flushes (handshake flights) or when a sendAll has been turned into records:
// one system call for a whole batch of records, as the plain path has.
struct TlsStream::State {
  Socket* socket = nullptr;
  SSL* ssl = nullptr;
  std::string out;
  int timeoutMs = 30000;
  const StopSignal* stop = nullptr;
  NetResult lastNet = NetResult::Ok;  // what the socket said last time it failed
  bool verified = false;
  Sha256 digest{};
  // Sessions the peer handed out on this connection (fresh) or on others
  // and passed on to it (passed) that no handshake has offered yet, oldest
  // first. A TLS 1.3 server may take each only once: every FTPS data
  // connection offers one of its own, the control connection's first.
  std::vector<SSL_SESSION*> fresh, passed;
  // The handshake offered a fresh session of the stream it resumed from.
  bool offeredFresh = false;
  // The server asked for a client certificate (we sent none).
  bool certificateRequested = false;

  ~State() {
    for (SSL_SESSION* session : fresh) SSL_SESSION_free(session);
    for (SSL_SESSION* session : passed) SSL_SESSION_free(session);
    if (ssl) SSL_free(ssl);  // frees the BIO too
  }

  NetResult flushOut() {
    if (out.empty()) return NetResult::Ok;
    const NetResult r = socket->sendAll(out.data(), out.size(), timeoutMs, stop);
    out.clear();
    if (r != NetResult::Ok) lastNet = r;
    return r;
  }

  static State* of(BIO* bio) { return static_cast<State*>(BIO_get_data(bio)); }

  static int bioWrite(BIO* bio, const char* data, int size) {
    State* s = of(bio);
    BIO_clear_retry_flags(bio);
    if (s->lastNet != NetResult::Ok) return -1;
    s->out.append(data, static_cast<std::size_t>(size));
    if (s->out.size() >= 262144 && s->flushOut() != NetResult::Ok) return -1;
    return size;
  }

  static int bioRead(BIO* bio, char* buffer, int size) {
    State* s = of(bio);
    BIO_clear_retry_flags(bio);
    if (s->flushOut() != NetResult::Ok) return -1;
    std::size_t got = 0;
    const NetResult r = s->socket->receiveSome(buffer, static_cast<std::size_t>(size), &got, s->timeoutMs, s->stop);
    if (r == NetResult::Ok) return static_cast<int>(got);
    s->lastNet = r;
    // A wait that ran out or was stopped is no broken connection: OpenSSL is
    // told to retry, so the stream stays usable for a later read.
    if (r == NetResult::TimedOut || r == NetResult::Stopped) BIO_set_retry_read(bio);
    return r == NetResult::Closed ? 0 : -1;
  }

  static long bioCtrl(BIO* bio, int cmd, long, void*) {
    State* s = of(bio);
    switch (cmd) {
      case BIO_CTRL_FLUSH: return s->flushOut() == NetResult::Ok ? 1 : 0;
      case BIO_CTRL_PUSH:
      case BIO_CTRL_POP: return 0;
      default: return cmd == BIO_CTRL_DUP ? 1 : 0;
    }
  }

  static int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  // The result of an SSL call that returned n <= 0.
  NetResult failure(int n) {
    const int e = SSL_get_error(ssl, n);
    ERR_clear_error();
    if (e == SSL_ERROR_ZERO_RETURN) return NetResult::Closed;
    if (lastNet != NetResult::Ok) return lastNet;
    return NetResult::Failed;
  }
};

namespace {

// A new session from the peer (a ticket, or the handshake's own session):
// kept for a later handshake. Taking the reference (1) keeps it alive.
int keepNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* state = static_cast<TlsStream::State*>(SSL_get_app_data(ssl));
  if (!state || SSL_SESSION_is_resumable(session) != 1) return 0;
  // A bounded few: a server could send tickets without end.
  if (state->fresh.size() >= 8) return 0;
  state->fresh.push_back(session);
  return 1;
}

int noteCertificateRequest(SSL* ssl, X509**, EVP_PKEY**) {
  if (auto* state = static_cast<TlsStream::State*>(SSL_get_app_data(ssl))) state->certificateRequested = true;
  return 0;  // no certificate to give
}

}  // namespace

TlsStream::TlsStream() = default;
TlsStream::~TlsStream() = default;
TlsStream::TlsStream(TlsStream&& other) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&& other) noexcept = default;

bool TlsStream::isOpen() const noexcept { return s_ && s_->ssl; }

void TlsStream::close() noexcept { s_.reset(); }

NetResult TlsStream::handshake(Socket& socket, const std::string& host, const TlsStream* resumeFrom, int timeoutMs,
                               const StopSignal* stop) {
  s_.reset();
  rejected_ = false;
  failureText_.clear();
  if (!socket.isOpen()) return NetResult::Failed;
  // One method for the process: BIO type indices are a small, finite pool.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ferrovox-socket");
    if (m) {
      BIO_meth_set_write(m, &State::bioWrite);
      BIO_meth_set_read(m, &State::bioRead);
      BIO_meth_set_ctrl(m, &State::bioCtrl);
      BIO_meth_set_create(m, &State::bioCreate);
    }
    return m;
  }();
  if (!method) return NetResult::Failed;
  SSL_CTX* ctx = clientContext();
  if (!ctx) return NetResult::Failed;
  auto s = std::make_unique<State>();
  s->socket = &socket;
  s->timeoutMs = timeoutMs;
  s->stop = stop;
  BIO* bio = BIO_new(method);
  s->ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the SSL object holds its own reference
  if (!bio || !s->ssl) {
    if (bio) BIO_free(bio);
    return NetResult::Failed;
  }
  BIO_set_data(bio, s.get());
  SSL_set_bio(s->ssl, bio, bio);

  // The name for SNI and the check: a DNS name, or an address as an address.
  if (isAddressText(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(s->ssl, host.c_str());
    SSL_set1_host(s->ssl, host.c_str());
  }
  SSL_set_app_data(s->ssl, s.get());
  if (resumeFrom && resumeFrom->isOpen()) {
    // A session not offered before (the ones the peer issued on that very
    // connection first), else the connection's current one.
    std::vector<SSL_SESSION*>& fresh = resumeFrom->s_->fresh;
    std::vector<SSL_SESSION*>& passed = resumeFrom->s_->passed;
    SSL_SESSION* session = nullptr;
    if (!fresh.empty()) {
      session = fresh.front();
      fresh.erase(fresh.begin());
      s->offeredFresh = true;
    } else if (!passed.empty()) {
      session = passed.front();
      passed.erase(passed.begin());
    } else {
      session = SSL_get1_session(resumeFrom->s_->ssl);
    }
    if (session) {
      SSL_set_session(s->ssl, session);
      SSL_SESSION_free(session);
    }
  }

  const int n = SSL_connect(s->ssl);
  if (n != 1) {
    // TLS's own failure, with the socket still fine: the reason is kept
    // before failure() clears OpenSSL's error queue.
    if (SSL_get_error(s->ssl, n) == SSL_ERROR_SSL && s->lastNet == NetResult::Ok) {
      rejected_ = true;
      const unsigned long e = ERR_peek_last_error();
      const char* reason = e ? ERR_reason_error_string(e) : nullptr;
      failureText_ = reason ? reason : "TLS handshake failure";
    }
    const NetResult r = s->failure(n);
    return r == NetResult::Closed || r == NetResult::Ok ? NetResult::Failed : r;
  }
  X509* cert = SSL_get0_peer_certificate(s->ssl);
  if (!cert) return NetResult::Failed;
  unsigned len = 0;
  if (!X509_digest(cert, EVP_sha256(), s->digest.data(), &len) || len != s->digest.size()) return NetResult::Failed;
  s->verified = SSL_get_verify_result(s->ssl) == X509_V_OK;
  s_ = std::move(s);
  return NetResult::Ok;
}

NetResult TlsStream::sendAll(const void* data, std::size_t size, int timeoutMs, const StopSignal* stop) {
  if (!isOpen()) return NetResult::Failed;
  s_->timeoutMs = timeoutMs;
  s_->stop = stop;
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    if (stop && stop->raised()) return NetResult::Stopped;
    std::size_t written = 0;
    const int n = SSL_write_ex(s_->ssl, p, size, &written) ? 1 : 0;
    if (n != 1) return s_->failure(n);
    p += written;
    size -= written;
  }
  return s_->flushOut();
}

NetResult TlsStream::receiveSome(void* buffer, std::size_t capacity, std::size_t* received, int timeoutMs,
                                 const StopSignal* stop) {
  *received = 0;
  if (!isOpen()) return NetResult::Failed;
  if (capacity == 0) return NetResult::Ok;
  if (stop && stop->raised()) return NetResult::Stopped;
  s_->timeoutMs = timeoutMs;
  s_->stop = stop;
  std::size_t got = 0;
  if (SSL_read_ex(s_->ssl, buffer, capacity, &got)) {
    *received = got;
    return NetResult::Ok;
  }
  // In TLS 1.3 a server's refusal of our (missing) client certificate comes
  // after our side of the handshake is done: as an alert on the first read.
  if (SSL_get_error(s_->ssl, 0) == SSL_ERROR_SSL && s_->lastNet == NetResult::Ok) {
    const unsigned long e = ERR_peek_last_error();
    switch (ERR_GET_REASON(e)) {
      case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
      case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
      case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
      case SSL_R_TLSV1_ALERT_UNKNOWN_CA: {
        rejected_ = true;
        const char* reason = ERR_reason_error_string(e);
        failureText_ = reason ? reason : "TLS alert";
        break;
      }
      default: break;
    }
  }
  const NetResult r = s_->failure(0);
  // A reply time-out leaves the stream usable; anything else ends it.
  if (r == NetResult::TimedOut || r == NetResult::Stopped) s_->lastNet = NetResult::Ok;
  return r;
}

NetResult TlsStream::shutdown(int timeoutMs, const StopSignal* stop, TlsStream* keepSessionsIn) {
  if (!isOpen()) return NetResult::Failed;
  s_->timeoutMs = timeoutMs;
  s_->stop = stop;
  NetResult result = NetResult::Ok;
  const int n = SSL_shutdown(s_->ssl);
  if (n < 0) {
    result = s_->failure(n);
  } else if (n == 0) {
    // Ours went out; the peer's close_notify (or its end of the connection)
    // tells that it has read everything. Whatever it still sends before
    // that (a session ticket) is read, so the socket is not reset on close.
    const std::int64_t deadline = monotonicMs() + timeoutMs;
    char sink[4096];
    for (;;) {
      const std::int64_t left = deadline - monotonicMs();
      if (left <= 0) {
        result = NetResult::TimedOut;
        break;
      }
      s_->timeoutMs = static_cast<int>(left);
      std::size_t got = 0;
      if (SSL_read_ex(s_->ssl, sink, sizeof sink, &got)) continue;
      const NetResult r = s_->failure(0);
      result = r == NetResult::Closed ? NetResult::Ok : r;
      break;
    }
  }
  if (keepSessionsIn) keepSessionsIn->keepSessionsOf(*this);
  s_.reset();
  return result;
}

bool TlsStream::verifiedByStore() const noexcept { return s_ && s_->verified; }

const Sha256& TlsStream::certificateDigest() const noexcept {
  static const Sha256 none{};
  return s_ ? s_->digest : none;
}

std::string TlsStream::fingerprint() const { return s_ ? certificateFingerprintText(s_->digest) : std::string(); }

TlsTrust TlsStream::trust(std::string_view pinned) const {
  if (!s_) return TlsTrust::Unknown;
  if (s_->verified || certificateMatches(pinned, s_->digest)) return TlsTrust::Trusted;
  // A pin that cannot be read matches nothing, like any other pin would.
  for (char c : pinned)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return TlsTrust::Changed;
  return TlsTrust::Unknown;
}

bool TlsStream::sessionReused() const noexcept { return s_ && SSL_session_reused(s_->ssl) == 1; }

void TlsStream::keepSessionsOf(TlsStream& other) {
  if (!s_ || !other.s_ || &other == this) return;
  for (std::vector<SSL_SESSION*>* from : {&other.s_->fresh, &other.s_->passed}) {
    for (SSL_SESSION* session : *from) {
      if (s_->passed.size() < 8) s_->passed.push_back(session);
      else SSL_SESSION_free(session);
    }
    from->clear();
  }
}

bool TlsStream::offeredFreshSession() const noexcept { return s_ && s_->offeredFresh; }

bool TlsStream::clientCertificateRequested() const noexcept { return s_ && s_->certificateRequested; }

std::string TlsStream::protocolVersion() const { return s_ ? SSL_get_version(s_->ssl) : std::string(); }

}  // namespace fv
