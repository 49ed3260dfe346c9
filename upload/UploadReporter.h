// The reports of one upload worker (the FTP, SFTP and web uploaders share them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "system/Catalogue.h"
#include "net/Socket.h"
#include "upload/UploadJob.h"

namespace fv {

// One worker's reports. Nothing is sent once the worker is stopped. The
// event is kept between reports and its text rewritten in place: a sink only
// sees it for the call (each sink keeps its own copy). The byte count of the
// transfer is no event: it is the state startCounting hands out.
struct Reporter {
  std::uintptr_t identity;
  StopSignal& stop;
  const UploadEventSink& sink;
  mutable UploadEvent event{identity, 0, {}, 0};

  void send(int code, std::u16string_view text = {}, std::int64_t number = 0,
            UploadFailure failure = UploadFailure::Other) const {
    if (stop.raised() || !sink) return;
    event.code = code;
    event.text.assign(text);
    event.number = number;
    event.failure = failure;
    sink(event);
  }
  void status(std::u16string_view text) const { send(kUploadStatus, text); }
  // Code 5 for a connection that could not be made, broke off or stalled.
  void networkFailure(std::u16string_view text) const { send(kUploadFailed, text, 0, UploadFailure::Network); }
  // The byte count from here on is state (kUploadCounting carries it),
  // starting at bytes and offset (-1: nothing counted yet): count() moves it
  // without an event. A later event ends it.
  void startCounting(std::int64_t size, UploadProgress::Percent rule, std::int64_t bytes = -1,
                     std::int64_t offset = -1) const {
    progress = std::make_shared<UploadProgress>(size, rule);
    progress->count(bytes, offset);
    if (stop.raised() || !sink) return;
    UploadEvent counting{identity, kUploadCounting, {}, 0};
    counting.progress = progress;
    sink(counting);
  }
  void count(std::int64_t bytes, std::int64_t offset = -1) const {
    if (progress) progress->count(bytes, offset);
  }

  mutable std::shared_ptr<UploadProgress> progress{};
};

}  // namespace fv
