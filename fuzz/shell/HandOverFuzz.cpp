// The messages a command-line run and the running window exchange: a
// request (an upload's or opened files') as any local process may send it,
// and reply lines as a peer may
// send them. What decodes must encode to something that decodes the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/HandOverFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fv::UploadRequest request;
  if (fv::decodeUploadRequest(bytes, request)) {
    if (request.resume) {
      // A resume request names queue entries only.
      if (!request.files.empty() || !request.destination.empty() || request.jobs.size() > fv::kHandOverMaxFiles)
        __builtin_trap();
      for (int n : request.jobs)
        if (n < 1) __builtin_trap();
    } else if (request.files.empty() || request.files.size() > fv::kHandOverMaxFiles) {
      __builtin_trap();
    }
    fv::UploadRequest again;
    if (!fv::decodeUploadRequest(fv::encodeUploadRequest(request), again)) __builtin_trap();
    if (again.resume != request.resume || again.jobs != request.jobs || again.destination != request.destination ||
        again.files != request.files || again.choice != request.choice)
      __builtin_trap();
  }
  std::vector<std::u16string> files;
  if (fv::decodeOpenRequest(bytes, files)) {
    if (files.empty() || files.size() > fv::kHandOverMaxFiles) __builtin_trap();
    std::vector<std::u16string> again;
    if (!fv::decodeOpenRequest(fv::encodeOpenRequest(files), again) || again != files) __builtin_trap();
  }
  std::size_t start = 0;
  while (start <= bytes.size()) {
    const std::size_t nl = bytes.find('\n', start);
    const std::string_view line = bytes.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    fv::ReplyLine reply;
    if (fv::decodeReplyLine(line, reply)) {
      const std::string text = fv::encodeReplyLine(reply);
      fv::ReplyLine back;
      if (!fv::decodeReplyLine(std::string_view(text).substr(0, text.size() - 1), back)) __builtin_trap();
      if (back.kind != reply.kind || back.file != reply.file || back.number != reply.number || back.text != reply.text)
        __builtin_trap();
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return 0;
}
