// Throughput of the secure transports against curl on loopback: FTPS to
// vsftpd (explicit TLS, forced for logins and data) against
// `curl --ssl-reqd -T`, SFTP to OpenSSH's sshd (internal-sftp) against
// `curl -T sftp://…`.
//
//   bench_secure             both, 1 GB (256 MB on a machine with less than
//                            8 GB of memory), 5 rounds
//   bench_secure MB [ROUNDS] both, for a file of MB megabytes
//
// Each round runs both sides once, in alternating order; the printed ratio
// is the median of the rounds' ratios (curl's time / ours: above 1 is
// faster than curl). Throughput counts the transfer phase only: for
// Ferrovox from its status "Выгрузка..." to its final event (the server's
// confirmation included), for curl from
// time_pretransfer to time_total. The files live in $TMPDIR, /dev/shm
// (tmpfs) by default, so no disk is measured.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "system/Message.h"
#include "tests/upload/SshFixtures.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "upload/FtpUploader.h"
#include "upload/UploadWorkers.h"

using namespace fv;
using namespace fv::test;

namespace {

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string makeFile(const std::string& folder, const std::string& name, std::size_t size) {
  const std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  const std::size_t block = 1 << 20;
  for (std::size_t done = 0; done < size; done += block) {
    const std::string bytes = makeBytes(std::min(block, size - done), static_cast<std::uint32_t>(done / block + 1));
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  std::fclose(f);
  return path;
}

// The record of a loopback server of the bench's, its key pinned.
ServerEntry benchRecord(const std::string& user, const std::string& password, int port, const char16_t* protocol,
                        const std::string& fingerprint) {
  ServerEntry e;
  e.name = u"bench";
  e.host = u"127.0.0.1";
  e.user = fromUtf8(user);
  e.password = fromUtf8(password);
  e.port = port;
  e.protocol = protocol;
  e.fingerprint = fromUtf8(fingerprint);
  return e;
}

// Seconds of our transfer phase; -1 when the upload failed.
double timeOurs(const std::string& path, const ServerEntry& record) {
  UploadWorkers workers;
  FtpUploader uploader(workers);
  std::mutex m;
  std::condition_variable cv;
  double begin = 0, end = 0;
  bool done = false, ok = false;
  uploader.setEventSink([&](const UploadEvent& e) {
    if (e.code == kUploadStatus && e.text == u"Выгрузка...") begin = nowSeconds();
    if (e.code == kUploadFailed || e.code == kUploadRefused || e.code == kUploadFinished) {
      std::lock_guard<std::mutex> lock(m);
      end = nowSeconds();
      ok = e.code == kUploadFinished;
      if (!ok) std::fprintf(stderr, "upload failed: %s\n", toUtf8(e.text).c_str());
      done = true;
      cv.notify_all();
    }
  });
  if (uploader.start(fromUtf8(path), record, -1, -1, true) == 0) return -1;
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
  lock.unlock();
  workers.waitIdle(60000);
  return ok ? end - begin : -1;
}

// Seconds of curl's transfer phase; -1 on failure.
double timeCurl(const std::string& args) {
  const std::string cmd = "curl -s -o /dev/null -w '%{time_pretransfer} %{time_total}' " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  double pre = 0, total = 0;
  const int n = p ? std::fscanf(p, "%lf %lf", &pre, &total) : 0;
  const int rc = p ? ::pclose(p) : -1;
  return n == 2 && rc == 0 ? total - pre : -1;
}

struct Figures {
  double ours = 1e9, theirs = 1e9;  // best seconds of each side
  std::vector<double> ratios;       // curl's time / ours, per round
  double median() {
    if (ratios.empty()) return 0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
  }
};

Figures paired(int rounds, const std::function<double()>& ours, const std::function<double()>& curl) {
  Figures f;
  for (int r = 0; r < rounds; ++r) {
    double s = -1, c = -1;
    if (r % 2 == 0) s = ours(), c = curl();
    else c = curl(), s = ours();
    if (s > 0) f.ours = std::min(f.ours, s);
    if (c > 0) f.theirs = std::min(f.theirs, c);
    if (s > 0 && c > 0) f.ratios.push_back(c / s);
  }
  return f;
}

void print(const char* what, const char* peer, std::size_t mb, Figures f, bool same) {
  std::printf("%s %zu MB: Ferrovox %.1f MB/s, %s %.1f MB/s (best rounds); median ratio of %zu paired rounds %.2f "
              "(Ferrovox / curl)%s\n",
              what, mb, mb / f.ours, peer, mb / f.theirs, f.ratios.size(), f.median(),
              same ? "" : "  [server file differs!]");
}

int ftpsFigures(const std::string& path, std::size_t mb, int rounds) {
  TestCertificates certs;
  if (!certs.ok()) {
    std::fprintf(stderr, "openssl could not make certificates\n");
    return 1;
  }
  const auto pair = certs.make("bench", "DNS:localhost,IP:127.0.0.1", false);
  FtpServerOptions o;
  o.tlsCertFile = pair.certFile;
  o.tlsKeyFile = pair.keyFile;
  FtpServer server(FtpKind::Vsftpd, o);
  if (!server.ok()) {
    std::fprintf(stderr, "vsftpd with TLS did not start (log in %s)\n", server.dir.path.c_str());
    return 1;
  }
  const ServerEntry e = benchRecord(server.user, server.password, server.port, u"ftps", pair.fingerprint);
  const std::string name = path.substr(path.rfind('/') + 1);
  // curl checks no certificate with -k; ours checks the pinned one.
  const std::string curlArgs = "-k --ssl-reqd -T " + path + " --user " + server.user + ":" + server.password +
                               " ftp://127.0.0.1:" + std::to_string(server.port) + "/curl.bin";
  Figures f = paired(rounds, [&] { return timeOurs(path, e); }, [&] { return timeCurl(curlArgs); });
  print("FTPS to vsftpd", "curl --ssl-reqd -T", mb, f, readFile(server.root + "/" + name) == readFile(path));
  return 0;
}

int sftpFigures(const std::string& path, std::size_t mb, int rounds) {
  SshServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "sshd did not start: %s%s\n", server.unavailable.c_str(), server.log().c_str());
    return 1;
  }
  const ServerEntry e = benchRecord(server.user, server.password, server.port, u"sftp", server.fingerprint);
  const std::string name = path.substr(path.rfind('/') + 1);
  // curl checks no host key with -k; ours checks the pinned one.
  const std::string curlArgs = "-k -T " + path + " --user " + server.user + ":" + server.password + " sftp://127.0.0.1:" +
                               std::to_string(server.port) + "/~/curl.bin";
  Figures f = paired(rounds, [&] { return timeOurs(path, e); }, [&] { return timeCurl(curlArgs); });
  print("SFTP to sshd", "curl -T sftp://", mb, f, server.file(name) == readFile(path));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setMessagesToStderr(true);
  if (!std::getenv("TMPDIR") && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  const double memoryGb = static_cast<double>(pages) * static_cast<double>(pageSize) / (1 << 30);
  const std::size_t mb = argc >= 2 ? std::stoull(argv[1]) : memoryGb < 8 ? 256 : 1024;
  const int rounds = argc >= 3 ? std::stoi(argv[2]) : 5;
  TempDir local;
  const std::string path = makeFile(local.path, "secure.bin", mb << 20);
  ftpsFigures(path, mb, rounds);
  sftpFigures(path, mb, rounds);
  return 0;
}
