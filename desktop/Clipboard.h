// The clipboard as Unicode text. The window backend in use provides it: SDL's
// clipboard (the X11 / Wayland CLIPBOARD selection, which on X11 lives as
// long as the program that owns it runs) or, headless, a memory one.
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

// Puts text on the clipboard (UTF-16 in, stored as the system's text).
ClipboardResult setClipboardText(std::u16string_view text);
// What the clipboard holds as text; empty when nothing or no clipboard.
std::u16string clipboardText();

// What a backend provides; both functions take and give UTF-8.
struct ClipboardBackend {
  std::function<bool(const std::string&)> setText;
  std::function<std::string()> getText;
  explicit operator bool() const { return static_cast<bool>(setText); }
};
// An empty backend means no clipboard.
void setClipboardBackend(ClipboardBackend backend);
// A clipboard in memory (headless runs and tests); it keeps its text for
// the life of the process.
ClipboardBackend memoryClipboardBackend();

}  // namespace fv
