/*
 * Settles whether a worker may go on with a server, asking the user when the verdict is Unknown.
 * settleTrust sends a question through the sink and blocks in wait until another thread calls
 * answer or stop is raised. trustFailureText then gives the message for a refused or changed
 * identity.
 */
#include "upload/UploadTrust.h"

#include "system/Catalogue.h"

#include <chrono>

namespace fv {

void UploadQuestion::answer(bool yes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first answer stands; a later call changes nothing.
    if (answer_ != Answer::Pending) return;
    answer_ = yes ? Answer::Yes : Answer::No;
  }
  changed_.notify_all();
}

UploadQuestion::Answer UploadQuestion::wait(StopSignal& stop) {
  // An answer given before this wait begins is found at once, because it is kept in answer_ and
  // not only signalled.
  std::unique_lock<std::mutex> lock(mutex_);
  // The stop signal has no hook to wake us: look at it every slice.
  while (answer_ == Answer::Pending) {
    if (stop.raised()) return Answer::Pending;
    // The mutex is released during the sleep, so answer can take it; a wake without an answer just
    // goes round again.
    changed_.wait_for(lock, std::chrono::milliseconds(kStopSliceMs));
  }
  return answer_;
}

std::u16string trustQuestionText(UploadQuestion::Kind kind, const std::u16string& host,
                                 const std::u16string& fingerprint) {
  const bool certificate = kind == UploadQuestion::Kind::Certificate;
  std::u16string text = certificate ? tr(u"Сертификат сервера ") : tr(u"Ключ сервера ");
  text += host;
  text += certificate ? tr(u" ничем не подтвержден.") : tr(u" неизвестен.");
  text += tr(u"\nОтпечаток:\n");
  text += fingerprint;
  text += tr(u"\nДоверять этому серверу?");
  return text;
}

TrustOutcome settleTrust(TrustVerdict verdict, UploadQuestion::Kind kind, const std::u16string& serverName,
                         const std::u16string& host, const std::u16string& fingerprint, std::uintptr_t identity,
                         StopSignal& stop, const UploadEventSink& sink) {
  if (verdict == TrustVerdict::Trusted) return TrustOutcome::Go;
  // A changed pin returns before the sink is used, so the user gets no chance to accept it here.
  if (verdict == TrustVerdict::Changed) return TrustOutcome::Changed;
  if (stop.raised()) return TrustOutcome::Stopped;
  // Nobody to ask (no sink): that is a no.
  if (!sink) return TrustOutcome::Refused;
  // Shared with the event, so a receiver that keeps the pointer can still answer after a stopped
  // worker has left.
  auto question = std::make_shared<UploadQuestion>();
  question->kind = kind;
  question->serverName = serverName;
  question->fingerprint = fingerprint;
  UploadEvent event;
  event.identity = identity;
  event.code = kUploadQuestion;
  event.text = trustQuestionText(kind, host, fingerprint);
  event.question = question;
  sink(event);
  switch (question->wait(stop)) {
    case UploadQuestion::Answer::Yes: return TrustOutcome::Go;
    case UploadQuestion::Answer::No: return TrustOutcome::Refused;
    // Pending comes back only when stop ended the wait.
    default: return TrustOutcome::Stopped;
  }
}

const char16_t* trustFailureText(TrustOutcome outcome, UploadQuestion::Kind kind) {
  const bool certificate = kind == UploadQuestion::Kind::Certificate;
  if (outcome == TrustOutcome::Changed) return tr(certificate ? kCertificateChanged : kHostKeyChanged);
  return tr(certificate ? kCertificateUntrusted : kHostKeyUntrusted);
}

}  // namespace fv
