// Real peers for the upload tests: temporary folders, free loopback ports,
// pyftpdlib, vsftpd, ProFTPD and pure-ftpd servers, the reference web host (PHP), a TCP relay that
// can cut its connections, and a sink that records upload events.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/TempDir.h"
#include "upload/UploadJob.h"

namespace fv {
class UploadWorkers;
}

namespace fv::test {


// A port nobody listens on at 127.0.0.1 right now.
int freePort();

// A peer on 127.0.0.1 that takes connections into its backlog and never
// says a word: a server that never greets, a web host that never replies.
struct SilentListener {
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int fd = -1;
  int port = 0;  // 0 when no socket could be made
};
// A run of count free ports, free on each of the addresses.
int freePortRange(int count, const std::vector<std::string>& addresses);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// count deterministic pseudo-random bytes from seed.
std::string makeBytes(std::size_t count, std::uint32_t seed);

// A child process in a process group of its own.
struct Child {
  pid_t pid = -1;
  // Starts argv with extra environment entries ("NAME=value"); stdout and
  // stderr go to logPath.
  bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& logPath);
  // SIGKILL to the whole group, then reaps the child.
  void kill();
  ~Child() { kill(); }
};

// Waits until a TCP connection to 127.0.0.1:port is accepted.
bool waitForPort(int port, int timeoutMs);
// Waits until the server at 127.0.0.1:port sends a line beginning with "220".
bool waitForFtpGreeting(int port, int timeoutMs);

// Runs argv to its end (output to logPath); its exit status, or -1.
int runToEnd(const std::vector<std::string>& argv, const std::string& logPath);

enum class FtpKind { Pyftpdlib, Vsftpd, Proftpd, PureFtpd };
const char* ftpKindName(FtpKind kind);

// The folder that tools/fetch-servers fills with the unpacked ProFTPD and
// pure-ftpd: $FV_SERVERS_DIR, else the build's default.
std::string serversDir();
// Why a server of this kind cannot run here ("" when it can): ProFTPD and
// pure-ftpd are missing until tools/fetch-servers has run; pure-ftpd's
// virtual users need root.
std::string ftpKindUnavailable(FtpKind kind);

struct FtpServerOptions {
  bool readOnly = false;  // STOR refused
  // Commands the server does not know (pyftpdlib only): "REST", "EPSV", "SIZE".
  std::vector<std::string> without;
  // More of the server's own settings: configuration lines for ProFTPD
  // ("AllowStoreRestart on") and vsftpd ("chroot_local_user=YES"), a line
  // replacing a default of the same directive; command-line options for
  // pure-ftpd ("-r").
  std::vector<std::string> extra;
  // pure-ftpd only: the user's size quota in bytes (0: none).
  std::int64_t quotaBytes = 0;
  // vsftpd and pure-ftpd: with a certificate and its key (PEM files) the
  // server speaks explicit TLS and refuses logins and data in plain text;
  // vsftpd also insists that a TLS data connection reuses the control
  // connection's session.
  std::string tlsCertFile, tlsKeyFile;
};

// Certificates made with openssl for the TLS tests: a certificate authority
// of the test's own (caFile) and server certificates, signed by it or by
// themselves, for the names given (DNS names and IP addresses).
class TestCertificates {
 public:
  TestCertificates();
  bool ok() const { return ok_; }
  struct Pair {
    std::string certFile, keyFile;
    std::string fingerprint;  // "sha256:…" as openssl computes it
  };
  // names: "DNS:localhost,IP:127.0.0.1". An empty Pair on failure.
  Pair make(const std::string& name, const std::string& names, bool signedByCa);
  TempDir dir;
  std::string caFile;

 private:
  bool ok_ = false;
};

// Sets an environment variable for the scope, restoring it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Runs a command line with sh, returning its standard output ("" on failure).
std::string runCommand(const std::string& command, int* status = nullptr);

// An FTP server on 127.0.0.1 with a root folder of its own. pyftpdlib,
// ProFTPD and pure-ftpd have the user "tester" with the password
// "s3cret-pw" (a virtual user of AuthUserFile / pure-pw); vsftpd takes
// anonymous logins ("anonymous", any password) and refuses other users.
// When it cannot run here, ok() is false and unavailable says why (tests
// skip with that text).
class FtpServer {
 public:
  FtpServer(FtpKind kind, FtpServerOptions options = {});
  ~FtpServer();
  bool start();   // also used to start it again after kill()
  void kill();
  bool ok() const { return ok_; }

  // Writes a file (name relative to root) that the server may then change:
  // owned by the user the server stores files as.
  void put(const std::string& name, const std::string& bytes) const;
  // Makes a folder (relative to root) that the server may write into.
  void makeFolder(const std::string& name, unsigned mode = 0755) const;
  // The server's log (its own log file and what it printed).
  std::string log() const;
  // pure-ftpd only: a new size quota for the next logins (its user database
  // is read at each login).
  bool setQuota(std::int64_t bytes);

  FtpKind kind;
  FtpServerOptions options;
  TempDir dir;
  std::string root;  // the login folder
  int port = 0;
  int pasvMin = 0, pasvMax = 0;
  std::string user, password;
  std::string unavailable;  // why the server cannot run here, or ""
  int fileUid = -1, fileGid = -1;  // who owns what the server stores (-1: us)
  // The server's own process (its sessions are its children); -1 when it
  // is not running.
  pid_t pid() const { return child_.pid; }

 private:
  bool writeProftpdConfig();
  bool writePureUsers();
  Child child_;
  bool ok_ = false;
};

// How a FakeFtpServer lies or falls short.
struct FakeFtpBehaviour {
  // The STOR is answered with 150 and 226 in one piece, before any data
  // came; of what then arrives only the first keepBytes are kept.
  bool earlyComplete = false;
  std::size_t keepBytes = 0;
  // REST is accepted (350) but the STOR after it writes from byte 0 and
  // truncates there: the bytes before the offset are lost.
  bool ignoreRest = false;
  bool noSize = false;            // SIZE: 502
  bool sizeMissingAfterStore = false;  // SIZE after a STOR: 550
  bool dropOnSizeAfterStore = false;   // SIZE after a STOR: the connection is closed
  bool typeRefused = false;       // TYPE I: 504
  std::string sizeReply;          // when set, the whole reply line to every SIZE ("213 1099511627776")
};

// A small FTP server of the tests' own on 127.0.0.1 for the cases no real
// server shows on demand: one session at a time, files in memory, every
// command line it received kept in order (PASS with its argument masked).
class FakeFtpServer {
 public:
  explicit FakeFtpServer(FakeFtpBehaviour behaviour = {});
  ~FakeFtpServer();
  FakeFtpServer(const FakeFtpServer&) = delete;
  FakeFtpServer& operator=(const FakeFtpServer&) = delete;
  int port = 0;
  std::vector<std::string> commands();
  std::string file(const std::string& name);
  bool hasFile(const std::string& name);
  void setFile(const std::string& name, const std::string& bytes);

 private:
  void serve();
  void session(int control);
  FakeFtpBehaviour behaviour_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::map<std::string, std::string> files_;
};

// The reference web host (tools/webhost/router.php) under php -S.
class WebHost {
 public:
  WebHost();
  ~WebHost();
  bool ok() const { return ok_; }
  TempDir dir;  // FV_WEBHOST_DIR
  int port = 0;
  // Sets the settings body (settings.txt); std::string() without content
  // restores the default.
  void setSettingsBody(const std::string& body);
  // Makes every upload answer with this code (reply.txt), until
  // clearForcedReply.
  void forceReply(const std::string& code);
  void clearForcedReply();
  // GET path over HTTP/1.0; the body of a 200 answer, or "" with *status set.
  std::string get(const std::string& path, int* status = nullptr);

 private:
  Child child_;
  bool ok_ = false;
};

// stunnel on a free loopback port in front of 127.0.0.1:target, with the
// given certificate (TLS outside, plain TCP inside).
class TlsTerminator {
 public:
  TlsTerminator(const TestCertificates::Pair& pair, int target);
  bool ok() const { return ok_; }
  int port = 0;
  TempDir dir;

 private:
  Child child_;
  bool ok_ = false;
};

// An attacker on the path of an FTPS session (tests/upload/ftps_swap_relay.py):
// on listenIp it passes the control connection to server untouched and
// answers each data connection on the server's passive ports itself, with
// pair as its certificate. dataLog() has a line "handshake" for each data
// connection it took over TLS and "data <bytes>" with what came over it.
class FtpsSwapRelay {
 public:
  FtpsSwapRelay(const std::string& listenIp, const FtpServer& server, const TestCertificates::Pair& pair);
  bool ok() const { return ok_; }
  std::string dataLog() const;
  TempDir dir;

 private:
  Child child_;
  bool ok_ = false;
};

// An FTP server on 127.0.0.1 (tests/upload/tls_refusing_ftpd.py) that takes
// AUTH TLS and then fails TLS for good, by mode: "client-cert" (wants a
// client certificate), "old-tls" (TLS 1.1 or older only), "plain" (goes on
// in plain text); or "close" (closes the connection: a network failure).
class RefusingTlsFtpServer {
 public:
  RefusingTlsFtpServer(const std::string& mode, const TestCertificates::Pair& pair);
  bool ok() const { return ok_; }
  // How many connections it took.
  int connections() const;
  int port = 0;
  TempDir dir;

 private:
  Child child_;
  bool ok_ = false;
};

// Forwards connections from listenIp:port to 127.0.0.1:port for the given
// ports (the FTP control port and the passive range), so that control and
// data connections both go through it. cut() drops every connection.
class Relay {
 public:
  Relay(std::string listenIp, std::vector<int> ports);
  ~Relay();
  bool ok() const { return ok_; }
  void cut();
  // While frozen nothing is forwarded (a stalled network).
  void freeze(bool on) { frozen_ = on; }
  // The connections open now forward nothing more, for good; later ones
  // flow (a network that hangs, then comes back).
  void stall();
  std::uint64_t forwarded() const { return forwarded_.load(); }
  // Every byte the clients sent through the relay so far (the wire as an
  // eavesdropper sees it).
  std::string clientBytes();

  // Faults the relay brings about on its own, one after the other: each
  // once afterBytes more bytes went from the clients to the servers since
  // the one before (or since the start).
  struct Fault {
    std::uint64_t afterBytes;
    bool stall = false;  // stall() instead of cut()
  };
  void planFaults(std::vector<Fault> faults);
  int faultsDone() const { return faultsDone_.load(); }
  // How many bytes the clients sent through the relay so far.
  std::uint64_t upstream();

 private:
  void acceptLoop();
  void pump(int a, int b, int born);
  void countUpstream(std::uint64_t bytes);
  std::mutex faultMutex_;
  std::vector<Fault> faults_;
  std::uint64_t sinceFault_ = 0;
  std::atomic<int> faultsDone_{0};
  std::atomic<int> generation_{0};     // of the connections accepted from now on
  std::atomic<int> stalledBefore_{0};  // connections of an older generation are stalled
  std::string ip_;
  std::vector<int> listeners_;
  std::vector<int> ports_;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> frozen_{false};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> pumps_;
  std::atomic<std::uint64_t> forwarded_{0};
  std::mutex wireMutex_;
  std::string clientBytes_;
  bool ok_ = false;
};

// Records events and lets a test wait for the end of a run.
class EventRecorder {
 public:
  UploadEventSink sink();
  // Called on the worker's thread with each event, before it is recorded.
  std::function<void(const UploadEvent&)> onEvent;
  // Waits for an event 5, 6 or 7 of identity (0: any); false on time-out.
  bool waitEnd(int timeoutMs);
  std::vector<UploadEvent> events();
  // "0", "1:text", "2:50", "3:4096", "5:text", "6:text", "7:link", one per event.
  std::vector<std::string> lines();
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<UploadEvent> events_;
  int ends_ = 0;
};

std::string eventLine(const UploadEvent& e);

// A record for server on host: its login and port, named name, with no web
// address.
ServerEntry loopbackRecord(const FtpServer& server, const std::u16string& name = u"myftp",
                           const std::string& host = "127.0.0.1");

// Pauses of the uploaders whose workers run in a registry are recorded and
// not waited for. The hook keeps its own share of the record, so the
// recorder may go before the registry.
class PauseRecorder {
 public:
  explicit PauseRecorder(UploadWorkers& workers);
  std::vector<std::uint32_t> pauses();

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<std::vector<std::uint32_t>> pauses_;
};

}  // namespace fv::test
