// Upload throughput against curl, and peak memory of an upload.
//
//   bench_upload            all figures
//   bench_upload --rss N    one FTP upload of an N-byte file (sparse), then
//                           prints this process's peak RSS in KiB
//   bench_upload --ftp MB [ROUNDS]
//                           only the FTP figures, for a file of MB megabytes
//   bench_upload --once MB  one FTP upload of MB megabytes and nothing else
//                           (for callgrind / perf on the uploader alone)
//
// Beside the wall-clock ratio, the FTP figures give the CPU time per MB of
// both sides: of the worker thread over its transfer phase, and of the whole
// curl process. CPU time varies much less than wall time on a busy machine.
// TMPDIR=/dev/shm keeps the server's disk writes (and their writeback) out of
// the figures.
//
// Throughput counts the transfer phase only: for Ferrovox from its status
// "Выгрузка..." to its final event (the server's confirmation included, the
// fixed pauses skipped), for curl from time_pretransfer to time_total.
// Both send the same file to the same server on loopback.
#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Message.h"
#include "platform/Resolver.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "upload/FtpUploader.h"
#include "upload/UploadWorkers.h"
#include "upload/WebUploader.h"

using namespace fv;
using namespace fv::test;

namespace {

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A file of size bytes: real pseudo-random content, or a sparse one.
std::string makeFile(const std::string& folder, const std::string& name, std::size_t size, bool sparse) {
  const std::string path = folder + "/" + name;
  if (sparse) {
    writeFile(path, "");
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) std::perror("truncate");
    return path;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  const std::size_t block = 1 << 20;
  for (std::size_t done = 0; done < size; done += block) {
    const std::string bytes = makeBytes(std::min(block, size - done), static_cast<std::uint32_t>(done / block + 1));
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  std::fclose(f);
  return path;
}

double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double childrenCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of the last timed transfer phase (the worker thread's / curl's).
double lastCpu = 0;
// Seconds of the last upload from its last progress report (100%) to its
// final event: the last buffered bytes and the server's confirmation.
double lastTail = 0;

// Seconds of the transfer phase of one upload; -1 when it failed.
double timeUpload(UploadWorkers& workers, const std::function<std::uintptr_t(const UploadEventSink&)>& start) {
  std::mutex m;
  std::condition_variable cv;
  double begin = 0, end = 0, cpuBegin = 0, cpuEnd = 0, full = 0;
  bool done = false, ok = false;
  UploadEventSink sink = [&](const UploadEvent& e) {
    if (e.code == kUploadStatus && e.text == u"Выгрузка...") {
      begin = nowSeconds();
      cpuBegin = threadCpuSeconds();  // the sink runs on the worker thread
    }
    if (e.code == kUploadProgress && e.number == 100) full = nowSeconds();
    if (e.code >= kUploadFailed) {
      std::lock_guard<std::mutex> lock(m);
      end = nowSeconds();
      cpuEnd = threadCpuSeconds();
      ok = e.code == kUploadFinished;
      if (!ok) std::fprintf(stderr, "upload failed: %s\n", toUtf8(e.text).c_str());
      done = true;
      cv.notify_all();
    }
  };
  start(sink);
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
  lock.unlock();
  workers.waitIdle(60000);
  lastCpu = cpuEnd - cpuBegin;
  lastTail = full > 0 ? end - full : 0;
  return ok ? end - begin : -1;
}

// Seconds of curl's transfer phase; -1 on failure.
double timeCurl(const std::string& args) {
  const std::string cmd = "curl -s -o /dev/null -w '%{time_pretransfer} %{time_total}' " + args;
  const double cpuBefore = childrenCpuSeconds();
  FILE* p = ::popen(cmd.c_str(), "r");
  double pre = 0, total = 0;
  const int n = p ? std::fscanf(p, "%lf %lf", &pre, &total) : 0;
  const int rc = p ? ::pclose(p) : -1;
  lastCpu = childrenCpuSeconds() - cpuBefore;  // the whole curl process (and its shell)
  return n == 2 && rc == 0 ? total - pre : -1;
}

ServerEntry vsftpdRecord(const FtpServer& server) {
  ServerEntry e;
  e.name = u"bench";
  e.ftp = u"127.0.0.1";
  e.user = fromUtf8(server.user);
  e.password = fromUtf8(server.password);
  e.port = server.port;
  return e;
}

long peakRssKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int rssMode(std::size_t size) {
  FtpServer server(FtpKind::Vsftpd);
  if (!server.ok()) return 1;
  TempDir local;
  const std::string path = makeFile(local.path, "rss.bin", size, true);
  UploadWorkers workers;
  workers.setPauseHook([](std::uint32_t) { return 0u; });  // the uploaders' fixed pauses are not waited for
  FtpUploader uploader(workers);
  const double s = timeUpload(workers, [&](const UploadEventSink& sink) {
    uploader.setEventSink(sink);
    return uploader.start(fromUtf8(path), vsftpdRecord(server), -1, -1, true);
  });
  std::printf("%ld %.3f\n", peakRssKiB(), s);
  return s < 0 ? 1 : 0;
}

long rssOf(const char* self, std::size_t size) {
  const std::string cmd = std::string(self) + " --rss " + std::to_string(size);
  FILE* p = ::popen(cmd.c_str(), "r");
  long kib = -1;
  double s = 0;
  if (p && std::fscanf(p, "%ld %lf", &kib, &s) != 2) kib = -1;
  if (p) ::pclose(p);
  return kib;
}

// The FTP figures for a file of mb megabytes: best wall time of each side,
// their ratio, and CPU milliseconds per MB (best of the rounds).
int ftpFigures(std::size_t mb, int rounds) {
  FtpServer server(FtpKind::Vsftpd);
  if (!server.ok()) {
    std::fprintf(stderr, "vsftpd did not start\n");
    return 1;
  }
  TempDir local;
  const std::size_t size = mb << 20;
  const std::string path = makeFile(local.path, "big.bin", size, false);
  double ours = 1e9, theirs = 1e9, ourCpu = 1e9, theirCpu = 1e9;
  std::vector<double> ratios;  // curl's time / ours, per round
  for (int r = 0; r < rounds; ++r) {
    // Each side goes first in every other round, so neither always meets the
    // page cache and the server in the state the other left them.
    double s = -1, c = -1, sCpu = 0, cCpu = 0;
    auto runOurs = [&] {
      UploadWorkers workers;
      workers.setPauseHook([](std::uint32_t) { return 0u; });  // the uploaders' fixed pauses are not waited for
      FtpUploader uploader(workers);
      s = timeUpload(workers, [&](const UploadEventSink& sink) {
        uploader.setEventSink(sink);
        return uploader.start(fromUtf8(path), vsftpdRecord(server), -1, -1, true);
      });
      sCpu = lastCpu;
    };
    auto runCurl = [&] {
      c = timeCurl("-T " + path + " ftp://127.0.0.1:" + std::to_string(server.port) + "/curl.bin --user anonymous:x");
      cCpu = lastCpu;
    };
    if (r % 2 == 0) runOurs(), runCurl();
    else runCurl(), runOurs();
    if (s > 0) ours = std::min(ours, s), ourCpu = std::min(ourCpu, sCpu);
    if (c > 0) theirs = std::min(theirs, c), theirCpu = std::min(theirCpu, cCpu);
    if (s > 0 && c > 0) ratios.push_back(c / s);
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  const bool same = readFile(server.root + "/big.bin") == readFile(path);
  std::printf("FTP %zu MB to vsftpd: Ferrovox %.1f MB/s, curl -T %.1f MB/s, ratio %.2f (Ferrovox / curl)%s\n", mb,
              mb / ours, mb / theirs, theirs / ours, same ? "" : "  [server file differs!]");
  std::printf("FTP median of the %zu rounds' ratios: %.2f (Ferrovox / curl)\n", ratios.size(), median);
  std::printf("FTP CPU per MB: Ferrovox worker %.3f ms, curl process %.3f ms, ratio %.2f (curl / Ferrovox)\n",
              ourCpu * 1000 / mb, theirCpu * 1000 / mb, theirCpu / ourCpu);
  return 0;
}

int onceMode(std::size_t mb) {
  FtpServer server(FtpKind::Vsftpd);
  if (!server.ok()) return 1;
  TempDir local;
  const std::string path = makeFile(local.path, "once.bin", mb << 20, false);
  UploadWorkers workers;
  workers.setPauseHook([](std::uint32_t) { return 0u; });  // the uploaders' fixed pauses are not waited for
  FtpUploader uploader(workers);
  const double s = timeUpload(workers, [&](const UploadEventSink& sink) {
    uploader.setEventSink(sink);
    return uploader.start(fromUtf8(path), vsftpdRecord(server), -1, -1, true);
  });
  std::printf("%.3f s, worker CPU %.3f ms per MB, %.3f s from 100%% to the confirmation\n", s, lastCpu * 1000 / mb,
              lastTail);
  return s < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  setMessagesToStderr(true);
  if (argc == 3 && std::string(argv[1]) == "--rss") return rssMode(std::stoull(argv[2]));
  if (argc >= 3 && std::string(argv[1]) == "--ftp")
    return ftpFigures(std::stoull(argv[2]), argc >= 4 ? std::stoi(argv[3]) : 5);
  if (argc == 3 && std::string(argv[1]) == "--once") return onceMode(std::stoull(argv[2]));
  const int rounds = 5;

  // ---- FTP: 256 MB to vsftpd -------------------------------------------------
  if (ftpFigures(256, rounds) != 0) return 0;

  // ---- web: 64 MB to the reference web host ---------------------------------
  {
    WebHost host;
    if (!host.ok()) {
      std::fprintf(stderr, "php -S did not start\n");
      return 0;
    }
    host.setSettingsBody("a0|2147483647|");
    setResolveOverrides({{"tessarin.example", "127.0.0.1"}, {"*.tessarin.example", "127.0.0.1"}});
    TempDir local;
    const std::size_t size = 64u << 20;
    const std::string path = makeFile(local.path, "web.bin", size, false);
    double ours = 1e9, theirs = 1e9;
    for (int r = 0; r < rounds; ++r) {
      UploadWorkers workers;
      workers.setPauseHook([](std::uint32_t) { return 0u; });  // the uploaders' fixed pauses are not waited for
      WebUploader uploader(workers);
      WebService service;
      service.port = host.port;
      uploader.setService(service);
      const double s = timeUpload(workers, [&](const UploadEventSink& sink) {
        uploader.setEventSink(sink);
        return uploader.start(fromUtf8(path), true);
      });
      if (s > 0) ours = std::min(ours, s);
      // No "Expect: 100-continue": php -S never answers it, and curl would
      // wait a second for it.
      const double c = timeCurl("-H Expect: -F file=@" + path + " http://127.0.0.1:" + std::to_string(host.port) +
                                "/upload.php");
      if (c > 0) theirs = std::min(theirs, c);
    }
    std::printf("Web 64 MB to the reference host: Ferrovox %.1f MB/s, curl -F %.1f MB/s, ratio %.2f (Ferrovox / curl)\n",
                64 / ours, 64 / theirs, theirs / ours);
    setResolveOverrides({});
  }

  // ---- peak memory ---------------------------------------------------------------
  const long small = rssOf(argv[0], 16u << 20);
  const long large = rssOf(argv[0], 1024u << 20);
  std::printf("Peak RSS of a whole process uploading 16 MB: %ld KiB; 1 GB: %ld KiB (ratio %.2f)\n", small, large,
              small > 0 ? static_cast<double>(large) / small : 0.0);
  return 0;
}
