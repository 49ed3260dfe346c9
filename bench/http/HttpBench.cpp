// Custom HTTP uploaders against curl: a Binary PUT against `curl -T` and a
// multipart POST against `curl -F`, to the same loopback host in the same
// run, both as whole processes (`ferrovox upload --to NAME` with an
// imported .sxcu, and curl). The transfer is timed where the bytes land: the
// host below (a thread of this program) writes the body into a file of its
// folder and notes its first and last byte, the same way for both clients.
// Rounds alternate which client goes first; the figure is the median of the
// per-round speed ratios (ours / curl's). Peak memory (the child's maxrss)
// of a 16 MB and of a large upload shows what the size costs.
//
//   bench_http [MB [ROUNDS]]     (default 1024 MB, 3 rounds; files in $TMPDIR)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string tempRoot() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// The host: one request at a time; the body goes to a file, the reply is a
// link. Times of the last request's first and last body byte.
class SinkHost {
 public:
  explicit SinkHost(std::string folder) : folder_(std::move(folder)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SinkHost() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port = 0;
  std::atomic<long long> bodyBytes{0};
  std::atomic<double> seconds{0};

 private:
  void serve() {
    std::vector<char> buf(1 << 20);
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      long long length = 0;
      std::size_t carried = 0;
      for (;;) {
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        head.append(buf.data(), static_cast<std::size_t>(n));
        const std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::string lower = head.substr(0, end);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::size_t cl = lower.find("content-length:");
        if (cl != std::string::npos) length = std::atoll(lower.c_str() + cl + 15);
        // curl asks before a large body; an answer keeps it from waiting.
        if (lower.find("expect: 100-continue") != std::string::npos)
          (void)!::send(c, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
        carried = head.size() - end - 4;
        head.erase(0, end + 4);
        break;
      }
      const std::string path = folder_ + "/landed.bin";
      const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      long long got = 0;
      Clock::time_point first{}, last{};
      if (carried > 0) {
        first = last = Clock::now();
        (void)!::write(out, head.data(), carried);
        got = static_cast<long long>(carried);
      }
      while (got < length) {
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        last = Clock::now();
        if (got == 0) first = last;
        (void)!::write(out, buf.data(), static_cast<std::size_t>(n));
        got += n;
      }
      ::close(out);
      ::unlink(path.c_str());
      bodyBytes = got;
      seconds = std::chrono::duration<double>(last - first).count();
      const std::string body = "https://bench.test/f/" + std::to_string(got) + "\n";
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string folder_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

struct Run {
  int status = -1;
  long maxrssKb = 0;
};

// Runs argv to its end with the environment entries added; its exit status
// and peak memory.
Run runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Run r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.maxrssKb = usage.ru_maxrss;
  return r;
}

void makeFile(const std::string& path, long long bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> block(1 << 20);
  unsigned x = 12345;
  for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  for (long long left = bytes; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
    (void)!::write(fd, block.data(), n);
    left -= static_cast<long long>(n);
  }
  ::close(fd);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long long mb = argc > 1 ? std::atoll(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  char folderTemplate[512];
  std::snprintf(folderTemplate, sizeof folderTemplate, "%s/fv-bench-http-XXXXXX", tempRoot().c_str());
  if (!::mkdtemp(folderTemplate)) return 0;
  const std::string dir = folderTemplate;
  const std::string home = dir + "/home";
  ::mkdir(home.c_str(), 0700);
  SinkHost host(dir);
  const std::string base = "http://127.0.0.1:" + std::to_string(host.port);
  const std::vector<std::string> env = {"FERROVOX_HOME=" + home, "DISPLAY=", "WAYLAND_DISPLAY="};
  // The two uploaders: Binary PUT and multipart POST to the same host.
  auto writeText = [](const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  writeText(dir + "/put.sxcu", "{\"Version\":\"16.0.0\",\"Name\":\"BenchPut\",\"RequestMethod\":\"PUT\",\"RequestURL\":\"" +
                                   base + "/put/{filename}\",\"Body\":\"Binary\"}");
  writeText(dir + "/post.sxcu", "{\"Version\":\"16.0.0\",\"Name\":\"BenchPost\",\"RequestURL\":\"" + base +
                                    "/post\",\"Body\":\"MultipartFormData\",\"FileFormName\":\"file\"}");
  for (const char* f : {"/put.sxcu", "/post.sxcu"})
    if (runProcess({FV_FERROVOX_PATH, "import", dir + f}, env).status != 0) {
      std::printf("bench_http: ferrovox import failed\n");
      return 0;
    }

  const std::string big = dir + "/big.bin", small = dir + "/small.bin";
  makeFile(big, mb * 1024 * 1024);
  makeFile(small, 16LL * 1024 * 1024);
  std::printf("bench_http: %lld MB to a loopback host (body to a file in %s), %d rounds\n", mb, dir.c_str(), rounds);

  struct Kind {
    const char* name;
    const char* uploader;
    std::vector<std::string> curl;
  };
  const Kind kinds[] = {
      {"Binary PUT vs curl -T", "BenchPut", {"curl", "-s", "-o", "/dev/null", "-T", big, base + "/put/big.bin"}},
      {"multipart POST vs curl -F", "BenchPost", {"curl", "-s", "-o", "/dev/null", "-F", "file=@" + big, base + "/post"}},
  };
  for (const Kind& k : kinds) {
    std::vector<double> ratios, oursMbps, curlMbps;
    long oursPeak = 0;
    for (int round = 0; round < rounds; ++round) {
      double tOurs = 0, tCurl = 0;
      for (int turn = 0; turn < 2; ++turn) {
        const bool oursNow = (turn == 0) == (round % 2 == 0);
        Run r = oursNow ? runProcess({FV_FERROVOX_PATH, "upload", "--quiet", "--to", k.uploader, big}, env)
                        : runProcess(k.curl, {});
        const double t = host.seconds.load();
        const double rate = static_cast<double>(host.bodyBytes.load()) / 1048576.0 / std::max(t, 1e-9);
        if (r.status != 0) std::printf("  %s exited %d\n", oursNow ? "ferrovox" : "curl", r.status);
        if (oursNow) {
          tOurs = t;
          oursMbps.push_back(rate);
          oursPeak = std::max(oursPeak, r.maxrssKb);
        } else {
          tCurl = t;
          curlMbps.push_back(rate);
        }
      }
      ratios.push_back(tCurl / std::max(tOurs, 1e-9));
    }
    const Run smallRun = runProcess({FV_FERROVOX_PATH, "upload", "--quiet", "--to", k.uploader, small}, env);
    std::printf("%-28s ours %7.0f MB/s  curl %7.0f MB/s  ratio (median) %.2f\n", k.name, median(oursMbps),
                median(curlMbps), median(ratios));
    std::printf("%-28s peak memory: 16 MB upload %ld KB, %lld MB upload %ld KB, difference %ld KB\n", "",
                smallRun.maxrssKb, mb, oursPeak, oursPeak - smallRun.maxrssKb);
  }
  ::unlink(big.c_str());
  ::unlink(small.c_str());
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
