// Whether an upload may go on with a server whose identity was just shown:
// a TLS certificate or an SSH host key. Trusted (by the trust store or by
// the record's pin) goes on; a pin that no longer matches fails and never
// asks; anything else is a question to the user, who may pin the
// fingerprint (the UI stores it in the record) or refuse.
#pragma once

#include <string>

#include "system/Catalogue.h"
#include "net/Socket.h"
#include "upload/UploadJob.h"

namespace fv {

inline constexpr char16_t kCertificateUntrusted[] = N_(u"Сертификат сервера не является доверенным. Выгрузка прервана...");
inline constexpr char16_t kCertificateChanged[] =
    N_(u"Сертификат сервера изменился! Возможна подмена сервера. Выгрузка прервана...");
inline constexpr char16_t kHostKeyUntrusted[] = N_(u"Ключ сервера не является доверенным. Выгрузка прервана...");
inline constexpr char16_t kHostKeyChanged[] =
    N_(u"Ключ сервера изменился! Возможна подмена сервера. Выгрузка прервана...");
inline constexpr char16_t kTlsRefused[] = N_(u"Сервер не поддерживает защищенное соединение! Выгрузка прервана...");
inline constexpr char16_t kTlsFailed[] = N_(u"Ошибка защищенного соединения с сервером");

enum class TrustVerdict { Trusted, Unknown, Changed };
enum class TrustOutcome {
  Go,       // trusted, or the user said yes (the UI pinned it)
  Refused,  // the user said no: fail with the kind's "not trusted" text
  Changed,  // the pin no longer matches: fail with the kind's "changed" text
  Stopped,  // stopped while waiting: no further event
};

// The question's text: which server, the fingerprint, and the question.
std::u16string trustQuestionText(UploadQuestion::Kind kind, const std::u16string& host,
                                 const std::u16string& fingerprint);

// Settles the verdict; for Unknown sends event kUploadQuestion through sink
// and waits for the answer (or the stop).
TrustOutcome settleTrust(TrustVerdict verdict, UploadQuestion::Kind kind, const std::u16string& serverName,
                         const std::u16string& host, const std::u16string& fingerprint, std::uintptr_t identity,
                         StopSignal& stop, const UploadEventSink& sink);

// The failure text of an outcome other than Go and Stopped.
const char16_t* trustFailureText(TrustOutcome outcome, UploadQuestion::Kind kind);

}  // namespace fv
