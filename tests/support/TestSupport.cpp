/*
 * Starts and supervises the outside programs that window tests need, and takes pictures of the
 * screen they draw on. spawn() is the base: run() collects a child's output and ends it through
 * waitFor(), which reaps the process and clears its pid. Xvfb starts a server of its own and
 * points DISPLAY at it for the whole process, so whatever spawn() starts later inherits that
 * display. takeScreenshot() relies on this and must be called while the server lives.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace fvtest {

// The first element of argv must name the program. On failure the Child comes back without a pid
// being set, which waitFor() and run() recognise as a negative pid.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool capture) {
  Child child;
  int pipeFds[2] = {-1, -1};
  if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) return child;
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) all[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  // Applied after the inherited variables, so a value from env replaces one of the same name
  // instead of standing beside it.
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : all) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into envText, which must be complete by now: a later push_back could move
  // the strings.
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end open, reading would never come to an end of file after the
  // child has exited.
  if (capture) close(pipeFds[1]);
  if (rc != 0) {
    if (capture) close(pipeFds[0]);
    return child;
  }
  child.pid = pid;
  child.outFd = capture ? pipeFds[0] : -1;
  return child;
}

// Returns the exit status, -1 for a child that had to be killed at the deadline or was never
// started, and -2 for one ended by a signal.
int waitFor(Child& child, int timeoutMs) {
  if (child.pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &status, 0);
      child.pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child.pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -2;
}

// Reads one byte at a time so that nothing after the line break is taken from the pipe. An empty
// result may mean a timeout, the end of the output or an empty line; a part of a line is dropped.
std::string readLine(Child& child, int timeoutMs) {
  std::string line;
  if (child.outFd < 0) return line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return {};
    pollfd p{child.outFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char c;
    const ssize_t n = read(child.outFd, &c, 1);
    if (n <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
}

// Returns -3 when the program could not be started, otherwise what waitFor() gives. The child has
// timeoutMs to finish its output and up to two seconds more to exit, and the output read so far is
// handed over even after a timeout.
int run(const std::vector<std::string>& argv, std::string* output, int timeoutMs,
        const std::map<std::string, std::string>& env) {
  Child c = spawn(argv, env, true);
  if (c.pid < 0) return -3;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{c.outFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(c.outFd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(c.outFd);
  c.outFd = -1;
  const int code = waitFor(c, 2000);
  if (output) *output = text;
  return code;
}

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // Xvfb writes its display number to fd 3 once it accepts connections.
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x24",
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argp;
  for (auto& s : argv) argp.push_back(s.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return;
  }
  child_.pid = pid;
  child_.outFd = fds[0];
  const std::string number = readLine(child_, 15000);
  close(child_.outFd);
  child_.outFd = -1;
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitFor(child_, 2000);
    return;
  }
  display_ = std::atoi(number.c_str());
  // The value found is kept for the destructor, so servers that overlap must be destroyed in
  // reverse order to get the first DISPLAY back.
  if (const char* d = std::getenv("DISPLAY")) {
    hadDisplay_ = true;
    oldDisplay_ = d;
  }
  setenv("DISPLAY", display().c_str(), 1);
}

Xvfb::~Xvfb() {
  if (child_.pid > 0) {
    kill(child_.pid, SIGTERM);
    if (waitFor(child_, 5000) == -1) {
    }
  }
  // Only a constructor that got as far as a display number has changed DISPLAY, so only then is
  // there something to restore.
  if (display_ >= 0) {
    if (hadDisplay_)
      setenv("DISPLAY", oldDisplay_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
}

bool takeScreenshot(Screenshot& shot, const std::string& savePng) {
  TempDir dir;
  const std::string raw = dir.file("shot.ppm");
  if (run({"import", "-window", "root", "-depth", "8", raw}) != 0) return false;
  // The result is ignored: the PNG is an extra, and the pixels come from the raw file.
  if (!savePng.empty()) run({"convert", raw, savePng});
  std::FILE* f = std::fopen(raw.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, max = 0;
  char magic[3] = {};
  const bool header = std::fscanf(f, "%2s %d %d %d", magic, &w, &h, &max) == 4 && std::strcmp(magic, "P6") == 0 &&
                      max == 255;
  std::fgetc(f);  // the one white-space byte after the header
  if (!header || w <= 0 || h <= 0) {
    std::fclose(f);
    return false;
  }
  shot.width = w;
  shot.height = h;
  // The cast comes first so that the product is formed in size_t, not int; 640 by 480 gives 921600
  // bytes, three for each pixel.
  shot.rgb.resize(static_cast<size_t>(w) * h * 3);
  const size_t n = std::fread(shot.rgb.data(), 1, shot.rgb.size(), f);
  std::fclose(f);
  return n == shot.rgb.size();
}

std::string builtProgram(const std::string& name) {
  return std::string(FV_BINARY_DIR) + "/tests/window/" + name;
}

}  // namespace fvtest
