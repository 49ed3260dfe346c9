// What the command line needs to know about its standard streams.
#pragma once

#include <string>

namespace fv {

// Whether standard error is a terminal (progress is drawn as one line that
// redraws itself then, printed as plain lines otherwise).
bool standardErrorIsTerminal();
// Whether standard output is a terminal.
bool standardOutputIsTerminal();
// The width of the terminal on standard error in columns (80 when unknown),
// kept up to date through SIGWINCH (asked again after each resize).
int standardErrorColumns();
// Whether a display the clipboard can live on is there (an X server or a
// Wayland compositor named in the environment).
bool displayIsAvailable();
// Whether that display is a Wayland compositor's (WAYLAND_DISPLAY named).
bool displayIsWayland();

// path made absolute against the working folder (unchanged when it starts
// with "/" or the working folder is unknown). Nothing is resolved: links and
// ".." stay as given.
std::string absolutePath(const std::string& path);

}  // namespace fv
