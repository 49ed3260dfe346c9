#include "net/SftpReply.h"

namespace fv {

namespace {

constexpr unsigned char kFxpStatus = 101;

std::uint32_t u32(std::string_view at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

bool parseSftpStatus(std::string_view body, SftpStatusReply* out) {
  *out = SftpStatusReply{};
  // type, id, code
  if (body.size() < 9 || static_cast<unsigned char>(body[0]) != kFxpStatus) return false;
  out->id = u32(body.substr(1));
  out->code = u32(body.substr(5));
  // The message: a length and its bytes; one that claims more than is there
  // is left out rather than read past the packet.
  if (body.size() >= 13) {
    const std::uint32_t n = u32(body.substr(9));
    if (n <= body.size() - 13) out->words.assign(body.substr(13, n));
  }
  return true;
}

}  // namespace fv
