// Taking a photo or a video with the capture command of config.xml, and the
// two desktop shortcuts that do it from outside the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fv {

// The pictures folder: `xdg-user-dir PICTURES`, else ~/Pictures; created when
// missing. Ends with "/".
std::u16string picturesFolder();

// A file name of the capture's date and time in folder, not yet taken:
// "YYYYMMDD_HHMMSS.jpg" for a photo (mode other than 0), ".mp4" for a video.
std::u16string captureFileName(const std::u16string& folder, std::int32_t mode);

// Runs the capture command, already split into its arguments (every argument
// "%o" stands for the output file; no shell is involved), and waits for it. Exit 0 with a non-empty file: the file's path. Exit 0
// without a file: cancelled, no message. Anything else: the camera failure
// message, nothing returned.
std::optional<std::u16string> captureWithCamera(std::int32_t mode, const std::vector<std::string>& command,
                                                const std::u16string& outputPath);

// What createCameraShortcuts did: the folder, the entries it wrote, and
// whether all of them were written.
struct ShortcutResult {
  bool ok = true;
  std::string folder;
  std::vector<std::string> created;
};

// The two desktop entries "Ferrovox - фото.desktop" and "Ferrovox - видео.desktop"
// in $XDG_DATA_HOME/applications/ (default ~/.local/share/applications/),
// running executable with cmd-camera-1-default_0 and cmd-camera-0-default_0
// (through `env FERROVOX_HOME=...` when the program runs with that variable,
// so the shortcut uses the same data folder).
ShortcutResult createCameraShortcuts(const std::string& executable);

// The message that tells the user where the shortcuts are, or that they
// could not be written.
std::u16string shortcutMessage(const ShortcutResult& result);

// The Exec value of a desktop entry for the program and its arguments,
// quoted by the desktop-entry rules.
std::string desktopExecLine(const std::vector<std::string>& arguments);

}  // namespace fv
