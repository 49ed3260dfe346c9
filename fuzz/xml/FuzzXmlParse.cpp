// XmlNode::parseText on the input taken as UTF-16 units.
#include "FuzzXmlCommon.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Parses a zero-terminated copy of the input and has exerciseTree check the result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The extra unit stays zero as terminator; 5 bytes give 2 units, the odd byte dropped.
  std::vector<char16_t> text(size / 2 + 1, 0);
  std::memcpy(text.data(), data, size / 2 * 2);
  fv::XmlError error = fv::XmlError::None;
  fv::XmlNode tree = fv::XmlNode::parseText(text.data(), &error);
  exerciseTree(tree, error);
  return 0;
}
