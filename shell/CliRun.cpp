#include "shell/CliRun.h"
#include "system/Catalogue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/Clipboard.h"
#include "system/Clock.h"
#include "desktop/DesktopClipboard.h"
#include "system/FileSystem.h"
#include "system/FolderLock.h"
#include "system/InputFile.h"
#include "window/SingleInstance.h"
#include "system/StandardInputSpool.h"
#include "system/Terminal.h"
#include "system/TerminationSignals.h"
#include "gfx/QrCode.h"
#include "shell/App.h"
#include "shell/CliProgress.h"
#include "shell/HandOverFormat.h"
#include "shell/QrView.h"
#include "shell/ScreenCapture.h"
#include "shell/UploadNotifications.h"
#include "stores/FolderStore.h"
#include "stores/ServerStore.h"
#include "stores/Settings.h"
#include "stores/UploadConfig.h"
#include "stores/UploadStore.h"
#include "stores/UploaderStore.h"
#include "net/HttpClient.h"
#include "text/JsonText.h"
#include "text/NumberText.h"
#include "text/PathParts.h"
#include "text/Text.h"
#include "upload/Destinations.h"
#include "upload/ServerUploader.h"
#include "upload/UploadEngine.h"
#include "upload/UploadText.h"

namespace fv {

namespace {

void printOut(const std::string& text) { std::fputs(text.c_str(), stdout); }

void printError(const std::string& text) {
  std::fputs(("ferrovox: " + text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// The settings as the window would read them, without writing a file that
// is still missing or empty (the window writes it with the display's
// density, which the command line does not know).
Settings readSettings(const App& app) {
  Settings record;
  Settings::setDefaults(record, app.startDpi);
  const InputFile file(pathBytes(app.settingsPath));
  if (file.isOpen() && file.isRegular() && file.size() > 0) Settings::load(record, app.settingsPath, app.startDpi);
  return record;
}

// The destination a history link belongs to: the first whose web address
// begins the link ("" when none does).
std::u16string destinationOfLink(const std::u16string& link, const UploadConfig& config,
                                 const ServerStore& servers) {
  auto begins = [&link](const std::u16string& prefix) {
    return !prefix.empty() && link.compare(0, prefix.size(), prefix) == 0;
  };
  if (begins(config.webService().linkPrefix)) return kWebDestination;
  for (int i = 0; i < kBuiltinServerCount; ++i) {
    const ServerEntry e = config.builtinServer(i);
    if (begins(e.websrv)) return builtinServerName(i);
  }
  for (int i = 0; i < servers.count(); ++i) {
    ServerEntry e;
    if (servers.entryAt(i, e) && begins(e.websrv)) return e.name;
  }
  return u"";
}

// One upload run with no window: the stores, the engine and a front end that
// reports on standard error. Uploads run one after another, in the order
// given, so that the links come out in that order.
class CliEngine final : public UploadReports, public UploadUi {
 public:
  CliEngine(App& app, CliProgress::Mode mode)
      : app_(app), progress_(mode, [] { return standardErrorColumns(); }), settings_(readSettings(app)) {}

  ~CliEngine() override { closeStores(); }

  // Opens the data files and builds the engine; false when the queue cannot
  // be written (exit kExitDataFile). The queue is written once here, as it
  // is, so that an upload never starts whose entry and link could not be
  // kept.
  bool open() {
    UploadEngineSetup setup;
    setup.uploadsPath = app_.uploadsPath;
    setup.serversPath = app_.serversPath;
    setup.foldersPath = app_.foldersPath;
    setup.dataFolder = app_.dataFolder;
    setup.configPath = app_.configPath;
    setup.settings = &settings_;
    // Every event: the lines name each step of the upload.
    setup.delivery = UploadEventQueue::Delivery::Every;
    engine_ = std::make_unique<UploadEngine>(std::move(setup), UploadFrontEnd{this, this});
    engine_->setWake([this] {
      std::lock_guard<std::mutex> lock(wakeMutex_);
      woken_ = true;
      wake_.notify_one();
    });
    engine_->open();
    UploadStore& queue = engine_->uploadStore();
    if (!queue.isOpen() || queue.save() != XmlError::None) return false;
    usable_ = true;
    return true;
  }

  UploadEngine& uploads() { return *engine_; }

  // Stops the workers and writes the stores a last time; returns the data
  // files of which a save failed during the run (their changes are lost).
  std::vector<std::u16string> closeStores() {
    std::vector<std::u16string> failed;
    if (closed_) return failed;
    closed_ = true;
    if (!engine_) return failed;
    engine_->stopWorkers();
    if (!usable_) return failed;
    return engine_->closeStores(false);
  }

  bool knowsDestination(const std::u16string& name) const { return engine_->knowsDestination(name); }

  // What became of one upload.
  struct Outcome {
    bool finished = false;
    std::u16string title;   // the history row's title ("name - size")
    std::u16string link;
    std::u16string status;  // the row's last status text (a failure's step)
  };

  // Starts path (made absolute) for destination and waits for its end.
  Outcome upload(const std::string& path, const std::u16string& destination) {
    const std::u16string text = pathText(absolutePath(path));
    const std::size_t before = engine_->jobs().size();
    beginWatch(0, false);
    engine_->startUpload(text, destination);
    if (engine_->jobs().size() == before) {
      // Not queued: the file could not be read (the message is out).
      Outcome o;
      o.status = lastTold_;
      return o;
    }
    return watch();
  }

  // Restarts queued upload index and waits for its end.
  Outcome resume(int index) {
    beginWatch(index, true);
    if (engine_->restartJob(index) == 0) {
      Outcome o;
      o.status = u"the upload could not be started";
      return o;
    }
    return watch();
  }

  // Ctrl-C, SIGTERM or SIGHUP (from the signals' thread): the upload under
  // way is stopped, stays queued, and no other one starts.
  void interrupt(int signal) {
    signal_ = signal;
    interrupted_ = true;
    std::lock_guard<std::mutex> lock(wakeMutex_);
    woken_ = true;
    wake_.notify_one();
  }
  bool interrupted() const { return interrupted_; }
  // The signal that interrupted the run (0: none).
  int signal() const { return signal_; }

  // Takes the queue entry of path out of the queue (its file is gone).
  void forget(const std::string& path) {
    const std::u16string text = pathText(absolutePath(path));
    const auto& jobs = engine_->jobs();
    for (std::size_t i = 0; i < jobs.size(); ++i)
      if (jobs[i].path == text) {
        engine_->deleteJob(static_cast<int>(i));
        return;
      }
  }

  // The last text the engine put on the clipboard ("" when none).
  const std::u16string& clipboard() const { return clipboard_; }

  // ---- UploadReports ----
  void jobsLoaded(const std::vector<QueuedUpload>&) override {}
  void jobAdded(const QueuedUpload& job) override {
    if (watched_ == 0) progress_.begin(job.title, job.totalSize, tickCount());
  }
  void jobChanged(int index, const QueuedUpload& job) override {
    if (index != watched_) return;
    outcome_.status = job.status;
    if (job.state == JobState::Failed) failed_ = true;
    progress_.update(job.status, job.progress, tickCount());
  }
  void historyAdded(const std::u16string& title, const std::u16string& link) override {
    outcome_.finished = true;
    outcome_.title = title;
    outcome_.link = link;
  }
  void jobRemoved(int index) override {
    if (index == watched_) removed_ = true;
  }

  // ---- UploadUi ----
  void tell(const std::u16string& message) override {
    lastTold_ = message;
    printError(toUtf8(message));
  }
  void setClipboardText(const std::u16string& text) override { clipboard_ = text; }
  void displayOn() override {}
  void vibrate(int, int, int) override {}
  void setKeepAwake(bool) override {}
  void showUploads() override {}
  // Nobody can answer a box here: the question (with the fingerprint) goes
  // to standard error and counts as no, so an unknown server is never
  // trusted without the user; pinning its fingerprint in servers.xml or
  // config.xml lets the next run through.
  bool askYesNo(const std::u16string& question) override {
    printError(toUtf8(question));
    return false;
  }
  // A prompt takes its default; a select takes --choose when it is one of
  // the options, and refuses the upload otherwise.
  bool answerQuestion(const std::u16string& destination, const TemplateQuestion& question,
                      std::string& answer) override {
    if (!question.select) {
      answer = question.defaultText;
      return true;
    }
    std::u16string refusal;
    if (chooseOption(destination, question, choose_, answer, refusal)) return true;
    tell(refusal);
    return false;
  }
  void setChoice(std::string text) { choose_ = std::move(text); }
  // For an upload to a custom HTTP uploader whose request asks to choose:
  // whether --choose names one of its options (says why not).
  bool choiceFits(const std::u16string& destination, const std::string& file) {
    CustomUploader u;
    if (!engine_->uploaderStore().load(toUtf8(destination), u)) return true;
    std::u16string refusal;
    if (fv::choiceFits(u, std::string(afterLastSlash(std::string_view(file))), destination, choose_, refusal))
      return true;
    tell(refusal);
    return false;
  }

 private:
  // Starts watching job index; a job already in the table (a resumed one)
  // starts its progress here, a new one when it is added.
  void beginWatch(int index, bool existing) {
    watched_ = index;
    outcome_ = Outcome();
    failed_ = false;
    removed_ = false;
    lastTold_.clear();
    if (const QueuedUpload* job = engine_->jobAt(index); existing && job)
      progress_.begin(job->title, job->totalSize, tickCount());
  }

  Outcome watch() {
    while (!failed_ && !removed_) {
      // Each tick shows the byte count as it stands and saves the resume
      // offset it reached, so an interrupted run loses at most a tick.
      engine_->drainEvents();
      engine_->savePending();
      if (failed_ || removed_) break;
      if (interrupted_) {
        // The stop saves the queue with the offset reached.
        engine_->stopJob(watched_);
        outcome_.status = u"interrupted; the upload stays queued (ferrovox resume)";
        break;
      }
      progress_.tick(tickCount());
      std::unique_lock<std::mutex> lock(wakeMutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(CliProgress::kRedrawMs), [this] { return woken_; });
      woken_ = false;
    }
    progress_.end(outcome_.finished, tickCount());
    if (!outcome_.finished && removed_ && outcome_.status.empty()) outcome_.status = lastTold_;
    return outcome_;
  }

  App& app_;
  CliProgress progress_;
  Settings settings_;
  std::string choose_;
  std::unique_ptr<UploadEngine> engine_;
  bool usable_ = false;  // open wrote the queue: the stores are closed at the end
  bool closed_ = false;

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool woken_ = false;

  int watched_ = -1;
  Outcome outcome_;
  bool failed_ = false;
  bool removed_ = false;
  std::atomic<bool> interrupted_{false};
  std::atomic<int> signal_{0};
  std::u16string lastTold_;
  std::u16string clipboard_;
};

// The link line(s) of a finished upload on standard output.
void printLink(const CliEngine::Outcome& o, bool im) {
  if (im) printOut(toUtf8(o.title) + "\n");
  printOut(toUtf8(o.link) + "\n");
  std::fflush(stdout);
}

// Where a run that writes the data files goes: to the window of its data
// folder, or its own run under the folder's lock.
enum class Route { Window, Locked, Failed };

// Hands the work to the window (tryWindow: true once a window took it) or
// takes the folder's lock, whichever comes first. While another command
// holds the lock it waits (and says so), looking again for a window, which
// may take the folder after that command; a window that holds the folder
// and does not take the work within a few seconds is a failure, said.
Route reachWindowOrLock(const App& app, FolderLock& lock, const std::function<bool()>& tryWindow) {
  const std::string folder = pathBytes(app.dataFolder);
  bool toldWaiting = false;
  std::int64_t windowSeenMs = -1;
  for (;;) {
    if (tryWindow()) return Route::Window;
    std::string error;
    if (lock.take(folder, false, &error)) return Route::Locked;
    if (!FolderLock::isHeldElsewhere(folder)) {
      printError("cannot lock the data folder: " + error);
      return Route::Failed;
    }
    const std::int64_t now = tickCount();
    if (FolderLock::heldByWindow(folder)) {
      // A window that has just taken the folder listens a moment later; one
      // that still does not after the time-out has no socket we can reach.
      if (windowSeenMs < 0) windowSeenMs = now;
      if (now - windowSeenMs >= static_cast<std::int64_t>(SingleInstance::kTakeTimeoutMs)) {
        printError("a Ferrovox window uses " + folder +
                   " and cannot be reached (its single-instance socket is missing); use the window, or close it "
                   "and run the command again");
        return Route::Failed;
      }
    } else {
      windowSeenMs = -1;
      if (!toldWaiting) printError("waiting for the other run that uses " + folder);
      toldWaiting = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

CliProgress::Mode progressMode(const CliCommand& c) {
  if (c.quiet) return CliProgress::Mode::Quiet;
  return standardErrorIsTerminal() ? CliProgress::Mode::Bar : CliProgress::Mode::Lines;
}

// Puts the last text the engine copied on the clipboard, when there is a
// display to hold it.
void copyLast(const CliEngine& engine) {
  if (engine.clipboard().empty() || !displayIsAvailable()) return;
  // The session's clipboard helper keeps the text after this command has
  // ended; without one there is no clipboard to put it on.
  const Clipboard clipboard(desktopClipboardBackend(
      displayIsWayland() ? DesktopSession::Wayland : DesktopSession::X11, ClipboardBackend(), {}));
  if (clipboard.setText(engine.clipboard()) != ClipboardResult::Copied)
    printError("the link could not be put on the clipboard");
}

// Hands a request to the window of this data folder and follows its
// replies; false (status untouched) when no window runs there. names holds
// the command's names of the files (a resume learns them from the window).
// A request too large for one hand-over goes in parts, one after another.
bool throughWindow(const CliCommand& c, const App& app, const UploadRequest& request, std::vector<std::string> names,
                   int& status, const std::function<void()>& onTaken = {}) {
  const std::vector<std::string> sockets =
      SingleInstance::socketPathsFor(SingleInstance::instanceName(kWindowClass, pathBytes(app.dataFolder)));
  if (sockets.empty()) return false;
  // The parts: at most kHandOverMaxFiles files and kHandOverMaxRequest bytes
  // each (a resume request is always one).
  // Parts the window takes whole (a resume request is always one).
  const std::vector<UploadRequest> parts = splitUploadRequest(request);
  CliProgress progress(progressMode(c), [] { return standardErrorColumns(); });
  std::u16string title;
  std::size_t first = 0;  // the first file of the part under way, in names
  auto nameOf = [&names, &first](int n) {
    const std::size_t i = first + static_cast<std::size_t>(n) - 1;
    return n >= 1 && i < names.size() ? names[i] : std::string("?");
  };
  int worst = kExitOk;
  std::string socket;
  for (const UploadRequest& part : parts) {
    bool ended = false;
    bool unsaved = false;
    int reported = kExitFailed;
    auto onLine = [&](std::string_view text) {
      ReplyLine line;
      if (!decodeReplyLine(text, line)) return;
      switch (line.kind) {
        case ReplyKind::Accepted:
          if (onTaken) onTaken();
          break;
        case ReplyKind::Name:
          if (names.size() < first + static_cast<std::size_t>(line.file)) names.resize(first + line.file);
          names[first + static_cast<std::size_t>(line.file) - 1] = toUtf8(line.text);
          break;
        case ReplyKind::Size:
          progress.begin(fromUtf8(nameOf(line.file)), line.number, tickCount());
          break;
        case ReplyKind::Status:
          progress.update(line.text, -1, tickCount());
          break;
        case ReplyKind::Progress:
          progress.update(u"", static_cast<int>(line.number), tickCount());
          break;
        case ReplyKind::Title:
          title = line.text;
          break;
        case ReplyKind::Link:
          progress.end(true, tickCount());
          if (c.im) printOut(toUtf8(title) + "\n");
          printOut(toUtf8(line.text) + "\n");
          std::fflush(stdout);
          if (c.notify) notifyUploadEnded(fromUtf8(afterLastSlash(std::string_view(nameOf(line.file)))), line.text, u"");
          break;
        case ReplyKind::Failed:
          progress.end(false, tickCount());
          printError(nameOf(line.file) + ": " + toUtf8(line.text));
          if (c.notify) notifyUploadEnded(fromUtf8(afterLastSlash(std::string_view(nameOf(line.file)))), u"", line.text);
          break;
        case ReplyKind::Unsaved:
          // The window's save failed while it did this file: what the
          // upload changed there may not be on disk.
          printError("cannot write " + toUtf8(line.text) + ": the window could not save the changes of " +
                     nameOf(line.file) + " to it");
          unsaved = true;
          break;
        case ReplyKind::Error:
          printError(toUtf8(line.text));
          break;
        case ReplyKind::End:
          ended = true;
          reported = static_cast<int>(line.number);
          break;
      }
    };
    HandOver result = HandOver::Failed;
    if (!socket.empty()) {
      result = SingleInstance::streamAt(socket, kHandOverTag, encodeUploadRequest(part), onLine);
    } else {
      // The window listens in one of our runtime folders.
      for (const std::string& candidate : sockets) {
        result = SingleInstance::streamAt(candidate, kHandOverTag, encodeUploadRequest(part), onLine);
        if (result != HandOver::Failed) {
          socket = candidate;
          break;
        }
      }
      if (result == HandOver::Failed) return false;
    }
    if (result == HandOver::TimedOut) {
      printError("the Ferrovox window of " + pathBytes(app.dataFolder) + " did not answer within " +
                 std::to_string(SingleInstance::kTakeTimeoutMs / 1000) + " s; " +
                 (first == 0 ? std::string("nothing was handed to it")
                             : "the files from " + names[std::min(first, names.size() - 1)] + " on were not handed to it"));
      reported = kExitFailed;
    } else if (!ended) {
      printError("the running window stopped answering; what it had not finished stays in its queue");
      reported = kExitFailed;
    }
    if (unsaved) reported = std::max(reported, kExitDataFile);
    worst = std::max(worst, reported);
    first += part.files.size();
    if (result == HandOver::TimedOut || !ended) break;
  }
  status = worst;
  return true;
}

// The uploads as a request for the window: the files that can be read (the
// window would stop for a message box the command cannot close), and the
// messages about the others, said when the window does the rest.
struct WindowUpload {
  UploadRequest request;
  std::vector<std::string> names;
  std::vector<std::string> unreadable;
};
WindowUpload windowUploadOf(const CliCommand& c, const std::vector<std::string>& files,
                            const std::vector<std::string>& shownNames) {
  WindowUpload w;
  w.request.destination = fromUtf8(c.destination);
  // The window answers the uploader's {select} with it instead of asking.
  w.request.choice = fromUtf8(c.choose);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = absolutePath(files[i]);
    const InputFile input(path);
    if (!input.isOpen() || !input.isRegular()) {
      w.unreadable.push_back(shownNames[i] + ": " + trc("Файл недоступен - 1..."));
      continue;
    }
    w.request.files.push_back(pathText(path));
    w.names.push_back(std::string(afterLastSlash(std::string_view(shownNames[i]))));
  }
  return w;
}

// Hands the uploads to the running window and follows its reply; false
// (status untouched) when no window took them.
bool uploadThroughWindow(const CliCommand& c, const App& app, const WindowUpload& w, int& status) {
  auto sayUnreadable = [&w] {
    for (const std::string& message : w.unreadable) printError(message);
  };
  if (w.request.files.empty()) {
    // Nothing to hand over; whether a window runs does not matter.
    sayUnreadable();
    status = kExitFailed;
    return true;
  }
  int reported = kExitOk;
  bool said = false;
  if (!throughWindow(c, app, w.request, w.names, reported, [&] {
        if (!said) sayUnreadable();
        said = true;
      }))
    return false;
  status = !w.unreadable.empty() && reported == kExitOk ? kExitFailed : reported;
  return true;
}

// One upload run of the command itself: the data folder locked, the engine
// opened, Ctrl-C / SIGTERM / SIGHUP turned into a stop of the upload under
// way. Each upload is a name for its messages and a start that waits for its
// end; run gives the uploads in order (none: exit status `refusal`, already
// said). Links go to standard output; the last auto-copy text to the
// clipboard.
using UploadStep = std::function<CliEngine::Outcome(CliEngine&)>;
struct PlannedUpload {
  std::string name;
  UploadStep start;
  // A file of ours that goes after the run (standard input's copy): an
  // upload of it that did not finish leaves the queue, since nothing could
  // resume it.
  std::string spooled;
};
// The caller holds the data folder's lock.
int runUploads(const CliCommand& c, App& app, bool im,
               const std::function<std::vector<PlannedUpload>(CliEngine&, int& refusal)>& plan) {
  CliEngine engine(app, progressMode(c));
  if (!engine.open()) {
    printError("cannot write " + toUtf8(app.uploadsPath) + ": the queue and the history could not be kept; nothing was uploaded");
    return kExitDataFile;
  }
  TerminationSignals signals(true);
  signals.onSignal([&engine](int number) { engine.interrupt(number); });
  int status = kExitOk;
  const std::vector<PlannedUpload> uploads = plan(engine, status);
  if (uploads.empty()) return status;
  for (const PlannedUpload& u : uploads) {
    if (engine.interrupted()) break;
    const CliEngine::Outcome o = u.start(engine);
    if (o.finished) {
      printLink(o, im);
    } else {
      std::string status_text = o.status.empty() ? std::string("the upload failed") : toUtf8(o.status);
      if (!u.spooled.empty()) {
        engine.forget(u.spooled);
        status_text += "; standard input is not kept, so it leaves the queue";
      }
      printError(u.name + ": " + status_text);
      status = kExitFailed;
    }
    if (c.notify)
      notifyUploadEnded(fromUtf8(afterLastSlash(std::string_view(u.name))), o.finished ? o.link : u"",
                        o.finished ? u"" : (o.status.empty() ? u"the upload failed" : o.status));
  }
  // As shells expect of a command a signal ended: 128 + its number.
  if (engine.interrupted()) status = 128 + engine.signal();
  // A save that failed lost what this run changed there (a history entry, a
  // queued offset): that is an error, never a silent success.
  for (const std::u16string& path : engine.closeStores()) {
    printError("cannot write " + toUtf8(path) + ": the changes of this run to it are lost");
    status = kExitDataFile;
  }
  copyLast(engine);
  return status;
}

int runUpload(const CliCommand& c, App& app) {
  // "-" is standard input, kept in a private file named as the upload is to
  // be (both uploaders need a size); the file goes when the command ends.
  std::vector<std::string> files = c.files;
  std::vector<std::string> shown = c.files;
  StandardInputSpool spool;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i] != "-") continue;
    std::string error;
    if (!spool.spool(c.name, &error)) {
      printError("standard input: " + error);
      return kExitFailed;
    }
    files[i] = spool.path();
    shown[i] = c.name;
  }
  FolderLock lock;
  Route route;
  int status = kExitOk;
  {
    // A running window of this data folder owns the data files: it does the
    // uploads. Ctrl-C meanwhile ends the command (the window goes on with
    // what it took), and standard input's copy goes with it.
    TerminationSignals signals(true);
    signals.onSignal([file = spool.path(), folder = spool.folder()](int number) {
      // std::remove takes the file, then the folder it leaves empty.
      if (!file.empty()) std::remove(file.c_str());
      if (!folder.empty()) std::remove(folder.c_str());
      std::fflush(stdout);
      std::_Exit(128 + number);
    });
    const WindowUpload w = windowUploadOf(c, files, shown);
    route = reachWindowOrLock(app, lock, [&] { return uploadThroughWindow(c, app, w, status); });
  }
  if (route == Route::Window) return status;
  if (route == Route::Failed) return kExitDataFile;
  const std::u16string destination = fromUtf8(c.destination);
  return runUploads(c, app, c.im, [&](CliEngine& engine, int& refusal) {
    std::vector<PlannedUpload> uploads;
    engine.setChoice(c.choose);
    if (!engine.knowsDestination(destination)) {
      printError("unknown destination \"" + c.destination + "\" (`ferrovox servers` lists them)");
      refusal = kExitUsage;
      return uploads;
    }
    if (!files.empty() && !engine.choiceFits(destination, shown[0])) {
      refusal = kExitUsage;
      return uploads;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string file = files[i];
      uploads.push_back({shown[i], [file, destination](CliEngine& e) { return e.upload(file, destination); },
                         file == spool.path() ? file : std::string()});
    }
    return uploads;
  });
}

// screenshot: after the delay, the screen (or a rectangle the user picks)
// into the pictures folder, then uploaded as `upload` does with that file.
int runScreenshot(const CliCommand& c, App& app) {
  if (c.delaySeconds > 0) sleepMs(static_cast<std::uint32_t>(c.delaySeconds) * 1000u);
  const ScreenCaptureOutcome shot = captureScreen(c.region);
  if (!shot.path) {
    printError(std::string(shot.cancelled ? "screenshot cancelled: " : "no screenshot: ") + shot.error);
    return kExitFailed;
  }
  if (!c.quiet) printError("screenshot saved as " + pathBytes(*shot.path));
  CliCommand upload = c;
  upload.kind = CliKind::Upload;
  upload.files = {pathBytes(*shot.path)};
  return runUpload(upload, app);
}

int runResume(const CliCommand& c, App& app) {
  FolderLock lock;
  Route route;
  int status = kExitOk;
  {
    // With the window of this data folder running, its queue is the one to
    // continue.
    UploadRequest request;
    request.resume = true;
    if (!c.all) request.jobs.push_back(c.number);
    TerminationSignals signals(true);
    signals.onSignal([](int number) {
      std::fflush(stdout);
      std::_Exit(128 + number);
    });
    route = reachWindowOrLock(app, lock, [&] { return throughWindow(c, app, request, {}, status); });
  }
  if (route == Route::Window) return status;
  if (route == Route::Failed) return kExitDataFile;
  return runUploads(c, app, false, [&](CliEngine& engine, int& refusal) {
    std::vector<PlannedUpload> uploads;
    const int count = static_cast<int>(engine.uploads().jobs().size());
    std::vector<int> indexes;
    if (c.all) {
      // Oldest first; a finished upload leaves the queue, which moves only
      // the entries after it, so the lower indexes stay valid.
      for (int i = count - 1; i >= 0; --i) indexes.push_back(i);
    } else if (c.number > count) {
      printError("no queued upload " + std::to_string(c.number) + " (`ferrovox queue` lists them)");
      refusal = kExitUsage;
    } else {
      indexes.push_back(c.number - 1);
    }
    for (int index : indexes)
      uploads.push_back({toUtf8(engine.uploads().jobAt(index)->path),
                         [index](CliEngine& e) { return e.resume(index); }, std::string()});
    return uploads;
  });
}

// ---- the listings: they read the data files and write nothing (their
// stores are opened read-only: a missing file is not made, a damaged or
// unreadable one is neither moved nor copied aside) ----

// False, with a message, when the file at path is there but could not be
// read (it is left as it is; the listing exits kExitDataFile).
bool readableForListing(StoreFileState state, const std::u16string& path) {
  if (state != StoreFileState::NotWritable) return true;
  printError("cannot read " + toUtf8(path) + " (left as it is)");
  return false;
}

template <typename Store>
bool openForListing(Store& store, const std::u16string& path) {
  store.readOnly = true;
  store.open(path);
  return readableForListing(store.state, path);
}

// history --qr N: entry N's link as a QR code of half blocks, black on
// white on a terminal whatever its colours.
int runHistoryQr(const CliCommand& c, const UploadStore& uploads) {
  if (c.qr > uploads.historyCount()) {
    printError("history has " + std::to_string(uploads.historyCount()) + " entries, no entry " + std::to_string(c.qr));
    return kExitUsage;
  }
  const HistoryEntry h = uploads.historyAt(c.qr - 1);
  const QrCode code = encodeQrCode(toUtf8(h.link));
  if (code.empty()) {
    printError("the link of entry " + std::to_string(c.qr) + " is too long for a QR code");
    return kExitFailed;
  }
  std::string out;
  for (const std::string& line : qrHalfBlockLines(code, standardOutputIsTerminal())) out += line + "\n";
  out += toUtf8(h.link) + "\n";
  printOut(out);
  return kExitOk;
}

int runHistory(const CliCommand& c, App& app) {
  UploadStore uploads;
  ServerStore servers;
  bool readable = openForListing(uploads, app.uploadsPath);
  if (c.qr > 0) return readable ? runHistoryQr(c, uploads) : kExitDataFile;
  readable = openForListing(servers, app.serversPath) && readable;
  const UploadConfig config = UploadConfig::load(app.configPath, true);
  if (!readableForListing(config.fileState, app.configPath) || !readable) return kExitDataFile;
  int n = uploads.historyCount();
  if (c.limit > 0) n = std::min(n, c.limit);
  std::string out = c.json ? "[" : "";
  for (int i = 0; i < n; ++i) {
    const HistoryEntry h = uploads.historyAt(i);
    const std::u16string title(afterLastSlash(std::u16string_view(h.filePath)));
    const std::u16string destination = destinationOfLink(h.link, config, servers);
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(h.totalSize, 0));
    if (c.json) {
      out += std::string(i ? "," : "") + "\n  {\"title\": " + jsonString(title) + ", \"link\": " + jsonString(h.link) +
             ", \"size\": " + std::to_string(size) + ", \"destination\": " + jsonString(destination) +
             ", \"path\": " + jsonString(h.filePath) +
             (h.thumbnailUrl.empty() ? std::string() : ", \"thumbnail\": " + jsonString(h.thumbnailUrl)) +
             (h.deletionUrl.empty() ? std::string() : ", \"deletion\": " + jsonString(h.deletionUrl)) + "}";
    } else {
      out += toUtf8(title) + "\t" + toUtf8(sizeText(size)) + "\t" + toUtf8(destination) + "\t" + toUtf8(h.link) + "\n";
    }
  }
  if (c.json) out += n ? "\n]\n" : "]\n";
  printOut(out);
  return kExitOk;
}

int runQueue(const CliCommand& c, App& app) {
  UploadStore uploads;
  if (!openForListing(uploads, app.uploadsPath)) return kExitDataFile;
  const int n = uploads.uploadCount();
  std::string out = c.json ? "[" : "";
  for (int i = 0; i < n; ++i) {
    const UploadEntry e = uploads.uploadAt(i);
    const std::u16string title(afterLastSlash(std::u16string_view(e.filePath)));
    if (c.json) {
      out += std::string(i ? "," : "") + "\n  {\"number\": " + std::to_string(i + 1) + ", \"title\": " +
             jsonString(title) + ", \"path\": " + jsonString(e.filePath) + ", \"destination\": " +
             jsonString(e.serverName) + ", \"offset\": " + std::to_string(e.partial) +
             ", \"size\": " + std::to_string(e.totalSize) + "}";
    } else {
      out += std::to_string(i + 1) + "\t" + toUtf8(title) + "\t" + std::to_string(e.partial) + "/" +
             std::to_string(e.totalSize) + "\t" + toUtf8(e.serverName) + "\t" + toUtf8(e.filePath) + "\n";
    }
  }
  if (c.json) out += n ? "\n]\n" : "]\n";
  printOut(out);
  return kExitOk;
}

// The kind a server record is listed as: its protocol's canonical name (as
// the table of the server workers has it), or the record's own text when it
// names no protocol with a worker (its uploads fail with that text named).
std::u16string serverKind(const ServerEntry& e) {
  const ServerProtocol protocol = protocolOf(e.protocol);
  for (const ServerProtocolWorker& w : serverProtocolWorkers())
    if (w.protocol == protocol) return w.text;
  return e.protocol;
}

int runServers(const CliCommand& c, App& app) {
  ServerStore servers;
  const bool readable = openForListing(servers, app.serversPath);
  const UploadConfig config = UploadConfig::load(app.configPath, true);
  if (!readableForListing(config.fileState, app.configPath) || !readable) return kExitDataFile;
  struct Row {
    std::u16string name, kind, host, user, web;
    std::int32_t port = 0;
  };
  std::vector<Row> rows;
  // The rows follow the destination table, entry by entry.
  UploaderStore uploaders;
  uploaders.open(app.dataFolder);
  Destinations table;
  table.rebuild(servers, uploaders.names());
  for (const Destination& d : table.entries()) {
    switch (d.kind) {
      case DestinationKind::Web: {
        const WebService web = config.webService();
        rows.push_back({d.name, u"web", web.webHost, u"", web.linkPrefix, web.port});
        break;
      }
      case DestinationKind::Builtin: {
        const ServerEntry e = config.builtinServer(d.index);
        rows.push_back({d.name, serverKind(e), e.host, e.user, e.websrv, e.port});
        break;
      }
      case DestinationKind::Server: {
        ServerEntry e;
        if (servers.entryAt(d.index, e)) rows.push_back({e.name, serverKind(e), e.host, e.user, e.websrv, e.port});
        break;
      }
      case DestinationKind::Custom: {
        // Their host and port only (their headers and arguments hold API
        // keys).
        CustomUploader u;
        if (!uploaders.load(toUtf8(d.name), u)) break;
        rows.push_back({d.name, u"http", fromUtf8(urlHost(u.requestUrl)), u"", u"", urlPort(u.requestUrl)});
        break;
      }
    }
  }
  std::string out = c.json ? "[" : "";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (c.json) {
      out += std::string(i ? "," : "") + "\n  {\"name\": " + jsonString(r.name) + ", \"kind\": " + jsonString(r.kind) +
             ", \"host\": " + jsonString(r.host) + ", \"port\": " + std::to_string(r.port) +
             ", \"user\": " + jsonString(r.user) + ", \"web\": " + jsonString(r.web) + "}";
    } else {
      out += toUtf8(r.name) + "\t" + toUtf8(r.kind) + "\t" + toUtf8(r.host) + ":" + std::to_string(r.port) + "\t" +
             toUtf8(r.web) + "\n";
    }
  }
  if (c.json) out += "\n]\n";
  printOut(out);
  return kExitOk;
}

// The names an uploader may not take: the built-in destinations and the
// FTP servers.
std::vector<std::string> reservedDestinationNames(const App& app) {
  ServerStore servers;
  servers.open(app.serversPath);
  return reservedDestinationNames(servers);
}

// The uploaders folder is no file of the window's: each uploader is saved
// atomically and read afresh at each use, so an import needs no lock on the
// data folder and works while the window runs (its destination menu lists
// the new one the next time it opens).
int runImport(const CliCommand& c, App& app) {
  UploaderStore uploaders;
  uploaders.open(app.dataFolder);
  if (c.remove) {
    if (!uploaders.remove(c.files[0])) {
      printError("no uploader named \"" + c.files[0] + "\" (`ferrovox servers` lists them)");
      return kExitUsage;
    }
    return kExitOk;
  }
  const UploaderStore::Imported result = uploaders.importFile(absolutePath(c.files[0]), reservedDestinationNames(app));
  if (!result.ok) {
    printError(c.files[0] + ": " + result.reason);
    return kExitUsage;
  }
  if (result.replaced) printError("replaced the earlier uploader \"" + result.name + "\"");
  printOut(result.name + "\n");
  return kExitOk;
}

}  // namespace

std::vector<std::string> destinationNamesTaken(const App& app) { return reservedDestinationNames(app); }

int runCliCommand(const CliCommand& command, App& app) {
  switch (command.kind) {
    case CliKind::Upload: return runUpload(command, app);
    case CliKind::Resume: return runResume(command, app);
    case CliKind::History: return runHistory(command, app);
    case CliKind::Queue: return runQueue(command, app);
    case CliKind::Servers: return runServers(command, app);
    case CliKind::Screenshot: return runScreenshot(command, app);
    case CliKind::Import: return runImport(command, app);
    default: return kExitUsage;
  }
}

}  // namespace fv
