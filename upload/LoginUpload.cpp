#include "upload/LoginUpload.h"

#include <algorithm>

#include "system/Catalogue.h"
#include "system/FileSystem.h"
#include "system/Message.h"
#include "text/Text.h"
#include "text/Transliterate.h"
#include "upload/FtpUploader.h"
#include "upload/UploadText.h"
#include "upload/WindowedFile.h"

namespace fv {

bool startLoginUpload(const ServerUploadJob& job, WindowedFile& file, const Reporter& report, LoginUploadStart& out,
                      const std::function<bool()>& waitTurn) {
  out.remote = remoteFileName(fileNameOf(job.localPath));
  report.send(kUploadRunning);

  if (!file.file.open(pathBytes(job.localPath)) || !file.file.isRegular()) {
    report.send(kUploadRefused, tr(u"Файл недоступен..."));
    return false;
  }
  out.size = file.file.size();
  if (out.size <= 0) {
    report.send(kUploadFailed, tr(u"Нет доступа! Выгрузка прервана..."));
    return false;
  }
  out.resume = job.resumeOffset;

  // The file changed since it was queued: start again from the beginning.
  // (The window keeps the text in view for its while; the worker goes on.)
  if (out.size != job.expectedSize && out.resume > 0) {
    report.status(tr(u"Файл изменился! Новая загрузка..."));
    out.resume = -1;
  }
  // The shared servers' limit.
  const std::u16string_view prefix(kSharedServerPrefix);
  if (job.server.name.compare(0, prefix.size(), prefix) == 0 && out.size > kSharedServerLimit) {
    report.send(kUploadRefused,
                tr(u"Размер файла более пяти мегабайт, что для общего сервера недопустимо! Выгрузка прервана..."));
    return false;
  }
  report.send(kUploadRunning);
  if (waitTurn && !waitTurn()) return false;

  // The connection check: the device is always online here, so only its
  // status texts remain (the window shows the first one for its half second
  // while the connection is made).
  report.status(tr(u"Проверка соединения..."));
  report.status(tr(u"Открытие соединения..."));
  report.status(tr(u"Открытие подключения..."));
  report.status(tr(u"Подключение к серверу..."));
  return true;
}

void reportLoginFailure(const Reporter& report, std::u16string_view protocol, const ServerEntry& server,
                        std::u16string_view remote, std::u16string_view text, const std::u16string& reply,
                        NoReply why) {
  std::u16string message(text);
  if (!reply.empty()) message += u"\n" + reply;
  std::u16string log = std::u16string(protocol) + u" " + server.name + u" (" + server.host + u"), " +
                       std::u16string(remote) + u": " + std::u16string(text);
  if (!reply.empty()) log += u": " + reply;
  else if (why == NoReply::TimedOut) log += tr(u": нет ответа сервера (время ожидания истекло)");
  else if (why == NoReply::LostConnection) log += tr(u": соединение не установлено или разорвано");
  logLine(log);
  // A connection that could not be made, broke off or stalled is the
  // network's failure; a refusal or a local problem is not.
  report.send(kUploadFailed, message, 0, why == NoReply::None ? UploadFailure::Other : UploadFailure::Network);
}

void reportChunk(const Reporter& report, std::int64_t offset, std::int64_t confirmed) {
  report.count(offset, confirmed >= 0 ? std::min(confirmed, offset) : offset);
}

std::int64_t resumePoint(std::int64_t offset, std::int64_t held, std::int64_t size, const Reporter& report) {
  if (held < 0 || held > size) {
    report.status(tr(u"Докачка невозможна - выгрузка с начала..."));
    return 0;
  }
  return std::min(offset, held);
}

void reportUploaded(const Reporter& report, const ServerUploadJob& job, std::u16string_view remote, std::int64_t size,
                    bool lastPiece, bool storing) {
  if (lastPiece) {
    report.send(kUploadProgress, {}, 100);
    report.send(kUploadOffset, {}, size);
  } else if (!storing) {
    report.status(tr(u"Файл уже на сервере"));
  }
  report.send(kUploadFinished, job.server.websrv + u"/" + std::u16string(remote));
}

std::u16string sizeMismatchText(std::int64_t held, std::int64_t size) {
  return tr(u"Размер файла на сервере не совпадает (") + decimalText(held) + tr(u" байт из ") + decimalText(size) +
         tr(u"): сервер мог сохранить файл под другим именем");
}

}  // namespace fv
