// The steps the uploaders with a login (FTP, FTPS, SFTP) share: what they do
// before they connect, how a failure is told, and how a chunk is reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/Socket.h"
#include "system/Catalogue.h"
#include "upload/UploadJob.h"
#include "upload/UploadReporter.h"

namespace fv {

struct WindowedFile;

// The status when an upload that broke off cannot go on from where it
// stopped and starts again from the beginning.
inline constexpr char16_t kNoResumeStatus[] = N_(u"Сервер не поддерживает докачку - выгрузка с начала...");

// What the steps before the connection settled: the name on the server, the
// local file's size and the offset to resume from (-1: from the start).
struct LoginUploadStart {
  std::u16string remote;
  std::int64_t size = 0;
  std::int64_t resume = -1;
};

// The steps before the connection: the name on the server (relative, so the
// file lands in the account's own folder), the local file opened into file
// and its size, a file changed since it was queued starting again from the
// beginning, the shared servers' limit, and the connection check's status
// texts up to "Подключение к серверу...". False when the run has ended here
// (its failure reported).
// waitTurn (when given) is called right before the connection check: it
// waits for the server's turn, false when the worker was stopped meanwhile.
bool startLoginUpload(const ServerUploadJob& job, WindowedFile& file, const Reporter& report, LoginUploadStart& out,
                      const std::function<bool()>& waitTurn = {});

// Why no reply of the server's own came with a failure.
enum class NoReply { None, TimedOut, LostConnection };

// A failure: event 5 with text and, when the server itself refused, its
// reply line on a second line; standard error gets the same with the
// protocol ("FTP", "SFTP"), the server and the file named, or why no reply
// came. With no reply the failure is the network's (a retry may follow).
void reportLoginFailure(const Reporter& report, std::u16string_view protocol, const ServerEntry& server,
                        std::u16string_view remote, std::u16string_view text, const std::u16string& reply,
                        NoReply why);

// A chunk that begins at offset: the count ("Выгружено …" and its percent
// where it is shown) and the resume point: confirmed where the uploader
// knows how much the server has confirmed (never past offset), otherwise
// offset itself.
void reportChunk(const Reporter& report, std::int64_t offset, std::int64_t confirmed = -1);

// Where a resumed upload starts once the server has said how much it holds
// under the name (held; -1: nothing, or it cannot say): at the queued
// offset or at the server's end, whichever comes first; from the beginning,
// with a status saying so, when the server holds nothing or more than the
// file.
std::int64_t resumePoint(std::int64_t offset, std::int64_t held, std::int64_t size, const Reporter& report);

// The end of an upload the server has confirmed: where the last piece went
// now, its 100 % and the whole size as the resume offset; where nothing had
// to be sent (storing false), a status saying the server holds the file
// already; then the link (the record's web address and the remote name).
void reportUploaded(const Reporter& report, const ServerUploadJob& job, std::u16string_view remote, std::int64_t size,
                    bool lastPiece, bool storing);

// The failure text when the server holds held bytes under the name instead
// of our size.
std::u16string sizeMismatchText(std::int64_t held, std::int64_t size);

}  // namespace fv
