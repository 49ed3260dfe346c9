// The web host's replies: the settings reply and the upload reply, as the
// uploader reads them (at most 1024 bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/Text.h"
#include "upload/UploadText.h"
#include "upload/WebUploader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, fv::kWebReplyMax));
  const fv::WebSettings settings = fv::parseWebSettings(bytes);
  if (settings.label.size() != 2) __builtin_trap();
  const std::u16string code = fv::webFileCode(fv::fromUtf8(bytes.substr(0, bytes.find('\0'))));
  if (code.size() > fv::kWebCodeMax) __builtin_trap();
  const fv::WebOutcome outcome = fv::webOutcome(code, u"http://tessarin.example/");
  if (outcome.code != 5 && outcome.code != 7) __builtin_trap();
  // A link holds only the prefix and URL-safe characters.
  if (outcome.code == 7)
    for (char16_t c : std::u16string_view(outcome.text).substr(24))
      if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
            c == u'_' || c == u'.' || c == u'~'))
        __builtin_trap();
  (void)fv::webReplyIsOk(bytes);
  // A status line as it is logged, with a secret masked whatever its case.
  const std::u16string line = fv::peerLine(bytes, bytes.substr(0, std::min<std::size_t>(bytes.size(), 5)));
  if (line.size() > fv::kReplyLineMax) __builtin_trap();
  return 0;
}
