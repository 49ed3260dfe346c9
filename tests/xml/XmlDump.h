// A compact text picture of a tree for table-driven tests:
//   element   name(attr=value,bare){items}   declaration: ?name(...){...}
//   nameless  #{items}                       text: "text"   section: [open|value|close]
#pragma once

#include "text/Text.h"
#include "xml/XmlNode.h"

#include <string>

// Walks the order list, so children, texts and sections appear in document order, and calls itself
// for each child. Values are written without escaping.
inline std::string xmlDump(const fv::XmlNode& n) {
  if (n.isEmpty()) return "<empty>";
  std::string out;
  if (n.isDeclaration()) out += '?';
  out += n.name() ? fv::toUtf8(n.name()) : std::string("#");
  if (n.attrCount() > 0) {
    out += '(';
    for (int i = 0; i < n.attrCount(); ++i) {
      if (i) out += ',';
      out += fv::toUtf8(n.attrNameAt(i));
      // A null value is a bare attribute and gets no equals sign; an empty one is written as
      // "name=".
      if (n.attrValueAt(i)) out += '=' + fv::toUtf8(n.attrValueAt(i));
    }
    out += ')';
  }
  if (n.orderCount() > 0) {
    out += '{';
    for (int i = 0; i < n.orderCount(); ++i) {
      if (i) out += ' ';
      // An entry holds the kind in its two low bits and the index above them: 6 is kind 2, a text,
      // with index 1.
      const int e = n.orderAt(i), index = e >> 2;
      if ((e & 3) == fv::XmlNode::kindChild) out += xmlDump(n.childAt(index));
      else if ((e & 3) == fv::XmlNode::kindText) out += '"' + fv::toUtf8(n.textAt(index)) + '"';
      else
        out += '[' + fv::toUtf8(n.sectionOpeningAt(index)) + '|' + fv::toUtf8(n.sectionValueAt(index)) + '|' +
               fv::toUtf8(n.sectionClosingAt(index)) + ']';
    }
    out += '}';
  }
  return out;
}
