#include "shell/Program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Window.h"
#include "shell/App.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "shell/MainWindow.h"
#include "stores/Settings.h"
#include "upload/UploadWorkers.h"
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
      "Data folder: $FERROVOX_HOME, else the program's folder for a portable\n"
      "install (a file named \"portable\" or earlier data files beside it),\n"
      "else $XDG_CONFIG_HOME/ferrovox/.");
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

  // One instance per user: a second start hands its command text to the
  // running one and ends, touching no file.
  SingleInstance instance(kWindowClass);
  const SingleInstance::Claim claim = instance.claim();
  if (claim == SingleInstance::Claim::Running) {
    if (instance.handOver(commandLine) == HandOver::Failed)
      std::fprintf(stderr, "ferrovox: the running instance did not take the command text\n");
    return 0;
  }

  // The application object with its paths and data files, and the screen
  // density as far as it is known before the display is opened
  // (FERROVOX_DPI): the settings' defaults depend on it.
  auto app = std::make_unique<App>(commandLine, executablePath(argc > 0 && argv[0] ? argv[0] : ""),
                                   chooseScreenDpi(0.0));

  // The settings (the load writes back a missing or reset file).
  Settings::load(app->settingsRecord, app->settingsPath, app->startDpi);

  // The upload workers' registry; it is stopped below before the window
  // goes, whose event queue the workers report to.
  UploadWorkers workers;

  // The built-in servers, the web host and the host-name overrides.
  auto mainWindow = std::make_unique<MainWindow>(*app, workers);
  mainWindow->config = UploadConfig::load(app->configPath);
  mainWindow->config.applyResolveOverrides();
  mainWindow->onDestroy = [&instance] { instance.stop(); };

  // The seed of the web uploader's boundaries.
  std::srand(tickCount());

  // The window; WM_CREATE builds its content.
  std::unique_ptr<Window> window = Window::create(*mainWindow);
  if (!window) {
    std::fprintf(stderr, "ferrovox: no display to open the window on\n");
    return 0;
  }
  window->invalidate();
  window->updateWindow();
  if (claim == SingleInstance::Claim::First) instance.serve(*window);

  // For scripted runs: start, build everything, and quit at once.
  if (const char* quit = std::getenv("FERROVOX_QUIT_AFTER_START"); quit && *quit == '1')
    window->postMessage(WM_CLOSE);

  // The message loop; WM_DESTROY saved the data files and posted the quit.
  const int exitCode = window->run();

  // Uploads still running end with the process: their queue entries are in
  // uploads.xml already. They are stopped here (each within a moment) so
  // that no worker outlives the objects it reports to.
  mainWindow->events.setWakeCallback({});
  workers.stopAll();
  window.reset();
  mainWindow.reset();
  return exitCode;
}

}  // namespace fv
