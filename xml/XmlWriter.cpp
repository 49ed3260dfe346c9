// The XML writer: serialisation (a counting pass and a writing pass that
// follow the same rules) and the file save.
//
// Format level f: -1 unformatted, 0, 1, 2... formatted at that depth in tabs,
// -2 an element written on one line (its single text between its tags).
// The walk keeps its own stack, so a tree of any depth can be written.
#include "xml/XmlNode.h"

#include "system/AtomicSave.h"
#include "system/FileSystem.h"
#include "text/Text.h"
#include "xml/XmlNodeData.h"

#include <bit>
#include <cstring>
#include <vector>

namespace fv {

namespace {

constexpr std::u16string_view headerLine = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";

// Characters added by escaping c: "&amp;" 4, "&lt;" "&gt;" 3, "&quot;"
// "&apos;" 5, everything else 0.
inline std::size_t escapeExtra(char16_t c) {
  if (c > u'>') return 0;
  switch (c) {
    case u'&': return 4;
    case u'<': case u'>': return 3;
    case u'"': case u'\'': return 5;
    default: return 0;
  }
}

// Adds up what Writer would write.
struct Counter {
  std::size_t n = 0;
  void put(char16_t) { ++n; }
  void put(std::u16string_view s) { n += s.size(); }
  void tabs(int count) { n += static_cast<std::size_t>(count > 0 ? count : 0); }
  void escaped(std::u16string_view s) {
    std::size_t extra = 0;
    for (char16_t c : s) extra += escapeExtra(c);
    n += s.size() + extra;
  }
};

struct Writer {
  char16_t* p;
  void put(char16_t c) { *p++ = c; }
  void put(std::u16string_view s) {
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p += s.size();
  }
  void tabs(int count) {
    for (int i = 0; i < count; ++i) *p++ = u'\t';
  }
  void escaped(std::u16string_view s) {
    // Runs without special characters are copied in one go.
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (escapeExtra(s[i]) == 0) continue;
      put(s.substr(from, i - from));
      putEscape(s[i]);
      from = i + 1;
    }
    put(s.substr(from));
  }
  void putEscape(char16_t c) {
    switch (c) {
      case u'&': put(u"&amp;"); break;
      case u'<': put(u"&lt;"); break;
      case u'>': put(u"&gt;"); break;
      case u'"': put(u"&quot;"); break;
      default: put(u"&apos;"); break;
    }
  }
};

bool hasName(const XmlNodeData* e) { return e->hasName && !e->name.empty(); }

template <class Out>
void serialize(const XmlNodeData* root, int startLevel, Out& out) {
  struct Frame {
    const XmlNodeData* e;
    int f;  // level after the one-line rule
    int c;  // children's level
    std::size_t next;
  };
  std::vector<Frame> stack;

  auto open = [&](const XmlNodeData* e, int f) {
    const std::size_t N = e->order.size();
    const int t = f >= 0 ? f : 0;
    if (f >= 0 && N == 1 && e->texts.size() == 1 && !e->isDeclaration) f = -2;
    const bool named = hasName(e);
    if (named) {
      out.tabs(t);
      out.put(u'<');
      if (e->isDeclaration) out.put(u'?');
      out.put(e->name);
      for (const XmlAttrData& a : e->attrs) {
        if (a.name.empty()) continue;
        out.put(u' ');
        out.put(a.name);
        if (a.hasValue) {
          out.put(u'=');
          out.put(u'"');
          out.escaped(a.value);
          out.put(u'"');
        }
      }
      if (e->isDeclaration) {
        out.put(u"?>");
        if (f != -1) out.put(u'\n');
      } else if (N > 0) {
        out.put(u'>');
        if (f >= 0) out.put(u'\n');
      }
    }
    int c;
    if (f == -1) c = -1;
    else if (named && !e->isDeclaration) c = f + 1;
    else c = f;
    stack.push_back(Frame{e, f, c, 0});
  };

  auto close = [&](const Frame& fr) {
    const XmlNodeData* e = fr.e;
    if (!hasName(e) || e->isDeclaration) return;
    if (!e->order.empty()) {
      if (fr.f >= 0) out.tabs(fr.f);
      out.put(u"</");
      out.put(e->name);
      out.put(u'>');
    } else {
      out.put(u"/>");
    }
    if (fr.f != -1) out.put(u'\n');
  };

  open(root, startLevel);
  while (!stack.empty()) {
    Frame& fr = stack.back();
    if (fr.next >= fr.e->order.size()) {
      close(fr);
      stack.pop_back();
      continue;
    }
    const std::int32_t entry = fr.e->order[fr.next++];
    const auto index = static_cast<std::size_t>(entry >> 2);
    const int f = fr.f;
    switch (entry & 3) {
      case XmlNode::kindText: {
        const XmlString& s = fr.e->texts[index];
        if (s.empty()) break;  // the escaped length is 0 only for the empty text
        if (f >= 0) {
          out.tabs(f + 1);
          out.escaped(s);
          out.put(u'\n');
        } else {
          out.escaped(s);
        }
        break;
      }
      case XmlNode::kindSection: {
        const XmlSectionData& s = fr.e->sections[index];
        if (!s.opening.empty()) {
          if (f != -1) out.tabs(f + 1);
          out.put(s.opening);
        }
        out.put(s.value);
        if (!s.closing.empty()) out.put(s.closing);
        if (f != -1) out.put(u'\n');
        break;
      }
      case XmlNode::kindChild:
        open(fr.e->children[index], fr.c);  // may move the stack: fr not used after
        break;
      default:
        break;
    }
  }
}

}  // namespace

std::unique_ptr<char16_t[]> XmlNode::toXmlText(bool formatted, std::size_t* length) const {
  if (!data_) {
    if (length) *length = 0;
    return nullptr;
  }
  const int level = formatted ? 0 : -1;
  Counter counter;
  serialize(data_, level, counter);
  std::unique_ptr<char16_t[]> text(new char16_t[counter.n + 1]);
  Writer writer{text.get()};
  serialize(data_, level, writer);
  *writer.p = 0;
  if (length) *length = counter.n;
  return text;
}

XmlError XmlNode::saveFile(const std::u16string& path, bool formatted, int mode) const {
  if (!data_) return XmlError::None;

  // The header goes first unless the tree carries its own declaration.
  bool header = false;
  if (!data_->isDeclaration) {
    const XmlNodeData* first = data_->children.empty() ? nullptr : data_->children.front();
    header = hasName(data_) || !first || !first->isDeclaration;
  }
  // The whole file in one buffer of the exact size: byte order mark, header,
  // text.
  const int level = formatted ? 0 : -1;
  Counter counter;
  serialize(data_, level, counter);
  const std::size_t prefix = 1 + (header ? headerLine.size() : 0);
  const std::size_t total = prefix + counter.n;
  std::unique_ptr<char16_t[]> units(new char16_t[total]);
  units[0] = u'\xFEFF';
  if (header) std::memcpy(&units[1], headerLine.data(), headerLine.size() * sizeof(char16_t));
  Writer writer{units.get() + prefix};
  serialize(data_, level, writer);
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < total; ++i) units[i] = static_cast<char16_t>((units[i] >> 8) | (units[i] << 8));
  }

  // A failure leaves the old file as it was.
  switch (saveAtomically(pathBytes(path), units.get(), total * sizeof(char16_t), mode)) {
    case SaveResult::Saved: break;
    case SaveResult::CannotCreate: return XmlError::CannotCreate;
    case SaveResult::WriteFailed: return XmlError::WriteFailed;
  }
  return XmlError::None;
}

}  // namespace fv
