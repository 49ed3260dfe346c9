// The SFTP v3 answers the write path reads itself, off the library's
// channel: the status reply (SSH_FXP_STATUS) to a write request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fv {

// A status reply longer than this is no answer to a write.
inline constexpr std::uint32_t kSftpLongestStatus = 65536;

struct SftpStatusReply {
  std::uint32_t id = 0;    // the request's
  std::uint32_t code = 0;  // SSH_FX_OK (0) or why not
  std::string words;       // the server's message ("" when it sent none)
};

// body: a packet after its length field (type, id, code, then the message
// and its language tag, which some servers leave out). False when it is no
// status reply: another type, or cut short.
bool parseSftpStatus(std::string_view body, SftpStatusReply* out);

}  // namespace fv
