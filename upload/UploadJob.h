// What an upload worker receives (UploadJob) and what it reports
// (UploadEvent), and the sink its reports go to.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/Socket.h"
#include "stores/ServerStore.h"
#include "upload/UploadProgress.h"

namespace fv {

// The request of a server worker (FTP, FTPS, SFTP); the worker owns its copy
// until it ends.
struct ServerUploadJob {
  std::int64_t resumeOffset = -1;  // -1 for a new upload, else the queued entry's partial
  std::int64_t expectedSize = -1;  // -1 for a new upload, else the queued entry's total size
  std::u16string localPath;
  ServerEntry server;
};

// The request of a web worker.
struct WebUploadJob {
  std::u16string localPath;
};

// Event codes.
inline constexpr int kUploadRunning = 0;   // the worker runs
inline constexpr int kUploadStatus = 1;    // text: new status
inline constexpr int kUploadProgress = 2;  // number: percentage
inline constexpr int kUploadOffset = 3;    // number: new resume offset (FTP and SFTP)
inline constexpr int kUploadFailed = 5;    // text: message; the queued entry stays
inline constexpr int kUploadRefused = 6;   // text: message; the queued entry is dropped
inline constexpr int kUploadFinished = 7;  // text: the download link
inline constexpr int kUploadQuestion = 8;  // text: a yes/no question; question: where the answer goes

// A question a worker puts to the user and waits for: whether to trust a
// server whose certificate or host key nothing vouches for. The UI thread
// asks, stores the fingerprint when the answer is yes, then answers; the
// worker's wait ends with the answer or with its stop signal.
class UploadQuestion {
 public:
  enum class Kind { Certificate, HostKey };
  enum class Answer { Pending, Yes, No };

  Kind kind = Kind::Certificate;
  std::u16string serverName;   // the destination whose record gets the pin
  std::u16string fingerprint;  // the text to pin

  void answer(bool yes);
  // The answer, or Pending when stop was raised first.
  Answer wait(StopSignal& stop);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Answer answer_ = Answer::Pending;
};

// The worker's byte count follows as state from here on (progress: the
// state it publishes); it ends with the worker's next event.
inline constexpr int kUploadCounting = 10;

// Sent by the engine's own retry wait (UploadRetry), never by an uploader:
// the pause after a network failure is over, the next try may start.
inline constexpr int kUploadRetryDue = 9;

// What made a run fail (code 5). Network: the connection could not be made,
// broke off, was reset or stalled past its time-out; the same request may
// well succeed a moment later, so the engine tries again on its own.
// Other: the server refused (login, file, limit), the local file, a
// certificate or key nobody trusts, anything a new try would only repeat.
enum class UploadFailure : std::uint8_t { Other, Network };

// One report of a worker. Each event owns a copy of its text.
struct UploadEvent {
  std::uintptr_t identity = 0;
  int code = 0;
  std::u16string text;      // codes 1, 5, 6, 7
  std::int64_t number = 0;  // codes 2, 3
  std::shared_ptr<UploadQuestion> question;  // code 8
  std::shared_ptr<const UploadProgress> progress;  // code 10
  UploadFailure failure = UploadFailure::Other;  // code 5
  // Code 7 of a custom HTTP uploader: the links its host gave besides the
  // download link ("" when none).
  std::u16string thumbnail;
  std::u16string deletion;
};

using UploadEventSink = std::function<void(const UploadEvent&)>;

}  // namespace fv
