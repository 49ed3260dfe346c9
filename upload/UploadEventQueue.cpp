#include "upload/UploadEventQueue.h"

#include <algorithm>

namespace fv {

void UploadEventQueue::push(UploadEvent event) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.count(event.identity)) return;
    events_.push_back(std::move(event));
    wake = wake_;
  }
  if (wake) wake();
}

UploadEventSink UploadEventQueue::sink() {
  return [this](const UploadEvent& event) { push(event); };
}

bool UploadEventQueue::pop(UploadEvent* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (events_.empty()) return false;
  *out = std::move(events_.front());
  events_.pop_front();
  return true;
}

std::size_t UploadEventQueue::drain(const std::function<void(const UploadEvent&)>& handler) {
  std::size_t handled = 0;
  UploadEvent event;
  while (pop(&event)) {
    handler(event);
    ++handled;
  }
  return handled;
}

void UploadEventQueue::markStopped(std::uintptr_t identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_.insert(identity);
  events_.erase(std::remove_if(events_.begin(), events_.end(),
                               [identity](const UploadEvent& e) { return e.identity == identity; }),
                events_.end());
}

std::size_t UploadEventQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

void UploadEventQueue::setWakeCallback(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
}

}  // namespace fv
