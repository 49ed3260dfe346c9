// The reports of one upload worker (the FTP, SFTP and web uploaders share them).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/Catalogue.h"
#include "net/Socket.h"
#include "upload/UploadJob.h"

namespace fv {

// One worker's reports. Nothing is sent once the worker is stopped. The
// event is kept between reports and its text rewritten in place: a sink only
// sees it for the call (each sink keeps its own copy), and a chunk's or a
// piece's reports then cost no allocation.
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
  // "Выгружено <bytes> байт / <percent>%", written straight into the event.
  void uploaded(std::int64_t bytes, std::int64_t percent) const {
    if (stop.raised() || !sink) return;
    event.code = kUploadStatus;
    event.text.assign(tr(u"Выгружено "));
    appendDecimal(event.text, bytes);
    event.text.append(tr(u" байт / "));
    appendDecimal(event.text, percent);
    event.text.push_back(u'%');
    event.number = 0;
    event.failure = UploadFailure::Other;
    sink(event);
  }

 private:
  // The same digits as decimalText.
  static void appendDecimal(std::u16string& text, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    char16_t wide[24];
    const auto n = static_cast<std::size_t>(end - digits);
    for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<char16_t>(digits[i]);
    text.append(wide, n);
  }
};

}  // namespace fv
