#include "shell/Camera.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/FileSystem.h"
#include "platform/Message.h"
#include "text/Text.h"

extern char** environ;

namespace fv {

namespace {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/tmp";
}


// Runs argv and returns its standard output (at most a few kilobytes).
std::string outputOf(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[1024];
    ssize_t n;
    while (out.size() < 8192 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
  }
  ::close(pipeFds[0]);
  return out;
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

bool writeFileAtomically(const std::string& path, const std::string& content) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    out.flush();
    if (!out) {
      ::unlink(temp.c_str());
      return false;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::u16string picturesFolder() {
  std::string folder = outputOf({"xdg-user-dir", "PICTURES"});
  while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
  // xdg-user-dir answers $HOME itself when the folder is not configured.
  if (folder.empty() || folder == homeFolder()) folder = homeFolder() + "/Pictures";
  makeFolders(folder, 0755);
  if (folder.back() != '/') folder += '/';
  return fromUtf8(folder);
}

std::u16string captureFileName(const std::u16string& folder, std::int32_t mode) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  const char* extension = mode != 0 ? ".jpg" : ".mp4";
  std::string base = toUtf8(folder) + stamp;
  std::string candidate = base + extension;
  for (int n = 1; ::access(candidate.c_str(), F_OK) == 0; ++n)
    candidate = base + "_" + std::to_string(n) + extension;
  return fromUtf8(candidate);
}

std::optional<std::u16string> captureWithCamera(std::int32_t mode, const std::vector<std::string>& command,
                                                const std::u16string& outputPath) {
  if (command.empty() || command[0].empty()) {
    showMessage(u"An invalid argument was specified. ");
    return std::nullopt;
  }
  const std::string output = toUtf8(outputPath);
  std::vector<std::string> argv = command;
  for (auto& a : argv)
    if (a == "%o") a = output;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == ENOMEM) {
    showMessage(u"Не хватает памяти для снятия фото или видео.  ");
    return std::nullopt;
  }
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    ::unlink(output.c_str());  // a half-written capture is no capture
    showMessage(u"Возможно, камера отключена в реестре...");
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    ::unlink(output.c_str());
    return std::nullopt;  // the user cancelled
  }
  return outputPath;
}

std::string desktopExecLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& arg : arguments) {
    if (!line.empty()) line += ' ';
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

bool createCameraShortcuts(const std::string& executable) {
  std::string dataHome;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    dataHome = xdg;
  else
    dataHome = homeFolder() + "/.local/share";
  const std::string folder = dataHome + "/applications";
  makeFolders(folder, 0755);

  struct Shortcut { const char* file; const char* name; const char* command; };
  const Shortcut shortcuts[] = {
      {"Ferrovox - фото.desktop", "Ferrovox - фото", "cmd-camera-1-default_0"},
      {"Ferrovox - видео.desktop", "Ferrovox - видео", "cmd-camera-0-default_0"},
  };
  bool ok = true;
  for (const auto& s : shortcuts) {
    std::string entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Version=1.0\n";
    entry += std::string("Name=") + s.name + "\n";
    entry += "Exec=" + desktopExecLine({executable, s.command}) + "\n";
    entry += "Icon=camera-photo\n";
    entry += "Terminal=false\n";
    entry += "Categories=Network;FileTransfer;\n";
    ok = writeFileAtomically(folder + "/" + s.file, entry) && ok;
  }
  return ok;
}

}  // namespace fv
