/*
 * Supplies a wrapping millisecond tick, a sleep and formatted local time from the system's clocks,
 * keeping no state between calls.
 */
#include "system/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace fv {

std::uint32_t tickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string localTimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  // strftime returns 0 when the result does not fit, which gives an empty string.
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace fv
