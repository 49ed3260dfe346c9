// The parts the engine suites (dispatch, retries, the engine alone) give an
// UploadDispatch: the data stores in a scratch folder, the settings and the
// configuration, the event queue, the workers and the two uploaders. A
// suite's fixture derives from it and adds its own reports and UI.
#pragma once

#include "system/Message.h"
#include "stores/FolderStore.h"
#include "stores/ServerStore.h"
#include "stores/Settings.h"
#include "stores/UploadConfig.h"
#include "stores/UploadStore.h"
#include "tests/upload/UploadFixtures.h"
#include "text/Text.h"
#include "upload/FtpUploader.h"
#include "upload/UploadDispatch.h"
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
    uploads.open(fromUtf8(data.path + "/uploads.xml"));
    servers.open(fromUtf8(data.path + "/servers.xml"));
    folders.open(fromUtf8(data.path + "/folders.xml"));
  }

  // The dispatch's parts: all of the above, with the suite's reports and UI.
  UploadDispatch::Parts partsFor(UploadReports& reports, UploadUi& ui) {
    UploadDispatch::Parts parts;
    parts.uploadStore = &uploads;
    parts.serverStore = &servers;
    parts.folderStore = &folders;
    parts.settings = &settings;
    parts.config = &config;
    parts.reports = &reports;
    parts.ui = &ui;
    parts.ftpUploader = &ftp;
    parts.webUploader = &web;
    parts.events = &queue;
    parts.workers = &workers;
    return parts;
  }

  TempDir data, local;
  UploadStore uploads;
  ServerStore servers;
  FolderStore folders;
  Settings settings;
  UploadConfig config;
  UploadEventQueue queue;
  UploadWorkers workers;  // goes before the queue: stops and joins every worker
  FtpUploader ftp{workers};
  WebUploader web{workers};
};

}  // namespace fv::test
