// The upload worker threads: one registry, owned by the program and handed
// to the uploaders and the engine.
//
// Each worker gets an identity (non-zero, never reused in the process, so
// unique among running workers) and a StopSignal. Stopping is cooperative:
// every wait of a worker (network, retry waits) looks at its signal at least every
// kStopSliceMs, so a stopped worker returns within that time, closing its
// file and sockets on the way out, and sends no event after the stop.
//
// The registry owns the threads. A thread whose worker has returned waits a
// little while (kIdleMs) for the next worker before it ends, so a run of
// uploads one after another (many small files) does not make and join a
// thread for each; the worker's body and what it holds are gone before the
// worker counts as finished. Ended threads are joined when the next worker
// starts; the destructor stops every worker still running and joins every
// thread, so no thread outlives the registry. The event queue the workers
// report to must outlive the registry (or stopAll must run first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/ServerTimeouts.h"
#include "net/Socket.h"
#include "upload/FtpConnections.h"

namespace fv {

class UploadWorkers {
 public:
  using Body = std::function<void(std::uintptr_t identity, StopSignal& stop)>;

  UploadWorkers();
  UploadWorkers(const UploadWorkers&) = delete;
  UploadWorkers& operator=(const UploadWorkers&) = delete;

  // Creates the worker thread; with startNow false it waits for resume().
  // Returns the identity, or 0 when the thread cannot be created.
  std::uintptr_t start(Body body, bool startNow);
  // Lets a worker created with startNow false run; false when unknown.
  bool resume(std::uintptr_t identity);
  // Raises the worker's stop signal; false when no such worker runs.
  bool stop(std::uintptr_t identity);
  bool running(std::uintptr_t identity);
  std::size_t runningCount();
  // Stops every worker and waits until all have returned.
  void stopAll();
  // Waits until every worker has returned (tests); false on time-out.
  bool waitIdle(int timeoutMs);

  // Time-outs of the uploaders whose workers run here (the web uploader uses
  // connectMs and replyMs).
  void setTimeouts(const ServerTimeouts& timeouts);
  ServerTimeouts timeouts() const;

  // The FTP connections of the workers run here: the limit per server and
  // the logged-in connections kept between uploads.
  FtpConnections& connections() const { return connections_; }

  ~UploadWorkers();

  // How long a thread waits for the next worker once its own has returned.
  static constexpr int kIdleMs = 2000;

 private:
  struct Worker;
  struct Thread;
  void reapLocked();
  void serve(Thread* thread);
  std::mutex mutex_;
  std::vector<std::shared_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Thread>> threads_;  // every thread not yet joined
  std::uintptr_t nextIdentity_ = 1;

  // Made before the workers' threads and gone after them: a worker may hold
  // a turn or keep a connection until it returns.
  mutable FtpConnections connections_;
  mutable std::mutex tunablesMutex_;  // guards the one below, read by the workers
  ServerTimeouts timeouts_;
};

}  // namespace fv
