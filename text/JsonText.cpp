/*
 * Builds the literal in one pass: ordinary characters gather in a UTF-16 run, and each escape
 * first sends that run through toUtf8 so the output keeps its order.
 */
#include "text/JsonText.h"

#include <cstdio>

#include "text/Text.h"

namespace fv {

std::string jsonString(std::u16string_view text) {
  std::string out = "\"";
  std::u16string plain;
  auto flush = [&] {
    out += toUtf8(plain);
    plain.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const char* escape = nullptr;
    switch (c) {
      case u'"': escape = "\\\""; break;
      case u'\\': escape = "\\\\"; break;
      case u'\n': escape = "\\n"; break;
      case u'\r': escape = "\\r"; break;
      case u'\t': escape = "\\t"; break;
      case u'\b': escape = "\\b"; break;
      case u'\f': escape = "\\f"; break;
      default: break;
    }
    if (escape) {
      flush();
      out += escape;
    } else if (c < 0x20 || c == 0x2028 || c == 0x2029) {
      flush();
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      // Both halves join the run together, so no flush can part them and toUtf8 sees the whole
      // pair.
      plain += c;
      plain += text[++i];
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      plain += u'\uFFFD';
    } else {
      plain += c;
    }
  }
  flush();
  out += '"';
  return out;
}

}  // namespace fv
