// The WebDAV uploader: the worker that stores one local file on a WebDAV
// server ("dav" over HTTP, "davs" over HTTPS) with one streamed PUT into
// the record's folder, with the FTP uploader's steps, texts and events.
//
// The folder must be there and be a collection (PROPFIND, Depth 0); it is
// never created. After the PUT the server's length of the file (PROPFIND's
// getcontentlength, else HEAD's Content-Length) must be the local size.
// WebDAV has no standard way to resume: an upload that broke off starts
// again from the beginning, and says so. The table of server workers
// (ServerUploader) runs it for a record whose protocol is "dav" or "davs".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/Socket.h"
#include "upload/UploadJob.h"

namespace fv {

class UploadWorkers;

// How long a PUT answered 423 (Locked) is asked again.
inline constexpr std::int64_t kDavLockedWaitMs = 10000;

class DavUploader {
 public:
  // Runs the job on the calling thread, reporting to sink under identity,
  // until it ends or stop is raised.
  // workers: the registry running it, for its time-outs.
  static void run(ServerUploadJob job, const UploadWorkers& workers, std::uintptr_t identity, StopSignal& stop,
                  const UploadEventSink& sink);
};

// The URL of the record's folder ("http://host:port/a/b/", the scheme by
// the protocol, every level percent-encoded), and of a file in it; "" when
// the host cannot be part of a URL (empty, or holding a character that
// would end or change the host part).
std::string davFolderUrl(const ServerEntry& server);
std::string davFileUrl(const ServerEntry& server, std::u16string_view remoteName);

}  // namespace fv
