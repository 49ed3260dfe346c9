// The node data behind an XmlNode handle, shared by the model, the reader and
// the writer. Not part of the public interface.
//
// Invariants:
// - order holds exactly children.size() + texts.size() + sections.size()
//   entries, index * 4 + kind; along it the indexes of each kind run 0, 1, 2...
// - refCount counts every handle plus the parent's child slot; a node whose
//   count reaches 0 is cleared and freed.
// - parent is not an owning link.
#pragma once

#include "xml/XmlNode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fv {

struct XmlAttrData {
  std::u16string name;
  std::u16string value;
  bool hasValue = false;
};

struct XmlSectionData {
  std::u16string value;
  std::u16string opening;
  std::u16string closing;
};

struct XmlNodeData {
  std::u16string name;
  bool hasName = false;
  bool isDeclaration = false;
  XmlNodeData* parent = nullptr;
  std::vector<XmlNodeData*> children;  // each slot holds one reference
  std::vector<std::u16string> texts;
  std::vector<XmlSectionData> sections;
  std::vector<XmlAttrData> attrs;
  std::vector<std::int32_t> order;
  int refCount = 0;
};

// Friend of XmlNode: lets the reader and writer wrap and unwrap handles.
struct XmlNodeAccess {
  static XmlNodeData* data(const XmlNode& node) { return node.data_; }
  // Wraps without adding a reference (takes over one the caller holds).
  static XmlNode adopt(XmlNodeData* data) {
    XmlNode node;
    node.data_ = data;
    return node;
  }
};

namespace xmldetail {

// A new node with the given name; refCount 0.
XmlNodeData* newNode(const char16_t* name, std::size_t length, bool hasName, bool isDeclaration);
// Drops one reference; clears and frees the node when none is left.
void releaseData(XmlNodeData* data) noexcept;
// Drops the entry index * 4 + kind from the order list and closes up the
// later entries of that kind.
void removeOrderEntry(XmlNodeData* data, int kind, int index);
// Shrinks the five arrays to their sizes.
void trim(XmlNodeData* data);

inline bool isSpace(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

}  // namespace xmldetail
}  // namespace fv
