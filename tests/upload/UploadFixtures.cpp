/*
 * Supplies the peers that upload tests talk to: real FTP servers, a scripted in-process one, a PHP
 * web host, TLS front ends and a TCP relay that can cut, stall or freeze connections, plus a
 * recorder for upload events. Fixtures that launch a program write their files into their own
 * directory, spawn it through Child, wait until a port, greeting or output line shows it is ready,
 * and leave the outcome in ok_. The fake server and the relay run on threads of this process and
 * share state with the test through mutexes and atomics. Destructors stop what was started, so a
 * fixture has to outlive the traffic through it.
 */
#include "tests/upload/UploadFixtures.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "text/Text.h"
#include "upload/UploadWorkers.h"

extern char** environ;

namespace fv::test {

namespace {

// Taken from the steady clock, so a change of the wall clock cannot shorten or stretch a wait. The
// value has meaning as a difference, not as a date.
std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Probes by binding and closing again, so nothing stays reserved. SO_REUSEADDR is left off here,
// unlike in listenOn, which makes the probe the stricter of the two: a port with old connections
// in TIME_WAIT counts as taken.
bool bindable(const std::string& ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Port 0 lets the kernel choose, and the caller then reads the number back with getsockname.
// SO_REUSEADDR allows a fixed port to be bound again while earlier connections on it linger. The
// caller owns the descriptor; -1 means that bind or listen failed.
int listenOn(const std::string& ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns a blocking, connected socket that the caller must close, or -1 when nothing accepts on
// the port. The wait loops below treat -1 as "not up yet" and try again.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string sourceDir() {
  const char* s = std::getenv("FV_SOURCE_DIR");
  return s ? s : FV_SOURCE_DIR;
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The user and group names a uid and gid go by ("nobody", "nogroup").
std::string userName(uid_t uid) {
  // getpwuid returns storage that a later call may overwrite, so the name is copied out at once.
  // An id without an account entry goes by its number.
  const passwd* p = ::getpwuid(uid);
  return p ? p->pw_name : std::to_string(uid);
}
std::string groupName(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

// A SHA-512 crypt(3) hash of the password, as AuthUserFile and pure-pw take.
std::string cryptHash(const std::string& password) {
  // crypt_r needs its work area zeroed before the first use, which the braces do. The salt is
  // fixed, so a password gives the same hash on each run. The null check keeps a failed hash from
  // building a std::string out of a null pointer.
  crypt_data data{};
  const char* h = ::crypt_r(password.c_str(), "$6$ferrovoxtests$", &data);
  return h ? h : "";
}

// Who stores the files of ProFTPD's and pure-ftpd's virtual user when the
// tests run as root: nobody, so that the server's permission checks are
// real ones (root may write anywhere).
constexpr int kVirtualUid = 65534;
constexpr int kVirtualGid = 65534;

}  // namespace

// ---- files and ports ----------------------------------------------------------

SilentListener::SilentListener() : fd(listenOn("127.0.0.1", 0)) {
  // The socket was bound to port 0, so the real number has to be asked for. Nothing here accepts:
  // the kernel completes handshakes from the listen backlog, so a client connects and then hears
  // nothing.
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
}

SilentListener::~SilentListener() {
  if (fd >= 0) ::close(fd);
}

// Lets the kernel pick a loopback port, notes the number and releases it. The port is not held for
// the caller, so the program meant to use it should be started straight away; WebHost picks a new
// one if its start fails.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Finds count consecutive ports that can be bound on every given address and returns the first, or
// 0 after 200 failed bases. Mixing the process id into the seed makes test processes started in
// the same millisecond search in different places. Bases run from 12000 to 29999.
int freePortRange(int count, const std::vector<std::string>& addresses) {
  std::mt19937 rng(static_cast<unsigned>(nowMs()) ^ static_cast<unsigned>(::getpid()) * 2654435761u);
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Below the kernel's ephemeral range, so client connections never take them.
    const int base = 12000 + static_cast<int>(rng() % 18000);
    bool all = true;
    for (int p = base; p < base + count && all; ++p)
      for (const std::string& ip : addresses)
        if (!bindable(ip, p)) {
          // The break leaves just the address loop; the cleared flag is what ends the port loop
          // and sends the search to another base.
          all = false;
          break;
        }
    if (all) return base;
  }
  return 0;
}

// A file that is missing reads as an empty string. FtpServer::log and the READY poll of
// FtpsSwapRelay count on that, since they read files that may not exist yet or at all.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. The stream is closed on return, so a program spawned afterwards reads
// the complete text.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Repeatable pseudo-random bytes from a 32-bit xorshift: the same seed gives the same bytes, and a
// shorter result is a prefix of a longer one. The + 1 matters for seed 0, because a zero state
// would stay zero for good. Seed 0 starts with x = 1, which the three shifts turn into 0x42021, so
// the first byte is 0x21.
std::string makeBytes(std::size_t count, std::uint32_t seed) {
  std::string out(count, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xFF);
  }
  return out;
}

// ---- processes ----------------------------------------------------------------

bool Child::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& logPath) {
  // A Child owns at most one process, so an earlier one is killed and reaped before its pid is
  // overwritten. argv must hold at least the program name, since args[0] is what gets looked up.
  kill();
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const std::string& e : env) envStrings.push_back(e);
  // The pointer arrays are built after envStrings is complete. Growing that vector moves its
  // strings, and pointers taken earlier could then dangle. Both arrays end with the null pointer
  // that exec expects.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input comes from /dev/null, so the child can't wait on the test's terminal. Output is
  // appended, because several runs may share one log: pure-pw and pure-ftpd both write to
  // server.log. Errors follow output into the same file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child leads a process group of its own, which lets kill() reach the workers it forks.
  // Blocked and ignored signals would survive the exec, so the mask is emptied and the handlers
  // are set back to their defaults.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The p variant searches PATH, which the bare names "php", "stunnel4" and "vsftpd" rely on.
  // After a failure the pid is set to -1, so that kill() does not act on a leftover value.
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) pid = -1;
  return rc == 0;
}

// The guard is essential: for pid 0 or -1 the calls below would signal the test's own group or
// every process it may signal. The group goes first, then the leader by its own pid. waitpid reaps
// the leader before pid is cleared, and until then the kernel can't give the number to another
// process.
void Child::kill() {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// Runs a program to its end and returns its exit code, or -1 if it could not start or was ended by
// a signal. There is no timeout.
int runToEnd(const std::vector<std::string>& argv, const std::string& logPath) {
  Child child;
  if (!child.spawn(argv, {}, logPath)) return -1;
  int status = 0;
  const pid_t pid = child.pid;
  // Takes the process away from child, so that a kill() on it does nothing and the wait below is
  // the one that collects the status.
  child.pid = -1;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ready means that a connection is accepted; the probe connection is closed at once, so the server
// sees one client that says nothing. The deadline is checked between attempts, which are 20 ms
// apart.
bool waitForPort(int port, int timeoutMs) {
  const std::int64_t end = nowMs() + timeoutMs;
  while (nowMs() < end) {
    const int fd = connectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Stricter than waitForPort: the server must also send a reply that starts with 220. Another
// greeting, such as a 421, leads to a new attempt. One attempt may wait 2 s for the text, so the
// call can run past timeoutMs by about that much.
bool waitForFtpGreeting(int port, int timeoutMs) {
  const std::int64_t end = nowMs() + timeoutMs;
  while (nowMs() < end) {
    const int fd = connectLoopback(port);
    if (fd >= 0) {
      char buf[64] = {};
      pollfd p{fd, POLLIN, 0};
      const bool ready = ::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, sizeof buf - 1, 0) >= 3;
      ::close(fd);
      if (ready && std::strncmp(buf, "220", 3) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ---- FTP servers --------------------------------------------------------------

const char* ftpKindName(FtpKind kind) {
  switch (kind) {
    case FtpKind::Pyftpdlib: return "pyftpdlib";
    case FtpKind::Vsftpd: return "vsftpd";
    case FtpKind::Proftpd: return "proftpd";
    case FtpKind::PureFtpd: return "pureftpd";
  }
  return "?";
}

// An empty variable counts as unset here and falls back to the built-in path; sourceDir takes an
// empty value as it stands.
std::string serversDir() {
  const char* s = std::getenv("FV_SERVERS_DIR");
  return s && *s ? s : FV_SERVERS_DIR;
}

// An empty result means that nothing speaks against this kind. pyftpdlib and vsftpd are not looked
// for here, so if one is missing, start() fails instead.
std::string ftpKindUnavailable(FtpKind kind) {
  const std::string bin = serversDir() + "/bin/";
  if (kind == FtpKind::Proftpd && !executable(bin + "proftpd"))
    return "ProFTPD is not unpacked in " + serversDir() + " (run tools/fetch-servers)";
  if (kind == FtpKind::PureFtpd) {
    if (!executable(bin + "pure-ftpd") || !executable(bin + "pure-pw"))
      return "pure-ftpd is not unpacked in " + serversDir() + " (run tools/fetch-servers)";
    if (::geteuid() != 0) return "pure-ftpd serves its virtual users only when started as root";
  }
  return {};
}

// Prepares folder, ports, account and ownership in that order, then starts the server, since the
// configuration is built from all of them. A kind that can't run leaves its reason in unavailable
// and returns before a port is picked or a process started.
FtpServer::FtpServer(FtpKind k, FtpServerOptions o) : kind(k), options(o) {
  root = dir.path + "/root";
  ::mkdir(root.c_str(), 0755);
  unavailable = ftpKindUnavailable(kind);
  if (!unavailable.empty()) return;
  // The passive ports are free on 127.0.0.2 too, for a Relay there.
  // pure-ftpd lets in at most half as many users as it has passive ports:
  // with 4 it answers "421 2 users (the maximum)" to a third login, even
  // while one of the two is a session that has just sent QUIT.
  const int passivePorts = kind == FtpKind::PureFtpd ? 20 : 4;
  // One extra port is asked for and becomes the control port. With 4 passive ports and a base of
  // 15000, the passive range is 15000 to 15003 and the control port is 15004. A failed search
  // gives 0; the sums are still done, but the check on pasvMin below then keeps start() from
  // running.
  pasvMin = freePortRange(passivePorts + 1, {"127.0.0.1", "127.0.0.2"});
  pasvMax = pasvMin + passivePorts - 1;
  port = pasvMin + passivePorts;
  if (kind == FtpKind::Vsftpd) {
    user = "anonymous";
    password = "guest@example.org";
  } else {
    user = "tester";
    password = "s3cret-pw";
  }
  // These servers store files as the virtual user when run by root, so the served folder must
  // belong to that user. Setting fileUid also tells put and makeFolder to hand over what they
  // create.
  if ((kind == FtpKind::Proftpd || kind == FtpKind::PureFtpd) && ::geteuid() == 0) {
    fileUid = kVirtualUid;
    fileGid = kVirtualGid;
    if (::chown(root.c_str(), kVirtualUid, kVirtualGid) != 0) return;
  }
  // Taking the write bits away is enough because the session acts as the virtual user. The test
  // itself is root here, as ftpKindUnavailable demands, so put can still add files.
  if (kind == FtpKind::PureFtpd && options.readOnly) ::chmod(root.c_str(), 0555);
  ok_ = pasvMin > 0 && start();
}

FtpServer::~FtpServer() { kill(); }

// Places a file directly on disk, without an FTP session. The folders in name must exist already,
// for instance from makeFolder. The file goes to the virtual user where there is one, so that
// sessions may change it.
void FtpServer::put(const std::string& name, const std::string& bytes) const {
  const std::string path = root + "/" + name;
  writeFile(path, bytes);
  if (fileUid >= 0 && ::chown(path.c_str(), fileUid, fileGid) != 0) return;
}

// mkdir applies the umask to the mode, so chmod sets it again exactly: 0777 under umask 022 would
// otherwise become 0755. It also gives the mode to a folder that was already there.
void FtpServer::makeFolder(const std::string& name, unsigned mode) const {
  const std::string path = root + "/" + name;
  ::mkdir(path.c_str(), mode);
  ::chmod(path.c_str(), mode);
  if (fileUid >= 0 && ::chown(path.c_str(), fileUid, fileGid) != 0) return;
}

// Joins the logs of every kind; those the running server does not write read as empty.
std::string FtpServer::log() const {
  return readFile(dir.path + "/server.log") + readFile(dir.path + "/proftpd.log") + readFile(dir.path + "/vsftpd.log");
}

// ProFTPD standalone on the loopback port, one virtual user from an
// AuthUserFile, no system accounts and no PAM. As root it changes to nobody
// and locks the user into its folder (DefaultRoot), like a real set-up; as a
// user it stays that user and the login folder is the full path.
bool FtpServer::writeProftpdConfig() {
  const bool asRoot = ::geteuid() == 0;
  const uid_t uid = asRoot ? kVirtualUid : ::getuid();
  const gid_t gid = asRoot ? kVirtualGid : ::getgid();
  // One passwd-style line: name, hash, uid, gid, an empty comment field, home and shell. The uid
  // and gid match the User and Group lines below, so the virtual user and the server process have
  // the same identity.
  writeFile(dir.path + "/passwd",
            user + ":" + cryptHash(password) + ":" + std::to_string(uid) + ":" + std::to_string(gid) + "::" + root +
                ":/bin/sh\n");
  writeFile(dir.path + "/group", groupName(gid) + ":x:" + std::to_string(gid) + ":\n");
  ::chmod((dir.path + "/passwd").c_str(), 0600);
  std::vector<std::string> lines = {
      "ServerType standalone",
      "ServerName \"ferrovox tests\"",
      "Port " + std::to_string(port),
      "DefaultAddress 127.0.0.1",
      "SocketBindTight on",
      "UseIPv6 off",
      "User " + userName(uid),
      "Group " + groupName(gid),
      "PidFile " + dir.path + "/proftpd.pid",
      "ScoreboardFile " + dir.path + "/proftpd.scoreboard",
      "DelayTable none",
      "WtmpLog off",
      "UseReverseDNS off",
      "RequireValidShell off",
      "AuthOrder mod_auth_file.c",
      "AuthUserFile " + dir.path + "/passwd",
      "AuthGroupFile " + dir.path + "/group",
      "PassivePorts " + std::to_string(pasvMin) + " " + std::to_string(pasvMax),
      "TransferLog none",
      "SystemLog " + dir.path + "/proftpd.log",
      "AllowOverwrite on",
      "Umask 022",
      "MaxInstances 60",
  };
  if (asRoot) lines.push_back("DefaultRoot ~");
  // A line of options.extra replaces the default of its directive.
  auto directive = [](const std::string& line) {
    std::string word = line.substr(0, line.find(' '));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
  };
  // Directive names are compared without regard to case, so "umask 077" removes "Umask 022".
  // Defaults are erased before any extra line is added, which lets several extra lines with the
  // same directive stand side by side.
  for (const std::string& e : options.extra)
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return directive(l) == directive(e); }),
                lines.end());
  lines.insert(lines.end(), options.extra.begin(), options.extra.end());
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  // These blocks are added after the merge, so a line of options.extra can't displace them.
  // Read-only mode depends on the Limit block.
  text += "<IfModule mod_ctrls.c>\nControlsEngine off\n</IfModule>\n";
  if (options.readOnly) text += "<Limit WRITE>\nDenyAll\n</Limit>\n";
  writeFile(dir.path + "/proftpd.conf", text);
  return true;
}

// pure-ftpd's virtual users: a pureftpd.passwd line (account, crypt hash,
// uid, gid, gecos, home with "/./" so the user is locked into it, then the
// limits, the size quota among them) turned into its indexed file by pure-pw.
bool FtpServer::writePureUsers() {
  const std::string passwd = dir.path + "/pureftpd.passwd", pdb = dir.path + "/pureftpd.pdb";
  std::string line = user + ":" + cryptHash(password) + ":" + std::to_string(kVirtualUid) + ":" +
                     std::to_string(kVirtualGid) + "::" + root + "/./";
  // upload/download bandwidth, ratios, connections, file quota, size quota,
  // then the address and time rules.
  // (An empty file quota beside a size quota counts as none allowed: a size
  // quota comes with a file quota no test reaches.)
  line += "::::::";
  // The two quota fields are written together: quotaBytes 5000 gives "100000:5000", while 0 or
  // less gives the single colon between two empty fields.
  line += options.quotaBytes > 0 ? "100000:" + std::to_string(options.quotaBytes) : ":";
  line += ":::::\n";
  // The old index is removed before the rebuild, so a failed pure-pw can't leave an index with an
  // earlier quota in place. Success is pure-pw's exit code 0.
  writeFile(passwd, line);
  ::unlink(pdb.c_str());
  return runToEnd({serversDir() + "/bin/pure-pw", "mkdb", pdb, "-f", passwd}, dir.path + "/server.log") == 0;
}

// Rewrites the user database without restarting the server. The other kinds have no quota here and
// get false.
bool FtpServer::setQuota(std::int64_t bytes) {
  if (kind != FtpKind::PureFtpd) return false;
  options.quotaBytes = bytes;
  return writePureUsers();
}

// Writes the configuration for the kind, spawns the server and waits up to 15 s for its 220. The
// servers must stay in the foreground (-n for ProFTPD, background=NO for vsftpd): one that
// detached would leave child_ with the pid of a finished launcher, and kill() would miss the
// server.
bool FtpServer::start() {
  const std::string log = dir.path + "/server.log";
  if (kind == FtpKind::Pyftpdlib) {
    // Read-only mode drops the permission letters for changes and keeps those for entering,
    // listing and reading folders. An entry of options.without becomes a --without argument pair
    // for the script.
    std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/tests/upload/ftpd.py", "--port",
                                     std::to_string(port), "--root", root, "--user", user, "--password", password,
                                     "--perm", options.readOnly ? "elr" : "elradfmwMT", "--pasv-min",
                                     std::to_string(pasvMin), "--pasv-max", std::to_string(pasvMax)};
    for (const std::string& command : options.without) {
      argv.push_back("--without");
      argv.push_back(command);
    }
    if (!child_.spawn(argv, {}, log)) return false;
  } else if (kind == FtpKind::Proftpd) {
    if (!writeProftpdConfig()) return false;
    if (!child_.spawn({serversDir() + "/bin/proftpd", "-n", "-c", dir.path + "/proftpd.conf"}, {}, log))
      return false;
  } else if (kind == FtpKind::PureFtpd) {
    if (!writePureUsers()) return false;
    std::vector<std::string> argv = {serversDir() + "/bin/pure-ftpd",
                                     "-S", "127.0.0.1," + std::to_string(port),
                                     "-l", "puredb:" + dir.path + "/pureftpd.pdb",
                                     "-p", std::to_string(pasvMin) + ":" + std::to_string(pasvMax),
                                     "-E", "-H", "-c", "50", "-C", "50", "-g", dir.path + "/pure-ftpd.pid"};
    // TLS required for the login and the data (-Y 2), with the test's certificate.
    if (!options.tlsCertFile.empty())
      argv.insert(argv.end(), {"-Y", "2", "-2", options.tlsCertFile + "," + options.tlsKeyFile});
    argv.insert(argv.end(), options.extra.begin(), options.extra.end());
    if (!child_.spawn(argv, {}, log)) return false;
  } else {
    // vsftpd with anonymous uploads into root. run_as_launching_user keeps it
    // from changing user and chroot()ing (it refuses a writable chroot root,
    // and we need no system account); root is the login folder.
    const std::string empty = dir.path + "/empty";
    ::mkdir(empty.c_str(), 0755);
    const std::string conf = dir.path + "/vsftpd.conf";
    std::string text =
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
        "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\n"
        "write_enable=" + std::string(options.readOnly ? "NO" : "YES") +
        "\nanon_upload_enable=YES\nanon_other_write_enable=YES\nanon_mkdir_write_enable=NO\n"
        "anon_root=" + root + "\nno_anon_password=YES\nsecure_chroot_dir=" + empty +
        "\npasv_enable=YES\npasv_min_port=" + std::to_string(pasvMin) + "\npasv_max_port=" + std::to_string(pasvMax) +
        "\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nxferlog_enable=NO\nanon_umask=022\n"
        "connect_from_port_20=NO\ndirmessage_enable=NO\nmax_per_ip=0\nmax_clients=0\n"
        "vsftpd_log_file=" + dir.path + "/vsftpd.log\n";
    // TLS is forced for both the anonymous login and the data. require_ssl_reuse also makes a data
    // connection resume the TLS session of the control connection, so a client that opens a fresh
    // session there is turned away.
    if (!options.tlsCertFile.empty())
      text += "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
              "require_ssl_reuse=YES\nrsa_cert_file=" + options.tlsCertFile +
              "\nrsa_private_key_file=" + options.tlsKeyFile + "\n";
    // Later settings override earlier ones of the same name.
    for (const std::string& e : options.extra) text += e + "\n";
    writeFile(conf, text);
    if (!child_.spawn({"vsftpd", conf}, {}, log)) return false;
  }
  return waitForFtpGreeting(port, 15000);
}

void FtpServer::kill() { child_.kill(); }

// ---- fake FTP server ----------------------------------------------------------

namespace {

// Sends all of text; false when the peer is gone.
bool sendText(int fd, const std::string& text) {
  // send may take just a part of the text, so the loop goes on from the offset reached.
  // MSG_NOSIGNAL turns a vanished peer into an error result; without it SIGPIPE could end the
  // whole test process.
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// One line without its CR LF; false on end, error or 10 s of silence.
bool readLine(int fd, std::string& buffer, std::string& line) {
  // buffer keeps what came after the line for the next call, so it must be the same string for the
  // whole connection. "USER a" and "PASS b" arriving in one packet give two calls with one read.
  // The 10 s limit starts anew with each piece received.
  for (;;) {
    const std::size_t end = buffer.find("\r\n");
    if (end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

// The socket listens and port is known before the thread starts, so a test may connect as soon as
// the constructor returns, even if serve() has not run yet.
FakeFtpServer::FakeFtpServer(FakeFtpBehaviour behaviour) : behaviour_(behaviour) {
  listener_ = listenOn("127.0.0.1", 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// An idle server notices stop_ within about 20 ms. In an open session the thread may sit in a read
// until the client closes or 10 s pass without data, and join waits for that; dropSessions ends it
// sooner. The listener is closed last because the thread polls it.
FakeFtpServer::~FakeFtpServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> FakeFtpServer::commands() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

// Returns a copy taken under the lock, because the serving thread changes files_. A missing file
// and an empty one both give an empty string; hasFile tells them apart.
std::string FakeFtpServer::file(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(name);
  return it == files_.end() ? std::string() : it->second;
}

bool FakeFtpServer::hasFile(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(name) > 0;
}

void FakeFtpServer::setFile(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_[name] = bytes;
}

// Serves one control connection at a time, and further clients wait in the backlog. control_ shows
// the current descriptor to dropSessions and is cleared before the close, so a later call doesn't
// find a closed number there.
void FakeFtpServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    control_ = c;
    session(c);
    control_ = -1;
    ::close(c);
  }
}

void FakeFtpServer::dropSessions() {
  // The socket is shut down, not closed, because serve() owns the descriptor and is still reading
  // from it.
  const int c = control_.load();
  if (c >= 0) ::shutdown(c, SHUT_RDWR);
  // The session ends once its read sees the shutdown.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Returning after the session is over lets a test inspect the state without racing it. With no
  // session c is -1 and equals control_, and the test for c >= 0 then keeps the loop from waiting
  // out its 5 s.
  while (control_.load() == c && c >= 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Speaks just enough FTP for an upload. dataListener is opened by EPSV or PASV and used up by
// STOR, rest carries a REST offset to the next completed STOR, and stored switches on the SIZE
// behaviours. All three belong to one connection and start afresh on the next. A branch that
// leaves reply empty has sent its answers itself.
void FakeFtpServer::session(int control) {
  std::string buffer, line;
  int dataListener = -1;
  std::int64_t rest = 0;
  bool stored = false;
  auto closeData = [&] {
    if (dataListener >= 0) ::close(dataListener);
    dataListener = -1;
  };
  if (!sendText(control, "220 fake FTP\r\n")) return;
  while (!stop_ && readLine(control, buffer, line)) {
    const std::size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    for (char& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    {
      // The command is logged before it is answered, so a test that has seen the reply also finds
      // the command in the list. The password is masked.
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(verb == "PASS" ? "PASS ****" : line);
    }
    std::string reply;
    if (verb == "USER") {
      reply = "331 password please\r\n";
    } else if (verb == "PASS") {
      reply = "230 logged in\r\n";
    } else if (verb == "TYPE") {
      reply = behaviour_.typeRefused ? "504 TYPE I not allowed here\r\n" : "200 type set\r\n";
    } else if (verb == "CWD") {
      reply = "250 ok\r\n";
    } else if (verb == "EPSV" || verb == "PASV") {
      // Asking again replaces a listener that was not used, so at most one data port is open.
      closeData();
      dataListener = listenOn("127.0.0.1", 0);
      sockaddr_in a{};
      socklen_t len = sizeof a;
      ::getsockname(dataListener, reinterpret_cast<sockaddr*>(&a), &len);
      const int p = ntohs(a.sin_port);
      // PASV sends the port as two bytes: 50000 becomes 195,80, because 195 * 256 + 80 = 50000.
      // EPSV sends the same port as (|||50000|).
      reply = verb == "EPSV" ? "229 Entering Extended Passive Mode (|||" + std::to_string(p) + "|)\r\n"
                             : "227 Entering Passive Mode (127,0,0,1," + std::to_string(p / 256) + "," +
                                   std::to_string(p % 256) + ")\r\n";
    } else if (verb == "REST") {
      rest = std::atoll(arg.c_str());
      reply = "350 restarting at " + arg + "\r\n";
    } else if (verb == "STOR") {
      if (dataListener < 0) {
        reply = "425 no data connection\r\n";
      } else {
        pollfd p{dataListener, POLLIN, 0};
        // The client has 10 s to connect. The listener is closed after this one connection, so
        // another STOR needs its own EPSV or PASV.
        const int data = ::poll(&p, 1, 10000) > 0 ? ::accept4(dataListener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        closeData();
        if (data < 0) {
          reply = "425 no data connection\r\n";
        } else {
          // With earlyComplete the 226 goes out before any data has been read. The data is still
          // read to its end, but at most keepBytes of it is kept: of 1000 bytes with keepBytes
          // 400, the file gets 400, though the client was told that the transfer is complete.
          if (!sendText(control, behaviour_.earlyComplete ? "150 go\r\n226 transfer complete\r\n" : "150 go\r\n")) {
            ::close(data);
            return;
          }
          std::string received;
          char buf[65536];
          // End of data, an error and 10 s of silence all end the loop alike, and whatever has
          // arrived by then is stored. That leaves a partial file after a broken upload.
          for (;;) {
            pollfd q{data, POLLIN, 0};
            if (::poll(&q, 1, 10000) <= 0) break;
            const ssize_t n = ::recv(data, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, static_cast<std::size_t>(n));
          }
          ::close(data);
          if (behaviour_.earlyComplete && received.size() > behaviour_.keepBytes)
            received.resize(behaviour_.keepBytes);
          {
            // After REST 100, an upload of 50 bytes onto a 300-byte file cuts the file to 100
            // bytes and appends, which gives 150. A file shorter than the offset is first filled
            // up with zero bytes. Without an offset, or with ignoreRest, the upload replaces the
            // file.
            std::lock_guard<std::mutex> lock(mutex_);
            std::string& f = files_[arg];
            if (behaviour_.ignoreRest || rest <= 0) {
              f = received;
            } else {
              f.resize(static_cast<std::size_t>(rest));
              f += received;
            }
          }
          rest = 0;
          stored = true;
          if (!behaviour_.earlyComplete) reply = "226 transfer complete\r\n";
        }
      }
    } else if (verb == "SIZE") {
      std::lock_guard<std::mutex> lock(mutex_);
      // The order of these tests decides which behaviour wins: dropping the connection, then a
      // fixed reply, then 502, then a missing file, and last the true size. The first and the
      // missing-after-store case need a STOR on this same connection.
      if (stored && behaviour_.dropOnSizeAfterStore) return;
      auto it = files_.find(arg);
      if (!behaviour_.sizeReply.empty()) reply = behaviour_.sizeReply + "\r\n";
      else if (behaviour_.noSize) reply = "502 SIZE not implemented\r\n";
      else if ((stored && behaviour_.sizeMissingAfterStore) || it == files_.end())
        reply = "550 " + arg + ": no such file\r\n";
      else reply = "213 " + std::to_string(it->second.size()) + "\r\n";
    } else if (verb == "QUIT") {
      sendText(control, "221 bye\r\n");
      break;
    } else {
      reply = "502 not implemented\r\n";
    }
    if (!reply.empty() && !sendText(control, reply)) break;
  }
  closeData();
}

// ---- certificates -------------------------------------------------------------

std::string runCommand(const std::string& command, int* status) {
  // Reads the output to its end before pclose, so the command can't block on a full pipe. status
  // receives the raw wait status, which is 0 just when the shell exited with 0; it is -1 when
  // popen fails.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

// Creates the certificate authority with which make() signs. Its key stays as ca.key in the same
// directory, where make() looks for it. The path stands in single quotes in the shell command, so
// it must not contain one.
TestCertificates::TestCertificates() {
  caFile = dir.path + "/ca.pem";
  int rc = -1;
  runCommand("cd '" + dir.path +
                 "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                 "-subj '/CN=Ferrovox Test CA' -addext basicConstraints=critical,CA:TRUE "
                 "-addext keyUsage=critical,keyCertSign,cRLSign >openssl.log 2>&1",
             &rc);
  ok_ = rc == 0;
}

TestCertificates::Pair TestCertificates::make(const std::string& name, const std::string& names, bool signedByCa) {
  Pair pair;
  const std::string base = dir.path + "/" + name;
  int rc = -1;
  std::string cmd;
  if (signedByCa) {
    // The names go into an extension file because openssl x509 -req does not carry over extensions
    // from the request by default.
    writeFile(base + ".ext", "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\n");
    cmd = "openssl req -newkey rsa:2048 -nodes -keyout '" + base + ".key' -out '" + base + ".csr' -subj '/CN=" +
          name + "' && openssl x509 -req -in '" + base + ".csr' -CA '" + caFile + "' -CAkey '" + dir.path +
          "/ca.key' -CAcreateserial -days 2 -extfile '" + base + ".ext' -out '" + base + ".pem'";
  } else {
    cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + base + ".key' -out '" + base +
          ".pem' -days 2 -subj '/CN=" + name + "' -addext 'subjectAltName=" + names + "'";
  }
  // The parentheses make the redirection cover both commands of a signed certificate.
  runCommand("(" + cmd + ") >>'" + dir.path + "/openssl.log' 2>&1", &rc);
  if (rc != 0) return pair;
  // "sha256 Fingerprint=AB:CD:…" (older: "SHA256 Fingerprint=").
  const std::string out = runCommand("openssl x509 -in '" + base + ".pem' -noout -fingerprint -sha256", &rc);
  const std::size_t eq = out.find('=');
  if (rc != 0 || eq == std::string::npos) return pair;
  std::string hex;
  // Reading starts after the equals sign because the label itself contains hex digits. Dropping
  // the colons and the newline turns 32 pairs such as "AB:CD" into 64 lowercase digits, and any
  // other length is rejected.
  for (char c : out.substr(eq + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(c)));
  if (hex.size() != 64) return pair;
  pair.certFile = base + ".pem";
  pair.keyFile = base + ".key";
  pair.fingerprint = "sha256:" + hex;
  return pair;
}

// The old value is copied before setenv, which may invalidate the pointer from getenv. had_
// records that the variable existed, so the destructor can put back an empty value as well as an
// absent one.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// ---- web host -----------------------------------------------------------------

WebHost::WebHost() {
  // Another process may take the port between freePort and PHP's own bind, so up to five ports are
  // tried; spawn ends the child of the previous try. FV_WEBHOST_DIR names the directory that
  // setSettingsBody and forceReply write into.
  for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
    port = freePort();
    child_.spawn({"php", "-d", "upload_max_filesize=2G", "-d", "post_max_size=2G", "-d", "memory_limit=1G", "-S",
                  "127.0.0.1:" + std::to_string(port), sourceDir() + "/tools/webhost/router.php"},
                 {"FV_WEBHOST_DIR=" + dir.path}, dir.path + "/php.log");
    ok_ = waitForPort(port, 10000);
  }
}

WebHost::~WebHost() { child_.kill(); }

// stunnel ends TLS on a port of its own and passes the plain bytes to target on loopback. Running
// in the foreground keeps it the process that child_ can kill.
TlsTerminator::TlsTerminator(const TestCertificates::Pair& pair, int target) {
  port = freePort();
  const std::string conf = dir.path + "/stunnel.conf";
  writeFile(conf, "foreground = yes\npid =\ndebug = 5\n[tls]\naccept = 127.0.0.1:" + std::to_string(port) +
                      "\nconnect = 127.0.0.1:" + std::to_string(target) + "\ncert = " + pair.certFile +
                      "\nkey = " + pair.keyFile + "\n");
  ok_ = child_.spawn({"stunnel4", conf}, {}, dir.path + "/stunnel.log") && waitForPort(port, 10000);
}

FtpsSwapRelay::FtpsSwapRelay(const std::string& listenIp, const FtpServer& server,
                             const TestCertificates::Pair& pair) {
  // The relay listens on listenIp with the same control and passive port numbers as the server.
  // That takes an address other than the server's, and FtpServer picks ports that are also free on
  // 127.0.0.2. Readiness is the word READY in its output, looked for every 50 ms for about 10 s.
  const std::string out = dir.path + "/relay.out";
  if (!child_.spawn({"/usr/bin/python3", sourceDir() + "/tests/upload/ftps_swap_relay.py", "--listen", listenIp,
                     "--control-port", std::to_string(server.port), "--pasv-min", std::to_string(server.pasvMin),
                     "--pasv-max", std::to_string(server.pasvMax), "--cert", pair.certFile, "--key", pair.keyFile,
                     "--log", dir.path + "/data.log"},
                    {}, out))
    return;
  for (int i = 0; i < 200 && !ok_; ++i) {
    ok_ = readFile(out).find("READY") != std::string::npos;
    if (!ok_) ::usleep(50000);
  }
}

std::string FtpsSwapRelay::dataLog() const { return readFile(dir.path + "/data.log"); }

RefusingTlsFtpServer::RefusingTlsFtpServer(const std::string& mode, const TestCertificates::Pair& pair) {
  port = freePort();
  ok_ = child_.spawn({"/usr/bin/python3", sourceDir() + "/tests/upload/tls_refusing_ftpd.py", "--port",
                      std::to_string(port), "--mode", mode, "--cert", pair.certFile, "--key", pair.keyFile, "--log",
                      dir.path + "/connections.log"},
                     {}, dir.path + "/server.out") &&
        waitForFtpGreeting(port, 10000);
  // The greeting's own connection is not counted.
  writeFile(dir.path + "/connections.log", "");
}

// Counts complete lines. The constructor empties the log after its probe, so the count starts from
// 0.
int RefusingTlsFtpServer::connections() const {
  const std::string log = readFile(dir.path + "/connections.log");
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

void WebHost::setSettingsBody(const std::string& body) { writeFile(dir.path + "/settings.txt", body); }

// reply.txt stays in place until clearForcedReply removes it.
void WebHost::forceReply(const std::string& code) { writeFile(dir.path + "/reply.txt", code); }

void WebHost::clearForcedReply() { ::unlink((dir.path + "/reply.txt").c_str()); }

// Asks with HTTP/1.0 and no keep-alive, so the end of the answer is the server closing the
// connection. The body is returned for status 200 alone; otherwise the result is empty. When the
// connection fails, status is left untouched.
std::string WebHost::get(const std::string& path, int* status) {
  const int fd = connectLoopback(port);
  if (fd < 0) return {};
  const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  int code = 0;
  // In "HTTP/1.1 404 Not Found" the code is the three characters from offset 9. An answer too
  // short to hold one gives 0.
  if (all.size() > 12) code = std::atoi(all.substr(9, 3).c_str());
  if (status) *status = code;
  const std::size_t end = all.find("\r\n\r\n");
  if (code != 200 || end == std::string::npos) return {};
  return all.substr(end + 4);
}

// ---- relay --------------------------------------------------------------------

Relay::Relay(std::string listenIp, std::vector<int> ports) : ip_(std::move(listenIp)), ports_(std::move(ports)) {
  // Listens on the given address with the server's own port numbers, so a passive port that the
  // server announces also works through the relay. A port that can't be opened clears ok_ and
  // stays in the list as -1, which the loops skip.
  ok_ = true;
  for (int p : ports_) {
    const int fd = listenOn(ip_, p);
    if (fd < 0) ok_ = false;
    listeners_.push_back(fd);
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

Relay::~Relay() {
  // The order matters. stopping_ releases frozen and stalled pumps, and cut() wakes the others.
  // The acceptor is joined before pumps_ is taken over, so that no pump can be added later. The
  // joins happen without mutex_, because a pump locks it on its way out and would otherwise
  // deadlock.
  stopping_ = true;
  cut();
  if (acceptor_.joinable()) acceptor_.join();
  for (int fd : listeners_)
    if (fd >= 0) ::close(fd);
  std::vector<std::thread> pumps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pumps.swap(pumps_);
  }
  for (auto& t : pumps) t.join();
}

void Relay::acceptLoop() {
  while (!stopping_) {
    std::vector<pollfd> fds;
    for (int fd : listeners_)
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      sockaddr_in a{};
      socklen_t len = sizeof a;
      ::getsockname(fds[i].fd, reinterpret_cast<sockaddr*>(&a), &len);
      // The accepting socket's own port is also the target port on 127.0.0.1. If the server does
      // not answer there, the client is closed too.
      const int server = connectLoopback(ntohs(a.sin_port));
      if (server < 0) {
        ::close(client);
        continue;
      }
      // The generation at birth decides whether a later stall() affects this connection. Both
      // sockets enter open_ under the same lock that covers the pump's start, so the pump can't
      // remove them before they are listed, and cut() can reach them.
      const int born = generation_.load();
      std::lock_guard<std::mutex> lock(mutex_);
      open_.push_back(client);
      open_.push_back(server);
      pumps_.emplace_back([this, client, server, born] { pump(client, server, born); });
    }
  }
}

// Carries both directions of one connection in a single thread; a is the client and b the server.
// It ends when both sides have finished or something broke, and it owns and closes both
// descriptors.
void Relay::pump(int a, int b, int born) {
  char buf[16384];
  bool aOpen = true, bOpen = true, broken = false;
  while (aOpen || bOpen) {
    // While held, the pump neither reads nor closes, so the peers see an open connection that has
    // gone silent. stopping_ overrides this, as the destructor could not join the thread
    // otherwise.
    if ((frozen_ || born < stalledBefore_.load()) && !stopping_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd fds[2] = {{a, static_cast<short>(aOpen ? POLLIN : 0), 0}, {b, static_cast<short>(bOpen ? POLLIN : 0), 0}};
    if (::poll(fds, 2, 50) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? a : b, to = i == 0 ? b : a;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      // The end of one direction is passed on as a half-close while the other keeps running, so a
      // reply can still come back after the client has finished sending. An error marks the
      // connection as broken instead.
      if (n <= 0) {
        if (n < 0) broken = true;
        ::shutdown(to, SHUT_WR);
        (i == 0 ? aOpen : bOpen) = false;
        continue;
      }
      std::size_t off = 0;
      while (off < static_cast<std::size_t>(n)) {
        const ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n) - off, MSG_NOSIGNAL);
        if (w <= 0) {
          broken = true;
          break;
        }
        off += static_cast<std::size_t>(w);
      }
      // forwarded_ adds up both directions; clientBytes_ and the fault count take in just what the
      // client sent. The bytes are passed on and recorded before countUpstream runs, so a fault
      // strikes after the piece that triggers it.
      forwarded_ += static_cast<std::uint64_t>(off);
      if (i == 0) {
        {
          std::lock_guard<std::mutex> lock(wireMutex_);
          clientBytes_.append(buf, off);
        }
        countUpstream(off);
      }
    }
    if (broken) break;
  }
  // An abortive close (RST) on both sides: the peers see the connection cut.
  if (broken) {
    linger l{1, 0};
    ::setsockopt(a, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::setsockopt(b, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  // Leaving open_ and closing happen under one lock. cut() takes the same lock, so it can't shut
  // down a descriptor number that has already been closed and given to another socket.
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : {a, b}) {
    auto it = std::find(open_.begin(), open_.end(), fd);
    if (it != open_.end()) open_.erase(it);
    ::close(fd);
  }
}

std::string Relay::clientBytes() {
  std::lock_guard<std::mutex> lock(wireMutex_);
  return clientBytes_;
}

// Holds the connections that exist now and lets later ones through. From generation 0, g becomes
// 1: a connection born at 0 is below 1 and stalls, the next one is born at 1 and flows. Stalled
// connections stay so until the relay is destroyed.
void Relay::stall() {
  const int g = generation_.fetch_add(1) + 1;
  stalledBefore_ = g;
}

// Bytes relayed before the call do not count towards the first fault of the new list.
void Relay::planFaults(std::vector<Fault> faults) {
  std::lock_guard<std::mutex> lock(faultMutex_);
  faults_ = std::move(faults);
  sinceFault_ = 0;
}

std::uint64_t Relay::upstream() {
  std::lock_guard<std::mutex> lock(wireMutex_);
  return clientBytes_.size();
}

// Thresholds are counted from the previous fault. With afterBytes 1000 and then 500, the second
// comes 500 bytes after the first. At most one fault fires per piece, and bytes beyond a threshold
// are not carried over. The fault is carried out after faultMutex_ is released, because cut()
// takes mutex_.
void Relay::countUpstream(std::uint64_t bytes) {
  Fault fault{0};
  {
    std::lock_guard<std::mutex> lock(faultMutex_);
    sinceFault_ += bytes;
    const auto next = static_cast<std::size_t>(faultsDone_.load());
    if (next >= faults_.size() || sinceFault_ < faults_[next].afterBytes) return;
    sinceFault_ = 0;
    fault = faults_[next];
    if (fault.freeze) frozen_ = true;  // before the count says it is done
    ++faultsDone_;
  }
  if (fault.freeze) return;
  if (fault.stall) stall();
  else cut();
}

// Zero linger makes the later close send a reset, and the shutdown wakes the pumps. Closing is
// left to each pump, which still uses the descriptors.
void Relay::cut() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : open_) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(fd, SHUT_RDWR);
  }
}

// ---- events -------------------------------------------------------------------

std::string eventLine(const UploadEvent& e) {
  // Gives events a short text form to compare: code 3 with number 50 becomes "3:50", codes 0 and 4
  // stand alone, and the remaining codes carry their text as UTF-8.
  switch (e.code) {
    case 0:
    case 4: return std::to_string(e.code);
    case 2:
    case 3: return std::to_string(e.code) + ":" + std::to_string(e.number);
    default: return std::to_string(e.code) + ":" + toUtf8(e.text);
  }
}

// The returned function holds a pointer to the recorder, which must outlive it. onEvent runs
// before the lock is taken, so it may call the recorder's own methods; at that moment the event is
// not in the list yet.
UploadEventSink EventRecorder::sink() {
  return [this](const UploadEvent& e) {
    if (onEvent) onEvent(e);
    std::lock_guard<std::mutex> lock(mutex_);
    // A byte count is recorded as a front end shows it: when it begins and
    // when the worker's next event ends it.
    if (counting_ && e.code != kUploadCounting) {
      recordCountLocked();
      counting_.reset();
    }
    if (e.code == kUploadCounting) {
      // A count that begins is not stored as an event itself. Setting both remembered values to -1
      // makes its first reading count as new.
      counting_ = e.progress;
      countingIdentity_ = e.identity;
      shownBytes_ = storedOffset_ = -1;
      if (counting_) recordCountLocked();
    } else {
      events_.push_back(e);
      // waitEnd waits on this number; codes from 5 up count as an end.
      if (e.code >= 5) ++ends_;
    }
    changed_.notify_all();
  };
}

// The caller must hold mutex_. A negative byte count records nothing. Status and progress are
// added when the count differs from the last one shown, so a count that begins and ends at 100
// gives one pair, not two. The stored offset is tracked apart and can add an event on its own.
void EventRecorder::recordCountLocked() {
  const std::int64_t bytes = counting_->bytes();
  if (bytes < 0) return;
  if (bytes != shownBytes_) {
    shownBytes_ = bytes;
    events_.push_back(UploadEvent{countingIdentity_, kUploadStatus, counting_->statusText(bytes), 0});
    events_.push_back(UploadEvent{countingIdentity_, kUploadProgress, {}, counting_->percentOf(bytes)});
  }
  const std::int64_t offset = counting_->offset();
  if (offset >= 0 && offset != storedOffset_) {
    storedOffset_ = offset;
    events_.push_back(UploadEvent{countingIdentity_, kUploadOffset, {}, offset});
  }
}

// Reads the running count live, between the two moments at which the sink records it; -1 means
// that none is running.
std::int64_t EventRecorder::counted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return counting_ ? counting_->bytes() : -1;
}

// An end that came before the call satisfies the condition at once, so a fast upload is not
// missed. False means that the time ran out.
bool EventRecorder::waitEnd(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ends_ > 0; });
}

std::vector<UploadEvent> EventRecorder::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> EventRecorder::lines() {
  std::vector<std::string> out;
  for (const UploadEvent& e : events()) out.push_back(eventLine(e));
  return out;
}

// Resets the end count too, so the next waitEnd waits for a new end. A running count is dropped
// without a last reading.
void EventRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  ends_ = 0;
  counting_.reset();
}

// Polls counted every 200 microseconds and runs action once, on this object's own thread, when the
// count reaches atBytes. fired_ is set after action has returned, so seeing it means that the
// action is done. The thread starts during construction, so stop_ and fired_ must be initialized
// before thread_.
CountTrigger::CountTrigger(std::function<std::int64_t()> counted, std::int64_t atBytes,
                           std::function<void()> action)
    : thread_([this, counted = std::move(counted), atBytes, action = std::move(action)] {
        while (!stop_) {
          if (counted() >= atBytes) {
            action();
            fired_ = true;
            return;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }) {}

// If the count was never reached, action does not run. If it is running, join waits for it, so
// whatever the two functions capture has to live longer than this object.
CountTrigger::~CountTrigger() {
  stop_ = true;
  thread_.join();
}

ServerEntry loopbackRecord(const FtpServer& server, const std::u16string& name, const std::string& host) {
  ServerEntry e;
  e.name = name;
  e.host = fromUtf8(host);
  e.user = fromUtf8(server.user);
  e.password = fromUtf8(server.password);
  e.port = server.port;
  return e;
}

}  // namespace fv::test
