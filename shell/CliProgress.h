// Progress of the command line's uploads on standard error: a line that
// redraws itself (bytes, percent, speed, time left) on a terminal, the
// uploads' status texts as plain lines otherwise, nothing when quiet.
//
// The line is redrawn at most ten times a second and always fits the
// terminal's width (asked anew for every redraw): as the width shrinks, the
// time left goes first, then the speed, then the byte counts, then the bar
// narrows and the name is cut; it never wraps, even at 40 columns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fv {

class CliProgress {
 public:
  enum class Mode { Quiet, Lines, Bar };
  CliProgress(Mode mode, int columns) : mode_(mode), columns_([columns] { return columns; }) {}
  // columns: the terminal's width now.
  CliProgress(Mode mode, std::function<int()> columns) : mode_(mode), columns_(std::move(columns)) {}

  // A new upload: name is what the lines call it, total its size in bytes.
  void begin(const std::u16string& name, std::int64_t total, std::int64_t nowMs);
  // The upload's status text or percentage changed (an empty status or a
  // negative percent: that one is unchanged).
  void update(const std::u16string& status, int percent, std::int64_t nowMs);
  // The upload ended (finished: at 100 %); the bar's line is closed.
  void end(bool finished, std::int64_t nowMs);
  // Draws what a redraw held back by the limit has not shown yet, once its
  // turn has come (the caller's loop calls this a few times a second).
  void tick(std::int64_t nowMs);

  // The bar's text for the state now, at most columns - 1 columns wide (for
  // the terminal; also the tests').
  std::string barText(std::int64_t nowMs) const;
  // How many redraws of the bar have been printed (the tests' count).
  int redraws() const { return redraws_; }

  // Columns a text takes in a terminal (wide East Asian characters two).
  static int displayWidth(std::string_view utf8);

  // Redraws of the bar are this far apart at least.
  static constexpr std::int64_t kRedrawMs = 100;

 private:
  void print(const std::string& text) const;
  void draw(std::int64_t nowMs);

  Mode mode_;
  std::function<int()> columns_;
  std::u16string name_;
  std::u16string status_;
  std::u16string lastShape_;  // the last printed line's text without its digits
  std::int64_t total_ = 0;
  int percent_ = 0;
  std::int64_t startMs_ = 0;
  std::int64_t lastDrawMs_ = -1000;
  bool drawn_ = false;
  bool dirty_ = false;  // a change the limit has held back
  int redraws_ = 0;
};

}  // namespace fv
