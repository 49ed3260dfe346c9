/*
 * Tick and sleep go through replaceable functions guarded by one mutex; the steady clock and a
 * thread sleep serve when none is set.
 */
#include "platform/Clock.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

namespace fv {

namespace {

std::mutex gMutex;
std::function<std::uint32_t()> gTickSource;
std::function<void(std::uint32_t)> gSleeper;

std::uint32_t realTick() {
  using namespace std::chrono;
  // Only the low 32 bits are kept, so an interval needs unsigned subtraction: from 4294967290 to 5
  // is 11 ms.
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::uint32_t tickCount() {
  std::function<std::uint32_t()> source;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Copied under the lock but called after its release, so a source may itself use this clock
    // without a deadlock.
    source = gTickSource;
  }
  return source ? source() : realTick();
}

void sleepMs(std::uint32_t ms) {
  std::function<void(std::uint32_t)> sleeper;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    sleeper = gSleeper;
  }
  if (sleeper)
    sleeper(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void setTickSource(std::function<std::uint32_t()> source) {
  std::lock_guard<std::mutex> lock(gMutex);
  gTickSource = std::move(source);
}

void setSleeper(std::function<void(std::uint32_t)> sleeper) {
  std::lock_guard<std::mutex> lock(gMutex);
  gSleeper = std::move(sleeper);
}

std::string localTimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  // A result that does not fit in 64 bytes makes strftime return 0, which gives an empty string.
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace fv
