#include "upload/UploadWorkers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>

namespace fv {

struct UploadWorkers::Worker {
  std::uintptr_t identity = 0;
  StopSignal stop;
  std::atomic<bool> done{false};
  std::mutex gateMutex;
  std::condition_variable gate;
  bool released = false;
  std::thread thread;
};

UploadWorkers::UploadWorkers() = default;

void UploadWorkers::reapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->done.load(std::memory_order_acquire)) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

std::uintptr_t UploadWorkers::start(Body body, bool startNow) {
  std::lock_guard<std::mutex> lock(mutex_);
  reapLocked();
  auto worker = std::make_shared<Worker>();
  worker->identity = nextIdentity_++;
  worker->released = startNow;
  Worker* w = worker.get();
  try {
    worker->thread = std::thread([w, body = std::move(body)] {
      {
        std::unique_lock<std::mutex> gateLock(w->gateMutex);
        w->gate.wait(gateLock, [w] { return w->released || w->stop.raised(); });
      }
      if (!w->stop.raised()) body(w->identity, w->stop);
      w->done.store(true, std::memory_order_release);
    });
  } catch (...) {
    return 0;
  }
  workers_.push_back(std::move(worker));
  return workers_.back()->identity;
}

bool UploadWorkers::resume(std::uintptr_t identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& w : workers_)
    if (w->identity == identity && !w->done.load()) {
      {
        std::lock_guard<std::mutex> gateLock(w->gateMutex);
        w->released = true;
      }
      w->gate.notify_all();
      return true;
    }
  return false;
}

bool UploadWorkers::stop(std::uintptr_t identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& w : workers_)
    if (w->identity == identity && !w->done.load()) {
      {
        std::lock_guard<std::mutex> gateLock(w->gateMutex);
        w->stop.raise();
      }
      w->gate.notify_all();
      return true;
    }
  return false;
}

bool UploadWorkers::running(std::uintptr_t identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& w : workers_)
    if (w->identity == identity) return !w->done.load();
  return false;
}

std::size_t UploadWorkers::runningCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](auto& w) { return !w->done.load(); }));
}

void UploadWorkers::stopAll() {
  std::vector<std::shared_ptr<Worker>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all.swap(workers_);
  }
  for (auto& w : all) {
    {
      std::lock_guard<std::mutex> gateLock(w->gateMutex);
      w->stop.raise();
    }
    w->gate.notify_all();
  }
  for (auto& w : all)
    if (w->thread.joinable()) w->thread.join();
}

bool UploadWorkers::waitIdle(int timeoutMs) {
  const std::int64_t deadline = monotonicMs() + timeoutMs;
  while (runningCount() > 0) {
    if (monotonicMs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  reapLocked();
  return true;
}

UploadWorkers::~UploadWorkers() { stopAll(); }

void UploadWorkers::setTimeouts(const ServerTimeouts& value) {
  std::lock_guard<std::mutex> lock(tunablesMutex_);
  timeouts_ = value;
}

ServerTimeouts UploadWorkers::timeouts() const {
  std::lock_guard<std::mutex> lock(tunablesMutex_);
  return timeouts_;
}

}  // namespace fv
