// Hands upload events from the workers to the UI thread: state, not a
// backlog.
//
// Workers push (any thread, never blocking on the UI); the UI loop drains
// what has arrived and handles it in the order each worker pushed it.
//
// A status text (code 1), a progress (2) or a resume offset (3) only says
// what the job looks like now. While such an event of a job waits unhandled,
// a newer one of the same code from that job, with no other event of the job
// in between, takes its place: the UI applies only the newest state, and a
// worker that reports many leaves a handful of entries waiting. Every other
// event (the worker runs, a failure, a refusal, the link, its byte count
// beginning, a step a row keeps in view for a while) is kept, in its place,
// and ends the run of replaceable events before it, so what happens keeps
// its order.
//
// A front end that logs every step (the command line prints each status
// text) makes its queue with Delivery::Every: then nothing is replaced and
// every event is handled, in order.
//
// The wake callback is called when the queue gets its first event since the
// last drain (the window posts one drain per wake with it); it must be cheap
// and may run on any thread.
//
// A stopped upload sends nothing more: markStopped, on the UI thread, drops
// the identity's pending events and every event it pushes later.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "upload/HeldSteps.h"
#include "upload/UploadJob.h"

namespace fv {

class UploadEventQueue {
 public:
  enum class Delivery {
    Newest,  // waiting state events give way to newer ones (a window)
    Every,   // every event is handled (a log)
  };
  explicit UploadEventQueue(Delivery delivery = Delivery::Newest) : delivery_(delivery) {}
  UploadEventQueue(const UploadEventQueue&) = delete;
  UploadEventQueue& operator=(const UploadEventQueue&) = delete;
  // Workers push through sinks that point here: the registry that runs them
  // (UploadWorkers) is stopped or destroyed before the queue goes, which its
  // owner ensures by making the queue first.
  ~UploadEventQueue() = default;

  // Copies the event in (or over the waiting one it replaces).
  void push(const UploadEvent& event);
  // A sink for FtpUploader::setEventSink / WebUploader::setEventSink that
  // pushes into this queue (which must outlive every worker using it).
  UploadEventSink sink();

  // Takes the oldest event; false when there is none.
  bool pop(UploadEvent* out);
  // Handles, on the calling thread, the events that are waiting now; those
  // pushed meanwhile wait for the next drain (so a fast worker cannot keep
  // the UI thread here). Returns how many were handled. The handler may call
  // markStopped: the stopped identity's later events of this drain are
  // skipped. It may also drain again (from a nested loop): that drain
  // handles the rest of this one's events first.
  std::size_t drain(const std::function<void(const UploadEvent&)>& handler);

  void markStopped(std::uintptr_t identity);
  // Events waiting.
  std::size_t size() const;
  // Events taken in since the queue was made (replaced ones included,
  // those of stopped identities not).
  std::uint64_t pushed() const;

  void setWakeCallback(std::function<void()> wake);

  // Codes whose newer event replaces a waiting one of the same job.
  static bool replaceable(int code) {
    return code == kUploadStatus || code == kUploadProgress || code == kUploadOffset;
  }
  // Whether a newer event may replace this one: a replaceable code, but
  // never a step that a row keeps in view for a while (HeldSteps.h), which
  // must reach the window to be held.
  static bool replaceable(const UploadEvent& event) {
    return replaceable(event.code) && !(event.code == kUploadStatus && heldStepMs(event.text) > 0);
  }

 private:
  // Where the waiting replaceable events of a job's open run are: for codes
  // 1, 2, 3 the absolute sequence number + 1 of the event, 0 for none.
  using Run = std::array<std::uint64_t, 3>;
  void rebuildRunsLocked();

  const Delivery delivery_;
  mutable std::mutex mutex_;
  std::deque<UploadEvent> events_;
  std::uint64_t head_ = 0;  // sequence number of events_.front()
  std::unordered_map<std::uintptr_t, Run> runs_;
  std::unordered_set<std::uintptr_t> stopped_;
  // Taken by a drain and not handled yet (the draining thread's only).
  std::deque<UploadEvent> taken_;
  std::uint64_t pushed_ = 0;
  bool wakePending_ = false;
  std::function<void()> wake_;
};

}  // namespace fv
