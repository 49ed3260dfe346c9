// Helpers of the platform tests: temporary folders, child processes, a
// private Xvfb server and raw screenshots.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/TempDir.h"

namespace fvtest {

using fv::test::TempDir;

// A child process with its standard output read through a pipe.
struct Child {
  pid_t pid = -1;
  int outFd = -1;  // the child's stdout, or -1
};
// Starts argv (looked up on PATH) with extra environment variables; stdout
// piped when capture, else inherited.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
            bool capture = true);
// Waits for the child for at most timeoutMs; its exit code, or -1 (killed
// after the time-out) or -2 (ended by a signal).
int waitFor(Child& child, int timeoutMs);
// Reads one line of the child's stdout within timeoutMs ("" on time-out).
std::string readLine(Child& child, int timeoutMs);
// Runs argv to the end: exit code and everything it printed.
int run(const std::vector<std::string>& argv, std::string* output = nullptr, int timeoutMs = 20000,
        const std::map<std::string, std::string>& env = {});

// A private X server on a free display; DISPLAY points at it while it runs.
class Xvfb {
 public:
  Xvfb(int width = 1024, int height = 1024);
  ~Xvfb();
  bool ok() const { return display_ >= 0; }
  std::string display() const { return ":" + std::to_string(display_); }

 private:
  Child child_;
  int display_ = -1;
  std::string oldDisplay_;
  bool hadDisplay_ = false;
};

// The whole screen of the current DISPLAY as RGB bytes (ImageMagick's
// `import -window root`); also saved as PNG at savePng when given.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  std::uint32_t at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
};
bool takeScreenshot(Screenshot& shot, const std::string& savePng = {});

// The path of a program built beside the tests.
std::string builtProgram(const std::string& name);

}  // namespace fvtest
