// The references of the data files' character data, decoded the one way both
// readers (the document reader and the streaming reader of uploads.xml) read
// them: "&#N;" and "&#xN;" kept to 16 bits, the character 0 ending the text
// (the rest is still checked, no longer kept; a numeric reference with no
// digits is that character), the five named references in any letter case.
#pragma once

#include <string>
#include <string_view>

namespace fv {

// Decodes raw into out (replacing it); false on any other "&" or a reference
// without its ";". *cutAtNul, when given, says whether the text ended at a
// reference to the character 0.
bool decodeXmlReferences(std::u16string_view raw, std::u16string& out, bool* cutAtNul = nullptr);

}  // namespace fv
