// The program's clock: a monotonic millisecond tick (GetTickCount-like, it
// wraps after 49.7 days) and a sleep. Tests replace both so that timed
// behaviour (flicks, pauses of the uploaders) runs on a fake clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fv {

std::uint32_t tickCount();
void sleepMs(std::uint32_t ms);

// The local date and time now, formatted by strftime's format (the time
// zone's rules come from the C library, as localtime_r applies them).
std::string localTimeText(const char* format);

// Replace the clock or the sleep; an empty function restores the real one.
void setTickSource(std::function<std::uint32_t()> source);
void setSleeper(std::function<void(std::uint32_t)> sleeper);

}  // namespace fv
