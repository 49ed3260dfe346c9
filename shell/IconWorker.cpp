/*
 * Fetches icon pictures on a thread of its own, one job at a time. resume hands over a job and
 * clears idle_, run makes the shell calls without holding the lock and leaves a batch, and
 * takeResults collects it and sets idle_ again. The job, the results and their flags are shared
 * under mutex_. resultsReady_ is called on the worker thread.
 */
#include "shell/IconWorker.h"

#include <map>

#include "shell/IconCache.h"

namespace fv {

IconWorker::IconWorker(Shell shell, std::function<void()> resultsReady)
    : shell_(std::move(shell)), resultsReady_(std::move(resultsReady)) {
  // Started in the body, when all members are constructed, because run uses them at once.
  thread_ = std::thread([this] { run(); });
}

IconWorker::~IconWorker() { stop(); }

bool IconWorker::resume(IconJob job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A refused job is not kept; the caller has to offer it again.
  if (stopping_ || !idle_.load(std::memory_order_acquire)) return false;
  idle_.store(false, std::memory_order_release);
  job_ = std::move(job);
  hasJob_ = true;
  wake_.notify_one();
  return true;
}

bool IconWorker::takeResults(IconBatch& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasResults_) return false;
  out = std::move(results_);
  results_ = IconBatch{};
  hasResults_ = false;
  // Idle only once the batch is taken, so a new job cannot overwrite uncollected results.
  idle_.store(true, std::memory_order_release);
  return true;
}

void IconWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  // Joined with the lock released, since run needs mutex_ to see stopping_. A second call finds
  // nothing to join.
  if (thread_.joinable()) thread_.join();
}

void IconWorker::run() {
  for (;;) {
    IconJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || hasJob_; });
      if (stopping_) return;
      job = std::move(job_);
      job_ = IconJob{};
      hasJob_ = false;
    }
    IconBatch batch;
    batch.generation = job.generation;
    // One shell call per key and pass; programs and shortcuts are asked
    // for each file, as their icons are their own.
    std::map<std::u16string, IconPicture> fetched;
    bool cancelled = false;
    for (const IconRequest& request : job.requests) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Looked at before each request, so stop waits for at most one shell call.
        if (stopping_) {
          cancelled = true;
          break;
        }
      }
      IconResult result;
      result.row = request.row;
      result.key = request.key;
      if (request.fetch) {
        const bool own = hasOwnIconSlot(request.key);
        // Own-slot keys always miss here: three ".exe" files take three calls, three ".jpg" files
        // one. Null pictures are remembered too.
        auto known = own ? fetched.end() : fetched.find(request.key);
        if (known != fetched.end()) {
          result.icon = known->second;
        } else {
          shellCalls_.fetch_add(1, std::memory_order_relaxed);
          result.icon = shell_ ? shell_(request.path, shellKindForKey(request.key), job.iconSize)
                               : nullptr;
          if (!own) fetched.emplace(request.key, result.icon);
        }
        result.fetched = true;
      }
      batch.results.push_back(std::move(result));
    }
    if (cancelled) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      results_ = std::move(batch);
      hasResults_ = true;
    }
    passes_.fetch_add(1, std::memory_order_relaxed);
    // Called after the lock is released, so the callback can call takeResults without blocking on
    // mutex_.
    if (resultsReady_) resultsReady_();
  }
}

}  // namespace fv
