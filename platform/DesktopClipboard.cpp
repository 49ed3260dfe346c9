/*
 * Places and reads clipboard text by running small command line programs, chosen by the session
 * type, with a fallback backend for when they are not installed. A copy pipes the text into a
 * setter and then polls a getter until the same text comes back, first for the clipboard and then
 * for the primary selection. Both kinds of program go through one blocking runner, which finds the
 * file on PATH, spawns it, feeds and drains its pipes under a single deadline and reaps it.
 */
#include "platform/DesktopClipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

extern char** environ;

namespace fv {

namespace {

using Clock = std::chrono::steady_clock;

// How long a helper may take to place the text, and the reader to give it
// back (a loaded machine; both take a few milliseconds as a rule).
constexpr int kHelperMs = 5000;
constexpr int kReadBackMs = 2000;

// Never negative, so the result can go to poll, where a negative time-out would wait for ever.
// Less than a whole millisecond left counts as 0, which callers take as expired.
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
  // A name with a slash is used as a path as it stands, without a search.
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(':', start);
    std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current directory: with PATH "/usr/bin::/bin", xclip is tried as
    // /usr/bin/xclip, ./xclip and /bin/xclip.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st;
    // Directories usually pass the X_OK test too, hence the check for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

// Returns the program's exit code, or -1 when it could not be started, was ended by a signal or
// ran past timeoutMs. *out is written only when the program ended by itself in time, whatever its
// exit code, so callers must check the result before they use the text.
int runHelper(const std::vector<std::string>& argv, const std::string& input, std::string* out, int timeoutMs) {
  if (argv.empty()) return -1;
  const std::string file = findOnPath(argv[0]);
  if (file.empty()) return -1;
  int in[2] = {-1, -1}, outPipe[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  if (out && ::pipe2(outPipe, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends are close-on-exec, but the duplicates on 0 and 1 are not, so the program keeps
  // just those.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // Only a caller that wants output gets a pipe. A holder that stays in the background with our
  // pipe as its output would keep it open, and the read loop would wait for its end until the
  // deadline.
  if (out)
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A holder lives on for as long as it serves the text: it must keep none
  // of our sockets or files open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the holder outlives us and our terminal's signals.
  sigset_t none, defaults;
  // Blocked and ignored signals survive an exec. The empty mask and the default set keep our own
  // signal settings from reaching the program.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn wants writable, null-terminated char pointers; args owns the strings and must live
  // until the call returns.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, file.c_str(), &actions, &attr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  // Our copy of the write end has to go, or the read below would never see the end of the output.
  if (out) ::close(outPipe[1]);
  if (rc != 0) {
    ::close(in[1]);
    if (out) ::close(outPipe[0]);
    return -1;
  }

  // One deadline covers writing, reading and the wait for the exit; the phases do not get
  // timeoutMs each.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The text, then the end of input; a helper that stops reading early
  // gives EPIPE (our SIGPIPE is left as the program has it, so the write
  // must not raise it: MSG_NOSIGNAL works on sockets only, hence poll).
  size_t sent = 0;
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  bool broken = false;
  std::string got;
  // Set to -1 once the output has ended, as a mark for the loop; the descriptor itself stays in
  // outPipe[0] and is closed after the loop.
  int readFd = out ? outPipe[0] : -1;
  // Writing and reading are interleaved, since a program that fills its output pipe before it has
  // read all its input would otherwise block against us.
  while ((sent < input.size() && !broken) || readFd >= 0) {
    const int left = msLeft(deadline);
    if (left == 0) break;
    pollfd p[2];
    int n = 0;
    int writeAt = -1, readAt = -1;
    if (sent < input.size() && !broken) {
      p[n] = {in[1], POLLOUT, 0};
      writeAt = n++;
    }
    if (readFd >= 0) {
      p[n] = {readFd, POLLIN, 0};
      readAt = n++;
    }
    // On EINTR the revents are still the zeros set above, so neither branch runs and the loop goes
    // round again.
    if (::poll(p, static_cast<nfds_t>(n), std::min(left, 100)) < 0 && errno != EINTR) break;
    if (writeAt >= 0 && (p[writeAt].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // SIGPIPE is blocked around the write, and a pending one taken back.
      sigset_t pipeSet, old;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
      const ssize_t w = ::write(in[1], input.data() + sent, input.size() - sent);
      if (w < 0 && errno == EPIPE) {
        broken = true;
        const timespec zero{0, 0};
        // The zero time-out makes this return at once. It must come before the old mask is
        // restored, which would deliver the pending signal.
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      // A pipe may take only part of the text: after 65536 of 100000 bytes, the next write starts
      // at offset 65536.
      if (w > 0) sent += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) broken = true;
    }
    if (readAt >= 0 && (p[readAt].revents & (POLLIN | POLLERR | POLLHUP))) {
      char buf[4096];
      const ssize_t r = ::read(readFd, buf, sizeof buf);
      if (r > 0)
        got.append(buf, static_cast<size_t>(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR))
        readFd = -1;
    }
    if (sent >= input.size() && in[1] >= 0 && readFd < 0) break;
    // Closing the pipe is what tells the program its input is complete; -1 prevents a second close
    // after the loop.
    if (sent >= input.size() && in[1] >= 0) {
      ::close(in[1]);
      in[1] = -1;
    }
  }
  if (in[1] >= 0) ::close(in[1]);
  if (out) ::close(outPipe[0]);

  int status = 0;
  for (;;) {
    // Polled without blocking, so that the deadline can still end a program that does not exit.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (msLeft(deadline) == 0) {
      ::kill(pid, SIGKILL);
      // SIGKILL cannot be caught; this wait collects the process so that no zombie stays behind.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (out) *out = std::move(got);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Shared by the two functions of one backend through a shared_ptr, so it lives as long as either
// of them and their copies do.
struct HelperState {
  ClipboardHelpers helpers;
  ClipboardBackend fallback;
  std::function<bool(const std::string&)> fallbackPrimary;
  bool useHelpers = false;
  bool primaryWarned = false;
};

// Places text with one helper and waits until the reader gives it back.
bool placeWith(const std::vector<std::string>& set, const std::vector<std::string>& get, const std::string& text) {
  // The setter's success is not enough: the text counts as placed when a getter returns exactly
  // the same bytes.
  if (runHelper(set, text, nullptr, kHelperMs) != 0) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReadBackMs);
  for (;;) {
    std::string back;
    if (runHelper(get, {}, &back, kReadBackMs) == 0 && back == text) return true;
    // Checked only after a read, which may itself take kReadBackMs. In the worst case the call
    // blocks for about 9 seconds: 5 for the setter, 2 until the deadline and 2 for a last read.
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
  // Only the clipboard's own programs are looked up, and only once, here; one installed later is
  // noticed when a new backend is made.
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
      // The primary selection's result is dropped: the copy has already succeeded.
      if (ok && state->fallbackPrimary) state->fallbackPrimary(text);
      return ok;
    }
    if (!placeWith(state->helpers.setClipboard, state->helpers.getClipboard, text)) return false;
    // The primary selection is a convenience: a failure there is said on
    // standard error (once), the copy itself stands.
    if (!placeWith(state->helpers.setPrimary, state->helpers.getPrimary, text) && !state->primaryWarned) {
      state->primaryWarned = true;
      std::fprintf(stderr, "ferrovox: the primary selection could not be set\n");
    }
    return true;
  };
  b.getText = [state] {
    // A fallback that can read is preferred even when the helpers do the writing. An empty result
    // stands for an empty clipboard and for a failed read alike.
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
