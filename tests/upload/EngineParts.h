// The engine the engine suites (dispatch, retries, the engine alone, the
// custom uploaders) drive: an UploadEngine over a scratch data folder, with
// default settings and configuration, its stores opened (none of the files
// there yet). A suite's fixture attaches its own reports and UI
// (frontEnd / attach) and reaches the parts through the names below.
#pragma once

#include "system/Message.h"
#include "stores/FolderStore.h"
#include "stores/ServerStore.h"
#include "stores/Settings.h"
#include "stores/UploadConfig.h"
#include "stores/UploadStore.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "upload/ServerUploader.h"
#include "upload/UploadDispatch.h"
#include "upload/UploadEngine.h"
#include "upload/UploadEventQueue.h"
#include "upload/UploadWorkers.h"
#include "upload/WebUploader.h"

namespace fv::test {

struct EngineParts {
  // Messages are collected, not printed; the stores open their files in
  // data (none there yet).
  EngineParts() {
    setMessagesToStderr(false);
    takeShownMessages();
    uploadEngine.open();
  }

  // The engine's setup: the data files in folder, the configuration as
  // default-constructed (no config.xml is read).
  static UploadEngineSetup setupIn(const TempDir& folder, Settings& settings) {
    UploadEngineSetup setup;
    setup.uploadsPath = fromUtf8(folder.path + "/uploads.xml");
    setup.serversPath = fromUtf8(folder.path + "/servers.xml");
    setup.foldersPath = fromUtf8(folder.path + "/folders.xml");
    setup.dataFolder = fromUtf8(folder.path + "/");
    setup.configPath = fromUtf8(folder.path + "/config.xml");
    setup.config = UploadConfig();
    setup.settings = &settings;
    return setup;
  }

  // Attaches the suite's front end; the dispatch the engine then drives.
  UploadDispatch& attach(const UploadFrontEnd& frontEnd) {
    uploadEngine.attach(frontEnd);
    return uploadEngine.dispatch();
  }
  UploadDispatch& attach(UploadReports& reports, UploadUi& ui) { return attach(UploadFrontEnd{&reports, &ui}); }

  TempDir data, local;
  Settings settings;
  UploadEngine uploadEngine{setupIn(data, settings), UploadFrontEnd{}};
  UploadStore& uploads = uploadEngine.uploadStore();
  ServerStore& servers = uploadEngine.serverStore();
  FolderStore& folders = uploadEngine.folderStore();
  UploaderStore& uploaders = uploadEngine.uploaderStore();
  UploadConfig& config = uploadEngine.config();
  UploadEventQueue& queue = uploadEngine.events();
  UploadWorkers& workers = uploadEngine.workers();
  ServerUploader& ftp = uploadEngine.serverUploader();
  WebUploader& web = uploadEngine.webUploader();
  HttpUploader& http = uploadEngine.httpUploader();
};

}  // namespace fv::test
