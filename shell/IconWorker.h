// The file browser's icon worker: a thread that fetches shell icons for the
// rows just below the screen while the list scrolls.
//
// It never touches the list rows or the icon cache. The UI thread hands it a
// job (copies of the rows' keys and paths), the worker asks the shell for the
// pictures, hands the results back and wakes the UI thread, which stores
// them in the cache and the rows (FileBrowser::applyIconResults). So the UI
// thread may paint, scroll and relist at any time without a lock; results
// of an older listing are recognised by their generation and dropped.
//
// Life: started at construction and parked on a condition variable (the
// "created suspended" state); each resume runs one pass; the worker is idle
// again once the UI thread has taken that pass's results. A resume while it
// is not idle is lost, as the next scroll step resumes it again. The
// destructor stops it cleanly: a pass in progress ends after its current
// shell call, its results are dropped, and no wake-up follows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/MimeIcons.h"

namespace fv {

struct IconRequest {
  int row = -1;
  std::u16string key;  // the row's icon key
  std::string path;    // real bytes of the row's path
  bool fetch = true;   // false: the key is already in the dictionary
};

struct IconJob {
  std::uint64_t generation = 0;  // the listing the rows belong to
  int iconSize = 32;
  std::vector<IconRequest> requests;
};

struct IconResult {
  int row = -1;
  std::u16string key;
  IconPicture icon;      // null when not fetched or the shell had none
  bool fetched = false;  // the shell was asked for this row's key
};

struct IconBatch {
  std::uint64_t generation = 0;
  std::vector<IconResult> results;
};

class IconWorker {
 public:
  using Shell = std::function<IconPicture(const std::string& path, IconKind kind, int size)>;

  // shell must be safe to call from the worker thread; resultsReady is
  // called on the worker thread after each pass (it should wake the UI loop).
  IconWorker(Shell shell, std::function<void()> resultsReady);
  ~IconWorker();
  IconWorker(const IconWorker&) = delete;
  IconWorker& operator=(const IconWorker&) = delete;

  // listingIdle: parked with no results waiting.
  bool isIdle() const { return idle_.load(std::memory_order_acquire); }
  // Starts one pass on the job; false (the resume is lost) unless idle.
  bool resume(IconJob job);
  // UI thread: the finished pass's results, if any; the worker is idle
  // again afterwards.
  bool takeResults(IconBatch& out);
  // Stops and joins the thread; later resumes are refused.
  void stop();

  // Shell calls made by the worker so far.
  int shellCalls() const { return shellCalls_.load(std::memory_order_relaxed); }
  int passes() const { return passes_.load(std::memory_order_relaxed); }

 private:
  void run();

  Shell shell_;
  std::function<void()> resultsReady_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool hasJob_ = false;
  bool hasResults_ = false;
  IconJob job_;
  IconBatch results_;
  std::atomic<bool> idle_{true};
  std::atomic<int> shellCalls_{0};
  std::atomic<int> passes_{0};
  std::thread thread_;
};

}  // namespace fv
