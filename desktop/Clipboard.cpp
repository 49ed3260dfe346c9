#include "desktop/Clipboard.h"

#include "text/Text.h"

namespace fv {

ClipboardResult Clipboard::setText(std::u16string_view text) const {
  if (!backend_) return ClipboardResult::Unavailable;
  return backend_.setText(toUtf8(text)) ? ClipboardResult::Copied : ClipboardResult::Failed;
}

std::u16string Clipboard::text() const {
  if (!backend_ || !backend_.getText) return {};
  return fromUtf8(backend_.getText());
}

}  // namespace fv
