/*
 * Starts a program, waits for it with or without a deadline, and gathers its status and captured
 * output in one ProcessResult. runProcess has arrange queue the child's three streams as file
 * actions, then spawns, waits through waitFor, and reads the capture files back last. The child
 * writes straight into those files, so nothing has to be drained during the wait. A start that
 * fails returns early with startError set. The remaining functions move this process's work into a
 * forked child, end the process at once and find its executable.
 */
#include "system/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "system/FileDescriptor.h"

extern char** environ;

namespace fv {

namespace {

// The first limit bytes an anonymous capture file holds.
std::string captured(const FileDescriptor& fd, std::size_t limit) {
  // The child's descriptor shares this file's offset, and the child may still be running. pread
  // leaves that offset alone, where read would begin at it and move the place of the child's next
  // write. With a limit of 5000 the loop asks for 4096 bytes, then 904.
  std::string text;
  if (!fd) return text;
  char buffer[4096];
  off_t at = 0;
  while (text.size() < limit) {
    const ssize_t n = ::pread(fd.get(), buffer, std::min(sizeof buffer, limit - text.size()), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

// Sets up one of the child's standard streams; false when a capture file
// could not be made.
bool arrange(posix_spawn_file_actions_t& actions, int target, ProcessStream how, FileDescriptor& capture,
             const char* captureName, const std::string& text = {}) {
  if (how == ProcessStream::Inherit) return true;
  if (how == ProcessStream::Text && target == 0) {
    // An anonymous file rather than a pipe: no writer to keep going, and a
    // program that stops reading early never gives us SIGPIPE.
    capture.reset(::memfd_create(captureName, MFD_CLOEXEC));
    if (!capture) return false;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(capture.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    // The child inherits the offset the writes left at the end; without the rewind it would read
    // an empty input.
    if (::lseek(capture.get(), 0, SEEK_SET) != 0) return false;
    posix_spawn_file_actions_adddup2(&actions, capture.get(), 0);
    return true;
  }
  if (how == ProcessStream::Capture && target != 0) {
    capture.reset(::memfd_create(captureName, MFD_CLOEXEC));
    if (!capture) return false;
    // dup2 clears close-on-exec on the child's copy.
    posix_spawn_file_actions_adddup2(&actions, capture.get(), target);
    return true;
  }
  // Reached for Null, and also for a mode that does not fit the stream: Capture on input, Text on
  // an output.
  posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  return true;
}

// A program ended by a signal keeps exitCode at -1, so the two endings stay distinct.
void takeStatus(ProcessResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// waitpid, EINTR retried.
pid_t waitFor(pid_t pid, int& status, int flags) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, flags);
    if (done < 0 && errno == EINTR) continue;
    return done;
  }
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  ProcessResult result;
  if (arguments.empty() || arguments[0].empty()) {
    result.startError = EINVAL;
    return result;
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  // The vector must end in a null pointer. The others point into arguments, which outlives the
  // spawn.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  FileDescriptor inFile, outFile, errFile;
  const bool arranged = arrange(actions, 0, options.input, inFile, "input", options.inputText) &&
                        arrange(actions, 1, options.output, outFile, "output") &&
                        arrange(actions, 2, options.errors, errFile, "errors");
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (options.detached) {
    // File actions run in the order added, so the capture files are already copied to 0, 1 and 2
    // when everything from 3 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec unless it is reset here.
    for (const int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  } else if (options.ownProcessGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered by the child's own pid, which is what lets the time-out
    // kill address -pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno.
  const int rc = arranged ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ) : errno;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.startError = rc;
    return result;
  }

  int status = 0;
  bool ended = false;
  if (options.timeoutMs < 0) {
    ended = waitFor(pid, status, 0) == pid;
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    // The process's descriptor becomes readable the moment it ends, so a
    // helper that takes 3 ms is waited for 3 ms; without one (an old
    // kernel) the wait looks every 5 ms.
    const FileDescriptor ends(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
      // Checked before the clock, so a time-out of 0 still notices a program that has already
      // ended.
      const pid_t done = waitFor(pid, status, WNOHANG);
      if (done == pid) {
        ended = true;
        break;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (done < 0 || left <= 0) break;
      if (ends) {
        // The result of poll is not needed: whether it was woken, interrupted or timed out, the
        // next round asks waitpid again.
        pollfd p{ends.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
      }
    }
    if (!ended) {
      result.timedOut = true;
      if (options.killOnTimeout) {
        ::kill(options.ownProcessGroup || options.detached ? -pid : pid, SIGKILL);
        // The killed child must still be reaped. Its status is recorded too, so timedOut usually
        // comes with signal SIGKILL.
        if (waitFor(pid, status, 0) == pid) takeStatus(result, status);
      } else {
        // Left running: reaped when it ends, so it never stays a zombie.
        std::thread([pid] {
          int rest = 0;
          waitFor(pid, rest, 0);
        }).detach();
      }
    }
  }
  if (ended) takeStatus(result, status);
  result.output = captured(outFile, options.captureLimit);
  result.errors = captured(errFile, options.captureLimit);
  return result;
}

bool continueInBackground(bool& isChild) {
  isChild = false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child > 0) return false;
  // Only the child gets here. Newly forked, it leads no process group, as setsid requires.
  isChild = true;
  ::setsid();
  return true;
}

void exitNow(int code) { ::_exit(code); }

std::string executablePath(const std::string& fallback) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink adds no terminating zero, so the length comes from n.
  if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
  return fallback;
}

}  // namespace fv
