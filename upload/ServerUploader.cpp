#include "upload/ServerUploader.h"

#include "system/Catalogue.h"
#include "system/Message.h"
#include "upload/UploadText.h"
#include "text/Text.h"
#include "upload/DavUploader.h"
#include "upload/FtpUploader.h"
#include "upload/SftpUploader.h"
#include "upload/UploadReporter.h"
#include "upload/UploadWorkers.h"

namespace fv {

namespace {

// The protocols of server records and their workers. A new protocol is one
// more line here (and its text in stores/ServerStore).
constexpr ServerProtocolWorker kServerWorkers[] = {
    {ServerProtocol::Ftp, kProtocolFtp, &FtpUploader::runFtp},
    {ServerProtocol::Ftps, kProtocolFtps, &FtpUploader::runFtps},
    {ServerProtocol::Sftp, kProtocolSftp, &SftpUploader::run},
    {ServerProtocol::Dav, kProtocolDav, &DavUploader::run},
    {ServerProtocol::Davs, kProtocolDavs, &DavUploader::run},
};

// A failure before anything is sent: standard error names the server and
// the file.
void failEarly(const ServerUploadJob& job, const Reporter& report, const std::u16string& text) {
  logLine(job.server.name + u" (" + job.server.host + u"), " + fileNameOf(job.localPath) + u": " + text);
  report.send(kUploadFailed, text);
}

}  // namespace

std::span<const ServerProtocolWorker> serverProtocolWorkers() { return kServerWorkers; }

ServerWorker serverWorkerFor(ServerProtocol protocol) {
  for (const ServerProtocolWorker& w : kServerWorkers)
    if (w.protocol == protocol) return w.run;
  return nullptr;
}

std::u16string unknownProtocolText(std::u16string_view protocol) {
  std::u16string known;
  for (const ServerProtocolWorker& w : kServerWorkers) {
    if (!known.empty()) known += u", ";
    known += w.text;
  }
  return trf(u"Неизвестный протокол сервера \"%1\" (известны: %2). Выгрузка прервана...", {protocol, known});
}

std::u16string remoteFolderNulText(std::u16string_view before) {
  return trf(u"Имя папки на сервере \"%1...\" содержит символ с кодом 0 (&#0;) - исправьте папку сервера. Выгрузка прервана...",
             {before});
}

void ServerUploader::setEventSink(UploadEventSink sink) {
  sink_ = std::make_shared<const UploadEventSink>(std::move(sink));
}

std::uintptr_t ServerUploader::start(const std::u16string& localPath, const ServerEntry& server,
                                     std::int64_t resumeOffset, std::int64_t expectedSize, bool startNow) {
  ServerUploadJob job{resumeOffset, expectedSize, localPath, server};
  std::shared_ptr<const UploadEventSink> sink = sink_ ? sink_ : std::make_shared<const UploadEventSink>();
  return workers_.start(
      [job = std::move(job), &workers = workers_, sink](std::uintptr_t id, StopSignal& stop) mutable {
        run(std::move(job), workers, id, stop, *sink);
      },
      startNow);
}

void ServerUploader::run(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity,
                         StopSignal& stop, const UploadEventSink& sink) {
  // A protocol text we do not know may have meant a secure one: nothing is
  // sent, not even a connection made. The entry stays queued for the user to
  // correct the record.
  const ServerWorker worker = serverWorkerFor(protocolOf(job.server.protocol));
  if (!worker) {
    failEarly(job, Reporter{identity, stop, sink}, unknownProtocolText(job.server.protocol));
    return;
  }
  // A folder name that holds the character 0 (written "&#0;" in the file)
  // cannot be sent, and the name before it is not the folder the user
  // meant.
  if (const std::size_t nul = job.server.folder.find(u'\0'); nul != std::u16string::npos) {
    failEarly(job, Reporter{identity, stop, sink},
              remoteFolderNulText(std::u16string_view(job.server.folder).substr(0, nul)));
    return;
  }
  worker(std::move(job), workers, identity, stop, sink);
}

}  // namespace fv
