// Automatic retries after network failures.
//
// A run that fails on the network (code 5 with UploadFailure::Network) is not
// the end of the upload: the engine waits a while and starts the job again
// through its restart path, so an FTP upload resumes from what the server
// verifiably holds and a web upload sends the file again. The wait runs as a
// worker of its own in the upload registry, attached to the job like an
// uploader: "Стоп" and "Удалить" end it at once the way they end any worker,
// and the program's end joins it.
//
// The waits grow: the first is retryDelay seconds, each next one twice the
// one before, at most kRetryDelayCapMs, each shortened by up to
// kRetryJitterPercent at random so that uploads cut off together do not
// all come back in the same instant. During the wait the row counts down
// whole seconds ("Нет связи - повтор через 4 с...").
//
// retryCount is the number of retries after the user's start ("Старт",
// "Продолжить"); the failure of the last one stands, and the user's next
// start counts afresh. Progress is not what resets the count: the offsets a
// worker reports run ahead of what the server holds (bytes still in the
// socket buffers), so only the worker itself knows how far a try got.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "net/Socket.h"
#include "upload/UploadJob.h"

namespace fv {

inline constexpr std::int32_t kDefaultRetryCount = 3;
// The most retries config.xml's retryCount can ask for: beyond it a job
// would wait on a dead network for days.
inline constexpr std::int32_t kMaxRetryCount = 100;
inline constexpr std::int32_t kDefaultRetryDelaySeconds = 2;
inline constexpr std::int64_t kRetryDelayCapMs = 60000;
inline constexpr int kRetryJitterPercent = 15;

// The status text of the wait with seconds left.
std::u16string retryStatusText(std::int64_t secondsLeft);

// The wait before retry number attempt (1 for the first) with a base delay
// of baseSeconds: baseSeconds * 2^(attempt - 1) seconds, at most
// kRetryDelayCapMs, less jitter (0..1) times kRetryJitterPercent of it.
// 0 for a base of 0 or less.
std::int64_t retryDelayMs(std::int32_t baseSeconds, std::int32_t attempt, double jitter);

// Whole seconds still to wait, rounded up, as the countdown shows them.
std::int64_t retrySecondsLeft(std::int64_t remainingMs);

// The body of a wait worker: counts down delayMs, sending a status event
// with the seconds left each time the shown number changes, then sends
// kUploadRetryDue. Returns at once, sending nothing more, when stop is
// raised.
void runRetryWait(std::int64_t delayMs, std::uintptr_t identity, StopSignal& stop, const UploadEventSink& sink);

// The engine's source of jitter for the waits.
class UploadRetry {
 public:
  UploadRetry();
  // The wait before retry number attempt with a base of baseSeconds, with
  // fresh jitter.
  std::int64_t nextDelayMs(std::int32_t baseSeconds, std::int32_t attempt);

 private:
  std::minstd_rand random_;
};

}  // namespace fv
