// The file decoding path: the raw bytes of a file (encoding detection, byte
// order marks, UTF-8 and windows-1251 conversion) and then the parse.
#include "FuzzXmlCommon.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fv::XmlError error = fv::XmlError::None;
  fv::XmlNode tree =
      fv::XmlNode::parseBytes(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  exerciseTree(tree, error);
  return 0;
}
