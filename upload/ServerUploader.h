// The uploader of server records (the built-in FTP servers and the servers
// of servers.xml): it starts a worker for a record, and the worker, after
// the checks every protocol shares, runs the worker its protocol names in
// one table (kServerWorkers in ServerUploader.cpp, one line per protocol).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "net/Socket.h"
#include "stores/ServerStore.h"
#include "upload/UploadJob.h"

namespace fv {

class UploadWorkers;

// The worker of one protocol: runs the job on the calling thread, reporting
// to sink under identity, until it ends or stop is raised; its pauses and
// time-outs are those of the registry that runs it.
using ServerWorker = void (*)(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity,
                              StopSignal& stop, const UploadEventSink& sink);

// A protocol a server record may name, and its worker.
struct ServerProtocolWorker {
  ServerProtocol protocol;
  const char16_t* text;  // as servers.xml writes it
  ServerWorker run;
};

// Every protocol with a worker, in the order the failure text of an unknown
// one lists them.
std::span<const ServerProtocolWorker> serverProtocolWorkers();
// The worker of a protocol; nullptr when none takes it.
ServerWorker serverWorkerFor(ServerProtocol protocol);

// The failure text for a record whose protocol text names no protocol with
// a worker: the text itself and the ones that are known.
std::u16string unknownProtocolText(std::u16string_view protocol);

// The failure text for a record whose folder holds the character 0; before
// is what precedes it.
std::u16string remoteFolderNulText(std::u16string_view before);

class ServerUploader {
 public:
  // workers: the registry that runs this uploader's workers; it outlives
  // the uploader.
  explicit ServerUploader(UploadWorkers& workers) : workers_(workers) {}
  void setEventSink(UploadEventSink sink);
  // Starts a worker for the job; returns its identity, or 0 when the
  // registry cannot start one (the caller tells the user).
  std::uintptr_t start(const std::u16string& localPath, const ServerEntry& server, std::int64_t resumeOffset,
                       std::int64_t expectedSize, bool startNow);

  // The worker of a record: a protocol without a worker, or a folder that
  // cannot be sent, fails before any connection is made; otherwise the
  // protocol's worker runs the job.
  static void run(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                  const UploadEventSink& sink);

 private:
  UploadWorkers& workers_;
  std::shared_ptr<const UploadEventSink> sink_;
};

}  // namespace fv
