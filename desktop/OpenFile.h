// Opening a file with the program the desktop has for its type (the shell's
// default action): `xdg-open` with the path as its one argument, started
// directly, never through a shell.
#pragma once

#include <cstdint>
#include <string>

namespace fv {

struct OpenFileResult {
  bool started = false;  // xdg-open ran and did not report a failure
  std::string error;     // otherwise: why, in the launcher's own words
};

// Starts xdg-open (looked up on PATH) for path and waits up to waitMs for
// it: a launcher that fails within that time is a failure with its message;
// one still running afterwards has handed the file over and is reaped when
// it ends. A path that would read as an option is passed as "./path".
OpenFileResult openWithDefaultApp(const std::string& path, std::uint32_t waitMs = 3000);

}  // namespace fv
