#include "shell/Program.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ScreenDensity.h"
#include "platform/Window.h"
#include "shell/App.h"
#include "stores/FolderStore.h"
#include "stores/ServerStore.h"
#include "stores/Settings.h"
#include "stores/UploadStore.h"
#include "text/Text.h"

namespace fv {

namespace {

void printUsage() {
  std::puts(
      "Usage: ferrovox [options] [command text]\n"
      "\n"
      "Ferrovox uploads files to FTP servers and to the Tessarin file host and\n"
      "keeps the download links.\n"
      "\n"
      "Options:\n"
      "  --version   print the version and exit\n"
      "  --help      print this text and exit\n"
      "\n"
      "Command text: cmd-camera-<mode>-<destination>, for example\n"
      "cmd-camera-1-default_0 (take a photo and upload it).\n"
      "\n"
      "Data folder: $FERROVOX_HOME, else the program's folder when writable,\n"
      "else $XDG_CONFIG_HOME/ferrovox/.");
}

std::string executablePath(const char* argv0) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, static_cast<size_t>(n));
  return argv0 ? argv0 : "";
}

}  // namespace

int runProgram(int argc, char** argv) {
  std::u16string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("Ferrovox 0.0.2b1");
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      printUsage();
      return 0;
    }
    if (!commandLine.empty()) commandLine += u' ';
    commandLine += fromUtf8(argv[i]);
  }

  // The screen density as far as it is known before the display is opened
  // (FERROVOX_DPI): the settings' defaults depend on it.
  setScreenDpi(chooseScreenDpi(0.0));

  // Start-up: the application object with its paths and data files.
  auto app = std::make_unique<App>(commandLine, executablePath(argc > 0 ? argv[0] : nullptr));
  app->publish();

  // Start-up: the settings (the load writes back a missing or reset file).
  Settings::load(app->settingsRecord, app->settingsPath);

  std::printf("Ferrovox %s: data folder %s\n", toUtf8(app->versionText).c_str(),
              toUtf8(app->dataFolder).c_str());

  // The stores, opened as the main window opens them when it is created.
  // Until the main window exists the run is just this: open, then shut down.
  UploadStore uploadStore;
  uploadStore.open(app->uploadsPath);
  ServerStore serverStore;
  serverStore.open(app->serversPath);
  FolderStore folderStore;
  folderStore.open(app->foldersPath);

  // Shut-down, in the order of the main window's destruction: the settings,
  // then uploads.xml (always), servers.xml and folders.xml (when changed).
  Settings::save(app->settingsRecord, app->settingsPath);
  uploadStore.close();
  serverStore.close();
  folderStore.close();

  app.release();  // the App lives until the process ends
  return 0;
}

}  // namespace fv
