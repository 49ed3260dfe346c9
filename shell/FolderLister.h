// The file browser's folder lister: a thread that reads a folder's entries
// (names, kinds, sizes) and hands them over in batches while it reads, so
// that a folder of a million files never holds up the window: its first
// rows show at once and the rest follow as they come.
//
// It never touches the list rows. The UI thread starts a listing (a folder
// and the listing's generation), the worker reads and keeps the entries,
// and calls ready (on its own thread) when a batch starts waiting; the UI
// thread takes the entries (FileBrowser::applyListing). Starting a new
// listing drops the old one at once: its reading stops at the next batch,
// and nothing of it is handed over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/FileSystem.h"

namespace fv {

struct FolderBatch {
  std::uint64_t generation = 0;
  std::vector<FolderEntry> entries;
  bool done = false;  // the listing ended: these are its last entries
};

class FolderLister {
 public:
  // ready is called on the worker thread when entries start waiting (it
  // should wake the UI loop); it may be empty.
  explicit FolderLister(std::function<void()> ready);
  ~FolderLister();
  FolderLister(const FolderLister&) = delete;
  FolderLister& operator=(const FolderLister&) = delete;

  // Lists folder (bytes ending with "/") as listing generation; a listing
  // still running is dropped.
  void start(std::uint64_t generation, std::string folder);
  // UI thread: at most maxEntries of the waiting entries of the current
  // listing, in the order read; out.done when they are its last. False when
  // nothing waits.
  bool take(FolderBatch& out, std::size_t maxEntries);
  // Waits until the current listing is done or at least entries wait, for
  // at most ms milliseconds.
  void waitFor(std::size_t entries, int ms);
  // Stops and joins the thread.
  void stop();

 private:
  void run();

  std::function<void()> ready_;
  std::mutex mutex_;
  std::condition_variable wake_;     // the worker: a new listing or stop
  std::condition_variable arrived_;  // waitFor: entries came or the listing ended
  bool stopping_ = false;
  bool hasJob_ = false;
  std::string folder_;
  std::uint64_t generation_ = 0;  // the listing asked for last
  std::vector<FolderEntry> waiting_;
  std::size_t taken_ = 0;  // entries of waiting_ already handed over
  bool done_ = false;      // the current listing read its last entry
  std::thread thread_;
};

}  // namespace fv
