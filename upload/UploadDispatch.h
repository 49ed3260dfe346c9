// The upload engine: its table of unfinished uploads (jobs) by identity,
// starting uploads to the destinations of the table, restarting, stopping and deleting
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
// Each kind of destination (Destinations.h) has its uploader in one table,
// kKindUploaders: every start, restart, retry and pin goes through the
// entry of the job's destination.
//
// Everything here runs on one thread (the UI thread of the program); events
// arrive through an UploadEventQueue that this thread drains into
// onUploadEvent.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <unordered_map>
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
#include "upload/HeldSteps.h"
#include "upload/HttpUploader.h"
#include "upload/ServerUploader.h"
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
    // The uploader of the server records (the built-in servers and those of
    // servers.xml), every protocol's.
    ServerUploader* ftpUploader = nullptr;
    WebUploader* webUploader = nullptr;
    // The custom HTTP uploaders and their worker; both may be absent (no
    // such destination then).
    UploaderStore* uploaderStore = nullptr;
    HttpUploader* httpUploader = nullptr;
    UploadEventQueue* events = nullptr;
    UploadWorkers* workers = nullptr;  // the registry the uploaders start their workers in
    // The clock of the offset saves' spacing and of the steps kept in view;
    // empty: fv::tickCount.
    std::function<std::uint32_t()> tickSource;
    // A front end that shows each job's steps on a row (the window): the
    // held steps (upload/HeldSteps.h) stay in view for their while before the job's next
    // report is shown (see onUploadEvent). A log (the command line) prints
    // each at once.
    bool holdSteps = false;
  };

  // How long a step text stays in view on a row (0: not a held step).
  static std::uint32_t heldStepMs(std::u16string_view text) { return fv::heldStepMs(text); }

  explicit UploadDispatch(Parts parts);

  // Sets both uploaders' sinks to push into the queue and the web uploader's
  // service to the configuration's.
  void connectUploaders();

  // Fills the table from the store's queue (after the store is opened):
  // every entry stopped, status kStoppedStatus, its progress PARTIAL /
  // TOTALSIZE.
  void loadQueue();

  // Queues the file for the destination (an entry of the table, as the
  // destination menu hands it over) and starts its worker; messages the
  // user when the file cannot be read or no worker can start, falls back to
  // the first built-in server for a server no longer known. stepsAtOnce:
  // its steps are never held in view (QueuedUpload::stepsAtOnce).
  void startUpload(const std::u16string& path, const Destination& destination, bool stepsAtOnce = false);
  // The same for the destination of that name (destinationNamed).
  void startUpload(const std::u16string& path, const std::u16string& name, bool stepsAtOnce = false);
  // Starts the worker of a job that has none again (from its queue entry);
  // the new identity, or 0. The user's start: the count of automatic
  // retries begins afresh.
  // stepsAtOnce: as for startUpload (a command's upload the window runs).
  std::uintptr_t restartJob(int index, bool stepsAtOnce = false);
  // Ends the running worker of job index at once: what it has reported is
  // handled (held events, its byte count, so the queue keeps the offset
  // reached; nothing more when that was its end), then status
  // kStoppingStatus, stoppingShown (the window paints it), the stop, status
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
  // The destination a name stands for (a queue entry's, the command
  // line's, a worker's): the web host, a built-in server, a server of the
  // store, a custom uploader, in that order; a name none of them knows is
  // taken for a server (whose record is then missing).
  Destination destinationNamed(const std::u16string& name) const;

  // A worker's event. While a step of the job's is held in view, the job's
  // later events wait behind it, in order, and are handled when its while is
  // over (tick); what the user reads and what is stored is the same, only
  // later. A byte count (kUploadCounting) is read at every tick from then on,
  // and once more when the worker's next event comes.
  void onUploadEvent(const UploadEvent& event);

  // The queue is saved (uploads.xml) when a job enters or leaves it and
  // when one fails or is stopped; resume offsets at most once per
  // kOffsetSaveIntervalMs: an offset that comes sooner after the last save
  // waits, and UploadUi::saveQueueIn asks for savePending when its turn has
  // come. Other saves take a waiting offset with them.
  static constexpr std::uint32_t kOffsetSaveIntervalMs = 1000;
  // Saves the queue if an offset waits for its save.
  void savePending();
  // Handles the events that have arrived, then ticks (the UI loop calls
  // this when woken, at most once per frame, and at every frame while
  // wantsTicks).
  std::size_t drainEvents();
  // Shows the byte counts of the uploads under way as they stand now, and
  // handles the events of every job whose held step has had its while.
  void tick();
  // Whether a byte count is being followed or a step is held: the front end
  // then calls drainEvents (or tick) at its frame or tick.
  bool wantsTicks() const { return !counting_.empty() || !held_.empty(); }
  // Handles every event still held behind a step, at once (the program's
  // end: what the workers reported goes into the files).
  void releaseHeld();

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

  // What one kind of destination does (one line per kind in
  // kKindUploaders, UploadDispatch.cpp).
  struct Admission {
    std::u16string name;   // what the queue entry keeps
    std::u16string title;  // what the row shows
    std::vector<std::string> answers;  // a custom uploader's, asked before the entry
    bool answered = false;
  };
  struct KindUploader {
    // Before the queue entry: its name and title; false when nothing is to
    // be queued (the user gave up or was told why, or the upload went
    // elsewhere).
    bool (UploadDispatch::*admit)(const std::u16string& path, const Destination& destination, bool stepsAtOnce,
                                  Admission& out);
    // Starts the worker of a queue entry (partial and total size -1 for a
    // fresh upload); job: its row, when it has one. The identity, or 0 (the
    // user has been told).
    std::uintptr_t (UploadDispatch::*start)(const Destination& destination, const UploadEntry& entry,
                                            QueuedUpload* job);
    // Keeps a fingerprint the user agreed to trust where the destination's
    // uploads read it, and saves it.
    void (UploadDispatch::*pin)(const Destination& destination, const std::u16string& fingerprint);
  };
  static const KindUploader kKindUploaders[kDestinationKindCount];
  static const KindUploader& uploaderOf(DestinationKind kind);
  bool admitPlain(const std::u16string& path, const Destination& destination, bool stepsAtOnce, Admission& out);
  bool admitServer(const std::u16string& path, const Destination& destination, bool stepsAtOnce, Admission& out);
  bool admitCustom(const std::u16string& path, const Destination& destination, bool stepsAtOnce, Admission& out);
  std::uintptr_t startWeb(const Destination& destination, const UploadEntry& entry, QueuedUpload* job);
  std::uintptr_t startServer(const Destination& destination, const UploadEntry& entry, QueuedUpload* job);
  std::uintptr_t startCustom(const Destination& destination, const UploadEntry& entry, QueuedUpload* job);
  void pinWeb(const Destination& destination, const std::u16string& fingerprint);
  void pinBuiltin(const Destination& destination, const std::u16string& fingerprint);
  void pinServer(const Destination& destination, const std::u16string& fingerprint);
  void pinCustom(const Destination& destination, const std::u16string& fingerprint);
  // An uploader's start: identity as it is; 0 (no worker thread) is told to
  // the user.
  std::uintptr_t started(std::uintptr_t identity);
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
  // The switch over the event's code (onUploadEvent routes it here).
  void applyEvent(const UploadEvent& event);
  // A followed byte count: what the job shows and stores of it now.
  struct Counting {
    std::shared_ptr<const UploadProgress> progress;
    std::int64_t shownBytes = -1;
    std::int64_t storedOffset = -1;
  };
  void showCount(std::uintptr_t identity, Counting& counting);
  // Events of a job whose step is held in view, and when the hold ends.
  struct Held {
    std::uint32_t until = 0;
    std::deque<UploadEvent> waiting;
  };
  void release(std::uintptr_t identity);

  Parts p_;
  UploadRetry retry_;
  std::unordered_map<std::uintptr_t, Counting> counting_;
  std::unordered_map<std::uintptr_t, Held> held_;
  std::vector<QueuedUpload> jobs_;
  Destinations destinations_;
  bool offsetsUnsaved_ = false;
  bool savedOnce_ = false;
  std::uint32_t lastSave_ = 0;
};

}  // namespace fv
