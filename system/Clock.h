// The program's clock: a monotonic millisecond tick (GetTickCount-like, it
// wraps after 49.7 days) and a sleep. Code that tests run on a fake clock
// takes its tick from its owner instead (Window::tickCount,
// ControlHost::tickCount).
#pragma once

#include <cstdint>
#include <string>

namespace fv {

std::uint32_t tickCount();
void sleepMs(std::uint32_t ms);

// The local date and time now, formatted by strftime's format (the time
// zone's rules come from the C library, as localtime_r applies them).
std::string localTimeText(const char* format);

}  // namespace fv
