#include "desktop/DesktopClipboard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include "system/Process.h"

namespace fv {

namespace {

using Clock = std::chrono::steady_clock;

// How long a helper may take to place the text, and the reader to give it
// back (a loaded machine; both take a few milliseconds as a rule).
constexpr int kHelperMs = 5000;
constexpr int kReadBackMs = 2000;

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ClipboardHelpers ClipboardHelpers::forSession(DesktopSession session) {
  ClipboardHelpers h;
  if (session == DesktopSession::Wayland) {
    const std::string type = "text/plain;charset=utf-8";
    h.setClipboard = {"wl-copy", "--type", type};
    h.setPrimary = {"wl-copy", "--primary", "--type", type};
    h.getClipboard = {"wl-paste", "--no-newline", "--type", "text"};
    h.getPrimary = {"wl-paste", "--primary", "--no-newline", "--type", "text"};
    h.package = "wl-clipboard";
  } else {
    h.setClipboard = {"xclip", "-selection", "clipboard", "-in"};
    h.setPrimary = {"xclip", "-selection", "primary", "-in"};
    h.getClipboard = {"xclip", "-selection", "clipboard", "-out"};
    h.getPrimary = {"xclip", "-selection", "primary", "-out"};
    h.package = "xclip";
  }
  return h;
}

std::string findOnPath(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(':', start);
    std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

int runHelper(const std::vector<std::string>& argv, const std::string& input, std::string* out, int timeoutMs) {
  if (argv.empty() || findOnPath(argv[0]).empty()) return -1;
  ProcessOptions options;
  options.input = ProcessStream::Text;
  options.inputText = input;
  options.output = out ? ProcessStream::Capture : ProcessStream::Null;
  options.errors = ProcessStream::Null;
  options.timeoutMs = timeoutMs;
  options.captureLimit = std::numeric_limits<std::size_t>::max();
  // A holder lives on for as long as it serves the text: in a session of
  // its own, away from our terminal's signals, keeping none of our sockets
  // or files open.
  options.detached = true;
  ProcessResult result = runProcess(argv, options);
  if (!result.started() || result.timedOut || !result.exited) return -1;
  if (out) *out = std::move(result.output);
  return result.exitCode;
}

namespace {

struct HelperState {
  ClipboardHelpers helpers;
  ClipboardBackend fallback;
  std::function<bool(const std::string&)> fallbackPrimary;
  bool useHelpers = false;
  bool primaryWarned = false;
};

// Places text with one helper and waits until the reader gives it back.
bool placeWith(const std::vector<std::string>& set, const std::vector<std::string>& get, const std::string& text) {
  if (runHelper(set, text, nullptr, kHelperMs) != 0) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReadBackMs);
  for (;;) {
    std::string back;
    if (runHelper(get, {}, &back, kReadBackMs) == 0 && back == text) return true;
    if (msLeft(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ClipboardBackend helperClipboardBackend(ClipboardHelpers helpers, ClipboardBackend fallback,
                                        std::function<bool(const std::string&)> fallbackPrimary) {
  auto state = std::make_shared<HelperState>();
  state->helpers = std::move(helpers);
  state->fallback = std::move(fallback);
  state->fallbackPrimary = std::move(fallbackPrimary);
  const std::string setter = state->helpers.setClipboard.empty() ? std::string() : state->helpers.setClipboard[0];
  const std::string getter = state->helpers.getClipboard.empty() ? std::string() : state->helpers.getClipboard[0];
  std::string missing;
  if (findOnPath(setter).empty()) missing = setter;
  else if (findOnPath(getter).empty()) missing = getter;
  state->useHelpers = missing.empty();
  if (!state->useHelpers)
    std::fprintf(stderr,
                 "ferrovox: %s is not installed (package %s): the clipboard is SDL's, which may keep the text only "
                 "while Ferrovox runs%s\n",
                 missing.c_str(), state->helpers.package.c_str(),
                 state->helpers.package == "wl-clipboard" ? " and sets nothing until a key is typed in the window"
                                                          : "");

  ClipboardBackend b;
  b.setText = [state](const std::string& text) {
    if (!state->useHelpers) {
      const bool ok = state->fallback && state->fallback.setText(text);
      if (ok && state->fallbackPrimary) state->fallbackPrimary(text);
      return ok;
    }
    // Both selections are placed at once: each helper takes a few
    // milliseconds to start and to be read back, and neither waits for the
    // other.
    bool primaryPlaced = false;
    std::thread primary(
        [&] { primaryPlaced = placeWith(state->helpers.setPrimary, state->helpers.getPrimary, text); });
    const bool placed = placeWith(state->helpers.setClipboard, state->helpers.getClipboard, text);
    primary.join();
    if (!placed) return false;
    // The primary selection is a convenience: a failure there is said on
    // standard error (once), the copy itself stands.
    if (!primaryPlaced && !state->primaryWarned) {
      state->primaryWarned = true;
      std::fprintf(stderr, "ferrovox: the primary selection could not be set\n");
    }
    return true;
  };
  b.getText = [state] {
    if (state->fallback && state->fallback.getText) return state->fallback.getText();
    std::string out;
    if (state->useHelpers && runHelper(state->helpers.getClipboard, {}, &out, kReadBackMs) == 0) return out;
    return std::string();
  };
  return b;
}

ClipboardBackend desktopClipboardBackend(DesktopSession session, ClipboardBackend fallback,
                                         std::function<bool(const std::string&)> fallbackPrimary) {
  return helperClipboardBackend(ClipboardHelpers::forSession(session), std::move(fallback),
                                std::move(fallbackPrimary));
}

}  // namespace fv
