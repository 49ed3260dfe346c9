// Upload throughput against curl, CPU, peak memory and input latency: the
// uploader alone, and the whole program's path (the engine, its event queue
// and the main window, headless and on a private Xvfb) as a user gets it.
//
//   bench_upload            all figures
//   bench_upload --program [MB...]
//                           only the whole program's figures (FTP to vsftpd
//                           and pure-ftpd, the web host, memory, latency)
//   bench_upload --rss N    one FTP upload of an N-byte file (sparse), then
//                           prints this process's peak RSS in KiB
//   bench_upload --ftp MB [ROUNDS]
//                           only the uploader-alone FTP figures, for a file
//                           of MB megabytes
//   bench_upload --once MB  one FTP upload of MB megabytes and nothing else
//                           (for callgrind / perf on the uploader alone)
//   bench_upload --run ...  one upload by the program's path in this process
//                           (the figures above start it; see programRun)
//
// The whole program's path: a child process builds the program's App,
// MainWindow and Window (as the program's entry does), starts the upload as
// the destination menu would, and measures the transfer phase, from the
// worker's "Выгрузка..." to the moment the window has handled the finish
// (its row moved to the history, which waits until the step texts held in
// view had their time: "Завершение..." stays 1 s), and to the worker's final
// event. (The workers have no fixed pauses; the
// figures timed at the server, against every peer, are bench_wire's.)
// CPU is the whole child process's over that phase (the UI thread, the
// worker, everything); curl's is its whole process. Peak RSS is the child's
// VmHWM. The latency probe presses a key (Down / Up, moving the uploads
// list's selection) every 100 ms during the transfer and times the press to
// the end of the first paint after the key was handled (headless: injected
// into the window's input; Xvfb: by xdotool, whose process start is then
// included). Rounds alternate which side goes first; the figures are the
// median of the per-round ratios.
//
// The FTP figures also give the server's CPU per MB during each side's
// upload, and its busy share (its CPU over the upload's transfer phase):
// near 100 % for both, the server is the limit both sides reach.
//
// Beside the wall-clock ratio, the FTP figures give the CPU time per MB of
// both sides: of the worker thread over its transfer phase, and of the whole
// curl process. CPU time varies much less than wall time on a busy machine.
// TMPDIR=/dev/shm keeps the server's disk writes (and their writeback) out of
// the figures.
//
// Throughput counts the transfer phase only: for Ferrovox from its status
// "Выгрузка..." to its final event (the server's confirmation included),
// for curl from time_pretransfer to time_total.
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

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "window/HeadlessWindow.h"
#include "system/Message.h"
#include "window/Messages.h"
#include "system/Process.h"
#include "net/Resolver.h"
#include "window/Window.h"
#include "shell/App.h"
#include "shell/MainWindow.h"
#include "stores/Settings.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "upload/FtpUploader.h"
#include "upload/UploadWorkers.h"
#include "upload/WebUploader.h"

extern char** environ;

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
    if (e.code == kUploadFailed || e.code == kUploadRefused || e.code == kUploadFinished) {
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
  e.host = u"127.0.0.1";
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
  FtpUploader uploader(workers);
  const double s = timeUpload(workers, [&](const UploadEventSink& sink) {
    uploader.setEventSink(sink);
    return uploader.start(fromUtf8(path), vsftpdRecord(server), -1, -1, true);
  });
  std::printf("%.3f s, worker CPU %.3f ms per MB, %.3f s from 100%% to the confirmation\n", s, lastCpu * 1000 / mb,
              lastTail);
  return s < 0 ? 1 : 0;
}

// ============================================================================
// The whole program's path
// ============================================================================

double processCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The CPU seconds a server has used, its sessions included: its own and
// what its reaped children used (utime, stime, cutime, cstime of
// /proc/PID/stat). Read once its sessions have ended and been reaped, which
// serverCpuSeconds waits for (up to a second); -1 when it cannot be read.
double serverCpuSeconds(pid_t pid) {
  if (pid <= 0) return -1;
  const long tick = ::sysconf(_SC_CLK_TCK);
  // Sessions still there (processes that name the server as parent) have
  // not been added to its children's CPU yet.
  const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  for (int i = 0; i < 100 && readFile(children).find_first_not_of(" \n") != std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || tick <= 0) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double sum = 0;
  // Fields 3..17 after the name: state ppid pgrp session tty tpgid flags
  // minflt cminflt majflt cmajflt utime stime cutime cstime.
  for (int i = 3; i <= 17 && fields >> f; ++i)
    if (i >= 14) sum += std::atof(f.c_str());
  return sum / static_cast<double>(tick);
}

// This process's VmHWM (peak resident set) in KiB.
long vmHwmKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Sits between the window and the main window: counts paints, and notes
// when a probe key was handled (and moved the selection) and when the first
// paint after it ended: the frame that shows the key's effect.
class ProbeProc : public WindowProc {
 public:
  explicit ProbeProc(MainWindow& main) : main_(main) {}
  LResult handleMessage(std::uint32_t message, WParam wParam, LParam lParam) override {
    if (message == WM_KEYDOWN && pressedAt.load() > 0) {
      const RowHit before = main_.uploadsList.selection;
      const LResult r = main_.handleMessage(message, wParam, lParam);
      const RowHit& after = main_.uploadsList.selection;
      if (after.section != before.section || after.item != before.item || after.isHeader != before.isHeader)
        awaitingPaint_ = true;
      else
        pressedAt = 0;  // nothing to show: no sample
      return r;
    }
    const LResult r = main_.handleMessage(message, wParam, lParam);
    if (message == WM_PAINT) {
      ++paints;
      if (awaitingPaint_) {
        awaitingPaint_ = false;
        std::lock_guard<std::mutex> lock(mutex);
        latenciesMs.push_back((nowSeconds() - pressedAt.load()) * 1000.0);
        pressedAt = 0;
      }
    }
    return r;
  }

  std::atomic<double> pressedAt{0};
  std::atomic<std::uint64_t> paints{0};
  std::mutex mutex;
  std::vector<double> latenciesMs;

 private:
  MainWindow& main_;
  bool awaitingPaint_ = false;
};

std::string joined(const std::vector<double>& values) {
  std::string out;
  char buf[32];
  for (double v : values) {
    std::snprintf(buf, sizeof buf, "%s%.2f", out.empty() ? "" : ",", v);
    out += buf;
  }
  return out.empty() ? "-" : out;
}

std::vector<double> parseList(const std::string& text) {
  std::vector<double> out;
  if (text == "-") return out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atof(item.c_str()));
  return out;
}

// One upload by the program's path in this process:
//   --run ftp|web BACKEND FILE PORT USER PASSWORD PROBE(0|1)
// prints "ok SECONDS CPU_SECONDS PEAK_KIB PAINTS_PER_S WORKER_SECONDS LATENCIES"
// (or "failed"); WORKER_SECONDS ends at the worker's final event, before the
// window's next frame has applied it.
int programRun(const std::vector<std::string>& a) {
  if (a.size() < 7) return 2;
  const bool web = a[0] == "web";
  const std::string backend = a[1], path = a[2];
  const int port = std::atoi(a[3].c_str());
  const std::string user = a[4], password = a[5];
  const bool probe = a[6] == "1";
  setMessagesToStderr(true);
  TempDir home;
  ::setenv("FERROVOX_HOME", home.path.c_str(), 1);
  ::setenv("FERROVOX_NO_MESSAGE_BOX", "1", 1);

  auto app = std::make_unique<App>(u"", executablePath("bench_upload"), chooseScreenDpi(0.0));
  Settings::load(app->settingsRecord, app->settingsPath, app->startDpi);
  auto main = std::make_unique<MainWindow>(*app);
  if (web) {
    UploadConfig& config = main->engine().config();
    config.webHost = u"tessarin.example";
    config.webPort = port;
    config.uploadSuffix = u".tessarin.example";
    config.linkPrefix = u"http://tessarin.example/";
    setResolveOverrides({{"tessarin.example", "127.0.0.1"}, {"*.tessarin.example", "127.0.0.1"}});
  }
  ProbeProc proc(*main);
  WindowOptions options;
  options.backend = backend;
  options.width = 480;
  options.height = 800;
  std::unique_ptr<Window> window = Window::create(proc, options);
  if (!window) {
    std::printf("failed no-window\n");
    return 1;
  }
  window->invalidate();
  window->updateWindow();

  // The same sink as the program's (into the window's queue), with the
  // phase's start and end noted on the way.
  std::atomic<double> begin{0}, cpuBegin{0}, paintsBegin{0};
  std::atomic<bool> final{false}, ok{false};
  std::atomic<double> workerEnd{0};  // the worker's final event
  UploadEventSink inner = main->engine().events().sink();
  UploadEventSink noting = [&, inner](const UploadEvent& e) {
    if (e.code == kUploadStatus && e.text == u"Выгрузка...") {
      cpuBegin = processCpuSeconds();
      paintsBegin = static_cast<double>(proc.paints.load());
      begin = nowSeconds();
    }
    if (e.code == kUploadFailed || e.code == kUploadRefused || e.code == kUploadFinished) {
      ok = e.code == kUploadFinished;
      if (!ok) std::fprintf(stderr, "upload failed: %s\n", toUtf8(e.text).c_str());
      workerEnd = nowSeconds();
      final = true;
    }
    inner(e);
  };
  main->engine().serverUploader().setEventSink(noting);
  main->engine().webUploader().setEventSink(noting);

  std::atomic<bool> applied{false};
  double end = 0, cpuEnd = 0, paintsEnd = 0;
  MainWindow* m = main.get();
  Window* w = window.get();
  std::thread control([&] {
    w->post([&] {
      if (!web) {
        ServerEntry e;
        e.name = u"bench";
        e.host = u"127.0.0.1";
        e.user = fromUtf8(user);
        e.password = fromUtf8(password);
        e.websrv = u"http://bench.example";
        e.port = port;
        m->engine().serverStore().add(e);
      }
      m->engine().startUpload(fromUtf8(path), web ? u"Tessarin" : u"bench");
    });
    bool down = true;
    double nextPress = 0;
    while (!final.load()) {
      const double t = nowSeconds();
      if (probe && begin.load() > 0 && t >= nextPress && proc.pressedAt.load() == 0) {
        const std::uint32_t vk = down ? VK_DOWN : VK_UP;
        down = !down;
        nextPress = t + 0.1;
        proc.pressedAt = nowSeconds();
        if (HeadlessBackend* h = w->headless()) {
          h->injectKey(vk);
        } else {
          const std::string cmd = std::string("xdotool key ") + (vk == VK_DOWN ? "Down" : "Up");
          if (std::system(cmd.c_str()) != 0) proc.pressedAt = 0;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The end: the window has handled the finish (the job left the table).
    while (!applied.load()) {
      w->post([&] {
        if (m->engine().jobs().empty() && !applied.load()) {
          end = nowSeconds();
          cpuEnd = processCpuSeconds();
          paintsEnd = static_cast<double>(proc.paints.load());
          applied = true;
        }
      });
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    w->postMessage(WM_CLOSE);
  });
  window->run();
  control.join();
  const long peak = vmHwmKiB();
  main->engine().stopWorkers();
  window.reset();
  main.reset();
  setResolveOverrides({});
  if (!ok.load() || begin.load() <= 0) {
    std::printf("failed\n");
    return 1;
  }
  const double seconds = end - begin.load();
  std::vector<double> lat;
  {
    std::lock_guard<std::mutex> lock(proc.mutex);
    lat = proc.latenciesMs;
  }
  std::printf("ok %.6f %.6f %ld %.2f %.6f %s\n", seconds, cpuEnd - cpuBegin.load(), peak,
              (paintsEnd - paintsBegin.load()) / seconds, workerEnd.load() - begin.load(), joined(lat).c_str());
  return 0;
}

struct RunResult {
  bool ok = false;
  double seconds = 0, cpu = 0, paintsPerSecond = 0;
  double workerSeconds = 0;  // to the worker's final event, before the window applies it
  long peakKiB = 0;
  std::vector<double> latenciesMs;
};

RunResult runChild(const char* self, const std::vector<std::string>& args, const std::string& display) {
  std::string cmd = display.empty() ? "" : "DISPLAY=" + display + " ";
  cmd += std::string(self) + " --run";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>>/tmp/bench_upload_run.log";
  RunResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char word[16] = {0};
  char lat[65536] = {0};
  if (std::fscanf(p, "%15s", word) == 1 && std::string(word) == "ok")
    r.ok = std::fscanf(p, "%lf %lf %ld %lf %lf %65535s", &r.seconds, &r.cpu, &r.peakKiB, &r.paintsPerSecond,
                       &r.workerSeconds, lat) == 6;
  ::pclose(p);
  if (r.ok) r.latenciesMs = parseList(lat);
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A private X server for the window; its display name, or "" when Xvfb
// cannot run here.
struct PrivateX {
  PrivateX() {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    for (int n = 170 + static_cast<int>(::getpid() % 50); n < 260; ++n) {
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (::access(sock.c_str(), F_OK) == 0) continue;
      if (!child.spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x1024x24", "-nolisten", "tcp"}, {},
                       "/tmp/bench_upload_xvfb.log"))
        return;
      for (int i = 0; i < 500 && ::access(sock.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (::access(sock.c_str(), F_OK) != 0) return;
      display = ":" + std::to_string(n);
      // The pointer over the window, so that keys reach it without a window
      // manager.
      (void)std::system(("DISPLAY=" + display + " xdotool mousemove 100 300 >/dev/null 2>&1").c_str());
      return;
    }
  }
  test::Child child;
  std::string display;
};

struct Figures {
  std::vector<double> ratios, ourMBps, curlMBps, ourCpuPerMB, curlCpuPerMB, paints, latencies;
  std::vector<double> workerRatios;  // to the worker's final event
  // The server's CPU per MB and its busy share of the transfer phase, during
  // each side's upload (empty when the server's CPU cannot be read).
  std::vector<double> serverCpuOurs, serverCpuCurl, serverBusyOurs, serverBusyCurl;
  long peakKiB = 0;
  int failures = 0;
};

void printFigures(const std::string& what, const Figures& f) {
  if (f.ratios.empty()) {
    std::printf("%s: no complete round (%d failed)\n", what.c_str(), f.failures);
    return;
  }
  // The row moves into the history only after the step texts held in view
  // had their time ("Завершение..." stays 1 s after the last byte): the
  // first figure is what the window shows, the second the transfer itself.
  std::printf("%s: Ferrovox %.0f MB/s, curl %.0f MB/s (medians, Ferrovox to its row's move into the history, "
              "the step texts' time in view included); median of %zu per-round ratios %.2f (Ferrovox / curl)%s\n",
              what.c_str(), median(f.ourMBps), median(f.curlMBps), f.ratios.size(), median(f.ratios),
              f.failures ? "  [some rounds failed]" : "");
  if (!f.workerRatios.empty())
    std::printf("  to the worker's final event (the transfer and the server's confirmation; the texts' time in view "
                "and the window's frame wait, at most %u ms, left out): ratio %.2f\n",
                kUploadFrameMs, median(f.workerRatios));
  const double ours = median(f.ourCpuPerMB), theirs = median(f.curlCpuPerMB);
  std::printf("  CPU per MB, whole processes: Ferrovox %.3f ms, curl %.3f ms, ratio %.2f (Ferrovox / curl); "
              "repaints %.0f/s; peak RSS %ld KiB\n",
              ours, theirs, theirs > 0 ? ours / theirs : 0.0, median(f.paints), f.peakKiB);
  if (!f.serverCpuOurs.empty())
    std::printf("  the server's CPU per MB (its whole session): %.3f ms for Ferrovox's upload, %.3f ms for curl's; "
                "busy %.0f %% / %.0f %% of the transfer phase\n",
                median(f.serverCpuOurs), median(f.serverCpuCurl), median(f.serverBusyOurs) * 100,
                median(f.serverBusyCurl) * 100);
}

// Rounds of the program's path against curl for one file; curlArgs gets the
// file's path appended where "{}" stands.
// serverPid: the server's process, whose CPU is read around each side's
// upload (0: not read).
Figures compare(const char* self, const std::vector<std::string>& runArgs, const std::string& display,
                const std::string& curlCommand, double mb, int rounds, bool probe, pid_t serverPid = 0) {
  Figures f;
  for (int r = 0; r < rounds; ++r) {
    RunResult ours;
    double c = -1, cCpu = 0, sOurs = -1, sCurl = -1;
    std::vector<std::string> args = runArgs;
    args.push_back(probe ? "1" : "0");
    auto serverDelta = [&](auto&& upload) {
      const double before = serverCpuSeconds(serverPid);
      upload();
      const double after = serverCpuSeconds(serverPid);
      return before >= 0 && after >= before ? after - before : -1.0;
    };
    auto runOurs = [&] { sOurs = serverDelta([&] { ours = runChild(self, args, display); }); };
    auto runCurl = [&] {
      sCurl = serverDelta([&] { c = timeCurl(curlCommand); });
      cCpu = lastCpu;
    };
    if (r % 2 == 0) runOurs(), runCurl();
    else runCurl(), runOurs();
    if (!ours.ok || c <= 0) {
      ++f.failures;
      continue;
    }
    f.ratios.push_back(c / ours.seconds);
    if (ours.workerSeconds > 0) f.workerRatios.push_back(c / ours.workerSeconds);
    f.ourMBps.push_back(mb / ours.seconds);
    f.curlMBps.push_back(mb / c);
    f.ourCpuPerMB.push_back(ours.cpu * 1000 / mb);
    f.curlCpuPerMB.push_back(cCpu * 1000 / mb);
    f.paints.push_back(ours.paintsPerSecond);
    f.peakKiB = std::max(f.peakKiB, ours.peakKiB);
    if (sOurs >= 0 && sCurl >= 0) {
      f.serverCpuOurs.push_back(sOurs * 1000 / mb);
      f.serverCpuCurl.push_back(sCurl * 1000 / mb);
      f.serverBusyOurs.push_back(sOurs / ours.seconds);
      f.serverBusyCurl.push_back(sCurl / c);
    }
    f.latencies.insert(f.latencies.end(), ours.latenciesMs.begin(), ours.latenciesMs.end());
  }
  return f;
}

long totalMemoryMiB() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? pages / 1024 * size / 1024 : 0;
}

int programFigures(const char* self, std::vector<std::size_t> sizesMb, int rounds) {
  if (sizesMb.empty()) {
    sizesMb.push_back(256);
    // 1 GB where the file, the server's copy and curl's fit in memory twice.
    if (totalMemoryMiB() >= 8192) sizesMb.push_back(1024);
  }
  std::printf("The whole program's path (engine, event queue, main window); tmpfs: %s\n",
              std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  PrivateX x;
  std::vector<std::pair<std::string, std::string>> backends = {{"headless", ""}};
  if (!x.display.empty()) backends.push_back({"sdl", x.display});
  else std::printf("  (Xvfb not available: headless window only)\n");
  TempDir local;
  std::vector<double> bigLatencies[2];
  for (const std::size_t mb : sizesMb) {
    const std::string path = makeFile(local.path, "big.bin", mb << 20, false);
    for (FtpKind kind : {FtpKind::Vsftpd, FtpKind::PureFtpd}) {
      FtpServer server(kind);
      if (!server.ok()) {
        std::printf("FTP %zu MB to %s: skipped (%s)\n", mb, ftpKindName(kind),
                    server.unavailable.empty() ? "did not start" : server.unavailable.c_str());
        continue;
      }
      const std::string curlUser = server.user.empty() ? "anonymous:x" : server.user + ":" + server.password;
      const std::string runUser = server.user.empty() ? "anonymous" : server.user;
      const std::string runPassword = server.user.empty() ? "x" : server.password;
      for (std::size_t b = 0; b < backends.size(); ++b) {
        const bool probe = mb == sizesMb.back();
        const Figures f =
            compare(self, {"ftp", backends[b].first, path, std::to_string(server.port), runUser, runPassword},
                    backends[b].second,
                    "-T " + path + " ftp://127.0.0.1:" + std::to_string(server.port) + "/curl.bin --user " + curlUser,
                    static_cast<double>(mb), rounds, probe, server.pid());
        printFigures("FTP " + std::to_string(mb) + " MB to " + ftpKindName(kind) + ", window " +
                         (b == 0 ? "headless" : "on Xvfb"),
                     f);
        if (probe) bigLatencies[b].insert(bigLatencies[b].end(), f.latencies.begin(), f.latencies.end());
      }
      ::unlink((server.root + "/big.bin").c_str());
      ::unlink((server.root + "/curl.bin").c_str());
    }
    ::unlink(path.c_str());
  }

  // The web host.
  {
    WebHost host;
    if (!host.ok()) {
      std::printf("Web: skipped (php -S did not start)\n");
    } else {
      host.setSettingsBody("a0|2147483647|");
      const std::size_t mb = 64;
      const std::string path = makeFile(local.path, "web.bin", mb << 20, false);
      for (std::size_t b = 0; b < backends.size(); ++b) {
        // No "Expect: 100-continue": php -S never answers it, and curl would
        // wait a second for it.
        const Figures f = compare(self, {"web", backends[b].first, path, std::to_string(host.port), "-", "-"},
                                  backends[b].second,
                                  "-H Expect: -F file=@" + path + " http://127.0.0.1:" + std::to_string(host.port) +
                                      "/upload.php",
                                  static_cast<double>(mb), rounds, false);
        printFigures("Web " + std::to_string(mb) + " MB to the reference host, window " +
                         (b == 0 ? "headless" : "on Xvfb"),
                     f);
      }
      ::unlink(path.c_str());
    }
  }

  // Peak memory with a window: a 16 MB and a 1 GB upload (sparse files, to
  // vsftpd), each in a fresh process.
  {
    FtpServer server(FtpKind::Vsftpd);
    if (server.ok()) {
      const std::string small = makeFile(local.path, "rss16.bin", 16u << 20, true);
      const std::string large = makeFile(local.path, "rss1g.bin", 1024u << 20, true);
      const std::size_t b = backends.size() - 1;
      const RunResult rs = runChild(self, {"ftp", backends[b].first, small, std::to_string(server.port), "anonymous",
                                           "x", "0"},
                                    backends[b].second);
      ::unlink((server.root + "/rss16.bin").c_str());
      const RunResult rl = runChild(self, {"ftp", backends[b].first, large, std::to_string(server.port), "anonymous",
                                           "x", "0"},
                                    backends[b].second);
      ::unlink((server.root + "/rss1g.bin").c_str());
      std::printf("Peak RSS of the program's process with a window (%s): 16 MB upload %ld KiB, 1 GB upload %ld KiB, "
                  "difference %ld KiB\n",
                  b == 0 ? "headless" : "on Xvfb", rs.ok ? rs.peakKiB : -1, rl.ok ? rl.peakKiB : -1,
                  rs.ok && rl.ok ? rl.peakKiB - rs.peakKiB : 0);
    }
  }

  // The latency probe of the largest uploads.
  for (std::size_t b = 0; b < backends.size(); ++b) {
    const auto& l = bigLatencies[b];
    if (l.empty()) continue;
    std::printf("Key press to the frame that shows it, during the %zu MB FTP uploads, window %s: median %.1f ms, "
                "worst %.1f ms (%zu presses)%s\n",
                sizesMb.back(), b == 0 ? "headless" : "on Xvfb", median(l), *std::max_element(l.begin(), l.end()),
                l.size(), b == 0 ? "" : "; xdotool's process start included");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The file and the servers' folders on a tmpfs, unless TMPDIR says else.
  if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 0);
  if (argc >= 2 && std::string(argv[1]) == "--run")
    return programRun(std::vector<std::string>(argv + 2, argv + argc));
  if (argc >= 2 && std::string(argv[1]) == "--program") {
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
    return programFigures(argv[0], sizes, 5);
  }
  setMessagesToStderr(true);
  if (argc == 3 && std::string(argv[1]) == "--rss") return rssMode(std::stoull(argv[2]));
  if (argc >= 3 && std::string(argv[1]) == "--ftp")
    return ftpFigures(std::stoull(argv[2]), argc >= 4 ? std::stoi(argv[3]) : 5);
  if (argc == 3 && std::string(argv[1]) == "--once") return onceMode(std::stoull(argv[2]));
  const int rounds = 5;

  // ---- the uploaders alone (a sink that only notes times) --------------------------
  std::printf("The uploaders alone, without the engine, queue and window\n");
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

  // ---- the whole program's path ---------------------------------------------------
  std::printf("\n");
  return programFigures(argv[0], {}, rounds);
}
