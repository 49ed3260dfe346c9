// A small program for the single-instance tests, run more than once:
//   instance_probe serve <log>         the first instance: a window (the
//                                      backend FERROVOX_VIDEO names) that
//                                      writes every WM_COPYDATA to <log>
//   instance_probe serve-hung <log>    the same, but it takes 3 s per record
//   instance_probe send [words...]     a second start: hand the words over
//   instance_probe raw <socket> [...]  hand over on a given socket path
// Exit codes of send/raw: 0 handled, 3 failed, 4 timed out, 10 no instance
// runs, 11 no place for the socket. FV_PROBE_TIMEOUT_MS sets the time-out.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "window/HeadlessWindow.h"
#include "window/SingleInstance.h"
#include "window/Window.h"
#include "text/Text.h"

namespace {

using namespace fv;

constexpr char16_t kClass[] = u"CFerrovox_WndMain";

std::u16string joinArgs(int argc, char** argv, int from) {
  std::u16string text;
  for (int i = from; i < argc; ++i) {
    if (!text.empty()) text += u' ';
    text += fromUtf8(argv[i]);
  }
  return text;
}

std::uint32_t timeoutMs() {
  const char* t = std::getenv("FV_PROBE_TIMEOUT_MS");
  return t ? static_cast<std::uint32_t>(std::strtoul(t, nullptr, 10)) : 10000u;
}

int exitCodeOf(HandOver r) {
  switch (r) {
    case HandOver::Handled: return 0;
    case HandOver::TimedOut: return 4;
    case HandOver::Failed: return 3;
  }
  return 3;
}

class Probe : public WindowProc {
 public:
  // hung: the UI thread stops for 3 s before it gets to any request (an
  // instance that never answers; see serve); slow: each request takes it
  // 3 s (a handler at work, as a camera capture is).
  Probe(std::FILE* log, bool hung, bool slow) : log_(log), hung_(hung), slow_(slow) {}
  LResult handleMessage(std::uint32_t m, WParam w, LParam l) override {
    switch (m) {
      case WM_CREATE:
        window_ = Window::fromCreateParam(l);
        window_->setTimer(1, 20);
        window_->setTimer(2, 60000);
        return 0;
      case WM_TIMER:
        if (w == 1 && window_->headless() && window_->headless()->raised() && !raisedLogged_) {
          raisedLogged_ = true;
          std::fprintf(log_, "raised\n");
          std::fflush(log_);
        }
        if (w == 2) window_->postQuitMessage(2);
        return 0;
      case WM_COPYDATA: {
        const auto* rec = reinterpret_cast<const CopyDataRecord*>(l);
        const auto* units = static_cast<const char16_t*>(rec->data);
        const size_t n = rec->byteCount / 2;
        const bool terminated = n > 0 && units[n - 1] == u'\0';
        const std::u16string text(units, terminated ? n - 1 : n);
        if (slow_ && text != u"quit") std::this_thread::sleep_for(std::chrono::seconds(3));
        std::fprintf(log_, "tag=%lu bytes=%u terminated=%d text=%s\n", static_cast<unsigned long>(rec->tag),
                     rec->byteCount, terminated ? 1 : 0, toUtf8(text).c_str());
        std::fflush(log_);
        if (text == u"quit") window_->postQuitMessage(0);
        return 1;
      }
      case WM_CLOSE:
        return window_->defaultProc(m, w, l);
      case WM_DESTROY:
        window_->postQuitMessage(0);
        return 0;
      default:
        return 0;
    }
  }

 private:
  std::FILE* log_;
  bool hung_;
  bool slow_;
  Window* window_ = nullptr;
  bool raisedLogged_ = false;
};

int serve(const char* logPath, bool hung, bool slow) {
  SingleInstance instance(kClass);
  const auto claim = instance.claim();
  if (claim == SingleInstance::Claim::Running) return 10;
  if (claim == SingleInstance::Claim::Unavailable) return 11;
  std::FILE* log = std::fopen(logPath, "a");
  if (!log) return 12;
  Probe probe(log, hung, slow);
  WindowOptions options;
  options.width = 240;
  options.height = 400;
  auto window = Window::create(probe, options);
  if (!window) return 13;
  // A hung window: its UI thread's first task, ahead of every request.
  if (hung) window->post([] { std::this_thread::sleep_for(std::chrono::seconds(3)); });
  instance.serve(*window);
  std::printf("ready %s\n", instance.socketPath().c_str());
  std::fflush(stdout);
  const int code = window->run();
  instance.stop();
  window.reset();
  std::fclose(log);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if ((mode == "serve" || mode == "serve-hung" || mode == "serve-slow") && argc == 3)
    return serve(argv[2], mode == "serve-hung", mode == "serve-slow");
  if (mode == "send") {
    SingleInstance instance(kClass);
    switch (instance.claim()) {
      case SingleInstance::Claim::Running:
        return exitCodeOf(instance.handOver(joinArgs(argc, argv, 2), timeoutMs()));
      case SingleInstance::Claim::First:
        return 10;
      case SingleInstance::Claim::Unavailable:
        return 11;
    }
  }
  if (mode == "raw" && argc >= 3)
    return exitCodeOf(SingleInstance::handOverAt(argv[2], joinArgs(argc, argv, 3), timeoutMs()));
  return 64;
}
