// The clipboard as Unicode text, owned by whoever copies: the window (over
// its display's selections, see DesktopClipboard.h), the command line, the
// notification server. Its backend does the work: the helper programs of the
// session, SDL's clipboard of the window's display, a memory one headless.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace fv {

enum class ClipboardResult {
  Copied,       // the clipboard holds the text now
  Unavailable,  // there is no clipboard to open (no window, no display)
  Failed,       // the clipboard refused the text
};

// What a backend provides; both functions take and give UTF-8.
struct ClipboardBackend {
  std::function<bool(const std::string&)> setText;
  std::function<std::string()> getText;
  explicit operator bool() const { return static_cast<bool>(setText); }
};

class Clipboard {
 public:
  // An empty backend means no clipboard.
  Clipboard() = default;
  explicit Clipboard(ClipboardBackend backend) : backend_(std::move(backend)) {}

  // Puts text on the clipboard (UTF-16 in, stored as the system's text).
  ClipboardResult setText(std::u16string_view text) const;
  // What the clipboard holds as text; empty when nothing or no clipboard.
  std::u16string text() const;

 private:
  ClipboardBackend backend_;
};

}  // namespace fv
