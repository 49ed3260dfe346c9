#include "shell/CliProgress.h"

#include <algorithm>
#include <cstdio>
#include <vector>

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

// Whether a code point takes two columns (the East Asian wide and full-width
// blocks; enough for names, which is what the line shows).
bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The code points of a UTF-16 text (an unpaired surrogate counts as one).
std::vector<char32_t> codePoints(const std::u16string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

int widthOf(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;  // controls: shown as nothing
  if (c >= 0x300 && c <= 0x36F) return 0;             // combining marks
  return isWide(c) ? 2 : 1;
}

// name cut to at most columns columns, an ellipsis marking the cut; control
// characters never reach the terminal.
std::string fitName(const std::u16string& name, int columns) {
  const std::vector<char32_t> points = codePoints(name);
  int total = 0;
  for (char32_t c : points) total += widthOf(c);
  std::u16string out;
  auto append = [&out](char32_t c) {
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  };
  const int room = total <= columns ? columns : columns - 1;  // one for the ellipsis
  int used = 0;
  for (char32_t c : points) {
    const int w = widthOf(c);
    if (w == 0 && (c < 0x20 || (c >= 0x7F && c < 0xA0))) continue;
    if (used + w > room) break;
    append(c);
    used += w;
  }
  if (total > columns && columns > 0) out += u'…';
  return toUtf8(out);
}

// A status text without its digits: two texts of one shape are the same
// step with another count ("Выгружено 1024 байт", "Выгружено 2048 байт").
std::u16string shapeOf(const std::u16string& status) {
  std::u16string out;
  for (char16_t c : status)
    if (c < u'0' || c > u'9') out += c;
  return out;
}

}  // namespace

int CliProgress::displayWidth(std::string_view utf8) {
  int width = 0;
  for (char32_t c : codePoints(fromUtf8(std::string(utf8)))) width += widthOf(c);
  return width;
}

void CliProgress::begin(const std::u16string& name, std::int64_t total, std::int64_t nowMs) {
  name_ = name;
  total_ = std::max<std::int64_t>(total, 0);
  percent_ = 0;
  status_.clear();
  startMs_ = nowMs;
  lastDrawMs_ = -1000;
  lastShape_.clear();
  drawn_ = false;
  dirty_ = false;
}

void CliProgress::update(const std::u16string& status, int percent, std::int64_t nowMs) {
  const bool statusChanged = !status.empty() && status != status_;
  if (statusChanged) status_ = status;
  if (percent >= 0) percent_ = std::clamp(percent, 0, 100);
  if (mode_ == Mode::Lines && statusChanged) {
    // Every step's text comes once; a running count (the same text with
    // other digits) at most once a second.
    const std::u16string shape = shapeOf(status);
    if (shape != lastShape_ || nowMs - lastDrawMs_ >= 1000) {
      lastDrawMs_ = nowMs;
      lastShape_ = shape;
      print(toUtf8(name_) + ": " + toUtf8(status) + "\n");
    }
  } else if (mode_ == Mode::Bar) {
    // At most ten redraws a second; what the limit holds back shows at the
    // next redraw (or tick).
    dirty_ = true;
    if (nowMs - lastDrawMs_ >= kRedrawMs) draw(nowMs);
  }
}

void CliProgress::tick(std::int64_t nowMs) {
  if (mode_ == Mode::Bar && dirty_ && nowMs - lastDrawMs_ >= kRedrawMs) draw(nowMs);
}

void CliProgress::draw(std::int64_t nowMs) {
  lastDrawMs_ = nowMs;
  dirty_ = false;
  print("\r" + barText(nowMs) + "\x1b[K");
  drawn_ = true;
  ++redraws_;
}

void CliProgress::end(bool finished, std::int64_t nowMs) {
  if (mode_ == Mode::Bar && finished) {
    // The last report may have been held back by the redraw limit.
    percent_ = 100;
    draw(nowMs);
  }
  if (mode_ == Mode::Bar && drawn_) print("\n");
  drawn_ = false;
  dirty_ = false;
}

std::string CliProgress::barText(std::int64_t nowMs) const {
  const double sent = static_cast<double>(total_) * percent_ / 100.0;
  const double seconds = std::max<double>(static_cast<double>(nowMs - startMs_) / 1000.0, 0.001);
  const double speed = sent / seconds;
  const std::string percent = std::to_string(percent_) + "%";
  const std::string bytes = bytesText(sent) + " / " + bytesText(static_cast<double>(total_));
  const std::string rate = bytesText(speed) + "/s";
  const std::string left =
      speed > 0 && percent_ < 100 ? durationText((static_cast<double>(total_) - sent) / speed) + " left" : "";
  // The tails from the richest to the barest: the time left goes first,
  // then the speed, then the byte counts.
  std::vector<std::string> tails;
  if (!left.empty()) tails.push_back(" " + bytes + "  " + percent + "  " + rate + "  " + left);
  tails.push_back(" " + bytes + "  " + percent + "  " + rate);
  tails.push_back(" " + bytes + "  " + percent);
  tails.push_back(" " + percent);

  // The line stays one column short of the width: a line that fills the
  // last column makes some terminals wrap.
  const int width = std::max(1, (columns_ ? columns_() : 80) - 1);
  const int nameWidth = displayWidth(toUtf8(name_));
  const int nameMin = std::min(nameWidth, 8);
  constexpr int kBarMin = 10;
  std::string tail = tails.back();
  for (const std::string& t : tails) {
    if (nameMin + 3 + kBarMin + static_cast<int>(t.size()) <= width) {
      tail = t;
      break;
    }
  }
  const int tailWidth = static_cast<int>(tail.size());
  // The bar takes what the name leaves, at least kBarMin cells where they fit.
  int room = width - tailWidth - 3;  // " [" and "]"
  if (room < 0) {
    // Not even the percentage with an empty bar: the percentage alone.
    return percent.size() <= static_cast<std::size_t>(width) ? percent : std::string();
  }
  const int nameCols = std::min(nameWidth, std::max(room - kBarMin, std::min(nameMin, room)));
  const std::string name = fitName(name_, nameCols);
  const int cells = std::max(0, room - displayWidth(name));
  const int filled = cells * percent_ / 100;
  return name + " [" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(cells - filled), '-') + "]" + tail;
}

void CliProgress::print(const std::string& text) const {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace fv
