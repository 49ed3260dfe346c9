#include "upload/UploadEngine.h"

#include <utility>

#include "text/Text.h"
#include "upload/ResolveOverrides.h"

namespace fv {

UploadEngine::UploadEngine(UploadEngineSetup setup, const UploadFrontEnd& frontEnd)
    : setup_(std::move(setup)), ui_(frontEnd.ui), events_(setup_.delivery) {
  if (setup_.config) {
    config_ = std::move(*setup_.config);
    setup_.config.reset();
  } else {
    config_ = UploadConfig::load(setup_.configPath, false, [this](const std::u16string& m) { tellFrontEnd(m); });
    applyResolveOverrides(config_);
  }
  const StoreTeller teller = [this](const std::u16string& m) { tellFrontEnd(m); };
  uploadStore_.tell = teller;
  serverStore_.tell = teller;
  folderStore_.tell = teller;
  attach(frontEnd);
}

UploadEngine::~UploadEngine() { stopWorkers(); }

void UploadEngine::tellFrontEnd(const std::u16string& message) {
  if (ui_) {
    ui_->tell(message);
  } else {
    fv::tellUser({}, message);
  }
}

UploadDispatch::Parts UploadEngine::partsFor(const UploadFrontEnd& frontEnd) {
  UploadDispatch::Parts parts;
  parts.uploadStore = &uploadStore_;
  parts.serverStore = &serverStore_;
  parts.folderStore = &folderStore_;
  parts.settings = setup_.settings;
  parts.config = &config_;
  parts.reports = frontEnd.reports;
  parts.configPath = setup_.configPath;
  parts.ui = frontEnd.ui;
  parts.ftpUploader = &server_;
  parts.webUploader = &web_;
  if (!setup_.dataFolder.empty()) {
    parts.uploaderStore = &uploaderStore_;
    parts.httpUploader = &http_;
  }
  parts.events = &events_;
  parts.workers = &workers_;
  parts.tickSource = frontEnd.tickSource;
  parts.holdSteps = frontEnd.holdSteps;
  return parts;
}

void UploadEngine::attach(const UploadFrontEnd& frontEnd) {
  ui_ = frontEnd.ui;
  dispatch_ = std::make_unique<UploadDispatch>(partsFor(frontEnd));
}

void UploadEngine::open() {
  // The uploaders take the configuration as it stands now (a benchmark
  // changes it between the engine's making and its opening).
  dispatch_->connectUploaders();
  if (!setup_.dataFolder.empty()) uploaderStore_.open(setup_.dataFolder);
  uploadStore_.open(setup_.uploadsPath);
  dispatch_->loadQueue();
  serverStore_.open(setup_.serversPath);
  dispatch_->rebuildDestinations();
  folderStore_.open(setup_.foldersPath);
}

void UploadEngine::setWake(std::function<void()> wake) { events_.setWakeCallback(std::move(wake)); }

void UploadEngine::stopWorkers() {
  events_.setWakeCallback({});
  workers_.stopAll();
}

std::vector<std::u16string> UploadEngine::closeStores(bool servers) {
  uploadStore_.close();
  if (servers) serverStore_.close();
  folderStore_.close();
  std::vector<std::u16string> failed;
  for (const StoreFile* store : {static_cast<const StoreFile*>(&uploadStore_),
                                 static_cast<const StoreFile*>(&serverStore_),
                                 static_cast<const StoreFile*>(&folderStore_)})
    if (store->failedSaves > 0) failed.push_back(store->path);
  return failed;
}

void UploadEngine::startUpload(const std::u16string& path, const Destination& destination, bool stepsAtOnce) {
  dispatch_->startUpload(path, destination, stepsAtOnce);
}

void UploadEngine::startUpload(const std::u16string& path, const std::u16string& destination, bool stepsAtOnce) {
  dispatch_->startUpload(path, destination, stepsAtOnce);
}

std::uintptr_t UploadEngine::restartJob(int index, bool stepsAtOnce) {
  return dispatch_->restartJob(index, stepsAtOnce);
}

void UploadEngine::stopJob(int index, const std::function<void()>& stoppingShown) {
  dispatch_->stopJob(index, stoppingShown);
}

void UploadEngine::deleteJob(int index) { dispatch_->deleteJob(index); }

std::vector<std::string> UploadEngine::takenDestinationNames() const { return reservedDestinationNames(serverStore_); }

}  // namespace fv
