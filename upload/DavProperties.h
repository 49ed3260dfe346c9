// What a WebDAV server's PROPFIND reply (a 207 multistatus document) says
// of the resource asked about: whether it is a collection and its length.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fv {

struct DavProperties {
  bool collection = false;   // DAV:resourcetype holds DAV:collection
  std::int64_t length = -1;  // DAV:getcontentlength; -1 when not given
};

// The properties of the first DAV:response of the document (a Depth 0
// reply has just one), from its DAV:propstat blocks whose status is 200
// (a property the server does not have comes in a 404 block). Elements are
// matched by namespace ("DAV:", whatever the prefix), not by prefix.
// Nothing when the body is no multistatus document or holds no response.
// The body is read with the program's XML reader: no entity of its own is
// expanded and nesting is limited, so a hostile reply costs memory in
// proportion to its size, which the client limits.
std::optional<DavProperties> parseDavProperties(std::string_view body);

}  // namespace fv
