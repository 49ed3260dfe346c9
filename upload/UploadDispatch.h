// The upload engine: its table of unfinished uploads (jobs) by identity,
// starting uploads to named destinations, restarting, stopping and deleting
// them, and the handling of the workers' events.
//
// The engine knows no widget. It keeps the jobs in the order of the store's
// queue (index i of the table is upload i of uploads.xml), finds a job by the
// identity of the worker running it, and reports every change of the table
// through UploadReports and every effect on the device through UploadUi.
//
// The jobs enter the table in one place (addJob), change state in one place
// (setState) and leave it in one place (removeJob).
//
// Everything here runs on one thread (the UI thread of the program); events
// arrive through an UploadEventQueue that this thread drains into
// onUploadEvent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "system/Catalogue.h"
#include "stores/FolderStore.h"
#include "stores/ServerStore.h"
#include "stores/Settings.h"
#include "stores/UploadConfig.h"
#include "stores/UploadStore.h"
#include "stores/UploaderStore.h"
#include "upload/Destinations.h"
#include "upload/FtpUploader.h"
#include "upload/HttpUploader.h"
#include "upload/UploadEventQueue.h"
#include "upload/UploadRetry.h"
#include "upload/UploadUi.h"
#include "upload/UploadWorkers.h"
#include "upload/WebUploader.h"

namespace fv {

inline constexpr char16_t kQueuedStatus[] = N_(u"В очереди...");
inline constexpr char16_t kStoppingStatus[] = N_(u"Остановка...");
inline constexpr char16_t kStoppedByUserStatus[] = N_(u"Остановленно");
// Most recent folders kept by uploads.
inline constexpr int kRecentFolderLimit = 10;

class UploadDispatch {
 public:
  // The objects the engine works with; all outlive it.
  struct Parts {
    UploadStore* uploadStore = nullptr;
    ServerStore* serverStore = nullptr;
    FolderStore* folderStore = nullptr;
    const Settings* settings = nullptr;
    UploadConfig* config = nullptr;
    UploadReports* reports = nullptr;
    std::u16string configPath;  // where a pin for a built-in server is saved
    UploadUi* ui = nullptr;
    FtpUploader* ftpUploader = nullptr;
    WebUploader* webUploader = nullptr;
    // The custom HTTP uploaders and their worker; both may be absent (no
    // such destination then).
    UploaderStore* uploaderStore = nullptr;
    HttpUploader* httpUploader = nullptr;
    UploadEventQueue* events = nullptr;
    UploadWorkers* workers = nullptr;  // the registry the uploaders start their workers in
    // The clock of the offset saves' spacing; empty: fv::tickCount.
    std::function<std::uint32_t()> tickSource;
  };

  explicit UploadDispatch(Parts parts);

  // Sets both uploaders' sinks to push into the queue and the web uploader's
  // service to the configuration's.
  void connectUploaders();

  // Fills the table from the store's queue (after the store is opened):
  // every entry stopped, status kStoppedStatus, its progress PARTIAL /
  // TOTALSIZE.
  void loadQueue();

  // Queues the file for the destination (a name of Destinations) and starts
  // its worker; messages the user when the file cannot be read, falls back
  // to "default_0" for an unknown server.
  void startUpload(const std::u16string& path, const std::u16string& name);
  // Starts the worker of a job that has none again (from its queue entry);
  // the new identity, or 0. The user's start: the count of automatic
  // retries begins afresh.
  std::uintptr_t restartJob(int index);
  // Ends the running worker of job index at once: status kStoppingStatus,
  // then stoppingShown (the window paints it), the stop, status
  // kStoppedByUserStatus. Nothing when the job has no worker. A pending
  // automatic retry is a worker too: its wait ends and no new try starts.
  void stopJob(int index, const std::function<void()>& stoppingShown = {});
  // Removes job index from the table and the queue (saved), ending its
  // worker when one runs.
  void deleteJob(int index);

  // The one place where a job enters the table and the queue: a new entry
  // at index 0 with status kQueuedStatus and no worker.
  void addJob(const UploadEntry& entry, const std::u16string& title);
  // Records the worker now running job index (0: it could not be started).
  void attachWorker(int index, std::uintptr_t identity);
  // Ends a worker at once: none of its events is handled after this. Its
  // job is left as it is (stopJob and deleteJob are the user's commands).
  void stopWorker(std::uintptr_t identity);

  // The destination table the destination menu shows, rebuilt from the
  // server store (at start and after the server dialog).
  void rebuildDestinations();
  const Destinations& destinations() const { return destinations_; }
  // Replaces the custom uploaders at the table's end by those the store
  // holds now; the entries before them stay.
  void refreshUploaders();
  // Whether name is in the table or is a custom uploader's (one imported
  // after the table was made).
  bool knowsDestination(const std::u16string& name) const;

  void onUploadEvent(const UploadEvent& event);

  // The queue is saved (uploads.xml) when a job enters or leaves it and
  // when one fails or is stopped; resume offsets at most once per
  // kOffsetSaveIntervalMs: an offset that comes sooner after the last save
  // waits, and UploadUi::saveQueueIn asks for savePending when its turn has
  // come. Other saves take a waiting offset with them.
  static constexpr std::uint32_t kOffsetSaveIntervalMs = 1000;
  // Saves the queue if an offset waits for its save.
  void savePending();
  // Handles the events that have arrived (the UI loop calls this when woken,
  // at most once per frame).
  std::size_t drainEvents();

  const std::vector<QueuedUpload>& jobs() const { return jobs_; }
  // The job at index, or nullptr.
  const QueuedUpload* jobAt(int index) const;
  // The index of the job that worker identity runs, or -1.
  int indexOfWorker(std::uintptr_t identity) const;

  // The server record of a destination name: a built-in one, or the store's
  // (all-empty with port 21 when unknown).
  ServerEntry serverRecord(const std::u16string& name) const;

 private:
  // Starts a worker for a queue entry; its identity, or 0.
  std::uintptr_t restartUpload(const UploadEntry& entry, int index);
  // Whether name is a custom HTTP uploader's.
  bool isHttpDestination(const std::u16string& name) const;
  // Asks the questions of uploader name's request for the file; false when
  // it cannot be loaded or the user gave up (the user has been told).
  bool askHttpQuestions(const std::u16string& name, const std::u16string& path, std::vector<std::string>& answers);
  // Starts the worker of an upload to a custom HTTP uploader with the job's
  // answers (asked first when the job has none yet); 0 when it cannot start
  // or the user gave up.
  std::uintptr_t startHttp(const std::u16string& path, const std::u16string& name, QueuedUpload* job);
  void setState(int index, JobState state);
  void removeJob(int index);
  // Writes uploads.xml now.
  void saveQueue();
  // An offset changed: saved now, or after the rest of the interval.
  void offsetChanged();
  std::uint32_t now() const;
  void finishJob(int index, const std::u16string& linkText, const std::u16string& thumbnail = {},
                 const std::u16string& deletion = {});
  // Stores the fingerprint the user agreed to trust in the destination's
  // record (servers.xml, or config.xml for the built-ins; a custom HTTP
  // uploader's .pin file) and saves it.
  void rememberFingerprint(const UploadQuestion& question);
  // After a network failure of job index (whose worker has ended): starts
  // the wait before its next try, attached to the job as its worker; false
  // when no retry is left (or the wait cannot run), and the failure stands.
  bool scheduleRetry(int index);
  // The wait of job index is over: its next try through the restart path.
  void retryNow(int index);
  Parts p_;
  UploadRetry retry_;
  std::vector<QueuedUpload> jobs_;
  Destinations destinations_;
  bool offsetsUnsaved_ = false;
  bool savedOnce_ = false;
  std::uint32_t lastSave_ = 0;
};

}  // namespace fv
