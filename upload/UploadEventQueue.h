// Hands upload events from the workers to the UI thread.
//
// Workers push (any thread, never blocking on the UI); the UI loop drains and
// handles the events one by one, in the order each worker pushed them. The
// wake callback is called after every push (the window backend posts an SDL
// user event with it); it must be cheap and may run on any thread.
//
// A stopped upload sends nothing more: markStopped, on the UI thread, drops
// the identity's pending events and every event it pushes later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "upload/UploadJob.h"

namespace fv {

class UploadEventQueue {
 public:
  UploadEventQueue() = default;
  UploadEventQueue(const UploadEventQueue&) = delete;
  UploadEventQueue& operator=(const UploadEventQueue&) = delete;
  // Workers push through sinks that point here: the registry that runs them
  // (UploadWorkers) is stopped or destroyed before the queue goes, which its
  // owner ensures by making the queue first.
  ~UploadEventQueue() = default;

  void push(UploadEvent event);
  // A sink for FtpUploader::setEventSink / WebUploader::setEventSink that
  // pushes into this queue (which must outlive every worker using it).
  UploadEventSink sink();

  // Takes the oldest event; false when there is none.
  bool pop(UploadEvent* out);
  // Handles every pending event (and those pushed meanwhile) on the calling
  // thread; returns how many were handled. The handler may call markStopped.
  std::size_t drain(const std::function<void(const UploadEvent&)>& handler);

  void markStopped(std::uintptr_t identity);
  std::size_t size() const;

  void setWakeCallback(std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  std::deque<UploadEvent> events_;
  std::unordered_set<std::uintptr_t> stopped_;
  std::function<void()> wake_;
};

}  // namespace fv
