// The FTP uploader: the worker that stores one local file on an FTP or FTPS
// server in 4096-byte chunks, resuming from a queued entry's offset, and
// reports each step as UploadEvents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/Socket.h"
#include "upload/ServerUploader.h"
#include "upload/UploadJob.h"

namespace fv {

// Shared servers (the built-in ones) have names starting so and take files
// of at most kSharedServerLimit bytes.
inline constexpr char16_t kSharedServerPrefix[] = u"default_";
inline constexpr std::int64_t kSharedServerLimit = 5242880;
inline constexpr std::size_t kFtpChunk = 4096;
// After a store broke off: how long the server's transfer reply and its SIZE
// are waited for, and how far before the bytes handed on the resume offset
// goes when the server cannot be asked (the client's send buffer and as much
// again for the socket's).
inline constexpr int kConfirmMs = 3000;
// Before a resume: how many bytes before the resume point are read back from
// the server and compared with the local file.
inline constexpr std::int64_t kResumeCheck = 4096;
inline constexpr std::int64_t kUnconfirmedWindow = 524288;

// How long a worker goes on asking a server that has no connection to spare.
inline constexpr std::int64_t kBusyServerWaitMs = 60000;

struct FtpReply;
// Whether a refusal of the greeting or the login says the server has as many
// connections as it takes: 421 ("There are too many connections from your
// internet address", "10 users (the maximum) are already logged in"), or a
// 530 that says so ("the maximum number of clients", "too many users").
bool serverIsFull(const FtpReply& reply);

// The levels of a record's remote folder, in the order they are entered:
// "public_html/files" is "public_html" then "files". Empty levels (a
// leading, trailing or doubled "/") and "." are left out, so an empty
// folder, "/" or "." means the login folder itself.
std::vector<std::u16string> remoteFolderLevels(std::u16string_view folder);

// The failure text when the worker cannot change into folder: it does not
// exist or is not allowed.
std::u16string remoteFolderFailureText(std::u16string_view folder);

class UploadWorkers;

// The FTP and FTPS worker. An FtpUploader object is the server uploader
// (ServerUploader), which starts the worker of each record's protocol,
// this one's among them.
class FtpUploader : public ServerUploader {
 public:
  using ServerUploader::ServerUploader;

  // The worker itself, in its steps: the connection (asked again while the
  // server is full), for FTPS TLS and the trust in its certificate, the
  // login, the folder, the resume check, the store, the size check, the
  // link. It runs the job on the calling thread, reporting to sink under
  // identity, until it ends or stop is raised; its pauses and time-outs are
  // those of the registry that runs it. The table of server workers picks
  // one by the record's protocol: runFtp in the clear, runFtps over TLS.
  static void runFtp(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                     const UploadEventSink& sink);
  static void runFtps(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                      const UploadEventSink& sink);
};

}  // namespace fv
