// Shared by the XML fuzz targets: whatever tree the reader returns must write
// out with two passes of equal length and read back without trouble.
#pragma once

#include "xml/XmlNode.h"

#include <cstdlib>
#include <string>

inline void exerciseTree(const fv::XmlNode& tree, fv::XmlError error) {
  // Only the recoverable codes keep a tree (success, an unclosed element, no
  // element, one odd trailing byte of UTF-16); the others give none.
  const bool keepsTree = error == fv::XmlError::None || error == fv::XmlError::UnclosedElement ||
                         error == fv::XmlError::NoElement || error == fv::XmlError::OddLength;
  if (keepsTree == tree.isEmpty()) std::abort();
  if (tree.isEmpty()) return;
  for (bool formatted : {true, false}) {
    std::size_t length = 0;
    auto text = tree.toXmlText(formatted, &length);
    if (!text || std::char_traits<char16_t>::length(text.get()) > length) std::abort();
    fv::XmlNode again = fv::XmlNode::parseText(text.get());
    (void)again;
  }
  // Lookups and changes on the result must be safe too.
  fv::XmlNode first = tree.childAt(0);
  tree.findPath(u"a/b", false, u'/');
  first.erase();
  tree.insertChild(u"x", false, 0).appendText(u"y");
}
