#include "shell/CliProgress.h"

#include <algorithm>
#include <cstdio>

#include "text/Text.h"

namespace fv {

namespace {

// A byte count with one decimal: "512 B", "3.4 MB", "1.2 GB".
std::string bytesText(double bytes) {
  char buf[32];
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1000.0 && u < 4) {
    bytes /= 1024.0;
    ++u;
  }
  if (u == 0) std::snprintf(buf, sizeof buf, "%.0f %s", bytes, units[u]);
  else std::snprintf(buf, sizeof buf, "%.1f %s", bytes, units[u]);
  return buf;
}

std::string durationText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace

void CliProgress::begin(const std::u16string& name, std::int64_t total, std::int64_t nowMs) {
  name_ = name;
  total_ = std::max<std::int64_t>(total, 0);
  percent_ = 0;
  status_.clear();
  startMs_ = nowMs;
  lastDrawMs_ = -1000;
  lastWord_.clear();
  drawn_ = false;
}

void CliProgress::update(const std::u16string& status, int percent, std::int64_t nowMs) {
  const bool statusChanged = !status.empty() && status != status_;
  if (statusChanged) status_ = status;
  if (percent >= 0) percent_ = std::clamp(percent, 0, 100);
  if (mode_ == Mode::Lines && statusChanged && !status.empty()) {
    // A step's text comes once; the running count of bytes sent (texts of
    // the same first word one after another) at most once a second.
    const std::u16string word = status.substr(0, status.find(u' '));
    if (word != lastWord_ || nowMs - lastDrawMs_ >= 1000) {
      lastDrawMs_ = nowMs;
      lastWord_ = word;
      print(toUtf8(name_) + ": " + toUtf8(status) + "\n");
    }
  } else if (mode_ == Mode::Bar && (statusChanged || nowMs - lastDrawMs_ >= 100)) {
    // At most ten redraws a second, and every change of the step.
    lastDrawMs_ = nowMs;
    print("\r" + barText(nowMs) + "\x1b[K");
    drawn_ = true;
  }
}

void CliProgress::end(bool finished, std::int64_t nowMs) {
  if (mode_ == Mode::Bar && finished) {
    // The last report may have been skipped by the redraw limit.
    percent_ = 100;
    print("\r" + barText(nowMs) + "\x1b[K");
    drawn_ = true;
  }
  if (mode_ == Mode::Bar && drawn_) print("\n");
  drawn_ = false;
}

std::string CliProgress::barText(std::int64_t nowMs) const {
  const double sent = static_cast<double>(total_) * percent_ / 100.0;
  const double seconds = std::max<double>(static_cast<double>(nowMs - startMs_) / 1000.0, 0.001);
  const double speed = sent / seconds;
  std::string tail = " " + bytesText(sent) + " / " + bytesText(static_cast<double>(total_)) + "  " +
                     std::to_string(percent_) + "%  " + bytesText(speed) + "/s";
  if (speed > 0 && percent_ < 100) tail += "  " + durationText((static_cast<double>(total_) - sent) / speed) + " left";
  // The name, cut to what leaves room for a bar of at least ten cells.
  std::u16string name = name_;
  const int room = columns_ - 1 - static_cast<int>(tail.size()) - 13;
  if (static_cast<int>(name.size()) > std::max(room, 8)) name = name.substr(0, static_cast<size_t>(std::max(room, 8) - 1)) + u"…";
  const int cells = std::max(10, columns_ - 1 - static_cast<int>(tail.size()) - static_cast<int>(name.size()) - 3);
  const int filled = cells * percent_ / 100;
  return toUtf8(name) + " [" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(cells - filled), '-') + "]" + tail;
}

void CliProgress::print(const std::string& text) const {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace fv
