// Running another program: an argument vector handed to the program itself
// (looked up on PATH), never through a shell, so no argument is ever read as
// shell syntax. Its standard streams can be inherited, sent to /dev/null or
// captured; the run can have a time-out.
//
// Captured output goes to an anonymous file rather than a pipe: a child that
// writes more than a pipe holds never blocks on us, and a program left
// running past the time-out (a launcher's viewer) never gets SIGPIPE when we
// stop reading.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fv {

enum class ProcessStream {
  Inherit,  // the program's own stream
  Null,     // /dev/null
  Capture,  // kept in ProcessResult (output or errors); for input: /dev/null
  Text,     // input only: ProcessOptions::inputText, then the end of input
};

struct ProcessOptions {
  ProcessStream input = ProcessStream::Inherit;
  ProcessStream output = ProcessStream::Inherit;
  ProcessStream errors = ProcessStream::Inherit;
  // How long to wait for the end; -1 waits as long as it takes.
  int timeoutMs = -1;
  // Past the time-out: kill the program (and its group when it has its
  // own), or leave it running and reap it in the background when it ends.
  bool killOnTimeout = true;
  // In a process group of its own, so a terminal's Ctrl-C for us does not
  // reach it (nor what it starts).
  bool ownProcessGroup = false;
  // At most this many bytes of each captured stream are kept.
  std::size_t captureLimit = 65536;
  // The standard input when input is Text.
  std::string inputText;
  // For a program that may outlive us (a clipboard holder): in a session of
  // its own, with no descriptor of ours besides its three streams, and the
  // signals we block or ignore back at their defaults.
  bool detached = false;
};

struct ProcessResult {
  int startError = 0;     // errno of a start that failed (ENOENT, ENOMEM, ...); 0 when it started
  bool timedOut = false;  // still running at the time-out (killed, or left running)
  bool exited = false;    // ended by exit(); exitCode holds its code
  int exitCode = -1;
  int signal = 0;         // the signal that ended it, when it did not exit
  std::string output;     // captured standard output
  std::string errors;     // captured standard error

  bool started() const { return startError == 0; }
  // Started, ended within the time and exited with code 0.
  bool succeeded() const { return started() && !timedOut && exited && exitCode == 0; }
};

// Runs arguments[0] with arguments. An empty vector or an empty program
// name does not start (startError EINVAL).
ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// Continues this (single-threaded) process in a child of its own session,
// away from the starter that waits for it: true in that child, false in the
// process that started it (which should end now) and when no child could be
// made.
bool continueInBackground(bool& isChild);

// Ends the process at once, without the exit handlers (after
// continueInBackground, in the child).
[[noreturn]] void exitNow(int code);

// The path of the running program (/proc/self/exe), or fallback when it
// cannot be read.
std::string executablePath(const std::string& fallback);

}  // namespace fv
