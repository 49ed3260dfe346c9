/*
 * Works out how long to pause before a retry and runs that pause as a countdown. nextDelayMs draws
 * fresh jitter and passes it to retryDelayMs, which keeps no state; runRetryWait takes a finished
 * delay and reports through the sink until it is over or stop is raised.
 */
#include "upload/UploadRetry.h"

#include <algorithm>

#include "system/Catalogue.h"
#include "text/Text.h"

namespace fv {

std::u16string retryStatusText(std::int64_t secondsLeft) {
  return tr(u"Нет связи - повтор через ") + decimalText(secondsLeft) + tr(u" с...");
}

std::int64_t retryDelayMs(std::int32_t baseSeconds, std::int32_t attempt, double jitter) {
  if (baseSeconds <= 0) return 0;
  std::int64_t ms = static_cast<std::int64_t>(baseSeconds) * 1000;
  // Doubling stops at the cap (and long before the integer would overflow).
  for (std::int32_t i = 1; i < attempt && ms < kRetryDelayCapMs; ++i) ms *= 2;
  ms = std::min(ms, kRetryDelayCapMs);
  jitter = std::clamp(jitter, 0.0, 1.0);
  // Base 2 and attempt 3 give 2000, 4000, then 8000 ms; jitter 0.5 cuts 600 of them and leaves
  // 7400. Attempt 6 would reach 64000 and is capped to 60000 before the cut.
  const auto cut = static_cast<std::int64_t>(static_cast<double>(ms) * kRetryJitterPercent / 100.0 * jitter);
  return ms - cut;
}

// 1 ms still counts as 1 second and 1001 ms as 2, so 0 means the wait is over.
std::int64_t retrySecondsLeft(std::int64_t remainingMs) { return remainingMs <= 0 ? 0 : (remainingMs + 999) / 1000; }

void runRetryWait(std::int64_t delayMs, std::uintptr_t identity, StopSignal& stop, const UploadEventSink& sink) {
  auto send = [&](int code, std::u16string text) {
    if (stop.raised() || !sink) return;
    UploadEvent event;
    event.identity = identity;
    event.code = code;
    event.text = std::move(text);
    sink(event);
  };
  // The deadline is kept on the monotonic clock, so the countdown does not
  // drift by the time the events take.
  const std::int64_t deadline = monotonicMs() + std::max<std::int64_t>(delayMs, 0);
  std::int64_t shown = -1;
  for (;;) {
    const std::int64_t remaining = deadline - monotonicMs();
    if (remaining <= 0) break;
    const std::int64_t seconds = retrySecondsLeft(remaining);
    if (seconds != shown) {
      send(kUploadStatus, retryStatusText(seconds));
      shown = seconds;
    }
    // Until the shown number changes.
    const std::int64_t step = remaining - (seconds - 1) * 1000;
    // With 3500 ms left the row shows 4 and the pause is 500 ms, so the next round finds 3000 and
    // shows 3.
    if (!stop.pause(static_cast<std::uint32_t>(std::max<std::int64_t>(step, 1)))) return;
  }
  if (stop.raised()) return;
  send(kUploadRetryDue, {});
}

UploadRetry::UploadRetry() : random_(std::random_device{}()) {}

std::int64_t UploadRetry::nextDelayMs(std::int32_t baseSeconds, std::int32_t attempt) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  return retryDelayMs(baseSeconds, attempt, unit(random_));
}

}  // namespace fv
