// How a plain FTP data connection is best fed from the local file, timed
// where the bytes land: the upload's own path (the read-ahead window,
// WindowedFile, refilled with one pread per 256 KiB and sent from there with
// Socket::sendAll, as the FTP worker does) against sendfile(2) from the file
// to the socket, against splice(2) through a pipe, and against read + send
// through plain heap buffers of 64 KiB and 1 MiB.
//
//   bench_sendpath [--mb N] [--rounds N] [--only pure-ftpd,vsftpd]
//
// Each round stores the file once per way, in an order that turns by one
// each round, over a new data connection of one logged-in control
// connection (the bench speaks the few FTP commands itself, so that the
// three ways differ only in how the data goes out). Timed: first to last
// byte in the server's folder (polled every 0.5 ms), and the sending
// thread's CPU (user + system) per MB. The file and the server's folder lie
// on a tmpfs. Figures are medians; nothing fails on a slow machine.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/FtpClient.h"
#include "net/Socket.h"
#include "tests/upload/UploadFixtures.h"
#include "upload/WindowedFile.h"

using namespace fv;
using namespace fv::test;

namespace {

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double threadCpu() {
  rusage ru{};
  ::getrusage(RUSAGE_THREAD, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::int64_t fileBytes(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The few control-connection exchanges the bench needs, in plain text.
class Control {
 public:
  bool open(int port) {
    if (sock_.connect(SocketAddress::fromNumeric("127.0.0.1", static_cast<std::uint16_t>(port)), 5000, nullptr) !=
        NetResult::Ok)
      return false;
    return reply() == 220;
  }
  // Sends a command and returns its reply's code (0: none).
  int command(const std::string& line) {
    const std::string text = line + "\r\n";
    if (sock_.sendAll(text.data(), text.size(), 5000, nullptr) != NetResult::Ok) return 0;
    return reply();
  }
  const std::string& lastLine() const { return last_; }
  // The reply's code: its last line is "NNN text".
  int reply() {
    for (;;) {
      const auto end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        last_ = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        if (last_.size() >= 4 && last_[3] == ' ') return std::atoi(last_.substr(0, 3).c_str());
        continue;
      }
      char chunk[2048];
      std::size_t got = 0;
      if (sock_.receiveSome(chunk, sizeof chunk, &got, 15000, nullptr) != NetResult::Ok) return 0;
      buffer_.append(chunk, got);
    }
  }

 private:
  Socket sock_;
  std::string buffer_, last_;
};

// One way of sending the file over the connected data socket; false on a
// failure.
using Sender = std::function<bool(Socket& data, const std::string& path, int fd, std::int64_t size)>;

bool sendWindowed(Socket& data, const std::string& path, int, std::int64_t size) {
  WindowedFile window;
  if (!window.file.open(path)) return false;
  for (std::int64_t at = 0; at < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(WindowedFile::kWindow, size - at));
    const unsigned char* bytes = window.view(n, at);
    if (!bytes || data.sendAll(bytes, n, 15000, nullptr) != NetResult::Ok) return false;
    at += static_cast<std::int64_t>(n);
  }
  return true;
}

// The same read + send with a plain buffer of another size (is the window's
// size the right one?).
Sender sendBuffered(std::size_t block) {
  return [block](Socket& data, const std::string& path, int fd, std::int64_t size) {
    std::vector<unsigned char> buffer(block);
    for (std::int64_t at = 0; at < size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(block), size - at));
      if (::pread(fd, buffer.data(), n, at) != static_cast<ssize_t>(n)) return false;
      if (data.sendAll(buffer.data(), n, 15000, nullptr) != NetResult::Ok) return false;
      at += static_cast<std::int64_t>(n);
    }
    return true;
  };
}

// Waits until the socket takes more bytes.
bool waitWritable(int s) {
  pollfd p{s, POLLOUT, 0};
  return ::poll(&p, 1, 15000) > 0;
}

bool sendWithSendfile(Socket& data, const std::string&, int fd, std::int64_t size) {
  const int s = data.release();
  off_t offset = 0;
  bool ok = true;
  while (offset < size) {
    const ssize_t n = ::sendfile(s, fd, &offset, static_cast<std::size_t>(std::min<std::int64_t>(1 << 30, size - offset)));
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && waitWritable(s)) continue;
    ok = false;
    break;
  }
  ::shutdown(s, SHUT_WR);
  ::close(s);
  return ok;
}

bool sendWithSplice(Socket& data, const std::string&, int fd, std::int64_t size) {
  const int s = data.release();
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::close(s);
    return false;
  }
  ::fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);
  loff_t offset = 0;
  bool ok = true;
  while (ok && offset < size) {
    const ssize_t in = ::splice(fd, &offset, pipeFds[1], nullptr,
                                static_cast<std::size_t>(std::min<std::int64_t>(1 << 20, size - offset)), SPLICE_F_MOVE);
    if (in <= 0) {
      ok = false;
      break;
    }
    for (ssize_t left = in; left > 0;) {
      const ssize_t out = ::splice(pipeFds[0], nullptr, s, nullptr, static_cast<std::size_t>(left),
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (out > 0) {
        left -= out;
      } else if (out < 0 && (errno == EAGAIN || errno == EINTR) && waitWritable(s)) {
        continue;
      } else {
        ok = false;
        break;
      }
    }
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::shutdown(s, SHUT_WR);
  ::close(s);
  return ok;
}

struct Sample {
  bool ok = false;
  double data = 0, cpu = 0;
};

// Stores the file as name over a new data connection, sent by send.
Sample storeOnce(Control& control, const std::string& path, const std::string& target, const std::string& name,
                 const Sender& send) {
  Sample s;
  ::unlink(target.c_str());
  if (control.command("EPSV") != 229) return s;
  const std::string line = control.lastLine();
  const auto bar = line.find("|||");
  if (bar == std::string::npos) return s;
  const int port = std::atoi(line.c_str() + bar + 3);
  Socket data;
  if (data.connect(SocketAddress::fromNumeric("127.0.0.1", static_cast<std::uint16_t>(port)), 5000, nullptr, false) !=
      NetResult::Ok)
    return s;
  const int code = control.command("STOR " + name);
  if (code != 150 && code != 125) return s;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::int64_t size = fileBytes(path);
  double first = -1, last = -1;
  std::atomic<bool> sent{false};
  std::thread watcher([&] {
    double doneAt = -1;
    for (;;) {
      const std::int64_t bytes = fileBytes(target);
      const double t = nowSeconds();
      if (bytes > 0 && first < 0) first = t;
      if (bytes >= size) {
        last = t;
        return;
      }
      if (sent && doneAt < 0) doneAt = t;
      if (doneAt >= 0 && t - doneAt > 2.0) return;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const double cpu0 = threadCpu();
  const bool ok = send(data, path, fd, size);
  s.cpu = threadCpu() - cpu0;
  data.close();
  sent = true;
  const int done = control.reply();
  watcher.join();
  ::close(fd);
  s.ok = ok && (done == 226 || done == 250) && last >= 0;
  s.data = s.ok ? last - first : 0;
  return s;
}

void runServer(FtpKind kind, const std::string& title, const std::string& path, int rounds) {
  FtpServer server(kind);
  if (!server.unavailable.empty() || !server.ok()) {
    std::printf("\n%s: cannot run here (%s)\n", title.c_str(), server.unavailable.c_str());
    return;
  }
  Control control;
  if (!control.open(server.port) || control.command("USER " + server.user) / 100 == 5 ||
      control.command("PASS " + server.password) != 230 || control.command("TYPE I") != 200) {
    std::printf("\n%s: the login failed (%s)\n", title.c_str(), control.lastLine().c_str());
    return;
  }
  const std::vector<std::pair<std::string, Sender>> ways = {
      {"window + send (ours)", sendWindowed}, {"sendfile", sendWithSendfile}, {"splice via pipe", sendWithSplice},
      {"heap 64 KiB + send", sendBuffered(64 << 10)}, {"heap 1 MiB + send", sendBuffered(1 << 20)}};
  std::map<std::string, std::vector<Sample>> samples;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < ways.size(); ++k) {
      const auto& [name, send] = ways[(k + static_cast<std::size_t>(r)) % ways.size()];
      const Sample s = storeOnce(control, path, server.root + "/send.bin", "send.bin", send);
      if (!s.ok) std::fprintf(stderr, "  %s: %s failed in round %d\n", title.c_str(), name.c_str(), r + 1);
      samples[name].push_back(s);
    }
  }
  const double mb = static_cast<double>(fileBytes(path)) / 1048576.0;
  std::printf("\n%s (%.0f MiB, %d rounds)\n  %-22s %9s %10s %8s\n", title.c_str(), mb, rounds, "way", "data s",
              "CPU ms/MB", "MB/s");
  double ours = 0;
  for (const auto& [name, send] : ways) {
    std::vector<double> d, c;
    for (const Sample& s : samples[name])
      if (s.ok) d.push_back(s.data), c.push_back(s.cpu);
    if (d.empty()) {
      std::printf("  %-22s    failed\n", name.c_str());
      continue;
    }
    const double md = median(d);
    if (ours == 0) ours = md;
    std::printf("  %-22s %9.3f %10.2f %8.0f", name.c_str(), md, median(c) * 1000 / mb, mb / md);
    if (ours > 0 && md != ours) std::printf("   (%.2f x ours)", md / ours);
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t mb = 1024;
  int rounds = 5;
  std::string only = "pure-ftpd,vsftpd";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--mb") mb = std::atoll(v.c_str());
    else if (a == "--rounds") rounds = std::atoi(v.c_str());
    else if (a == "--only") only = v;
  }
  setenv("TMPDIR", "/dev/shm", 0);
  std::printf("bench_sendpath: load average %s", runCommand("cut -d' ' -f1-3 /proc/loadavg").c_str());
  TempDir work;
  const std::string path = work.path + "/big.bin";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    for (std::int64_t i = 0; i < mb; ++i) {
      const std::string bytes = makeBytes(1 << 20, static_cast<std::uint32_t>(i + 1));
      std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    std::fclose(f);
  }
  auto wanted = [&only](const std::string& n) { return ("," + only + ",").find("," + n + ",") != std::string::npos; };
  if (wanted("pure-ftpd")) runServer(FtpKind::PureFtpd, "FTP data to pure-ftpd", path, rounds);
  if (wanted("vsftpd")) runServer(FtpKind::Vsftpd, "FTP data to vsftpd", path, rounds);
  return 0;
}
