#include "shell/CliRun.h"
#include "upload/ResolveOverrides.h"
#include "system/Catalogue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/Clipboard.h"
#include "system/Clock.h"
#include "desktop/DesktopClipboard.h"
#include "system/FileSystem.h"
#include "system/FolderLock.h"
#include "system/InputFile.h"
#include "window/SingleInstance.h"
#include "system/Terminal.h"
#include "system/TerminationSignals.h"
#include "shell/App.h"
#include "shell/CliProgress.h"
#include "shell/HandOverFormat.h"
#include "stores/FolderStore.h"
#include "stores/ServerStore.h"
#include "stores/Settings.h"
#include "stores/UploadConfig.h"
#include "stores/UploadStore.h"
#include "text/JsonText.h"
#include "text/NumberText.h"
#include "text/PathParts.h"
#include "text/Text.h"
#include "upload/Destinations.h"
#include "upload/FtpUploader.h"
#include "upload/UploadDispatch.h"
#include "upload/UploadEventQueue.h"
#include "upload/UploadText.h"
#include "upload/UploadWorkers.h"
#include "upload/WebUploader.h"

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
  for (int i = 0; i < 2; ++i) {
    const ServerEntry e = config.builtinServer(i);
    if (begins(e.websrv)) return i == 0 ? u"default_0" : u"default_1";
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
      : app_(app), progress_(mode, standardErrorColumns()), settings_(readSettings(app)) {}

  ~CliEngine() override {
    events_.setWakeCallback({});
    workers_.stopAll();
    if (dispatch_) {
      uploadStore_.close();
      folderStore_.close();
    }
  }

  // Opens the data files and builds the engine; false when the queue cannot
  // be written (exit kExitDataFile).
  bool open() {
    config_ = UploadConfig::load(app_.configPath);
    applyResolveOverrides(config_);
    uploadStore_.open(app_.uploadsPath);
    serverStore_.open(app_.serversPath);
    folderStore_.open(app_.foldersPath);
    if (!uploadStore_.isOpen()) return false;

    UploadDispatch::Parts parts;
    parts.uploadStore = &uploadStore_;
    parts.serverStore = &serverStore_;
    parts.folderStore = &folderStore_;
    parts.settings = &settings_;
    parts.config = &config_;
    parts.reports = this;
    parts.ui = this;
    parts.ftpUploader = &ftp_;
    parts.webUploader = &web_;
    parts.events = &events_;
    parts.workers = &workers_;
    dispatch_ = std::make_unique<UploadDispatch>(parts);
    dispatch_->connectUploaders();
    events_.setWakeCallback([this] {
      std::lock_guard<std::mutex> lock(wakeMutex_);
      woken_ = true;
      wake_.notify_one();
    });
    dispatch_->loadQueue();
    dispatch_->rebuildDestinations();
    return true;
  }

  UploadDispatch& dispatch() { return *dispatch_; }

  bool knowsDestination(const std::u16string& name) const {
    for (const Destination& d : dispatch_->destinations().entries())
      if (d.name == name) return true;
    return false;
  }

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
    const std::size_t before = dispatch_->jobs().size();
    beginWatch(0, false);
    dispatch_->startUpload(text, destination);
    if (dispatch_->jobs().size() == before) {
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
    if (dispatch_->restartJob(index) == 0) {
      Outcome o;
      o.status = u"the upload could not be started";
      return o;
    }
    return watch();
  }

  // Ctrl-C, SIGTERM or SIGHUP (from the signals' thread): the upload under
  // way is stopped, stays queued, and no other one starts.
  void interrupt() {
    interrupted_ = true;
    std::lock_guard<std::mutex> lock(wakeMutex_);
    woken_ = true;
    wake_.notify_one();
  }
  bool interrupted() const { return interrupted_; }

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

 private:
  // Starts watching job index; a job already in the table (a resumed one)
  // starts its progress here, a new one when it is added.
  void beginWatch(int index, bool existing) {
    watched_ = index;
    outcome_ = Outcome();
    failed_ = false;
    removed_ = false;
    lastTold_.clear();
    if (const QueuedUpload* job = dispatch_->jobAt(index); existing && job)
      progress_.begin(job->title, job->totalSize, tickCount());
  }

  Outcome watch() {
    while (!failed_ && !removed_) {
      dispatch_->drainEvents();
      if (failed_ || removed_) break;
      if (interrupted_) {
        // The stop saves the queue with the offset reached.
        dispatch_->stopJob(watched_);
        outcome_.status = u"interrupted; the upload stays queued (ferrovox resume)";
        break;
      }
      std::unique_lock<std::mutex> lock(wakeMutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return woken_; });
      woken_ = false;
    }
    progress_.end(outcome_.finished, tickCount());
    if (!outcome_.finished && removed_ && outcome_.status.empty()) outcome_.status = lastTold_;
    return outcome_;
  }

  App& app_;
  CliProgress progress_;
  Settings settings_;
  UploadConfig config_;
  UploadStore uploadStore_;
  ServerStore serverStore_;
  FolderStore folderStore_;
  // Every event: the lines name each step of the upload.
  UploadEventQueue events_{UploadEventQueue::Delivery::Every};
  UploadWorkers workers_;
  FtpUploader ftp_{workers_};
  WebUploader web_{workers_};
  std::unique_ptr<UploadDispatch> dispatch_;

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool woken_ = false;

  int watched_ = -1;
  Outcome outcome_;
  bool failed_ = false;
  bool removed_ = false;
  std::atomic<bool> interrupted_{false};
  std::u16string lastTold_;
  std::u16string clipboard_;
};

// The link line(s) of a finished upload on standard output.
void printLink(const CliEngine::Outcome& o, bool im) {
  if (im) printOut(toUtf8(o.title) + "\n");
  printOut(toUtf8(o.link) + "\n");
  std::fflush(stdout);
}

// Takes the data folder's lock for an upload run, waiting (and saying so)
// while another run holds it.
bool lockDataFolder(const App& app, FolderLock& lock) {
  const std::string folder = pathBytes(app.dataFolder);
  std::string error;
  if (lock.take(folder, false, &error)) return true;
  if (FolderLock::isHeldElsewhere(folder)) {
    printError("waiting for the other run that uses " + folder);
    if (lock.take(folder, true, &error)) return true;
  }
  printError("cannot lock the data folder: " + error);
  return false;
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
  setClipboardBackend(desktopClipboardBackend(displayIsWayland() ? DesktopSession::Wayland : DesktopSession::X11,
                                              ClipboardBackend(), {}));
  if (setClipboardText(engine.clipboard()) != ClipboardResult::Copied)
    printError("the link could not be put on the clipboard");
}

// Hands the uploads to the running window and follows its reply; false
// (status untouched) when no window took them.
bool uploadThroughWindow(const CliCommand& c, int& status) {
  const std::string socket = SingleInstance::socketPathFor(kWindowClass);
  if (socket.empty()) return false;
  UploadRequest request;
  request.destination = fromUtf8(c.destination);
  // Files that cannot be read are not handed over (the window would stop
  // for a message box the command cannot close): they fail here.
  std::vector<std::string> names;
  int unreadable = 0;
  for (const std::string& file : c.files) {
    const std::string path = absolutePath(file);
    const InputFile input(path);
    if (!input.isOpen() || !input.isRegular()) {
      printError(file + ": " + trc("Файл недоступен - 1..."));
      ++unreadable;
      continue;
    }
    request.files.push_back(pathText(path));
    names.push_back(std::string(afterLastSlash(std::string_view(file))));
  }
  if (request.files.empty()) {
    status = kExitFailed;
    return true;
  }
  CliProgress progress(progressMode(c), standardErrorColumns());
  std::u16string title;
  bool ended = false;
  int reported = kExitFailed;
  auto nameOf = [&names](int n) {
    return n >= 1 && n <= static_cast<int>(names.size()) ? names[static_cast<std::size_t>(n - 1)] : std::string("?");
  };
  const HandOver result = SingleInstance::streamAt(
      socket, kHandOverTag, encodeUploadRequest(request), [&](std::string_view text) {
        ReplyLine line;
        if (!decodeReplyLine(text, line)) return;
        switch (line.kind) {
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
            break;
          case ReplyKind::Failed:
            progress.end(false, tickCount());
            printError(nameOf(line.file) + ": " + toUtf8(line.text));
            break;
          case ReplyKind::Error:
            printError(toUtf8(line.text));
            break;
          case ReplyKind::End:
            ended = true;
            reported = static_cast<int>(line.number);
            break;
        }
      });
  if (result == HandOver::Failed) return false;
  if (!ended) {
    printError("the running window stopped answering; what it had not finished stays in its queue");
    reported = kExitFailed;
  }
  status = unreadable > 0 && reported == kExitOk ? kExitFailed : reported;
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
};
int runUploads(const CliCommand& c, App& app, bool im,
               const std::function<std::vector<PlannedUpload>(CliEngine&, int& refusal)>& plan) {
  FolderLock lock;
  if (!lockDataFolder(app, lock)) return kExitDataFile;
  CliEngine engine(app, progressMode(c));
  if (!engine.open()) {
    printError("cannot use " + toUtf8(app.uploadsPath));
    return kExitDataFile;
  }
  TerminationSignals signals(true);
  signals.onSignal([&engine](int) { engine.interrupt(); });
  int status = kExitOk;
  const std::vector<PlannedUpload> uploads = plan(engine, status);
  if (uploads.empty()) return status;
  for (const PlannedUpload& u : uploads) {
    if (engine.interrupted()) break;
    const CliEngine::Outcome o = u.start(engine);
    if (o.finished) {
      printLink(o, im);
    } else {
      printError(u.name + ": " + (o.status.empty() ? std::string("the upload failed") : toUtf8(o.status)));
      status = kExitFailed;
    }
  }
  if (engine.interrupted()) status = kExitFailed;
  copyLast(engine);
  return status;
}

int runUpload(const CliCommand& c, App& app) {
  // A running window owns the data files: it does the uploads.
  if (int status = kExitOk; uploadThroughWindow(c, status)) return status;
  const std::u16string destination = fromUtf8(c.destination);
  return runUploads(c, app, c.im, [&](CliEngine& engine, int& refusal) {
    std::vector<PlannedUpload> uploads;
    if (!engine.knowsDestination(destination)) {
      printError("unknown destination \"" + c.destination + "\" (`ferrovox servers` lists them)");
      refusal = kExitUsage;
      return uploads;
    }
    for (const std::string& file : c.files)
      uploads.push_back({file, [file, destination](CliEngine& e) { return e.upload(file, destination); }});
    return uploads;
  });
}

int runResume(const CliCommand& c, App& app) {
  return runUploads(c, app, false, [&](CliEngine& engine, int& refusal) {
    std::vector<PlannedUpload> uploads;
    const int count = static_cast<int>(engine.dispatch().jobs().size());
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
      uploads.push_back({toUtf8(engine.dispatch().jobAt(index)->path),
                         [index](CliEngine& e) { return e.resume(index); }});
    return uploads;
  });
}

// ---- the listings: they read the data files and write nothing (their
// stores are dropped, not closed, since closing saves) ----

int runHistory(const CliCommand& c, App& app) {
  UploadStore uploads;
  uploads.read(app.uploadsPath);
  ServerStore servers;
  servers.open(app.serversPath);
  const UploadConfig config = UploadConfig::load(app.configPath);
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
             ", \"path\": " + jsonString(h.filePath) + "}";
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
  uploads.read(app.uploadsPath);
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

int runServers(const CliCommand& c, App& app) {
  ServerStore servers;
  servers.open(app.serversPath);
  UploadConfig config = UploadConfig::load(app.configPath);
  struct Row {
    std::u16string name, kind, host, user, web;
    std::int32_t port = 0;
  };
  std::vector<Row> rows;
  const WebService web = config.webService();
  rows.push_back({kWebDestination, u"web", web.webHost, u"", web.linkPrefix, web.port});
  for (int i = 0; i < 2; ++i) {
    const ServerEntry e = config.builtinServer(i);
    rows.push_back({i == 0 ? u"default_0" : u"default_1", u"ftp", e.ftp, e.user, e.websrv, e.port});
  }
  for (int i = 0; i < servers.count(); ++i) {
    ServerEntry e;
    if (servers.entryAt(i, e)) rows.push_back({e.name, u"ftp", e.ftp, e.user, e.websrv, e.port});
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

}  // namespace

int runCliCommand(const CliCommand& command, App& app) {
  switch (command.kind) {
    case CliKind::Upload: return runUpload(command, app);
    case CliKind::Resume: return runResume(command, app);
    case CliKind::History: return runHistory(command, app);
    case CliKind::Queue: return runQueue(command, app);
    case CliKind::Servers: return runServers(command, app);
    default: return kExitUsage;
  }
}

}  // namespace fv
