// The SFTP uploader: the worker that stores one local file on an SSH server
// over SFTP, with the FTP uploader's steps, texts and events (4096-byte
// chunks, the resume offset checked against the server's size and the bytes
// it holds before it, 100 % only once the server holds the whole file).
// The offsets it reports are the ones the server has confirmed. The server
// uploader (ServerUploader) runs it for a record whose protocol is "sftp".
#pragma once

#include <cstdint>

#include "net/Socket.h"
#include "upload/UploadJob.h"

namespace fv {

class UploadWorkers;

class SftpUploader {
 public:
  // Runs the job on the calling thread, reporting to sink under identity,
  // until it ends or stop is raised.
  // workers: the registry running it, for its pauses and time-outs.
  static void run(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                  const UploadEventSink& sink);
};

}  // namespace fv
