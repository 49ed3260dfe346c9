/*
 * Holds one process-wide dpi atomically; zero or negative settings fall back to 96.
 */
#include "platform/ScreenDensity.h"

#include <atomic>

namespace fv {

namespace {
std::atomic<int> gDpi{96};
}

int screenDpi() { return gDpi.load(std::memory_order_relaxed); }
void setScreenDpi(int dpi) { gDpi.store(dpi > 0 ? dpi : 96, std::memory_order_relaxed); }

}  // namespace fv
