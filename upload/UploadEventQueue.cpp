#include "upload/UploadEventQueue.h"

#include <algorithm>
#include <vector>

namespace fv {

void UploadEventQueue::push(const UploadEvent& event) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.count(event.identity)) return;
    ++pushed_;
    if (delivery_ == Delivery::Every) {
      events_.push_back(event);
    } else if (replaceable(event)) {
      std::uint64_t& at = runs_[event.identity][static_cast<std::size_t>(event.code - kUploadStatus)];
      if (at > head_) {
        // The job's waiting event of this code, with no other kind of event
        // of the job after it: the newer state replaces it in its place
        // (the text's buffer is reused).
        UploadEvent& waiting = events_[static_cast<std::size_t>(at - 1 - head_)];
        waiting.text.assign(event.text);
        waiting.number = event.number;
      } else {
        events_.push_back(event);
        at = head_ + events_.size();
      }
    } else {
      runs_.erase(event.identity);
      events_.push_back(event);
    }
    if (!wakePending_) {
      wakePending_ = true;
      wake = wake_;
    }
  }
  if (wake) wake();
}

UploadEventSink UploadEventQueue::sink() {
  return [this](const UploadEvent& event) { push(event); };
}

bool UploadEventQueue::pop(UploadEvent* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (events_.empty()) {
    wakePending_ = false;
    return false;
  }
  *out = std::move(events_.front());
  events_.pop_front();
  ++head_;
  if (events_.empty()) wakePending_ = false;
  return true;
}

std::size_t UploadEventQueue::drain(const std::function<void(const UploadEvent&)>& handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    head_ += events_.size();
    for (UploadEvent& e : events_) taken_.push_back(std::move(e));
    events_.clear();
    runs_.clear();
    wakePending_ = false;
  }
  // A handler may run a nested loop (a message box) that drains again: the
  // nested drain goes on with what this one took before its own events, so
  // each worker's events are still handled in order.
  std::size_t handled = 0;
  while (!taken_.empty()) {
    const UploadEvent event = std::move(taken_.front());
    taken_.pop_front();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_.count(event.identity)) continue;
    }
    handler(event);
    ++handled;
  }
  return handled;
}

void UploadEventQueue::markStopped(std::uintptr_t identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_.insert(identity);
  const auto before = events_.size();
  events_.erase(std::remove_if(events_.begin(), events_.end(),
                               [identity](const UploadEvent& e) { return e.identity == identity; }),
                events_.end());
  if (events_.size() != before) rebuildRunsLocked();
  runs_.erase(identity);
}

void UploadEventQueue::rebuildRunsLocked() {
  // The runs as the waiting events now lie: a job's replaceable events after
  // its last other event.
  runs_.clear();
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const UploadEvent& e = events_[i];
    if (replaceable(e))
      runs_[e.identity][static_cast<std::size_t>(e.code - kUploadStatus)] = head_ + i + 1;
    else
      runs_.erase(e.identity);
  }
}

std::size_t UploadEventQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

std::uint64_t UploadEventQueue::pushed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushed_;
}

void UploadEventQueue::setWakeCallback(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
}

}  // namespace fv
