#include "system/Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace fv {

namespace {

// Set by SIGWINCH: the terminal's width is asked again at the next look.
// A handler reaches nothing but a global; a lock-free atomic is safe there.
std::atomic<bool> gWidthChanged{true};
std::atomic<int> gColumns{80};

void onWindowChange(int) { gWidthChanged.store(true, std::memory_order_relaxed); }

}  // namespace

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int standardErrorColumns() {
  // The handler goes in once; SA_RESTART keeps the reads and waits of the
  // rest of the program from seeing EINTR when the terminal is resized.
  static const bool watching = [] {
    struct sigaction action {};
    action.sa_handler = &onWindowChange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGWINCH, &action, nullptr) == 0;
  }();
  if (!watching || gWidthChanged.exchange(false)) {
    winsize size{};
    gColumns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  }
  return gColumns;
}

bool displayIsAvailable() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

bool displayIsWayland() {
  const char* value = std::getenv("WAYLAND_DISPLAY");
  return value && *value;
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return path;
  std::string folder = cwd;
  std::free(cwd);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return path.empty() ? folder : folder + path;
}

}  // namespace fv
