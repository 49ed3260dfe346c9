// The seam between the user interface and the uploaders: starting uploads to
// named destinations, restarting queued ones, the destination menu, and the
// handling of the workers' events on the UI thread.
//
// Destinations: "Tessarin" (the web host), "default_0" and "default_1" (the
// built-in FTP servers of config.xml), otherwise a server of servers.xml by
// its exact name. Everything here runs on the UI thread; events arrive
// through an UploadEventQueue that the UI loop drains into onUploadEvent.
#pragma once

#include <cstdint>
#include <string>

#include "controls/ListView.h"
#include "controls/MenuItem.h"
#include "stores/FolderStore.h"
#include "stores/ServerStore.h"
#include "stores/Settings.h"
#include "stores/UploadStore.h"
#include "upload/FtpUploader.h"
#include "upload/UploadConfig.h"
#include "upload/UploadEventQueue.h"
#include "upload/UploadUi.h"
#include "upload/WebUploader.h"

namespace fv {

inline constexpr char16_t kWebDestination[] = u"Tessarin";
inline constexpr char16_t kQueuedStatus[] = u"В очереди...";
// Most recent folders kept by uploads.
inline constexpr int kRecentFolderLimit = 10;

class UploadDispatch {
 public:
  // The objects of the main window the engine works on; all outlive it.
  struct Parts {
    UploadStore* uploadStore = nullptr;
    ServerStore* serverStore = nullptr;
    FolderStore* folderStore = nullptr;
    ListView* uploadsList = nullptr;    // section 0 unfinished, 1 history
    MenuItemList* targetMenu = nullptr;
    const Settings* settings = nullptr;
    const UploadConfig* config = nullptr;
    UploadUi* ui = nullptr;
    FtpUploader* ftpUploader = nullptr;
    WebUploader* webUploader = nullptr;
    UploadEventQueue* events = nullptr;
  };

  explicit UploadDispatch(Parts parts);

  // Sets both uploaders' sinks to push into the queue and the web uploader's
  // service to the configuration's.
  void connectUploaders();

  void startUpload(const std::u16string& path, const std::u16string& name);
  // The new worker's identity, or 0.
  std::uintptr_t restartUpload(const UploadEntry& entry);
  void rebuildTargetMenu();
  void onUploadEvent(const UploadEvent& event);
  // Handles every queued event (the UI loop calls this when woken).
  std::size_t drainEvents();

  // Ends a running upload at once: none of its events is handled after this.
  void stopUpload(std::uintptr_t identity);

  // The server record of a destination name: a built-in one, or the store's
  // (all-empty with port 21 when unknown).
  ServerEntry serverRecord(const std::u16string& name) const;

 private:
  Parts p_;
};

}  // namespace fv
