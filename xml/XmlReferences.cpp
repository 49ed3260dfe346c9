/*
 * Copies plain text through and replaces each reference in a single left-to-right pass, so a
 * decoded character is never scanned again: "&amp;lt;" becomes "&lt;". After a zero reference the
 * pass goes on only to check the remaining references.
 */
#include "xml/XmlReferences.h"

#include <cstddef>
#include <cstdint>

namespace fv {

// raw must not view out's own buffer, since out is cleared before raw is read. On false, out may
// hold the part decoded so far.
bool decodeXmlReferences(std::u16string_view raw, std::u16string& out, bool* cutAtNul) {
  out.clear();
  if (cutAtNul) *cutAtNul = false;
  const std::size_t amp = raw.find(u'&');
  if (amp == std::u16string_view::npos) {
    out.assign(raw);
    return true;
  }
  // Enough for the whole result, as a reference yields at most one unit and is always longer than
  // that.
  out.reserve(raw.size());
  out.assign(raw.substr(0, amp));
  bool ended = false;
  std::size_t p = amp;
  while (p < raw.size()) {
    const char16_t c = raw[p];
    if (c != u'&') {
      if (!ended) out.push_back(c);
      ++p;
      continue;
    }
    // A bare "&#" at the very end falls through to the names, matches none and fails.
    if (p + 2 < raw.size() && raw[p + 1] == u'#') {
      std::size_t q = p + 2;
      bool hex = false;
      if (raw[q] == u'x' || raw[q] == u'X') {
        hex = true;
        ++q;
      }
      const std::size_t semi = raw.find(u';', q);
      if (semi == std::u16string_view::npos) return false;
      std::uint16_t value = 0;  // kept to 16 bits
      for (std::size_t d = q; d < semi; ++d) {
        const char16_t ch = raw[d];
        unsigned digit;
        if (ch >= u'0' && ch <= u'9') digit = ch - u'0';
        else if (hex && ch >= u'a' && ch <= u'f') digit = ch - u'a' + 10;
        else if (hex && ch >= u'A' && ch <= u'F') digit = ch - u'A' + 10;
        else return false;
        // Wraps modulo 65536: "&#65601;" gives 65, 'A', while "&#65536;" gives 0 and so ends the
        // text.
        value = static_cast<std::uint16_t>(value * (hex ? 16u : 10u) + digit);
      }
      if (value == 0) {
        ended = true;
        if (cutAtNul) *cutAtNul = true;
      } else if (!ended) {
        out.push_back(static_cast<char16_t>(value));
      }
      p = semi + 1;
      continue;
    }
    static constexpr struct {
      std::u16string_view name;
      char16_t c;
    } named[] = {{u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
    bool found = false;
    for (const auto& n : named) {
      // Keeps raw[p + i] below within range.
      if (raw.size() - p < n.name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < n.name.size() && same; ++i) {
        char16_t a = raw[p + i];
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
        same = a == n.name[i];
      }
      if (!same) continue;
      if (!ended) out.push_back(n.c);
      p += n.name.size();
      found = true;
      break;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace fv
