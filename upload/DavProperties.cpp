#include "upload/DavProperties.h"

#include <charconv>
#include <string>

#include "xml/XmlNode.h"

namespace fv {

namespace {

constexpr std::u16string_view kDavNamespace = u"DAV:";

// The namespace a prefix ("" for none) stands for at node: the nearest
// xmlns:prefix (or xmlns) attribute on it or an element around it.
std::u16string_view namespaceOf(const XmlNode& node, std::u16string_view prefix) {
  const std::u16string wanted = prefix.empty() ? std::u16string(u"xmlns") : u"xmlns:" + std::u16string(prefix);
  for (XmlNode at = node; !at.isEmpty(); at = at.parent()) {
    for (int i = 0, n = at.attrCount(); i < n; ++i) {
      const char16_t* name = at.attrNameAt(i);
      if (name && wanted == name) {
        const char16_t* value = at.attrValueAt(i);
        return value ? std::u16string_view(value) : std::u16string_view();
      }
    }
  }
  return {};
}

// Whether node is the element local of the DAV: namespace.
bool isDav(const XmlNode& node, std::u16string_view local) {
  const char16_t* name = node.name();
  if (!name || node.isDeclaration()) return false;
  const std::u16string_view full(name);
  const std::size_t colon = full.find(u':');
  const std::u16string_view prefix = colon == std::u16string_view::npos ? std::u16string_view() : full.substr(0, colon);
  const std::u16string_view own = colon == std::u16string_view::npos ? full : full.substr(colon + 1);
  return own == local && namespaceOf(node, prefix) == kDavNamespace;
}

XmlNode davChild(const XmlNode& node, std::u16string_view local) {
  for (int i = 0, n = node.childCount(); i < n; ++i) {
    const XmlNode child = node.childAt(i);
    if (isDav(child, local)) return child;
  }
  return {};
}

std::u16string textOf(const XmlNode& node) {
  std::u16string text;
  for (int i = 0, n = node.textCount(); i < n; ++i)
    if (const char16_t* t = node.textAt(i)) text += t;
  const std::size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return {};
  const std::size_t last = text.find_last_not_of(u" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The code of a status line "HTTP/1.1 200 OK"; 0 when there is none.
int statusCodeOf(std::u16string_view line) {
  const std::size_t space = line.find(u' ');
  if (space == std::u16string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < u'0' || line[i] > u'9') return 0;
    code = code * 10 + (line[i] - u'0');
  }
  if (line.size() > space + 4 && line[space + 4] != u' ') return 0;
  return code;
}

// A length of digits only, no sign, that fits; -1 otherwise.
std::int64_t lengthOf(std::u16string_view text) {
  if (text.empty() || text.size() > 19) return -1;
  std::string digits;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return -1;
    digits.push_back(static_cast<char>(c));
  }
  std::int64_t value = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return -1;
  return value;
}

}  // namespace

std::optional<DavProperties> parseDavProperties(std::string_view body) {
  if (body.empty()) return std::nullopt;
  XmlError error = XmlError::None;
  const XmlNode tree = XmlNode::parseBytes(body, &error);
  if (tree.isEmpty() || error != XmlError::None) return std::nullopt;
  // The tree is the root element itself, or a node that holds it: the
  // document node, or the declaration (the reader nests what follows it).
  XmlNode root;
  if (isDav(tree, u"multistatus")) {
    root = tree;
  } else if (!tree.name() || tree.isDeclaration()) {
    for (int i = 0, n = tree.childCount(); i < n && root.isEmpty(); ++i)
      if (isDav(tree.childAt(i), u"multistatus")) root = tree.childAt(i);
  }
  if (root.isEmpty()) return std::nullopt;
  const XmlNode response = davChild(root, u"response");
  if (response.isEmpty()) return std::nullopt;
  DavProperties out;
  for (int i = 0, n = response.childCount(); i < n; ++i) {
    const XmlNode propstat = response.childAt(i);
    if (!isDav(propstat, u"propstat")) continue;
    if (statusCodeOf(textOf(davChild(propstat, u"status"))) != 200) continue;
    const XmlNode prop = davChild(propstat, u"prop");
    const XmlNode type = davChild(prop, u"resourcetype");
    if (!type.isEmpty() && !davChild(type, u"collection").isEmpty()) out.collection = true;
    const XmlNode length = davChild(prop, u"getcontentlength");
    if (!length.isEmpty()) {
      const std::int64_t value = lengthOf(textOf(length));
      if (value >= 0) out.length = value;
    }
  }
  return out;
}

}  // namespace fv
