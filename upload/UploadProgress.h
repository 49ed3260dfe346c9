// The byte count of an upload under way, as state shared between its worker
// and whoever shows it.
//
// The worker stores the count (and, for an FTP or SFTP upload, the resume
// offset it stands for) after each piece; a front end reads them at its own
// pace (the window at its frame, the command line at its tick) and builds
// the status text "Выгружено N байт / P%" itself. Nothing is queued per
// piece and the worker never waits for a reader.
//
// The worker announces the count once with an event (kUploadCounting, which
// carries this object); every later event of the worker ends it: the reader
// takes the count as it stands then (the worker does not move it after an
// event) and lets it go.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace fv {

class UploadProgress {
 public:
  // How the percent of the status text is taken from the count: the FTP and
  // SFTP workers' whole-number share, the web worker's fraction (the two
  // round differently at a few counts, and each keeps its own).
  enum class Percent : std::uint8_t { Whole, Fraction };

  UploadProgress(std::int64_t size, Percent rule) : size_(size), rule_(rule) {}

  // The worker: bytes counted now and the resume offset they stand for (-1
  // for an upload that cannot resume).
  void count(std::int64_t bytes, std::int64_t offset = -1) {
    offset_.store(offset, std::memory_order_relaxed);
    bytes_.store(bytes, std::memory_order_release);
  }

  // A reader: -1 before the first count.
  std::int64_t bytes() const { return bytes_.load(std::memory_order_acquire); }
  std::int64_t offset() const { return offset_.load(std::memory_order_relaxed); }
  std::int64_t size() const { return size_; }

  // The percent the status text shows for a count.
  std::int64_t percentOf(std::int64_t bytes) const {
    if (size_ <= 0) return 0;
    if (rule_ == Percent::Fraction)
      return static_cast<std::int64_t>(static_cast<double>(bytes) / static_cast<double>(size_) * 100.0);
    return bytes * 100 / size_;
  }
  // "Выгружено <bytes> байт / <percent>%".
  std::u16string statusText(std::int64_t bytes) const;

 private:
  const std::int64_t size_;
  const Percent rule_;
  std::atomic<std::int64_t> bytes_{-1};
  std::atomic<std::int64_t> offset_{-1};
};

}  // namespace fv
