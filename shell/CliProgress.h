// Progress of the command line's uploads on standard error: a line that
// redraws itself (bytes, percent, speed, time left) on a terminal, the
// uploads' status texts as plain lines otherwise, nothing when quiet.
#pragma once

#include <cstdint>
#include <string>

namespace fv {

class CliProgress {
 public:
  enum class Mode { Quiet, Lines, Bar };
  CliProgress(Mode mode, int columns) : mode_(mode), columns_(columns) {}

  // A new upload: name is what the lines call it, total its size in bytes.
  void begin(const std::u16string& name, std::int64_t total, std::int64_t nowMs);
  // The upload's status text or percentage changed (an empty status or a
  // negative percent: that one is unchanged).
  void update(const std::u16string& status, int percent, std::int64_t nowMs);
  // The upload ended (finished: at 100 %); the bar's line is closed.
  void end(bool finished, std::int64_t nowMs);

  // The bar's text for the state now (for the terminal; also the tests').
  std::string barText(std::int64_t nowMs) const;

 private:
  void print(const std::string& text) const;

  Mode mode_;
  int columns_;
  std::u16string name_;
  std::u16string status_;
  std::u16string lastWord_;  // first word of the last printed line
  std::int64_t total_ = 0;
  int percent_ = 0;
  std::int64_t startMs_ = 0;
  std::int64_t lastDrawMs_ = -1000;
  bool drawn_ = false;
};

}  // namespace fv
