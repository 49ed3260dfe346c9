/*
 * Runs upload bodies on reusable threads and lets callers release, stop and query them by
 * identity. start hands a worker to an idle thread or a new one; serve takes it, holds it at its
 * gate until it is released or stopped, runs the body and marks it done. mutex_ guards both lists
 * and the handover, gateMutex a worker's gate; where both are held, mutex_ is taken first.
 * Finished workers stay listed until a later start or waitIdle reaps them, or stopAll takes the
 * lists.
 */
#include "upload/UploadWorkers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

namespace fv {

// Owned jointly by the registry and the serving thread, so dropping it from the list does not pull
// it from under serve.
struct UploadWorkers::Worker {
  std::uintptr_t identity = 0;
  StopSignal stop;
  std::atomic<bool> done{false};
  std::mutex gateMutex;
  std::condition_variable gate;
  bool released = false;
  Body body;
};

// A thread of the registry: it runs the worker handed to it, then waits for
// the next one (guarded by the registry's mutex_).
struct UploadWorkers::Thread {
  std::thread thread;
  std::shared_ptr<Worker> next;  // handed over, not yet taken
  bool idle = false;             // waiting for a next worker
  bool quit = false;             // end once the worker under way returns
  bool ended = false;            // out of its loop: to be joined
  std::condition_variable wake;
};

UploadWorkers::UploadWorkers() = default;

// The caller holds mutex_.
void UploadWorkers::reapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->done.load(std::memory_order_acquire)) it = workers_.erase(it);
    else ++it;
  }
  for (auto it = threads_.begin(); it != threads_.end();) {
    if ((*it)->ended) {
      // The thread set ended under mutex_ as its last use of the registry, so joining it with
      // mutex_ held cannot deadlock.
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void UploadWorkers::serve(Thread* self) {
  for (;;) {
    std::shared_ptr<Worker> w;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!self->next) {
        self->idle = true;
        self->wake.wait_for(lock, std::chrono::milliseconds(kIdleMs), [self] { return self->next || self->quit; });
        self->idle = false;
      }
      // Nothing came before the time-out or quit. This is decided under the lock start uses, so no
      // worker is handed to a leaving thread. One already handed over is still served, even after
      // quit.
      if (!self->next) {
        self->ended = true;
        return;
      }
      w = std::move(self->next);
    }
    {
      std::unique_lock<std::mutex> gateLock(w->gateMutex);
      w->gate.wait(gateLock, [&w] { return w->released || w->stop.raised(); });
    }
    // A worker stopped at the gate skips its body but is still marked done below.
    if (!w->stop.raised()) w->body(w->identity, w->stop);
    // What the body holds goes with it, before the worker counts as done.
    w->body = nullptr;
    w->done.store(true, std::memory_order_release);
  }
}

std::uintptr_t UploadWorkers::start(Body body, bool startNow) {
  std::lock_guard<std::mutex> lock(mutex_);
  reapLocked();
  auto worker = std::make_shared<Worker>();
  worker->identity = nextIdentity_++;
  worker->released = startNow;
  worker->body = std::move(body);
  Thread* idle = nullptr;
  // A thread keeps idle set until it wakes, so next must be checked too, or a second start could
  // overwrite the first worker.
  for (auto& t : threads_)
    if (t->idle && !t->next && !t->quit && !t->ended) {
      idle = t.get();
      break;
    }
  if (idle) {
    idle->next = worker;
    idle->wake.notify_one();
  } else {
    auto t = std::make_unique<Thread>();
    t->next = worker;
    Thread* self = t.get();
    try {
      // The new thread blocks on mutex_ in serve until start has returned, by which time both
      // lists are complete.
      t->thread = std::thread([this, self] { serve(self); });
    } catch (...) {
      // Neither the thread nor the worker has been listed yet, so nothing needs undoing.
      return 0;
    }
    threads_.push_back(std::move(t));
  }
  workers_.push_back(std::move(worker));
  return workers_.back()->identity;
}

bool UploadWorkers::resume(std::uintptr_t identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& w : workers_)
    if (w->identity == identity && !w->done.load()) {
      {
        // Changing the flag under gateMutex keeps it from slipping between serve's check and its
        // sleep, where the notification would be lost.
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
  // An identity already reaped counts as not running, like one that is done.
  return false;
}

std::size_t UploadWorkers::runningCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](auto& w) { return !w->done.load(); }));
}

void UploadWorkers::stopAll() {
  std::vector<std::shared_ptr<Worker>> all;
  std::vector<std::unique_ptr<Thread>> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both lists are moved out so the joins below run without mutex_, which serve needs in order
    // to end.
    all.swap(workers_);
    threads.swap(threads_);
    for (auto& t : threads) {
      t->quit = true;
      t->wake.notify_one();
    }
  }
  // Every worker gets its stop signal before the first join, so they wind down side by side.
  for (auto& w : all) {
    {
      std::lock_guard<std::mutex> gateLock(w->gateMutex);
      w->stop.raise();
    }
    w->gate.notify_all();
  }
  for (auto& t : threads)
    if (t->thread.joinable()) t->thread.join();
}

bool UploadWorkers::waitIdle(int timeoutMs) {
  const std::int64_t deadline = monotonicMs() + timeoutMs;
  // Polls every 5 ms and holds mutex_ only for the count; on a time-out the workers are left
  // running.
  while (runningCount() > 0) {
    if (monotonicMs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  reapLocked();
  return true;
}

// The threads use this object, so they must be joined before its members go.
UploadWorkers::~UploadWorkers() { stopAll(); }

void UploadWorkers::setTimeouts(const ServerTimeouts& value) {
  std::lock_guard<std::mutex> lock(tunablesMutex_);
  timeouts_ = value;
}

ServerTimeouts UploadWorkers::timeouts() const {
  // The copy is made under the lock, so a reader cannot get a half-written set.
  std::lock_guard<std::mutex> lock(tunablesMutex_);
  return timeouts_;
}

}  // namespace fv
