// A WebDAV server's PROPFIND reply as the uploader reads it (at most the
// client's limit of it): any bytes give properties or nothing, never a
// crash, a hang or a length below -1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/DavClient.h"
#include "upload/DavProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, fv::kDavReplyMax));
  const auto properties = fv::parseDavProperties(bytes);
  if (properties && properties->length < -1) __builtin_trap();
  return 0;
}
