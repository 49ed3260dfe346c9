// The upload engine as one object: the data stores (uploads.xml,
// servers.xml, folders.xml, the custom uploaders' folder), the built-in
// configuration (config.xml), the event queue, the registry of workers, the
// three uploaders (server records of every protocol, the web host, the
// custom HTTP uploaders) and the dispatch that drives them. Every front end (the
// window, the command line, the benchmarks, the tests) builds it the same
// way from what differs between them (UploadEngineSetup, UploadFrontEnd)
// and reaches it only through the operations below.
//
// What the stores and the configuration have to say to the user (a data
// file set aside, a record that is not there) goes to the front end's
// UploadUi::tell, like every other message of the engine.
//
// Threads: everything here runs on the front end's UI thread; the workers
// reach it only through the event queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stores/FolderStore.h"
#include "stores/ServerStore.h"
#include "stores/Settings.h"
#include "stores/UploadConfig.h"
#include "stores/UploadStore.h"
#include "stores/UploaderStore.h"
#include "upload/Destinations.h"
#include "upload/HttpUploader.h"
#include "upload/ServerUploader.h"
#include "upload/UploadDispatch.h"
#include "upload/UploadEventQueue.h"
#include "upload/UploadUi.h"
#include "upload/UploadWorkers.h"
#include "upload/WebUploader.h"

namespace fv {

// Where the engine's data lives and how its events are delivered.
struct UploadEngineSetup {
  std::u16string uploadsPath;  // uploads.xml
  std::u16string serversPath;  // servers.xml
  std::u16string foldersPath;  // folders.xml
  // The data folder whose uploaders folder holds the custom HTTP uploaders
  // (read at open); empty: no such destination.
  std::u16string dataFolder;
  // config.xml: read when no configuration is given below, and where a
  // trusted fingerprint of a built-in server is saved.
  std::u16string configPath;
  // A configuration to use as it is (a benchmark's, a test's); none: the
  // engine reads configPath and applies its host-name overrides.
  std::optional<UploadConfig> config;
  // The front end's settings (read and written by it; outlive the engine).
  Settings* settings = nullptr;
  // Newest for a window (a state event gives way to a newer one), Every for
  // a log that prints each step.
  UploadEventQueue::Delivery delivery = UploadEventQueue::Delivery::Newest;
};

// The front end the engine reports to.
struct UploadFrontEnd {
  UploadReports* reports = nullptr;
  UploadUi* ui = nullptr;
  // Step texts stay in view for their while on a row (the window); a log
  // prints each at once (see UploadDispatch::Parts::holdSteps).
  bool holdSteps = false;
  // The clock of the offset saves and of the held steps; empty:
  // fv::tickCount.
  std::function<std::uint32_t()> tickSource;
};

class UploadEngine {
 public:
  // Builds every part (the configuration read now, unless given) and the
  // dispatch for frontEnd; no data file is opened yet (open).
  UploadEngine(UploadEngineSetup setup, const UploadFrontEnd& frontEnd);
  // Stops every worker (each within a moment) before the parts they report
  // to go.
  ~UploadEngine();
  UploadEngine(const UploadEngine&) = delete;
  UploadEngine& operator=(const UploadEngine&) = delete;

  // Connects the uploaders to the queue (with the web service and the
  // connection limit of the configuration as it is now), opens the data
  // files in their order (the uploaders folder, uploads.xml, servers.xml,
  // folders.xml), fills the table of jobs from the queue and makes the
  // destination table. The files' messages go to the front end.
  void open();
  // A new dispatch for another front end (its table of jobs empty until
  // loadQueue), over the same stores, uploaders and workers (their sinks
  // stay on the queue).
  void attach(const UploadFrontEnd& frontEnd);
  // Where the event queue's wake-ups go (from a worker's thread; empty:
  // none). The front end then drains on its own thread (drainEvents).
  void setWake(std::function<void()> wake);
  // Ends every worker at once and silences the queue's wake-ups (the
  // program's end; the destructor does it too).
  void stopWorkers();
  // Writes and closes uploads.xml, folders.xml and, with servers, servers.xml
  // (the command line leaves servers.xml as open found it). Returns the data
  // files of which a save failed since they were opened.
  std::vector<std::u16string> closeStores(bool servers);

  // ---- the uploads (see UploadDispatch for each) ----
  void startUpload(const std::u16string& path, const Destination& destination, bool stepsAtOnce = false);
  void startUpload(const std::u16string& path, const std::u16string& destination, bool stepsAtOnce = false);
  std::uintptr_t restartJob(int index, bool stepsAtOnce = false);
  void stopJob(int index, const std::function<void()>& stoppingShown = {});
  void deleteJob(int index);
  const std::vector<QueuedUpload>& jobs() const { return dispatch_->jobs(); }
  const QueuedUpload* jobAt(int index) const { return dispatch_->jobAt(index); }
  std::size_t drainEvents() { return dispatch_->drainEvents(); }
  bool wantsTicks() const { return dispatch_->wantsTicks(); }
  void savePending() { dispatch_->savePending(); }
  void releaseHeld() { dispatch_->releaseHeld(); }
  // Fills the table from the queue (open does it; a front end attached
  // later asks for it).
  void loadQueue() { dispatch_->loadQueue(); }

  // ---- the destinations ----
  void rebuildDestinations() { dispatch_->rebuildDestinations(); }
  void refreshUploaders() { dispatch_->refreshUploaders(); }
  const Destinations& destinations() const { return dispatch_->destinations(); }
  bool knowsDestination(const std::u16string& name) const { return dispatch_->knowsDestination(name); }
  // The names a new custom uploader may not take: the built-in destinations
  // and the servers of servers.xml.
  std::vector<std::string> takenDestinationNames() const;

  // ---- the parts a front end reads or edits in place ----
  // The history tab reads the upload store; the server dialog edits the
  // server store; the file browser's recent folders are the folder store's;
  // the settings menu removes custom uploaders.
  UploadStore& uploadStore() { return uploadStore_; }
  ServerStore& serverStore() { return serverStore_; }
  FolderStore& folderStore() { return folderStore_; }
  UploaderStore& uploaderStore() { return uploaderStore_; }
  const UploadConfig& config() const { return config_; }
  // A test's or a benchmark's changes to the configuration; connectUploaders
  // hands the web service and the connection limit on.
  UploadConfig& config() { return config_; }
  void connectUploaders() { dispatch_->connectUploaders(); }

  // ---- for benchmarks and tests ----
  UploadEventQueue& events() { return events_; }
  UploadWorkers& workers() { return workers_; }
  ServerUploader& serverUploader() { return server_; }
  WebUploader& webUploader() { return web_; }
  HttpUploader& httpUploader() { return http_; }
  // The table of jobs itself (its finer operations: addJob, onUploadEvent).
  UploadDispatch& dispatch() { return *dispatch_; }

 private:
  // The dispatch's parts as the engine fills them for frontEnd: the one
  // place where every part is handed to it.
  UploadDispatch::Parts partsFor(const UploadFrontEnd& frontEnd);
  // A store's or the configuration's message: to the front end's tell (the
  // program's message box while there is none).
  void tellFrontEnd(const std::u16string& message);

  UploadEngineSetup setup_;
  UploadUi* ui_ = nullptr;
  UploadConfig config_;
  UploadStore uploadStore_;
  ServerStore serverStore_;
  FolderStore folderStore_;
  UploaderStore uploaderStore_;
  UploadEventQueue events_;
  UploadWorkers workers_;  // after the queue: goes first, stopping every worker
  ServerUploader server_{workers_};
  WebUploader web_{workers_};
  HttpUploader http_{workers_};
  std::unique_ptr<UploadDispatch> dispatch_;
};

}  // namespace fv
