/*
 * Takes photos and videos by running an external command, and writes desktop entries that start
 * the program for the same purpose. The capture functions fit together by path: picturesFolder()
 * gives a folder ending in a slash, captureFileName() appends a free name to it, and
 * captureWithCamera() has the command write there and judges the outcome by exit status and file.
 * On the shortcut side, createCameraShortcuts() builds each command line with desktopExecLine(),
 * and shortcutMessage() turns its result into text. No state is kept between calls.
 */
#include "shell/Camera.h"

#include <cerrno>
#include <cstdlib>

#include "system/AtomicSave.h"
#include "system/Catalogue.h"
#include "system/Clock.h"
#include "system/FileSystem.h"
#include "system/Message.h"
#include "system/Process.h"
#include "system/XdgFolders.h"
#include "text/Text.h"

namespace fv {

namespace {

// An unset and an empty HOME are treated alike, so the paths built from this never start with a
// bare slash by accident.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/tmp";
}


// Runs argv and returns its standard output (at most a few kilobytes); empty
// when it did not exit with 0.
std::string outputOf(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.output = ProcessStream::Capture;
  options.errors = ProcessStream::Null;
  options.captureLimit = 8192;
  ProcessResult result = runProcess(argv, options);
  // Whatever a failed run printed is dropped, so picturesFolder() falls back to its default
  // instead of using an error text as a path.
  return result.succeeded() ? std::move(result.output) : std::string();
}

// Desktop-entry string escapes: a backslash is written doubled, control
// characters as \n, \t, \r.
std::string escapeDesktopString(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::u16string picturesFolder() {
  // The line ending has to go before the comparison with the home folder, or the two would never
  // match. With HOME set to /home/me, the answer "/home/me" plus a newline becomes
  // /home/me/Pictures.
  std::string folder = outputOf({"xdg-user-dir", "PICTURES"});
  while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
  // xdg-user-dir answers $HOME itself when the folder is not configured.
  if (folder.empty() || folder == homeFolder()) folder = homeFolder() + "/Pictures";
  makeFolders(folder, 0755);
  if (folder.back() != '/') folder += '/';
  return pathText(folder);
}

std::u16string captureFileName(const std::u16string& folder, std::int32_t mode) {
  const char* extension = mode != 0 ? ".jpg" : ".mp4";
  const std::string base = pathBytes(folder) + localTimeText("%Y%m%d_%H%M%S");
  std::string candidate = base + extension;
  for (int n = 1; pathExists(candidate); ++n) candidate = base + "_" + std::to_string(n) + extension;
  return pathText(candidate);
}

std::optional<std::u16string> captureWithCamera(std::int32_t mode, const std::vector<std::string>& command,
                                                const std::u16string& outputPath) {
  if (command.empty() || command[0].empty()) {
    showMessage(u"An invalid argument was specified. ");
    return std::nullopt;
  }
  const std::string output = pathBytes(outputPath);
  std::vector<std::string> argv = command;
  // Just an argument that is exactly %o is replaced; one such as file=%o goes through unchanged.
  // The path stays a single argument, so spaces in it need no quoting.
  for (auto& a : argv)
    if (a == "%o") a = output;

  ProcessOptions options;
  options.input = ProcessStream::Null;
  const ProcessResult run = runProcess(argv, options);
  // Tested before the general failure, which would otherwise catch this case too and show the
  // message about a disabled camera.
  if (run.startError == ENOMEM) {
    showMessage(tr(u"Не хватает памяти для снятия фото или видео.  "));
    return std::nullopt;
  }
  if (!run.succeeded()) {
    removeFile(output);  // a half-written capture is no capture
    showMessage(tr(u"Возможно, камера отключена в реестре..."));
    return std::nullopt;
  }
  PathStatus st;
  // Exit 0 alone doesn't prove a capture: a missing or empty file also ends here, without a
  // message. Removing it keeps an empty file from staying in the folder.
  if (!statPath(output, st) || !st.isRegular || st.size == 0) {
    removeFile(output);
    return std::nullopt;  // the user cancelled
  }
  return outputPath;
}

// Two layers are applied in the reverse of the order a reader undoes them: argument quoting first,
// then string escaping of the whole line. The argument a$b becomes "a\$b" with its quotes, and
// then "a\\$b" in the file.
std::string desktopExecLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& arg : arguments) {
    if (!line.empty()) line += ' ';
    // An empty argument must be written as a pair of quotes, or it would vanish from the line and
    // shift those after it.
    bool needsQuotes = arg.empty();
    for (char c : arg)
      if (std::string_view(" \t\n\"'\\><~|&;$*?#()`=%").find(c) != std::string_view::npos)
        needsQuotes = true;
    std::string quoted;
    for (char c : arg) {
      if (c == '%') {
        quoted += "%%";  // a field code otherwise
        continue;
      }
      if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
      quoted += c;
    }
    line += needsQuotes ? "\"" + quoted + "\"" : quoted;
  }
  return escapeDesktopString(line);
}

ShortcutResult createCameraShortcuts(const std::string& executable) {
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask.
  std::string dataHome = xdgDataHome();
  if (dataHome.empty()) dataHome = homeFolder() + "/.local/share";
  const std::string folder = dataHome + "/applications";
  makeFolders(folder, 0755);

  // A program run with its own data folder keeps it when a shortcut starts it.
  std::vector<std::string> start;
  // The shortcut then runs env with the assignment as its first argument, followed by the program.
  // These words are the common prefix of both entries, copied for each one below.
  if (const char* home = std::getenv("FERROVOX_HOME"); home && *home)
    start = {"env", std::string("FERROVOX_HOME=") + home};
  start.push_back(executable);

  struct Shortcut { const char* file; const char* name; const char* command; };
  const Shortcut shortcuts[] = {
      {"Ferrovox - фото.desktop", "Ferrovox - фото", "cmd-camera-1-default_0"},
      {"Ferrovox - видео.desktop", "Ferrovox - видео", "cmd-camera-0-default_0"},
  };
  ShortcutResult result;
  result.folder = folder;
  for (const auto& s : shortcuts) {
    std::vector<std::string> arguments = start;
    arguments.push_back(s.command);
    std::string entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Version=1.0\n";
    entry += std::string("Name=") + s.name + "\n";
    entry += "Exec=" + desktopExecLine(arguments) + "\n";
    entry += "Icon=camera-photo\n";
    entry += "Terminal=false\n";
    entry += "Categories=Network;FileTransfer;\n";
    const std::string path = folder + "/" + s.file;
    // A failed write clears ok but doesn't stop the loop, so the other entry is still attempted
    // and created lists just those that were saved.
    if (saveAtomically(path, entry.data(), entry.size()) == SaveResult::Saved)
      result.created.push_back(path);
    else
      result.ok = false;
  }
  return result;
}

std::u16string shortcutMessage(const ShortcutResult& result) {
  // One failure is enough for the error text, even when the other entry was written.
  if (!result.ok) return tr(u"Не удалось создать ярлыки в ") + pathText(result.folder);
  std::u16string text = tr(u"Ярлыки камеры созданы:");
  for (const auto& path : result.created) text += u"\n" + pathText(path);
  return text;
}

}  // namespace fv
