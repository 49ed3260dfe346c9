// Custom uploader files: the template syntax, the old syntax's migration and
// a whole .sxcu file, as import reads them from outside.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stores/UploaderStore.h"
#include "stores/UploaderSyntax.h"

namespace {

// The depth of the deepest call.
int depthOf(const fv::SyntaxText& text) {
  int deepest = 0;
  for (const fv::SyntaxPiece& p : text) {
    if (!p.isCall) continue;
    int depth = 1;
    for (const fv::SyntaxText& arg : p.args) depth = std::max(depth, 1 + depthOf(arg));
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fv::SyntaxText parsed = fv::parseSyntax(text);
  if (depthOf(parsed) > fv::kSyntaxMaxDepth) __builtin_trap();

  // Escaped text is literal text again, whole.
  const fv::SyntaxText literal = fv::parseSyntax(fv::escapeSyntax(text));
  if (literal.size() > 1 || (literal.size() == 1 && (literal[0].isCall || literal[0].text != text))) __builtin_trap();
  if (literal.empty() && !text.empty()) __builtin_trap();

  const std::vector<std::string> list = {"a(b)", "(?<n>x)|y", std::string(text.substr(0, 16))};
  bool ok = true;
  (void)fv::parseSyntax(fv::migrateOldSyntax(text, list, &ok));

  // A file that is taken is kept in a form that reads back the same.
  fv::CustomUploader u;
  std::string reason;
  if (fv::readUploaderText(text, u, reason)) {
    const std::string kept = fv::uploaderText(u);
    fv::CustomUploader again;
    if (!fv::readUploaderText(kept, again, reason) || fv::uploaderText(again) != kept) __builtin_trap();
    if (u.name.empty() || u.name.find('/') != std::string::npos || u.name[0] == '.') __builtin_trap();
  }
  return 0;
}
