#include "desktop/OpenFile.h"

#include <algorithm>
#include <cstring>

#include "system/Process.h"

namespace fv {

OpenFileResult openWithDefaultApp(const std::string& path, std::uint32_t waitMs) {
  OpenFileResult result;
  if (path.empty()) {
    result.error = "xdg-open: no file given";
    return result;
  }
  std::string arg = path;
  if (arg[0] == '-') arg = "./" + arg;

  ProcessOptions options;
  options.input = ProcessStream::Null;
  options.output = ProcessStream::Null;
  // The launcher's messages are kept and shown when it fails.
  options.errors = ProcessStream::Capture;
  options.captureLimit = 5120;
  options.timeoutMs = static_cast<int>(std::min<std::uint32_t>(waitMs, 0x7FFFFFFF));
  // Still running at the time-out: the viewer has the file; the launcher is
  // reaped when it ends.
  options.killOnTimeout = false;
  // Its own process group, so a terminal's Ctrl-C for us does not reach the
  // viewer it starts.
  options.ownProcessGroup = true;
  const ProcessResult run = runProcess({"xdg-open", arg}, options);
  if (!run.started()) {
    result.error = std::string("xdg-open: ") + std::strerror(run.startError);
    return result;
  }
  if (run.timedOut || run.succeeded()) {
    result.started = true;
    return result;
  }
  result.error = run.errors;
  while (!result.error.empty() &&
         (result.error.back() == '\n' || result.error.back() == '\r' || result.error.back() == ' '))
    result.error.pop_back();
  if (result.error.empty())
    result.error = run.exited ? "xdg-open: exit code " + std::to_string(run.exitCode)
                              : "xdg-open: ended by signal " + std::to_string(run.signal);
  return result;
}

}  // namespace fv
