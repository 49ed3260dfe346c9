// The clipboard of an X11 or Wayland session, placed by a helper program
// that keeps serving the text after Ferrovox has quit, until another
// program takes the clipboard: xclip on X11, wl-copy on Wayland (which
// speaks the compositor's data-control protocol and so needs no input
// serial: SDL's own Wayland clipboard sets nothing unless a key that typed
// text or a pointer button was just pressed in the window). The text also
// becomes the primary selection (a middle click pastes it).
//
// Each copy runs the helper twice (clipboard, primary) without a shell, the
// text on its standard input, in a session of its own with no descriptor
// of ours; it is a copy only once the session's reader (xclip -o,
// wl-paste) gives the text back. A helper that is missing means SDL's
// clipboard, said once on standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/Clipboard.h"

namespace fv {

enum class DesktopSession { X11, Wayland };

struct ClipboardHelpers {
  // argv of the program that places stdin's text, for the clipboard and
  // the primary selection, and of the program that reads each back.
  std::vector<std::string> setClipboard, setPrimary, getClipboard, getPrimary;
  std::string package;  // the Debian package that has them
  static ClipboardHelpers forSession(DesktopSession session);
};

// The program's file on PATH; empty when there is none.
std::string findOnPath(const std::string& program);

// Runs argv without a shell, input on its standard input, in a session of
// its own, with no other descriptor of ours; its output (when out is given)
// and its exit code once it ends (-1: not started or still running after
// timeoutMs, when it is killed).
int runHelper(const std::vector<std::string>& argv, const std::string& input, std::string* out, int timeoutMs);

// A clipboard backend over the helpers; when the setting helper is missing,
// `fallback` (SDL's clipboard) with `fallbackPrimary` for the primary
// selection, and one line on standard error that says what is missing.
// Reading the clipboard (pasting) is the fallback's in both cases.
ClipboardBackend desktopClipboardBackend(DesktopSession session, ClipboardBackend fallback,
                                         std::function<bool(const std::string&)> fallbackPrimary);
// The same over helpers given (tests).
ClipboardBackend helperClipboardBackend(ClipboardHelpers helpers, ClipboardBackend fallback,
                                        std::function<bool(const std::string&)> fallbackPrimary);

}  // namespace fv
