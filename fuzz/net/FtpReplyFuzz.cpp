// FTP replies as a server may send them, in pieces of varying size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/FtpClient.h"
#include "net/FtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece size, 1 to 64: a byte of 200 gives 200 % 64 + 1 = 9.
  const std::size_t step = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  fv::FtpReplyParser parser;
  for (std::size_t i = 0; i < length; i += step) {
    parser.push(bytes + i, std::min(step, length - i));
    // One piece can complete several short replies, so they are drained until the parser reports
    // another state.
    for (;;) {
      const fv::FtpReplyParser::State s = parser.next();
      if (s != fv::FtpReplyParser::State::Complete) break;
      const fv::FtpReply& reply = parser.reply();
      if (reply.code < 100 || reply.code > 599) __builtin_trap();
      if (reply.text.size() > fv::kFtpMaxReply) __builtin_trap();
      const int epsv = fv::parseEpsvPort(reply.text);
      const int pasv = fv::parsePasvPort(reply.text);
      // Only the upper bound is checked, as text without a port may give a negative value.
      if (epsv > 65535 || pasv > 65535) __builtin_trap();
      (void)fv::featureListed(reply.text, "UTF8");
    }
    // Measured after draining, so completed replies have already been taken.
    if (parser.pending() > fv::kFtpMaxLine + 2 * 64 + 4096 + fv::kFtpMaxReply) __builtin_trap();
  }
  return 0;
}
