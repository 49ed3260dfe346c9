// The process runner: arguments reach the program as they are (no shell),
// streams are captured or inherited, and a time-out ends the wait.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "system/Process.h"

namespace {

using fv::ProcessOptions;
using fv::ProcessResult;
using fv::ProcessStream;
using fv::runProcess;

ProcessOptions capturing() {
  ProcessOptions options;
  options.input = ProcessStream::Null;
  options.output = ProcessStream::Capture;
  options.errors = ProcessStream::Capture;
  return options;
}

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(Process, ArgumentsArePassedAsTheyAreWithoutAShell) {
  // Each of these means something to a shell; here every one is one argument.
  const std::vector<std::string> words = {"a b", "$HOME", "*", "; echo injected", "`id`", "'q'", "", "%o"};
  std::vector<std::string> argv = {"printf", "[%s]\\n"};
  argv.insert(argv.end(), words.begin(), words.end());
  const ProcessResult r = runProcess(argv, capturing());
  ASSERT_TRUE(r.started());
  EXPECT_TRUE(r.succeeded());
  std::string expected;
  for (const auto& w : words) expected += "[" + w + "]\n";
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.errors, "");
}

TEST(Process, ExitCodesSignalsAndTheErrorStream) {
  struct Case {
    std::vector<std::string> argv;
    bool exited;
    int exitCode;
    int signal;
    const char* output;
    const char* errors;
  } cases[] = {
      {{"true"}, true, 0, 0, "", ""},
      {{"sh", "-c", "echo out; echo err >&2; exit 7"}, true, 7, 0, "out\n", "err\n"},
      {{"sh", "-c", "kill -TERM $$"}, false, -1, SIGTERM, "", ""},
  };
  for (const Case& c : cases) {
    const ProcessResult r = runProcess(c.argv, capturing());
    ASSERT_TRUE(r.started()) << c.argv.back();
    EXPECT_FALSE(r.timedOut) << c.argv.back();
    EXPECT_EQ(r.exited, c.exited) << c.argv.back();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.argv.back();
    EXPECT_EQ(r.signal, c.signal) << c.argv.back();
    EXPECT_EQ(r.succeeded(), c.exited && c.exitCode == 0) << c.argv.back();
    EXPECT_EQ(r.output, c.output) << c.argv.back();
    EXPECT_EQ(r.errors, c.errors) << c.argv.back();
  }
}

TEST(Process, ProgramsThatCannotStart) {
  const ProcessResult missing = runProcess({"ferrovox-no-such-program-here"}, capturing());
  EXPECT_EQ(missing.startError, ENOENT);
  EXPECT_FALSE(missing.started());
  EXPECT_FALSE(missing.succeeded());
  EXPECT_EQ(runProcess({}, capturing()).startError, EINVAL);
  EXPECT_EQ(runProcess({""}, capturing()).startError, EINVAL);
}

TEST(Process, TimeOutKillsTheProgram) {
  ProcessOptions options = capturing();
  options.timeoutMs = 200;
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = runProcess({"sh", "-c", "echo begun; exec sleep 30"}, options);
  const long long took = millisecondsSince(start);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.succeeded());
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_GE(took, 190);
  EXPECT_LT(took, 10000);
  // What it wrote before the time-out is kept.
  EXPECT_EQ(r.output, "begun\n");

  // A quick program is not held up by a long time-out.
  options.timeoutMs = 20000;
  const auto quick = std::chrono::steady_clock::now();
  const ProcessResult fast = runProcess({"sh", "-c", "echo done"}, options);
  EXPECT_TRUE(fast.succeeded());
  EXPECT_EQ(fast.output, "done\n");
  EXPECT_LT(millisecondsSince(quick), 10000);
}

TEST(Process, TimeOutCanLeaveTheProgramRunning) {
  fvtest::TempDir dir;
  const std::string mark = dir.file("mark");
  ProcessOptions options = capturing();
  options.timeoutMs = 100;
  options.killOnTimeout = false;
  options.ownProcessGroup = true;
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = runProcess({"sh", "-c", "sleep 0.6; echo late > \"$0\"", mark}, options);
  EXPECT_TRUE(r.timedOut);
  EXPECT_LT(millisecondsSince(start), 550);
  // Not killed: it finishes its work after we stopped waiting.
  bool written = false;
  for (int i = 0; i < 100 && !written; ++i) {
    written = ::access(mark.c_str(), F_OK) == 0;
    if (!written) ::usleep(50000);
  }
  EXPECT_TRUE(written);
}

TEST(Process, OwnProcessGroupAndStreams) {
  // In its own group the program leads it: its group id is its process id.
  ProcessOptions options = capturing();
  options.ownProcessGroup = true;
  ProcessResult r = runProcess({"sh", "-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat)"}, options);
  ASSERT_TRUE(r.succeeded());
  const auto space = r.output.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_EQ(r.output.substr(0, space) + "\n", r.output.substr(space + 1));

  // Input from /dev/null: a reader of standard input ends at once.
  r = runProcess({"cat"}, capturing());
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "");

  // Output far beyond a pipe's buffer neither blocks the program nor us;
  // only the first captureLimit bytes are kept.
  options = capturing();
  options.captureLimit = 1000;
  options.timeoutMs = 20000;
  r = runProcess({"head", "-c", "3000000", "/dev/zero"}, options);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, std::string(1000, '\0'));

  // Null discards, Inherit is not captured.
  options = capturing();
  options.output = ProcessStream::Null;
  options.errors = ProcessStream::Inherit;
  r = runProcess({"sh", "-c", "echo gone"}, options);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "");
}

TEST(Process, TextInputAndADetachedProgram) {
  // The text reaches standard input byte for byte, however long, then the
  // end of input.
  std::string text = std::string("a\0b\r\n", 5) + "Фото";
  text += std::string(3 * 1024 * 1024, 'x');
  ProcessOptions options = capturing();
  options.input = ProcessStream::Text;
  options.inputText = text;
  options.captureLimit = text.size() + 1;
  options.timeoutMs = 20000;
  ProcessResult r = runProcess({"cat"}, options);
  ASSERT_TRUE(r.succeeded());
  EXPECT_TRUE(r.output == text) << r.output.size();
  // A program that reads nothing of it still ends well.
  r = runProcess({"true"}, options);
  EXPECT_TRUE(r.succeeded());

  // Detached: the leader of a session of its own, with its three streams
  // and none of our descriptors, even one open without close-on-exec.
  const int leaked = ::dup(2);
  ASSERT_GE(leaked, 3);
  options = capturing();
  options.detached = true;
  r = runProcess({"sh", "-c", "echo $$ $(cut -d' ' -f6 /proc/$$/stat); ls /proc/$$/fd"}, options);
  ::close(leaked);
  ASSERT_TRUE(r.succeeded()) << r.errors;
  const auto space = r.output.find(' ');
  const auto line = r.output.find('\n');
  ASSERT_NE(space, std::string::npos);
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(r.output.substr(0, space), r.output.substr(space + 1, line - space - 1));
  EXPECT_EQ(r.output.substr(line + 1), "0\n1\n2\n");
}

TEST(Process, ExecutablePathIsThisProgram) {
  const std::string self = fv::executablePath("fallback");
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self[0], '/');
  EXPECT_NE(self.find("process_tests"), std::string::npos);
}

}  // namespace
