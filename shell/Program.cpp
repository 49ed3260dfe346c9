#include "shell/Program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "system/Catalogue.h"
#include "system/Clock.h"
#include "system/CoreDump.h"
#include "system/FileSystem.h"
#include "system/FolderLock.h"
#include "window/Messages.h"
#include "system/Process.h"
#include "window/SingleInstance.h"
#include "system/Terminal.h"
#include "system/TerminationSignals.h"
#include "window/Window.h"
#include "shell/App.h"
#include "shell/CliCommand.h"
#include "shell/CliRun.h"
#include "shell/HandOverFormat.h"
#include "shell/MainWindow.h"
#include "shell/OpenWith.h"
#include "shell/UploadNotifications.h"
#include "stores/Settings.h"
#include "stores/WindowState.h"
#include "text/Text.h"

namespace fv {

int runProgram(int argc, char** argv) {
  // Before a data file (and a password in it) is read.
  keepOutOfCoreDumps();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 1));
  const std::string exe = executablePath(argc > 0 && argv[0] ? argv[0] : "");
  // The user's language, before any text is shown or printed.
  openCatalogue(localeFolderOf(exe));
  // The process that shows an upload's notification and serves its actions.
  if (!args.empty() && args[0] == kNotificationHelperOption)
    return runNotificationHelper(std::vector<std::string>(args.begin() + 1, args.end()));
  const CliCommand command = parseCliCommand(args);
  switch (command.kind) {
    case CliKind::Version:
      std::puts("Ferrovox 0.0.2b1");
      return 0;
    case CliKind::Help:
      std::fputs(cliUsageText(), stdout);
      return 0;
    case CliKind::Usage:
      std::fprintf(stderr, "ferrovox: %s\n\n%s", command.error.c_str(), cliUsageText());
      return kExitUsage;
    case CliKind::None:
    case CliKind::OpenFiles:
      break;
    default: {
      // The listings only read: they create and move nothing.
      const bool listing =
          command.kind == CliKind::History || command.kind == CliKind::Queue || command.kind == CliKind::Servers;
      App app(u"", exe, chooseScreenDpi(0.0), listing);
      return runCliCommand(command, app);
    }
  }
  std::u16string commandLine;
  // Files opened with the program: each argument that is no file is named
  // on a line of its own; the files go to the window's destination menu.
  std::vector<std::u16string> openedFiles;
  bool openProblems = false;
  if (command.kind == CliKind::OpenFiles && args.size() == 1 && isUploaderFileArgument(args[0])) {
    // An uploader file opened with the program (a double-click in a file
    // manager): the window imports it, whichever instance that is, so its
    // path must not depend on this start's folder.
    commandLine = pathText(absolutePath(args[0]));
  } else if (command.kind == CliKind::OpenFiles) {
    const OpenArguments sorted = sortOpenArguments(command.files);
    for (const std::string& problem : sorted.problems) std::fprintf(stderr, "ferrovox: %s\n", problem.c_str());
    openProblems = !sorted.problems.empty();
    // Custom uploader files among other files are never uploaded: each is
    // imported on its own.
    for (const std::string& file : sorted.uploaderFiles)
      std::fprintf(stderr, "ferrovox: %s is a custom uploader, not uploaded (ferrovox import FILE adds it)\n",
                   file.c_str());
    if (!sorted.uploaderFiles.empty()) openProblems = true;
    for (const std::string& file : sorted.files) openedFiles.push_back(pathText(file));
    if (openedFiles.empty()) return kExitUsage;
  } else {
    for (const std::string& a : args) {
      if (!commandLine.empty()) commandLine += u' ';
      commandLine += fromUtf8(a);
    }
  }

  // One instance per user and data folder: a second start hands its
  // command text to the window of its own data folder and ends, touching no
  // file; a window on another data folder is another instance.
  const std::string dataFolder = pathBytes(chooseDataFolder(folderOfPath(pathText(exe))));
  SingleInstance instance(SingleInstance::instanceName(kWindowClass, dataFolder));
  const SingleInstance::Claim claim = instance.claim();
  if (claim == SingleInstance::Claim::Running && !openedFiles.empty()) {
    // The running window asks for the destination; this start is done once
    // it has the files (an argument that was no file makes it exit 2).
    const HandOver handed =
        SingleInstance::streamAt(instance.socketPath(), kOpenFilesTag, encodeOpenRequest(openedFiles),
                                 [](std::string_view) {});
    if (handed == HandOver::Handled) return openProblems ? kExitUsage : 0;
    std::fprintf(stderr, "ferrovox: the running instance did not take the files\n");
    return 1;
  }
  if (claim == SingleInstance::Claim::Running) {
    // A start that could not hand over says so and fails, so that a script
    // or a shortcut does not take a lost command for a done one.
    const char* what = commandLine.empty() ? "the request to show its window" : "the command text";
    switch (instance.handOver(commandLine)) {
      case HandOver::Handled:
        return 0;
      case HandOver::TimedOut:
        std::fprintf(stderr, "ferrovox: the running instance did not take %s within %u s\n", what,
                     SingleInstance::kTakeTimeoutMs / 1000);
        return 1;
      case HandOver::Failed:
        std::fprintf(stderr, "ferrovox: the running instance did not take %s\n", what);
        return 1;
    }
    return 1;
  }

  // The application object with its paths and data files. The settings are
  // read once the window knows the display's density (WM_CREATE), which
  // their defaults depend on.
  auto app = std::make_unique<App>(commandLine, exe, chooseScreenDpi(0.0));

  // The data files are this run's alone while it lasts: a command-line
  // upload that holds them is waited for.
  FolderLock dataLock;
  SingleInstance::Claim serving = claim;
  if (!dataLock.take(pathBytes(app->dataFolder), false)) {
    // Another window that no socket reaches (it found no safe runtime
    // folder) is never left: waiting for it would wait for ever.
    if (FolderLock::heldByWindow(pathBytes(app->dataFolder))) {
      std::fprintf(stderr, "ferrovox: another Ferrovox window uses %s\n", pathBytes(app->dataFolder).c_str());
      return 1;
    }
    // While this window waits for a command's uploads it does not listen:
    // commands started meanwhile wait for the lock too, instead of handing
    // their work to a window that cannot take it yet.
    instance.release();
    std::fprintf(stderr, "ferrovox: waiting for the other run that uses %s\n", pathBytes(app->dataFolder).c_str());
    dataLock.take(pathBytes(app->dataFolder), true);
    // Claimed again; another start that claimed the name meanwhile waits for
    // the lock this window holds now, so this one runs without listening.
    serving = instance.claim();
  }
  dataLock.markWindow();

  // The main window with its upload engine, which reads the built-in
  // servers, the web host and the host-name overrides (config.xml) now; its
  // workers are stopped below before the window goes.
  auto mainWindow = std::make_unique<MainWindow>(*app);
  mainWindow->onDestroy = [&instance] { instance.stop(); };
  mainWindow->startFiles = openedFiles;

  // The seed of the web uploader's boundaries.
  std::srand(tickCount());

  // SIGTERM and SIGHUP close the window as the user would (the data files
  // are saved); set before the window, whose SDL would take SIGTERM.
  TerminationSignals signals;

  // The window; WM_CREATE builds its content.
  // On a desktop the window opens at the size it had when it last closed.
  const std::u16string windowStatePath = app->dataFolder + kWindowStateFile;
  const WindowState remembered = WindowState::load(windowStatePath);
  mainWindow->notificationsOn = remembered.notifications;
  WindowOptions options;
  options.rememberedSize = {remembered.width, remembered.height};
  std::unique_ptr<Window> window = Window::create(*mainWindow, options);
  if (!window) {
    std::fprintf(stderr, "ferrovox: no display to open the window on\n");
    return 1;
  }
  const int openedWidth = window->windowWidth(), openedHeight = window->windowHeight();
  window->invalidate();
  window->updateWindow();
  // Uploads a command-line run hands over are done here, as if started by
  // the user, and reported back to it.
  instance.setStreamHandler([&handedOver = mainWindow->handedOver, main = mainWindow.get(), w = window.get()](
                                 std::uint32_t tag, const std::string& bytes, std::shared_ptr<HandOverStream> reply) {
    if (tag == kOpenFilesTag) {
      std::vector<std::u16string> files;
      std::string error;
      if (!decodeOpenRequest(bytes, files, &error)) {
        reply->write(encodeReplyLine({ReplyKind::Error, 0, 0, fromUtf8("refused: " + error)}));
        reply->write(encodeReplyLine({ReplyKind::End, 0, kExitUsage, u""}));
        return;
      }
      w->raise();
      reply->write(encodeReplyLine({ReplyKind::End, 0, 0, u""}));
      reply->close();
      main->openFiles(files);
      return;
    }
    if (tag != kHandOverTag) return;  // the reply closes unanswered
    UploadRequest request;
    std::string error;
    if (!decodeUploadRequest(bytes, request, &error)) {
      reply->write(encodeReplyLine({ReplyKind::Error, 0, 0, fromUtf8("refused: " + error)}));
      reply->write(encodeReplyLine({ReplyKind::End, 0, kExitUsage, u""}));
      // Closed now: the posted task that holds the reply may live on until
      // the window's next event, and the command waits for the end.
      reply->close();
      return;
    }
    handedOver.accept(request, {[reply](const std::string& line) { return reply->write(line); },
                                [reply] { reply->close(); }});
  });
  if (serving == SingleInstance::Claim::First) instance.serve(*window);
  signals.onSignal([w = window.get()](int) { w->postMessage(WM_CLOSE); });

  // For scripted runs: start, build everything, and quit at once.
  if (const char* quit = std::getenv("FERROVOX_QUIT_AFTER_START"); quit && *quit == '1')
    window->postMessage(WM_CLOSE);

  // The message loop; WM_DESTROY saved the data files and posted the quit.
  const int exitCode = window->run();
  signals.stop();
  // Remembered when the user gave the window another size.
  if (window->backendName() != "headless" && window->onDesktopScreen() &&
      (window->windowWidth() != openedWidth || window->windowHeight() != openedHeight))
    {
      // The preferences and the file's state go with the new size.
      WindowState saved = remembered;
      saved.width = window->windowWidth();
      saved.height = window->windowHeight();
      WindowState::save(saved, windowStatePath);
    }

  // Uploads still running end with the process: their queue entries are in
  // uploads.xml already. They are stopped here (each within a moment) so
  // that no worker outlives the objects it reports to.
  mainWindow->engine().stopWorkers();
  window.reset();
  mainWindow.reset();
  return exitCode;
}

}  // namespace fv
