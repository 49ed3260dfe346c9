// The command text: "cmd-camera-<mode>-<destination>", handed to the running
// program by a second start or by its own command line. It takes a photo
// (mode other than 0) or a video (mode 0) and uploads it to the destination.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fv {

// Field n of text split at separator. A field starts one character after the
// end of the previous one and ends at the first separator found from its
// second character on (its first character always belongs to it), or at the
// end of the text. No field is ever empty; a field that would start at or
// past the end does not exist.
std::optional<std::u16string> commandField(std::u16string_view text, char16_t separator, int n);

struct CameraCommand {
  std::int32_t mode = 1;       // 0 video, anything else photo
  std::u16string destination;  // a destination name for startUpload
  bool screen = false;         // cmd-screen-<destination>: a screenshot, not the camera
};

// Reads a command text; nothing when it is malformed. One trailing space is
// dropped; the words "cmd", "camera" and "screen" are compared with their
// case. "cmd-screen-<destination>" (field 2 the destination, later fields
// ignored) asks for a screenshot.
std::optional<CameraCommand> parseCommandText(std::u16string_view text);

// What the command needs from the main window.
struct CommandTextHost {
  std::function<void()> clearCameraSource;
  // Runs the camera; the captured file's path, or nothing (cancelled or failed,
  // already reported).
  std::function<std::optional<std::u16string>(std::int32_t mode)> capture;
  std::function<void(const std::u16string& path, const std::u16string& destination)> startUpload;
  // Takes a screenshot: its file's path, or nothing (already reported).
  std::function<std::optional<std::u16string>()> screenshot;
};

// Handles a command text: "неправильная команда" when malformed, otherwise a
// capture and its upload.
void onCommandText(std::u16string_view text, const CommandTextHost& host);

}  // namespace fv
