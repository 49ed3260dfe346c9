#include "system/XPath.h"

#include <pugixml.hpp>

namespace fv {

bool xpathText(std::string_view document, std::string_view expression, std::string& out) {
  out.clear();
  pugi::xml_document doc;
  // No DOCTYPE is followed: pugixml expands no external entity at all.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return false;
  try {
    const std::string text(expression);
    const pugi::xpath_query query(text.c_str());
    if (!query) return false;
    out = query.evaluate_string(doc);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace fv
