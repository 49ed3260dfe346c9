// Upload speed as a user gets it, timed where the bytes land, the same way
// for every client: the program's command line and its window against curl,
// lftp and rclone, each a whole process, sending the same file to the same
// server on loopback.
//
//   bench_wire [--ferrovox PATH] [--mb N] [--rounds N] [--files N] [--only NAMES]
//
//   --ferrovox  the program to measure (default: this build's); an older
//               build gives the figures before a change
//   --mb        the file's size in MiB (default 1024); random bytes on a tmpfs
//   --rounds    rounds per case (default 5); each round runs every client
//               once, in an order that turns by one each round
//   --files     the many-files case: this many files of 100 KB (default 200)
//   --only      a comma-separated list of cases: pure-ftpd, vsftpd, ftps,
//               sftp, many, dav (WebDAV to Apache's mod_dav and to rclone's
//               server); default: all but dav
//
// What is timed, for every client alike:
//   data   from the first to the last byte in the server's folder (the folder
//          is polled every 0.5 ms: the sum of its files' sizes), the file's
//          transfer as the server sees it;
//   whole  the whole command, from its start to its exit (connecting,
//          logging in, every step the program takes, its link).
// CPU is the whole client process's (user + system, from wait4), per MB.
// The window's figures go through the command line's hand-over to a running
// window (a private Xvfb): the window's engine does the upload, the command
// waits for its link; its CPU is the command's only, so none is given.
//
// FTPS goes to vsftpd with explicit TLS for the login and the data, its
// certificate signed by a certificate authority of the bench's own: every
// peer checks the certificate against that authority, the program by the
// pin in its record (as a user who once accepted the certificate). SFTP goes
// to OpenSSH's sshd (internal-sftp) with its own host key, which every peer
// checks (a known_hosts file, or its SHA-256 for curl); every client logs in
// with the account's password.
//
// Figures are medians over the rounds; ratios are the best peer's median
// divided by ours (above 1: faster than every peer). Nothing in the program
// is shortened for the bench: it runs as a user runs it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stores/ServerStore.h"
#include "tests/upload/SshFixtures.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/upload/DavFixtures.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"

extern char** environ;

using namespace fv;
using namespace fv::test;

namespace {

using Env = std::map<std::string, std::string>;

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string fixed2(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The sum of the sizes of the regular files in folder (not below it).
std::int64_t folderBytes(const std::string& folder) {
  std::int64_t sum = 0;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    struct stat st{};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) sum += st.st_size;
  }
  ::closedir(d);
  return sum;
}

void emptyFolder(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    struct stat st{};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      names.push_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& n : names) ::unlink((folder + "/" + n).c_str());
}

void writeRandomFile(const std::string& path, std::int64_t size, std::uint32_t seed) {
  FILE* f = std::fopen(path.c_str(), "wb");
  const std::size_t block = 1 << 20;
  for (std::int64_t done = 0; done < size; done += static_cast<std::int64_t>(block)) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(block), size - done));
    const std::string bytes = makeBytes(n, seed + static_cast<std::uint32_t>(done / static_cast<std::int64_t>(block)));
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  std::fclose(f);
}

std::vector<char*> envBlock(const Env& extra, std::vector<std::string>& keep) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    const auto eq = s.find('=');
    if (eq != std::string::npos) all[s.substr(0, eq)] = s.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  keep.clear();
  for (const auto& [k, v] : all) keep.push_back(k + "=" + v);
  std::vector<char*> out;
  for (std::string& s : keep) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const Env& env, const std::string& logPath) {
  std::vector<std::string> keep;
  std::vector<char*> envp = envBlock(env, keep);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return r == 0 ? pid : -1;
}

struct Sample {
  bool ok = false;
  double data = 0;   // first to last byte at the server
  double whole = 0;  // the whole command
  double cpu = 0;    // the client process's user + system seconds
};

// Runs one client command while watching the server's folder until expected
// bytes lie there.
Sample measure(const std::vector<std::string>& argv, const Env& env, const std::string& folder,
               std::int64_t expected, const std::string& logPath) {
  emptyFolder(folder);
  Sample s;
  std::atomic<bool> done{false};
  double first = -1, last = -1;
  std::thread watcher([&] {
    double exitSeen = -1;
    for (;;) {
      const std::int64_t bytes = folderBytes(folder);
      const double t = nowSeconds();
      if (bytes > 0 && first < 0) first = t;
      if (bytes >= expected) {
        last = t;
        return;
      }
      if (done && exitSeen < 0) exitSeen = t;
      if (exitSeen >= 0 && t - exitSeen > 1.0) return;  // it ended without the whole file
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const double start = nowSeconds();
  const pid_t pid = spawn(argv, env, logPath);
  int status = 0;
  rusage ru{};
  if (pid > 0) ::wait4(pid, &status, 0, &ru);
  s.whole = nowSeconds() - start;
  done = true;
  watcher.join();
  s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  s.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && last >= 0;
  s.data = s.ok ? last - first : 0;
  return s;
}

struct Client {
  std::string name;
  bool ours = false;
  bool cpu = true;  // its CPU is the upload's (not so for a hand-over)
  std::function<std::vector<std::string>(const std::vector<std::string>& files)> argv;
  Env env;
};

// Runs every client rounds times in turning order, prints the medians and
// the ratios to the best peer.
void runCase(const std::string& title, std::vector<Client>& clients, const std::vector<std::string>& files,
             std::int64_t expected, const std::string& folder, int rounds, const std::string& logPath) {
  std::map<std::string, std::vector<Sample>> samples;
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::size_t> order(clients.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = (i + static_cast<std::size_t>(r)) % order.size();
    if (r % 2) std::reverse(order.begin(), order.end());
    for (const std::size_t i : order) {
      const Client& c = clients[i];
      const Sample s = measure(c.argv(files), c.env, folder, expected, logPath);
      if (!s.ok) {
        const std::string text = readFile(logPath);
        std::fprintf(stderr, "  %s: %s failed in round %d: %s\n", title.c_str(), c.name.c_str(), r + 1,
                     text.substr(text.size() > 400 ? text.size() - 400 : 0).c_str());
      }
      ::truncate(logPath.c_str(), 0);
      samples[c.name].push_back(s);
    }
  }
  const double mb = static_cast<double>(expected) / 1048576.0;
  std::printf("\n%s (%.1f MiB, %d rounds)\n", title.c_str(), mb, rounds);
  std::printf("  %-22s %9s %9s %10s %8s\n", "client", "data s", "whole s", "CPU ms/MB", "MB/s");
  std::map<std::string, double> data, whole, cpu;
  for (const Client& c : clients) {
    std::vector<double> d, w, u;
    for (const Sample& s : samples[c.name]) {
      if (!s.ok) continue;
      d.push_back(s.data);
      w.push_back(s.whole);
      u.push_back(s.cpu);
    }
    if (d.empty()) {
      std::printf("  %-22s    failed\n", c.name.c_str());
      continue;
    }
    data[c.name] = median(d);
    whole[c.name] = median(w);
    cpu[c.name] = median(u) * 1000.0 / mb;
    std::printf("  %-22s %9.3f %9.3f %10s %8.0f\n", c.name.c_str(), data[c.name], whole[c.name],
                c.cpu ? fixed2(cpu[c.name]).c_str() : "-", mb / data[c.name]);
  }
  // The best peer of each measure.
  auto best = [&](const std::map<std::string, double>& m, std::string* who) {
    double b = 0;
    for (const Client& c : clients) {
      if (c.ours || !m.count(c.name)) continue;
      if (b == 0 || m.at(c.name) < b) {
        b = m.at(c.name);
        *who = c.name;
      }
    }
    return b;
  };
  std::string bestData, bestWhole;
  const double bd = best(data, &bestData), bw = best(whole, &bestWhole);
  for (const Client& c : clients) {
    if (!c.ours || !data.count(c.name)) continue;
    std::printf("  %s / best peer: data %.2f (%s), whole %.2f (%s)", c.name.c_str(), bd > 0 ? bd / data[c.name] : 0,
                bestData.c_str(), bw > 0 ? bw / whole[c.name] : 0, bestWhole.c_str());
    if (c.cpu && cpu.count("curl") && cpu["curl"] > 0)
      std::printf(", CPU per MB %.2f x curl", cpu[c.name] / cpu["curl"]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// The program's data folder for one front end, with a server record named
// "bench" for the server under test.
struct ProgramSide {
  e2e::Sandbox box;
  void setServer(const ServerEntry& entry) {
    ::unlink(box.file("servers.xml").c_str());
    ::unlink(box.file("uploads.xml").c_str());
    ServerStore store;
    store.open(fromUtf8(box.file("servers.xml")));
    store.add(entry);
    store.close();
  }
};

// The running window the window client hands its uploads to.
class Window {
 public:
  Window(const std::string& program, const e2e::XServer& x, const e2e::Sandbox& box, const std::string& log) {
    Env env = box.env();
    for (const auto& [k, v] : x.env()) env[k] = v;
    pid_ = spawn({program}, env, log);
    // Its single-instance socket in the run folder says it takes uploads.
    const double deadline = nowSeconds() + 30;
    while (nowSeconds() < deadline && !hasSocket(box.run)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ok_ = pid_ > 0 && hasSocket(box.run);
  }
  ~Window() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  static bool hasSocket(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
      struct stat st{};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) found = true;
    }
    ::closedir(d);
    return found;
  }
  pid_t pid_ = -1;
  bool ok_ = false;
};

std::string obscured(const std::string& password) {
  const std::string out = runCommand("rclone obscure '" + password + "'");
  return out.substr(0, out.find('\n'));
}

// What every case shares: the program, its two data folders, the display
// for the window, the big file and where the clients' output goes.
struct Run {
  std::string program;
  e2e::XServer* x = nullptr;
  ProgramSide* cli = nullptr;
  ProgramSide* win = nullptr;
  std::string work, log, big;
  std::int64_t size = 0;
  int rounds = 0;
};

// The program's command that uploads files to the record "bench", for its
// command line and for its window alike.
std::function<std::vector<std::string>(const std::vector<std::string>&)> uploadCommand(const std::string& program) {
  return [program](const std::vector<std::string>& f) {
    std::vector<std::string> a = {program, "upload", "--to", "bench", "--quiet"};
    a.insert(a.end(), f.begin(), f.end());
    return a;
  };
}

// The program's two clients for the record "bench": its command line and
// its window (started here, with the record already stored; kept in window
// for as long as the case runs).
void addProgram(const Run& run, const ServerEntry& entry, std::vector<Client>& clients,
                std::unique_ptr<Window>& window) {
  run.cli->setServer(entry);
  run.win->setServer(entry);
  const std::string program = run.program;
  const auto argv = uploadCommand(program);
  clients.push_back({"ferrovox command line", true, true, argv, run.cli->box.env()});
  if (!run.x->ok()) return;
  window = std::make_unique<Window>(program, *run.x, run.win->box, run.work + "/window.log");
  if (!window->ok()) {
    std::printf("(the window did not start: its figures are left out)\n");
    return;
  }
  Env env = run.win->box.env();
  for (const auto& [k, v] : run.x->env()) env[k] = v;
  clients.push_back({"ferrovox window", true, false, argv, env});
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// FTPS to vsftpd: explicit TLS, forced for the login and the data, the data
// connection's TLS session resumed from the control connection's.
void ftpsCase(const Run& run) {
  const std::string title = "FTPS to vsftpd";
  TestCertificates certs;
  const TestCertificates::Pair pair =
      certs.ok() ? certs.make("bench", "DNS:localhost,IP:127.0.0.1", true) : TestCertificates::Pair{};
  if (pair.certFile.empty()) {
    std::printf("\n%s: cannot run here (openssl could not make the certificates)\n", title.c_str());
    return;
  }
  FtpServerOptions options;
  options.tlsCertFile = pair.certFile;
  options.tlsKeyFile = pair.keyFile;
  FtpServer server(FtpKind::Vsftpd, options);
  if (!server.unavailable.empty() || !server.ok()) {
    std::printf("\n%s: cannot run here (%s)\n", title.c_str(),
                server.unavailable.empty() ? "vsftpd with TLS did not start" : server.unavailable.c_str());
    return;
  }
  ServerEntry entry = loopbackRecord(server, u"bench");
  entry.websrv = u"http://files.example";
  entry.protocol = u"ftps";
  entry.fingerprint = fromUtf8(pair.fingerprint);
  std::vector<Client> clients;
  std::unique_ptr<Window> window;
  addProgram(run, entry, clients, window);
  const std::string port = std::to_string(server.port);
  const std::string user = server.user, pass = server.password, ca = certs.caFile;
  const std::string url = "ftp://127.0.0.1:" + port + "/";
  clients.push_back({"curl", false, true,
                     [=](const std::vector<std::string>& f) {
                       return std::vector<std::string>{"curl", "-sS", "--ftp-pasv", "--ssl-reqd", "--cacert", ca,
                                                       "--user", user + ":" + pass, "-T", f[0], url};
                     },
                     {}});
  clients.push_back({"lftp", false, true,
                     [=](const std::vector<std::string>& f) {
                       return std::vector<std::string>{
                           "lftp", "-u", user + "," + pass, "-p", port, "-e",
                           "set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate true; "
                           "set ssl:ca-file " + ca + "; set net:max-retries 1; put " + f[0] + "; quit",
                           "127.0.0.1"};
                     },
                     {}});
  // rclone's FTP backend has no option naming a certificate authority; Go's
  // TLS takes the system's trusted certificates from SSL_CERT_FILE. Over TLS
  // 1.3 its data connection's resumed session is refused by vsftpd ("tls:
  // illegal parameter"), so it speaks TLS 1.2.
  const std::string rpass = obscured(pass);
  clients.push_back({"rclone", false, true,
                     [=](const std::vector<std::string>& f) {
                       return std::vector<std::string>{"rclone", "--config", "/dev/null", "copyto", f[0],
                                                       ":ftp:" + baseName(f[0]), "--ftp-host", "127.0.0.1",
                                                       "--ftp-port", port, "--ftp-user", user, "--ftp-pass", rpass,
                                                       "--ftp-explicit-tls", "--ftp-disable-tls13"};
                     },
                     {{"SSL_CERT_FILE", ca}}});
  runCase(title, clients, {run.big}, run.size, server.root, run.rounds, run.log);
}

// SFTP to OpenSSH's sshd; every client logs in with the password and
// checks the host key.
void sftpCase(const Run& run) {
  const std::string title = "SFTP to OpenSSH";
  SshServer server;
  if (!server.ok()) {
    std::printf("\n%s: cannot run here (%s)\n", title.c_str(),
                server.unavailable.empty() ? ("sshd did not start: " + server.log()).c_str()
                                           : server.unavailable.c_str());
    return;
  }
  ServerEntry entry;
  entry.name = u"bench";
  entry.host = u"127.0.0.1";
  entry.user = fromUtf8(server.user);
  entry.password = fromUtf8(server.password);
  entry.port = server.port;
  entry.protocol = u"sftp";
  entry.fingerprint = fromUtf8(server.fingerprint);
  entry.websrv = u"http://files.example";
  std::vector<Client> clients;
  std::unique_ptr<Window> window;
  addProgram(run, entry, clients, window);
  const std::string port = std::to_string(server.port);
  const std::string user = server.user, pass = server.password;
  // The host key as OpenSSH's clients and rclone look it up.
  const std::string knownHosts = run.work + "/known_hosts";
  writeFile(knownHosts, "[127.0.0.1]:" + port + " " + readFile(server.dir.path + "/host_key.pub"));
  // OpenSSH reads the password from an askpass program when told to, with
  // no terminal.
  const std::string askpass = run.work + "/askpass";
  writeFile(askpass, "#!/bin/sh\nprintf '%s\\n' '" + pass + "'\n");
  ::chmod(askpass.c_str(), 0700);
  const std::string batch = run.work + "/sftp.batch";
  const std::string sshOptions = "-o UserKnownHostsFile=" + knownHosts +
                                 " -o StrictHostKeyChecking=yes -o GlobalKnownHostsFile=/dev/null";
  // sftp -b turns BatchMode on, which forbids asking for the password; the
  // first value given wins in ssh, so BatchMode=no before it keeps the
  // askpass program usable.
  clients.push_back({"OpenSSH sftp", false, true,
                     [=](const std::vector<std::string>& f) {
                       writeFile(batch, "put " + f[0] + "\n");
                       return std::vector<std::string>{"sftp", "-q", "-o", "BatchMode=no",
                                                       "-o", "UserKnownHostsFile=" + knownHosts,
                                                       "-o", "GlobalKnownHostsFile=/dev/null",
                                                       "-o", "StrictHostKeyChecking=yes",
                                                       "-o", "PreferredAuthentications=password",
                                                       "-P", port, "-b", batch, user + "@127.0.0.1"};
                     },
                     {{"SSH_ASKPASS", askpass}, {"SSH_ASKPASS_REQUIRE", "force"}}});
  const std::string rpass = obscured(pass);
  clients.push_back({"rclone", false, true,
                     [=](const std::vector<std::string>& f) {
                       return std::vector<std::string>{"rclone", "--config", "/dev/null", "copyto", f[0],
                                                       ":sftp:" + baseName(f[0]), "--sftp-host", "127.0.0.1",
                                                       "--sftp-port", port, "--sftp-user", user, "--sftp-pass",
                                                       rpass, "--sftp-known-hosts-file", knownHosts,
                                                       "--sftp-disable-hashcheck"};
                     },
                     {}});
  // curl (libssh2) checks the host key by its SHA-256, the fingerprint
  // without its "SHA256:" prefix.
  const std::string sha = server.fingerprint.substr(std::string("SHA256:").size());
  clients.push_back({"curl", false, true,
                     [=](const std::vector<std::string>& f) {
                       return std::vector<std::string>{"curl", "-sS", "--hostpubsha256", sha, "--user",
                                                       user + ":" + pass, "-T", f[0],
                                                       "sftp://127.0.0.1:" + port + "/~/"};
                     },
                     {}});
  clients.push_back({"lftp", false, true,
                     [=](const std::vector<std::string>& f) {
                       return std::vector<std::string>{
                           "lftp", "-u", user + "," + pass, "-p", port, "-e",
                           "set sftp:connect-program \"ssh -a -x " + sshOptions +
                               "\"; set net:max-retries 1; put " + f[0] + "; quit",
                           "sftp://127.0.0.1"};
                     },
                     {}});
  runCase(title, clients, {run.big}, run.size, server.home, run.rounds, run.log);
}
// ---- WebDAV -------------------------------------------------------------
// One PUT of the file to Apache's mod_dav and to `rclone serve webdav`
// (Basic), the command line and the window against `curl -T` as users run it (Basic sent
// at once, with no 401 round trip first) and `rclone copyto`, timed at the server like the
// FTP cases. Memory: the peak resident size of each client process (wait4's
// ru_maxrss), at the file's size and at an eighth of it: flat means the
// same at both.

// The peak resident size in MiB of one run of argv (its output dropped).
double peakRssMb(const std::vector<std::string>& argv, const Env& env, const std::string& logPath) {
  const pid_t pid = spawn(argv, env, logPath);
  int status = 0;
  rusage ru{};
  if (pid > 0) ::wait4(pid, &status, 0, &ru);
  ::truncate(logPath.c_str(), 0);
  if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void runDavCases(const Run& run, const std::string& small) {
  for (const DavKind kind : {DavKind::Apache, DavKind::Rclone}) {
    DavServer server(kind);
    const std::string name = std::string("WebDAV to ") + davKindName(kind);
    if (!server.unavailable.empty() || !server.ok()) {
      std::printf("\n%s: cannot run here (%s)\n", name.c_str(), server.unavailable.c_str());
      continue;
    }
    server.makeFolder("up");
    ServerEntry entry;
    entry.name = u"bench";
    entry.host = u"127.0.0.1";
    entry.port = server.port;
    entry.user = fromUtf8(server.user);
    entry.password = fromUtf8(server.password);
    entry.folder = u"up";
    entry.protocol = u"dav";
    entry.websrv = u"http://files.example";
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/up/";
    const std::string account = server.user + ":" + server.password;
    std::vector<Client> clients;
    std::unique_ptr<Window> window;
    addProgram(run, entry, clients, window);
    clients.push_back({"curl", false, true,
                       [=](const std::vector<std::string>& f) {
                         return std::vector<std::string>{"curl", "-sS", "-f", "--user", account, "-T", f[0], url};
                       },
                       {}});
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    const std::string user = server.user, rpass = obscured(server.password);
    clients.push_back({"rclone", false, true,
                       [=](const std::vector<std::string>& f) {
                         // --ignore-times: rclone's server keeps its listing cached, so
                         // the file the bench removed between rounds would look present.
                         return std::vector<std::string>{"rclone", "--config", "/dev/null", "--ignore-times",
                                                         "copyto", f[0],
                                                         ":webdav:up/" + f[0].substr(f[0].rfind('/') + 1),
                                                         "--webdav-url", base, "--webdav-user", user,
                                                         "--webdav-pass", rpass};
                       },
                       {}});
    runCase(name, clients, {run.big}, run.size, server.root + "/up", run.rounds, run.log);
    std::printf("  peak resident MiB     %9s %9s\n", "file", "file/8");
    for (const Client& c : clients) {
      // A handed-over upload's memory is the window's, not the command's.
      if (c.name == "ferrovox window") continue;
      const double whole = peakRssMb(c.argv({run.big}), c.env, run.log);
      const double eighth = peakRssMb(c.argv({small}), c.env, run.log);
      std::printf("  %-22s %9.1f %9.1f\n", c.name.c_str(), whole, eighth);
    }
    std::fflush(stdout);
  }
}
// ---- end of WebDAV -------------------------------------------------------

}  // namespace

int main(int argc, char** argv) {
  std::string program = std::string(FV_BINARY_DIR) + "/shell/ferrovox";
  std::int64_t mb = 1024;
  int rounds = 5;
  int manyFiles = 200;
  std::string only = "pure-ftpd,vsftpd,ftps,sftp,many";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--ferrovox") program = v;
    else if (a == "--mb") mb = std::atoll(v.c_str());
    else if (a == "--rounds") rounds = std::atoi(v.c_str());
    else if (a == "--files") manyFiles = std::atoi(v.c_str());
    else if (a == "--only") only = v;
  }
  auto wanted = [&only](const std::string& name) { return ("," + only + ",").find("," + name + ",") != std::string::npos; };
  setenv("TMPDIR", "/dev/shm", 0);  // files and server folders on a tmpfs
  std::printf("bench_wire: %s\n", program.c_str());
  std::printf("machine: %ld cores, load average %s", sysconf(_SC_NPROCESSORS_ONLN),
              runCommand("cut -d' ' -f1-3 /proc/loadavg").c_str());

  TempDir work;
  const std::string log = work.path + "/clients.log";
  const std::string big = work.path + "/big.bin";
  const std::int64_t size = mb * 1048576;
  writeRandomFile(big, size, 7);

  e2e::XServer x;
  ProgramSide cli, win;
  if (!x.ok()) std::printf("(no Xvfb: the window's figures are left out)\n");

  const Run run{program, &x, &cli, &win, work.path, log, big, size, rounds};
  struct Peer {
    FtpKind kind;
    std::string name;
  };
  std::vector<Peer> peers;
  if (wanted("pure-ftpd")) peers.push_back({FtpKind::PureFtpd, "FTP to pure-ftpd"});
  if (wanted("vsftpd")) peers.push_back({FtpKind::Vsftpd, "FTP to vsftpd"});
  for (const Peer& p : peers) {
    FtpServer server(p.kind);
    if (!server.unavailable.empty() || !server.ok()) {
      std::printf("\n%s: cannot run here (%s)\n", p.name.c_str(), server.unavailable.c_str());
      continue;
    }
    ServerEntry entry = loopbackRecord(server, u"bench");
    entry.websrv = u"http://files.example";
    const std::string port = std::to_string(server.port);
    const std::string user = server.user, pass = server.password;
    const std::string rpass = obscured(pass);
    std::vector<Client> clients;
    std::unique_ptr<Window> window;
    addProgram(run, entry, clients, window);
    const std::string url = "ftp://127.0.0.1:" + port + "/";
    clients.push_back({"curl", false, true,
                       [=](const std::vector<std::string>& f) {
                         return std::vector<std::string>{"curl", "-sS", "--ftp-pasv", "--user", user + ":" + pass,
                                                         "-T", f[0], url};
                       },
                       {}});
    clients.push_back({"lftp", false, true,
                       [=](const std::vector<std::string>& f) {
                         return std::vector<std::string>{"lftp", "-u", user + "," + pass, "-p", port, "-e",
                                                         "set ftp:ssl-allow no; set net:max-retries 1; put " + f[0] +
                                                             "; quit",
                                                         "127.0.0.1"};
                       },
                       {}});
    clients.push_back({"rclone", false, true,
                       [=](const std::vector<std::string>& f) {
                         return std::vector<std::string>{"rclone", "--config", "/dev/null", "copyto", f[0],
                                                         ":ftp:" + f[0].substr(f[0].rfind('/') + 1),
                                                         "--ftp-host", "127.0.0.1", "--ftp-port", port,
                                                         "--ftp-user", user, "--ftp-pass", rpass};
                       },
                       {}});
    runCase(p.name, clients, {big}, size, server.root, rounds, log);
  }

  if (wanted("ftps")) ftpsCase(run);
  if (wanted("sftp")) sftpCase(run);
  if (wanted("dav")) {
    const std::string small = work.path + "/small.bin";
    writeRandomFile(small, std::max<std::int64_t>(size / 8, 1), 8);
    runDavCases(run, small);
  }

  if (wanted("many")) {
    FtpServer server(FtpKind::PureFtpd);
    if (!server.unavailable.empty() || !server.ok()) {
      std::printf("\nmany files: pure-ftpd cannot run here (%s)\n", server.unavailable.c_str());
      return 0;
    }
    ServerEntry entry = loopbackRecord(server, u"bench");
    entry.websrv = u"http://files.example";
    cli.setServer(entry);
    const std::string folder = work.path + "/many";
    ::mkdir(folder.c_str(), 0755);
    std::vector<std::string> files;
    for (int i = 0; i < manyFiles; ++i) {
      files.push_back(folder + "/f" + std::to_string(i) + ".bin");
      writeRandomFile(files.back(), 100000, static_cast<std::uint32_t>(100 + i));
    }
    const std::string port = std::to_string(server.port);
    const std::string user = server.user, pass = server.password;
    std::vector<Client> clients;
    clients.push_back({"ferrovox command line", true, true,
                       uploadCommand(program),
                       cli.box.env()});
    clients.push_back({"lftp mput", false, true,
                       [=](const std::vector<std::string>& f) {
                         return std::vector<std::string>{"lftp", "-u", user + "," + pass, "-p", port, "-e",
                                                         "set ftp:ssl-allow no; set net:max-retries 1; lcd " +
                                                             folder + "; mput *.bin; quit",
                                                         "127.0.0.1"};
                       },
                       {}});
    runCase(std::to_string(manyFiles) + " files of 100 KB to pure-ftpd", clients, files,
            static_cast<std::int64_t>(manyFiles) * 100000, server.root, std::max(1, rounds / 2), log);
  }
  return 0;
}
