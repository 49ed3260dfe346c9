// The XML reader: file loading and encoding detection, the tokenizer, the
// element parser, character references and raw sections.
//
// Sections (grep for "// ----"):
//   Tokenizer        one token from the read position
//   Character data   flushing pending text, reference decoding, merge rule
//   Raw sections     CDATA, DOCTYPE, comments, PRE
//   Element parser   start-tag and content states, one call per element
//   Finishing        parseText
//   Loading          parseBytes, loadFile: detection and conversion
//
// The input is NUL-terminated; every scan stops at the NUL, so no read goes
// past the buffer. The element parser recurses once per nesting level and
// refuses to go deeper than XmlNode::maxDepth (XmlError::TooDeep), so hostile
// input cannot exhaust the stack.
#include "xml/XmlNode.h"
#include "xml/XmlReferences.h"

#include "system/FileSystem.h"
#include "system/InputFile.h"
#include "system/LargeMemory.h"
#include "text/Text.h"
#include "xml/XmlNodeData.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace fv {

namespace {

using xmldetail::isSpace;

enum class Tok { Text, QuotedText, TagStart, TagEnd, CloseTag, Equals, Declaration, ShortClose, RawSection, End };

struct Token {
  Tok kind = Tok::End;
  std::size_t start = 0;
  std::size_t length = 0;
  int section = -1;  // row of the raw-section table for RawSection
};

struct SectionRow {
  std::u16string_view opening;
  std::u16string_view closing;
};

// Tried in this order, compared exactly.
constexpr SectionRow sectionTable[] = {
    {u"<![CDATA[", u"]]>"},
    {u"<!DOCTYPE", u">"},
    {u"<!--", u"-->"},
    {u"<PRE>", u"</PRE>"},
};
constexpr int doctypeRow = 1;
constexpr int commentRow = 2;

enum class Result { Closed, Stop };

// Characters at which a text token may end: white space, NUL, "<", ">", "=",
// and "/" (when a ">" follows).
constexpr auto textStops = [] {
  std::array<bool, 128> t{};
  for (char c : {'\t', '\n', '\r', ' ', '\0', '<', '>', '=', '/'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

struct Parser {
  const char16_t* text = nullptr;
  std::size_t pos = 0;
  bool hasPending = false;
  std::size_t pendingStart = 0;
  XmlError error = XmlError::None;
  std::size_t endTagStart = 0;
  std::size_t endTagLength = 0;  // 0: no end tag pending
  std::u16string scratch;        // reused for decoding
  bool cut = false;              // the last decode ended at a reference to the character 0
  XmlArena* arena = nullptr;     // where the new nodes go

  // ---- Tokenizer -----------------------------------------------------------

  bool startsWith(std::size_t at, std::u16string_view what) const {
    for (std::size_t i = 0; i < what.size(); ++i)
      if (text[at + i] != what[i]) return false;  // stops at the NUL
    return true;
  }

  // Text runs to white space (consumed, not part of the token) or to "<",
  // ">", "=", "/>" or the NUL.
  void readText(Token& t) {
    for (;;) {
      char16_t c = text[pos];
      if (c >= 128 || !textStops[c]) {
        ++pos;
        continue;
      }
      if (c == 0 || c == u'<' || c == u'>' || c == u'=' || (c == u'/' && text[pos + 1] == u'>')) {
        t.length = pos - t.start;
        return;
      }
      if (isSpace(c)) {
        t.length = pos - t.start;
        ++pos;
        return;
      }
      ++pos;
    }
  }

  Token next() {
    Token t;
    while (isSpace(text[pos])) ++pos;
    t.start = pos;
    char16_t c = text[pos];
    if (c == 0) return t;  // End, the read position stays
    ++pos;
    if (c == u'<') {
      for (int row = 0; row < 4; ++row) {
        if (startsWith(t.start, sectionTable[row].opening)) {
          t.kind = Tok::RawSection;
          t.section = row;
          pos = t.start + sectionTable[row].opening.size();
          t.length = pos - t.start;
          return t;
        }
      }
    }
    switch (c) {
      case u'"':
      case u'\'': {
        std::size_t p = pos;
        while (text[p] != c && text[p] != 0 && text[p] != u'<') ++p;
        if (text[p] == c) {
          pos = p + 1;
          t.kind = Tok::QuotedText;
          t.length = pos - t.start;
          return t;
        }
        t.kind = Tok::Text;
        readText(t);
        return t;
      }
      case u'=': t.kind = Tok::Equals; break;
      case u'>': t.kind = Tok::CloseTag; break;
      case u'<':
        if (text[pos] == u'/') {
          ++pos;
          t.kind = Tok::TagEnd;
        } else if (text[pos] == u'?') {
          ++pos;
          t.kind = Tok::Declaration;
        } else {
          t.kind = Tok::TagStart;
        }
        break;
      case u'/':
        if (text[pos] == u'>') {
          ++pos;
          t.kind = Tok::ShortClose;
          break;
        }
        t.kind = Tok::Text;
        readText(t);
        return t;
      default:
        t.kind = Tok::Text;
        readText(t);
        return t;
    }
    t.length = pos - t.start;
    return t;
  }

  // ---- Character data ------------------------------------------------------

  // Decodes the references in text[s, e) into out. False on a bad reference.
  // A numeric reference with no digits gives the character 0, which ends the
  // text there.
  bool decode(std::size_t s, std::size_t e, std::u16string& out) {
    return decodeXmlReferences(std::u16string_view(text + s, e - s), out, &cut);
  }

  // Adds the pending character data up to e as a text of d.
  bool flush(XmlNodeData* d, std::size_t e) {
    if (!hasPending) return true;
    std::size_t s = pendingStart;
    while (s < e && isSpace(text[s])) ++s;
    while (e > s && isSpace(text[e - 1])) --e;
    hasPending = false;
    if (s >= e) return true;
    if (!decode(s, e, scratch)) {
      error = XmlError::BadEntity;
      return false;
    }
    if (cut) d->textCut = true;
    // Merge rule: text, comment, text becomes one text.
    const auto& order = d->order;
    if (!d->texts.empty() && !d->sections.empty() && order.size() >= 2 &&
        (order.back() & 3) == XmlNode::kindSection &&
        (order[order.size() - 2] & 3) == XmlNode::kindText &&
        d->sections[static_cast<std::size_t>(order.back() >> 2)].opening == sectionTable[commentRow].opening) {
      // The comment is the last section and the last order entry, so taking
      // it off the ends keeps this step constant-time however long the list.
      const std::size_t textIndex = static_cast<std::size_t>(order[order.size() - 2] >> 2);
      d->sections.pop_back();
      d->order.pop_back();
      d->texts[textIndex] += scratch;
      return true;
    }
    d->order.push_back(static_cast<std::int32_t>(d->texts.size()) * 4 + XmlNode::kindText);
    d->texts.emplace_back(scratch.data(), scratch.size());
    return true;
  }

  void setPending(std::size_t at) {
    hasPending = true;
    pendingStart = at;
  }

  // ---- Raw sections --------------------------------------------------------

  // The read position is just past the opening delimiter.
  bool readSection(XmlNodeData* d, int row) {
    const std::size_t from = pos;
    std::size_t closeAt = 0;
    std::u16string_view closing = sectionTable[row].closing;
    bool found = false;
    if (row == doctypeRow) {
      std::size_t p = from;
      while (text[p] != 0 && text[p] != u'>' && text[p] != u'<') ++p;
      if (text[p] == u'>') {
        closeAt = p;
        found = true;
      } else if (text[p] == u'<') {
        closing = u"]>";
        for (std::size_t q = from; text[q] != 0; ++q) {
          if (text[q] == u']' && text[q + 1] == u'>') {
            closeAt = q;
            found = true;
            break;
          }
        }
      }
    } else {
      for (std::size_t q = from; text[q] != 0; ++q) {
        if (text[q] == closing[0] && startsWith(q, closing)) {
          closeAt = q;
          found = true;
          break;
        }
      }
    }
    if (!found) {
      error = XmlError::UnterminatedSection;
      return false;
    }
    d->order.push_back(static_cast<std::int32_t>(d->sections.size()) * 4 + XmlNode::kindSection);
    XmlSectionData& s = d->sections.emplace_back();
    s.value.assign(text + from, closeAt - from);
    s.opening = sectionTable[row].opening;
    s.closing = closing;
    pos = closeAt + closing.size();
    return true;
  }

  // ---- Element parser ------------------------------------------------------

  // The element's whole name must equal the start of the end-tag text,
  // ignoring case, and be followed there by white space, "/", "<", "=" or ">".
  bool endTagMatches(const XmlNodeData* d) const {
    if (!d->hasName || d->name.empty()) return false;
    const std::size_t n = d->name.size();
    // Compared with the input itself, which ends in a NUL that no name holds.
    const char16_t* in = text + endTagStart;
    for (std::size_t i = 0; i < n; ++i)
      if (d->name[i] != in[i] && toLower(d->name[i]) != toLower(in[i])) return false;
    char16_t after = text[endTagStart + n];
    return isSpace(after) || after == u'/' || after == u'<' || after == u'=' || after == u'>';
  }

  Result onEnd(XmlNodeData* d, std::size_t at) {
    if (!d->isDeclaration && d->parent) error = XmlError::UnclosedElement;
    flush(d, at);
    return Result::Stop;
  }

  void addAttr(XmlNodeData* d, std::size_t start, std::size_t length) {
    d->attrs.emplace_back().name.assign(text + start, length);
  }

  // Start-tag state; returns true when the content state follows.
  bool startTag(XmlNodeData* d, Result& result) {
    enum { Name, EqualsSign, Value } sub = Name;
    std::size_t nameStart = 0, nameLength = 0;
    for (;;) {
      Token t = next();
      if (t.kind == Tok::End) {
        result = onEnd(d, t.start);
        return false;
      }
      switch (sub) {
        case Name:
          if (t.kind == Tok::Text) {
            nameStart = t.start;
            nameLength = t.length;
            sub = EqualsSign;
          } else if (t.kind == Tok::CloseTag) {
            setPending(pos);
            return true;
          } else if (t.kind == Tok::ShortClose) {
            setPending(pos);
            d->closed = true;
            xmldetail::trim(d);
            result = Result::Closed;
            return false;
          } else {
            error = XmlError::BadToken;
            result = Result::Stop;
            return false;
          }
          break;
        case EqualsSign:
          if (t.kind == Tok::Text) {
            addAttr(d, nameStart, nameLength);
            nameStart = t.start;
            nameLength = t.length;
          } else if (t.kind == Tok::CloseTag || t.kind == Tok::ShortClose) {
            setPending(pos);
            bool shortClose = t.kind == Tok::ShortClose;
            if (d->isDeclaration && nameLength > 0 && text[nameStart + nameLength - 1] == u'?') {
              --nameLength;
              if (d->parent && d->parent->parent) shortClose = true;
            }
            if (nameLength > 0) addAttr(d, nameStart, nameLength);
            if (shortClose) {
              d->closed = true;
              xmldetail::trim(d);
              result = Result::Closed;
              return false;
            }
            return true;
          } else if (t.kind == Tok::Equals) {
            sub = Value;
          } else {
            error = XmlError::BadToken;
            result = Result::Stop;
            return false;
          }
          break;
        case Value:
          if (t.kind == Tok::Text || t.kind == Tok::QuotedText) {
            std::size_t vs = t.start, vl = t.length;
            if (d->isDeclaration && vl > 0 && text[vs + vl - 1] == u'?') --vl;
            if (nameLength > 0) {
              if (t.kind == Tok::QuotedText && vl >= 2) {
                ++vs;
                vl -= 2;
              }
              if (!decode(vs, vs + vl, scratch)) {
                error = XmlError::BadEntity;
                result = Result::Stop;
                return false;
              }
              XmlAttrData& a = d->attrs.emplace_back();
              a.name.assign(text + nameStart, nameLength);
              a.value.assign(scratch.data(), scratch.size());
              a.hasValue = true;
            }
            nameLength = 0;
            sub = Name;
          } else {
            error = XmlError::BadToken;
            result = Result::Stop;
            return false;
          }
          break;
      }
    }
  }

  // Parses one element; the document node (depth 0) starts in the content
  // state, every other element right after its name.
  Result parseElement(XmlNodeData* d, int depth) {
    if (depth > 0) {
      Result result;
      if (!startTag(d, result)) return result;
    }
    for (;;) {
      // Every token the content state acts on starts with "<" or is the end;
      // the ones in between (texts, quotes, ">", "=", "/>") only add to the
      // pending character data, and none of them can hide a "<". So the scan
      // goes straight to the next "<".
      while (text[pos] != u'<' && text[pos] != 0) ++pos;
      Token t = next();
      switch (t.kind) {
        case Tok::Text:
        case Tok::QuotedText:
        case Tok::CloseTag:
        case Tok::Equals:
        case Tok::ShortClose:
          break;  // part of the pending character data
        case Tok::TagStart:
        case Tok::Declaration: {
          if (!flush(d, t.start)) return Result::Stop;
          Token name = next();
          if (name.kind != Tok::Text) {
            error = XmlError::TagNameMissing;
            return Result::Stop;
          }
          if (depth >= XmlNode::maxDepth) {
            error = XmlError::TooDeep;
            return Result::Stop;
          }
          XmlNodeData* child = xmldetail::newNode(text + name.start, name.length, true,
                                                  t.kind == Tok::Declaration, arena);
          child->parent = d;
          child->refCount = 1;
          // Declarations end with their parent's content; elements only at
          // their own end tag or "/>".
          child->closed = t.kind == Tok::Declaration;
          // An element with children mostly has a few: room for four at
          // once saves the arena the copies of growing one by one.
          if (d->children.empty()) {
            d->children.reserve(4);
            if (d->order.empty()) d->order.reserve(4);
          }
          d->order.push_back(static_cast<std::int32_t>(d->children.size()) * 4 + XmlNode::kindChild);
          d->children.push_back(child);
          if (parseElement(child, depth + 1) == Result::Stop) return Result::Stop;
          if (endTagLength > 0) {
            if (!d->hasName) {
              error = XmlError::StrayEndTag;
              return Result::Stop;
            }
            if (endTagMatches(d)) {
              endTagLength = 0;
              d->closed = true;
            }
            xmldetail::trim(d);
            return Result::Closed;
          }
          break;
        }
        case Tok::TagEnd: {
          if (!flush(d, t.start)) return Result::Stop;
          Token name = next();
          if (name.kind != Tok::Text) {
            error = XmlError::EndTagNameMissing;
            return Result::Stop;
          }
          Token close = next();
          if (close.kind != Tok::CloseTag) {
            error = XmlError::EndTagNameMissing;
            return Result::Stop;
          }
          setPending(pos);
          endTagStart = name.start;
          endTagLength = name.length;
          if (endTagMatches(d)) {
            endTagLength = 0;
            d->closed = true;
          } else {
            error = XmlError::UnclosedElement;
          }
          xmldetail::trim(d);
          return Result::Closed;
        }
        case Tok::RawSection:
          if (!flush(d, t.start)) return Result::Stop;
          if (!readSection(d, t.section)) return Result::Stop;
          setPending(pos);
          break;
        case Tok::End:
          return onEnd(d, t.start);
      }
    }
  }
};

}  // namespace

// ---- Finishing ---------------------------------------------------------------

namespace {

XmlNode parseUnits(const char16_t* text, std::size_t units, XmlError* errorOut,
                   bool keepPartial = false);

}  // namespace

XmlNode XmlNode::parseText(const char16_t* text, XmlError* errorOut) {
  if (!text) {
    if (errorOut) *errorOut = XmlError::NoInput;
    return XmlNode();
  }
  return parseUnits(text, std::char_traits<char16_t>::length(text), errorOut);
}

namespace {

// parseText with the length known (units: where the first NUL is, or more
// when the text holds NUL units; only the arena's size depends on it).
XmlNode parseUnits(const char16_t* text, std::size_t units, XmlError* errorOut, bool keepPartial) {
  Parser parser;
  parser.text = text;
  parser.setPending(0);
  // A history or queue file makes about eight bytes of tree per unit of
  // input; the first block holds twelve, so one block normally does (the
  // arena grows if not). Pages of the block that are never written are never
  // made resident, so the room costs address space only.
  parser.arena = new XmlArena(units * 12);
  XmlNodeData* doc = xmldetail::newNode(nullptr, 0, false, false, parser.arena);
  XmlNode docHandle = XmlNodeAccess::wrap(doc);
  parser.parseElement(doc, 0);
  parser.arena->seal();
  XmlError error = parser.error;
  if (doc->children.empty()) error = XmlError::NoElement;
  XmlNode result = docHandle;
  if (doc->children.size() == 1 && docHandle.itemCount() == 1) result = docHandle.childAt(0);
  docHandle.release();
  if (error != XmlError::None && error != XmlError::UnclosedElement && error != XmlError::NoElement &&
      !keepPartial)
    result.release();
  if (errorOut) *errorOut = error;
  return result;
}

}  // namespace

// ---- Loading -----------------------------------------------------------------

namespace {

struct LargeFree {
  void operator()(char16_t* p) const noexcept { freeLarge(p); }
};
using LargeBuffer = std::unique_ptr<char16_t[], LargeFree>;

LargeBuffer largeBuffer(std::size_t units) {
  return LargeBuffer(static_cast<char16_t*>(allocLarge(units * sizeof(char16_t))));
}

// Whether the XML declaration at the start of text names UTF-8 as its
// encoding (<?xml version="1.0" encoding="utf-8"?>, either quote, any case).
bool declaresUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (text.substr(i, 5) != "<?xml") return false;
  const std::size_t end = text.find("?>", i);
  if (end == std::string_view::npos) return false;
  const std::string_view declaration = text.substr(i + 5, end - i - 5);
  const std::size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return false;
  std::size_t at = key + 8;
  auto skipSpace = [&] {
    while (at < declaration.size() && (declaration[at] == ' ' || declaration[at] == '\t' ||
                                       declaration[at] == '\r' || declaration[at] == '\n'))
      ++at;
  };
  skipSpace();
  if (at >= declaration.size() || declaration[at] != '=') return false;
  ++at;
  skipSpace();
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return false;
  const char quote = declaration[at++];
  const std::size_t close = declaration.find(quote, at);
  if (close == std::string_view::npos) return false;
  std::string value(declaration.substr(at, close - at));
  for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return value == "utf-8" || value == "utf8";
}

// Single-byte text without a byte order mark: UTF-8 when its declaration
// says so, or when it is valid UTF-8 holding more than ASCII (a file edited
// by hand in today's editors: windows-1251 text of any length is almost
// never valid UTF-8); windows-1251 otherwise, which older files rely on.
bool readsAsUtf8(std::string_view text) {
  if (declaresUtf8(text)) return true;
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  return !ascii && isValidUtf8(text);
}

// Parses L bytes held in buf, a buffer of at least L + 4 bytes whose four
// bytes after the data are zero and which is aligned for char16_t.
XmlNode parseBuffer(char16_t* buf, std::size_t L, XmlError* errorOut, bool keepPartial = false) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(buf);
  // UTF-16 with its byte order mark and one byte too many (a save cut in the
  // middle of a unit): the whole units are read, and the caller learns that
  // the input was damaged.
  bool oddTail = false;
  if (L >= 3 && L % 2 == 1 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    --L;
    reinterpret_cast<unsigned char*>(buf)[L] = 0;
    oddTail = true;
  }
  auto unitAt = [&](std::size_t i) -> unsigned {
    return static_cast<unsigned>(bytes[2 * i]) | static_cast<unsigned>(bytes[2 * i + 1]) << 8;
  };
  bool wide = false;
  if (L >= 2 && L % 2 == 0) {
    const std::size_t n = std::min<std::size_t>(L / 2, 256);
    const unsigned first = unitAt(0);
    if (first == 0xFEFF || first == 0xFFFE) {
      wide = true;
    } else {
      std::size_t small = 0;
      bool zero = false;
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned u = unitAt(i);
        if (u <= 0xFF) ++small;
        if (u == 0) zero = true;
      }
      wide = small > n / 2 || zero;
    }
  }
  if (wide) {
    // Big-endian text with its byte order mark FE FF is swapped in place;
    // without the mark it is not recognised.
    const bool bigEndian = bytes[0] == 0xFE && bytes[1] == 0xFF;
    const bool skip = (bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xEF && bytes[1] == 0xFF) ||
                      bigEndian;
    if (bigEndian != (std::endian::native == std::endian::big)) {
      for (std::size_t i = 0; i < L / 2; ++i) buf[i] = static_cast<char16_t>((buf[i] >> 8) | (buf[i] << 8));
    }
    XmlNode tree = parseUnits(buf + (skip ? 1 : 0), L / 2 - (skip ? 1 : 0), errorOut, keepPartial);
    if (oddTail && errorOut && *errorOut == XmlError::None) *errorOut = XmlError::OddLength;
    return tree;
  }
  std::u16string converted;
  const char* chars = reinterpret_cast<const char*>(bytes);
  if (L >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    converted = fromUtf8(std::string_view(chars + 3, std::strlen(chars + 3)));
  } else {
    const std::string_view text(chars, std::strlen(chars));
    converted = readsAsUtf8(text) ? fromUtf8(text) : fromCp1251(text);
  }
  if (converted.empty()) {
    if (errorOut) *errorOut = XmlError::DecodeFailed;
    return XmlNode();
  }
  return parseUnits(converted.c_str(), converted.size(), errorOut, keepPartial);
}

}  // namespace

XmlNode XmlNode::parseBytes(std::string_view bytes, XmlError* errorOut) {
  if (bytes.empty()) {
    if (errorOut) *errorOut = XmlError::EmptyFile;
    return XmlNode();
  }
  const std::size_t units = bytes.size() / 2 + 3;
  LargeBuffer buf = largeBuffer(units);
  if (!buf) throw std::bad_alloc();
  buf[units - 3] = buf[units - 2] = buf[units - 1] = 0;  // at least 4 zero bytes after the data
  std::memcpy(buf.get(), bytes.data(), bytes.size());
  return parseBuffer(buf.get(), bytes.size(), errorOut);
}

XmlNode XmlNode::loadFile(const std::u16string& path, XmlError* errorOut, const XmlLoadOptions& options) {
  // Only regular files are read (a FIFO does not hold the open up).
  InputFile file(pathBytes(path));
  if (!file.isOpen() || !file.isRegular()) {
    if (errorOut) *errorOut = XmlError::FileMissing;
    return XmlNode();
  }
  if (file.size() == 0) {
    if (errorOut) *errorOut = XmlError::EmptyFile;
    return XmlNode();
  }
  if (options.maxBytes > 0 && static_cast<std::uint64_t>(file.size()) > options.maxBytes) {
    if (errorOut) *errorOut = XmlError::TooLarge;
    return XmlNode();
  }
  const auto L = static_cast<std::size_t>(file.size());
  const std::size_t units = L / 2 + 3;
  LargeBuffer buf = largeBuffer(units);
  if (!buf) {
    if (errorOut) *errorOut = XmlError::FileMissing;
    return XmlNode();
  }
  // One read normally does it; short reads are continued.
  auto* dst = reinterpret_cast<char*>(buf.get());
  const std::size_t got = file.readFullyAt(dst, L, 0);
  file.close();
  // Four zero bytes right after what was read, whatever its length.
  std::memset(dst + got, 0, units * 2 - got);
  if (got == 0) {
    if (errorOut) *errorOut = XmlError::EmptyFile;
    return XmlNode();
  }
  return parseBuffer(buf.get(), got, errorOut, options.keepPartial);
}

}  // namespace fv
