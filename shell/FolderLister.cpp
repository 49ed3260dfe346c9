#include "shell/FolderLister.h"

#include <chrono>

namespace fv {

namespace {

// Entries read between two hand-overs (and checks for a newer listing).
constexpr std::size_t kBatchEntries = 512;

}  // namespace

FolderLister::FolderLister(std::function<void()> ready) : ready_(std::move(ready)) {
  thread_ = std::thread([this] { run(); });
}

FolderLister::~FolderLister() { stop(); }

void FolderLister::start(std::uint64_t generation, std::string folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  generation_ = generation;
  folder_ = std::move(folder);
  hasJob_ = true;
  waiting_.clear();
  taken_ = 0;
  done_ = false;
  wake_.notify_one();
}

bool FolderLister::take(FolderBatch& out, std::size_t maxEntries) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.generation = generation_;
  out.entries.clear();
  const std::size_t left = waiting_.size() - taken_;
  if (left == 0 && !done_) return false;
  const std::size_t n = std::min(left, maxEntries);
  out.entries.assign(std::make_move_iterator(waiting_.begin() + static_cast<std::ptrdiff_t>(taken_)),
                     std::make_move_iterator(waiting_.begin() + static_cast<std::ptrdiff_t>(taken_ + n)));
  taken_ += n;
  out.done = done_ && taken_ == waiting_.size();
  if (taken_ == waiting_.size()) {
    waiting_.clear();
    taken_ = 0;
    // The end goes over once.
    if (out.done) done_ = false;
  }
  return true;
}

void FolderLister::waitFor(std::size_t entries, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return stopping_ || done_ || waiting_.size() - taken_ >= entries; });
}

void FolderLister::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void FolderLister::run() {
  for (;;) {
    std::string folder;
    std::uint64_t generation = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || hasJob_; });
      if (stopping_) return;
      folder = folder_;
      generation = generation_;
      hasJob_ = false;
    }
    std::vector<FolderEntry> batch;
    batch.reserve(kBatchEntries);
    // Hands the batch over; false when this listing is no longer wanted.
    auto handOver = [&](bool last) {
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || generation_ != generation) return false;
        wake = waiting_.size() == taken_;
        for (FolderEntry& e : batch) waiting_.push_back(std::move(e));
        if (last) {
          done_ = true;
          wake = true;
        }
        arrived_.notify_all();
      }
      batch.clear();
      if (wake && ready_) ready_();
      return true;
    };
    bool wanted = true;
    forEachFolderEntry(folder, true, [&](const FolderEntry& e) {
      batch.push_back(e);
      if (batch.size() < kBatchEntries) return true;
      wanted = handOver(false);
      return wanted;
    });
    if (wanted) handOver(true);
  }
}

}  // namespace fv
