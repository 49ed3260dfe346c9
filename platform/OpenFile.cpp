/*
 * Starts xdg-open on a path and reports whether the start worked. The launcher is spawned with its
 * messages going to an in-memory file, then polled until it ends or the wait runs out. An early
 * end gives success or an error text built from those messages. A launcher that outlasts the wait
 * counts as started, and a detached thread reaps it so that no zombie stays behind.
 */
#include "platform/OpenFile.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace fv {

namespace {

// pread names its own offset because the launcher's writes move the one its copy of the descriptor
// shares with ours; a plain read would start at the end. The size check comes before the append,
// so at most 5120 bytes are collected.
std::string readAll(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buf[1024];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0 || text.size() > 4096) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

OpenFileResult openWithDefaultApp(const std::string& path, std::uint32_t waitMs) {
  OpenFileResult result;
  if (path.empty()) {
    result.error = "xdg-open: no file given";
    return result;
  }
  std::string arg = path;
  // A name such as -a.txt would be taken for an option; ./-a.txt names the same file.
  if (arg[0] == '-') arg = "./" + arg;

  // The launcher's messages go to an anonymous file read back on failure.
  const int errFd = memfd_create("xdg-open-stderr", MFD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a terminal's Ctrl-C for us does not reach the
  // viewer it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  char* argv[] = {const_cast<char*>("xdg-open"), arg.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so strerror below gets rc and not errno.
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (errFd >= 0) ::close(errFd);
    result.error = std::string("xdg-open: ") + std::strerror(rc);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    // The launcher is looked at before the deadline, so even a waitMs of 0 checks it once.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (!ok) {
        result.error = readAll(errFd);
        if (result.error.empty())
          result.error = WIFEXITED(status) ? "xdg-open: exit code " + std::to_string(WEXITSTATUS(status))
                                           : "xdg-open: ended by signal " + std::to_string(WTERMSIG(status));
      }
      if (errFd >= 0) ::close(errFd);
      result.started = ok;
      return result;
    }
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running: the viewer has the file. Reap the launcher when it ends.
  std::thread([pid, errFd] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (errFd >= 0) ::close(errFd);
  }).detach();
  result.started = true;
  return result;
}

}  // namespace fv
