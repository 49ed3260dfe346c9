// XPath 1.0 over an XML reply (pugixml), for the upload files' {xml:...}.
#pragma once

#include <string>
#include <string_view>

namespace fv {

// The string value of expression over the document text: for a node set
// the first node's text (as XPath's string() gives it), else the result
// as text. False when the text is not XML or the expression not XPath.
bool xpathText(std::string_view document, std::string_view expression, std::string& out);

}  // namespace fv
