// SFTP status replies as a server may send them after a write request.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/SftpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  fv::SftpStatusReply reply;
  const bool ok = fv::parseSftpStatus(body, &reply);
  if (ok && (size < 9 || data[0] != 101)) __builtin_trap();
  if (reply.words.size() + 13 > size && !reply.words.empty()) __builtin_trap();
  if (!ok && (reply.code != 0 || reply.id != 0 || !reply.words.empty())) __builtin_trap();
  return 0;
}
