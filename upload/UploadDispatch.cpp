#include "upload/UploadDispatch.h"

#include <algorithm>

#include "system/Catalogue.h"
#include "system/Clock.h"
#include "system/FileSystem.h"
#include "system/InputFile.h"
#include "text/NumberText.h"
#include "text/PathParts.h"
#include "text/Text.h"
#include "text/Transliterate.h"
#include "upload/UploadText.h"
#include "upload/UploadWorkers.h"

namespace fv {

namespace {

constexpr std::size_t kRowTextCut = 100;  // cutText(…, 100): at most 99 characters

// The size of a readable regular file, or -1.
std::int64_t readableSize(const std::u16string& path) {
  const InputFile file(pathBytes(path));
  return file.isOpen() && file.isRegular() ? file.size() : -1;
}

}  // namespace

UploadDispatch::UploadDispatch(Parts parts) : p_(parts) {}

void UploadDispatch::connectUploaders() {
  if (p_.events) {
    if (p_.ftpUploader) p_.ftpUploader->setEventSink(p_.events->sink());
    if (p_.webUploader) p_.webUploader->setEventSink(p_.events->sink());
    if (p_.httpUploader) p_.httpUploader->setEventSink(p_.events->sink());
  }
  if (p_.webUploader && p_.config) p_.webUploader->setService(p_.config->webService());
  if (p_.workers && p_.config) p_.workers->connections().setLimit(p_.config->maxConnections);
}

ServerEntry UploadDispatch::serverRecord(const std::u16string& name) const {
  const UploadConfig fallback;
  const UploadConfig& config = p_.config ? *p_.config : fallback;
  if (const int builtin = builtinServerIndex(name); builtin >= 0) return config.builtinServer(builtin);
  ServerEntry entry;
  if (p_.serverStore) p_.serverStore->findByName(name, entry);
  return entry;
}

void UploadDispatch::rebuildDestinations() {
  if (!p_.serverStore) return;
  if (p_.uploaderStore) destinations_.rebuild(*p_.serverStore, p_.uploaderStore->names());
  else destinations_.rebuild(*p_.serverStore);
}

void UploadDispatch::refreshUploaders() {
  if (p_.uploaderStore) destinations_.setUploaders(p_.uploaderStore->names());
}

bool UploadDispatch::knowsDestination(const std::u16string& name) const {
  for (const Destination& d : destinations_.entries())
    if (d.name == name) return true;
  return isHttpDestination(name);
}

bool UploadDispatch::isHttpDestination(const std::u16string& name) const {
  if (!p_.uploaderStore || !p_.httpUploader || name.empty()) return false;
  if (name == kWebDestination || builtinServerIndex(name) >= 0) return false;
  // An FTP server of the same name (only a hand-made file can have one)
  // keeps its uploads.
  ServerEntry entry;
  if (p_.serverStore) {
    p_.serverStore->findByName(name, entry);
    if (!entry.name.empty()) return false;
  }
  return p_.uploaderStore->contains(toUtf8(name));
}

bool UploadDispatch::askHttpQuestions(const std::u16string& name, const std::u16string& path,
                                      std::vector<std::string>& answers) {
  answers.clear();
  CustomUploader uploader;
  if (!p_.uploaderStore->load(toUtf8(name), uploader)) {
    p_.ui->tell(trf(u"«%1»: файл назначения недоступен", {name}));
    return false;
  }
  for (const TemplateQuestion& q : uploaderQuestions(uploader, toUtf8(fileNameOf(path)))) {
    std::string answer;
    if (!p_.ui->answerQuestion(name, q, answer)) return false;
    answers.push_back(std::move(answer));
  }
  return true;
}

std::uintptr_t UploadDispatch::startHttp(const std::u16string& path, const std::u16string& name, QueuedUpload* job) {
  HttpUploadJob http;
  http.localPath = path;
  if (job && !job->answered) {
    if (!askHttpQuestions(name, path, job->answers)) return 0;
    job->answered = true;
  }
  if (job) http.answers = job->answers;
  const std::string uploader = toUtf8(name);
  if (!p_.uploaderStore->load(uploader, http.uploader)) {
    p_.ui->tell(trf(u"«%1»: файл назначения недоступен", {name}));
    return 0;
  }
  http.pin = p_.uploaderStore->pin(uploader);
  return started(p_.httpUploader->start(std::move(http), true));
}

Destination UploadDispatch::destinationNamed(const std::u16string& name) const {
  if (name == kWebDestination) return webDestination();
  if (const int builtin = builtinServerIndex(name); builtin >= 0) return builtinDestination(builtin);
  if (isHttpDestination(name)) return {name, name, DestinationKind::Custom, -1};
  return {name, name, DestinationKind::Server, -1};
}

// ---- the kinds of destination ----

// Each kind's uploader, in the order of DestinationKind.
const UploadDispatch::KindUploader UploadDispatch::kKindUploaders[kDestinationKindCount] = {
    /* Web */ {&UploadDispatch::admitPlain, &UploadDispatch::startWeb, &UploadDispatch::pinWeb},
    /* Builtin */ {&UploadDispatch::admitServer, &UploadDispatch::startServer, &UploadDispatch::pinBuiltin},
    /* Server */ {&UploadDispatch::admitServer, &UploadDispatch::startServer, &UploadDispatch::pinServer},
    /* Custom */ {&UploadDispatch::admitCustom, &UploadDispatch::startCustom, &UploadDispatch::pinCustom},
};
static_assert(static_cast<int>(DestinationKind::Web) == 0 && static_cast<int>(DestinationKind::Builtin) == 1 &&
              static_cast<int>(DestinationKind::Server) == 2 && static_cast<int>(DestinationKind::Custom) == 3);

const UploadDispatch::KindUploader& UploadDispatch::uploaderOf(DestinationKind kind) {
  return kKindUploaders[static_cast<int>(kind)];
}

std::uintptr_t UploadDispatch::started(std::uintptr_t identity) {
  if (identity == 0) p_.ui->tell(tr(u"Поток не создается"));
  return identity;
}

// The web host: the row shows the plain file name.
bool UploadDispatch::admitPlain(const std::u16string& path, const Destination& destination, bool, Admission& out) {
  out.name = destination.name;
  out.title = fileNameOf(path);
  return true;
}

// A server; one no longer known falls back to the first built-in one. The
// row shows the name the file gets on the server.
bool UploadDispatch::admitServer(const std::u16string& path, const Destination& destination, bool stepsAtOnce,
                                 Admission& out) {
  const ServerEntry record = serverRecord(destination.name);
  if (record.name.empty()) {
    // (The message names the first built-in server as the user knows it.)
    p_.ui->tell(tr(u"указан несуществующий сервер, запускаю отправку на \"default_0\" "));
    startUpload(path, builtinDestination(0), stepsAtOnce);
    return false;
  }
  out.name = record.name;
  out.title = transliterate(fileNameOf(path));
  return true;
}

// A custom HTTP uploader: its questions come before the queue entry, so
// that giving up leaves nothing behind.
bool UploadDispatch::admitCustom(const std::u16string& path, const Destination& destination, bool stepsAtOnce,
                                 Admission& out) {
  // An uploader removed since the menu was made (or no worker to run it):
  // the name is taken as a queue entry's name is.
  if (!isHttpDestination(destination.name)) {
    startUpload(path, destinationNamed(destination.name), stepsAtOnce);
    return false;
  }
  if (!askHttpQuestions(destination.name, path, out.answers)) return false;
  out.answered = true;
  out.name = destination.name;
  out.title = fileNameOf(path);
  return true;
}

std::uintptr_t UploadDispatch::startWeb(const Destination&, const UploadEntry& entry, QueuedUpload*) {
  return started(p_.webUploader->start(entry.filePath, true));
}

std::uintptr_t UploadDispatch::startServer(const Destination& destination, const UploadEntry& entry, QueuedUpload*) {
  return started(
      p_.ftpUploader->start(entry.filePath, serverRecord(destination.name), entry.partial, entry.totalSize, true));
}

// The job keeps the answers to the uploader's questions (a job loaded from
// the queue asks them at its first start).
std::uintptr_t UploadDispatch::startCustom(const Destination& destination, const UploadEntry& entry,
                                           QueuedUpload* job) {
  return startHttp(entry.filePath, destination.name, job);
}

// The web host's and the built-in servers' pins are in config.xml.
void UploadDispatch::pinWeb(const Destination&, const std::u16string& fingerprint) {
  if (!p_.config) return;
  p_.config->webFingerprint = fingerprint;
  if (!p_.configPath.empty()) p_.config->save(p_.configPath);
  // The web uploader works from its own copy of the service.
  if (p_.webUploader) p_.webUploader->setService(p_.config->webService());
}

void UploadDispatch::pinBuiltin(const Destination&, const std::u16string& fingerprint) {
  if (!p_.config) return;
  p_.config->ftpFingerprint = fingerprint;
  if (!p_.configPath.empty()) p_.config->save(p_.configPath);
}

void UploadDispatch::pinServer(const Destination& destination, const std::u16string& fingerprint) {
  if (p_.serverStore && p_.serverStore->setFingerprint(destination.name, fingerprint)) p_.serverStore->save();
}

// A custom uploader's pin is its .pin file.
void UploadDispatch::pinCustom(const Destination& destination, const std::u16string& fingerprint) {
  p_.uploaderStore->setPin(toUtf8(destination.name), toUtf8(fingerprint));
}

// ---- the job table ----

const QueuedUpload* UploadDispatch::jobAt(int index) const {
  if (index < 0 || index >= static_cast<int>(jobs_.size())) return nullptr;
  return &jobs_[static_cast<size_t>(index)];
}

int UploadDispatch::indexOfWorker(std::uintptr_t identity) const {
  if (identity == 0) return -1;
  for (size_t i = 0; i < jobs_.size(); ++i)
    if (jobs_[i].worker == identity) return static_cast<int>(i);
  return -1;
}

void UploadDispatch::loadQueue() {
  jobs_.clear();
  const int n = p_.uploadStore->uploadCount();
  for (int i = 0; i < n; ++i) {
    const UploadEntry entry = p_.uploadStore->uploadAt(i);
    QueuedUpload job;
    job.destination = entry.serverName;
    job.path = entry.filePath;
    job.offset = entry.partial;
    job.totalSize = entry.totalSize;
    job.state = JobState::Stopped;
    job.title = cutText(queueTitle(entry.filePath), kRowTextCut);
    job.status = tr(kStoppedStatus);
    job.progress = queueProgress(entry.partial, entry.totalSize);
    jobs_.push_back(std::move(job));
  }
  if (!jobs_.empty()) p_.reports->jobsLoaded(jobs_);
}

void UploadDispatch::addJob(const UploadEntry& entry, const std::u16string& title) {
  p_.uploadStore->addUpload(entry.serverName, entry.filePath, entry.partial, entry.totalSize);
  QueuedUpload job;
  job.destination = entry.serverName;
  job.path = entry.filePath;
  job.offset = entry.partial;
  job.totalSize = entry.totalSize;
  job.state = JobState::Queued;
  job.title = cutText(title, kRowTextCut);
  job.status = tr(kQueuedStatus);
  job.progress = 0;
  jobs_.insert(jobs_.begin(), job);
  // On disk at once: an upload started in this run must be found after a
  // crash, in the queue or (once finished) in the history.
  saveQueue();
  p_.reports->jobAdded(jobs_.front());
}

void UploadDispatch::attachWorker(int index, std::uintptr_t identity) {
  if (index < 0 || index >= static_cast<int>(jobs_.size())) return;
  jobs_[static_cast<size_t>(index)].worker = identity;
  if (identity != 0) setState(index, JobState::Queued);
}

void UploadDispatch::setState(int index, JobState state) {
  JobState& current = jobs_[static_cast<size_t>(index)].state;
  const bool changed = current != state;
  current = state;
  // A job that stops running (for good, or until its retry) keeps its last
  // offset on disk.
  if (changed && (state == JobState::Failed || state == JobState::Stopped || state == JobState::Retrying))
    saveQueue();
}

std::uint32_t UploadDispatch::now() const { return p_.tickSource ? p_.tickSource() : tickCount(); }

void UploadDispatch::saveQueue() {
  p_.uploadStore->save();
  offsetsUnsaved_ = false;
  savedOnce_ = true;
  lastSave_ = now();
}

void UploadDispatch::offsetChanged() {
  const std::uint32_t since = now() - lastSave_;
  if (!savedOnce_ || since >= kOffsetSaveIntervalMs) {
    saveQueue();
    return;
  }
  if (offsetsUnsaved_) return;  // its save is asked for already
  offsetsUnsaved_ = true;
  p_.ui->saveQueueIn(kOffsetSaveIntervalMs - since);
}

void UploadDispatch::savePending() {
  if (offsetsUnsaved_) saveQueue();
}

void UploadDispatch::removeJob(int index) {
  p_.uploadStore->removeUpload(index);
  saveQueue();
  jobs_.erase(jobs_.begin() + index);
  p_.reports->jobRemoved(index);
}

// ---- starting, stopping, deleting ----

void UploadDispatch::startUpload(const std::u16string& path, const std::u16string& name, bool stepsAtOnce) {
  startUpload(path, destinationNamed(name), stepsAtOnce);
}

void UploadDispatch::startUpload(const std::u16string& path, const Destination& destination, bool stepsAtOnce) {
  // The file must be readable; its size goes into the queue entry.
  const std::int64_t size = readableSize(path);
  if (size < 0) {
    p_.ui->tell(tr(u"Файл недоступен - 1..."));
    return;
  }
  if (destination.name.empty()) return;

  // The file's folder among the recent folders.
  const std::u16string folder(upToLastSlash(path));
  p_.folderStore->remember(lastFolderNameOf(folder), folder);
  if (p_.folderStore->count() > kRecentFolderLimit) p_.folderStore->removeAt(p_.folderStore->count() - 1);

  const KindUploader& kind = uploaderOf(destination.kind);
  Admission admitted;
  if (!(this->*kind.admit)(path, destination, stepsAtOnce, admitted)) return;
  UploadEntry entry;
  entry.serverName = admitted.name;
  entry.filePath = path;
  entry.partial = 0;
  entry.totalSize = size;
  addJob(entry, admitted.title);
  if (admitted.answered) {
    jobs_.front().answers = std::move(admitted.answers);
    jobs_.front().answered = true;
  }
  // A fresh upload: no offset to resume from, no size to compare with.
  UploadEntry fresh = entry;
  fresh.partial = -1;
  fresh.totalSize = -1;
  const std::uintptr_t identity = (this->*kind.start)(destination, fresh, &jobs_.front());
  jobs_.front().stepsAtOnce = stepsAtOnce;
  // Before any event of the worker is handled: events wait in the queue
  // until the UI loop drains it, after this function has returned.
  attachWorker(0, identity);
  p_.ui->showUploads();
}

std::uintptr_t UploadDispatch::restartUpload(const UploadEntry& entry, int index) {
  QueuedUpload* job = index >= 0 && index < static_cast<int>(jobs_.size()) ? &jobs_[static_cast<size_t>(index)] : nullptr;
  const Destination destination = destinationNamed(entry.serverName);
  return (this->*uploaderOf(destination.kind).start)(destination, entry, job);
}

std::uintptr_t UploadDispatch::restartJob(int index, bool stepsAtOnce) {
  const QueuedUpload* job = jobAt(index);
  if (!job || job->worker != 0) return 0;
  jobs_[static_cast<size_t>(index)].retries = 0;
  jobs_[static_cast<size_t>(index)].stepsAtOnce = stepsAtOnce;
  // The queue entry holds the offset as the store keeps it.
  const std::uintptr_t identity = restartUpload(p_.uploadStore->uploadAt(index), index);
  attachWorker(index, identity);
  return identity;
}

void UploadDispatch::stopJob(int index, const std::function<void()>& stoppingShown) {
  if (!jobAt(index) || jobAt(index)->worker == 0) return;
  // What the worker has reported goes through first (the events held behind
  // a step in view, its byte count as it stands): the queue keeps the offset
  // reached. Should that be the upload's end, there is nothing left to stop.
  {
    const std::uintptr_t worker = jobAt(index)->worker;
    release(worker);
    index = indexOfWorker(worker);
    if (index < 0) return;
    if (const auto counting = counting_.find(worker); counting != counting_.end())
      showCount(worker, counting->second);
  }
  QueuedUpload& job = jobs_[static_cast<size_t>(index)];
  job.status = tr(kStoppingStatus);
  p_.reports->jobChanged(index, job);
  if (stoppingShown) stoppingShown();
  const std::uintptr_t identity = job.worker;
  job.worker = 0;  // no later event of the worker finds the job
  stopWorker(identity);
  job.status = tr(kStoppedByUserStatus);
  setState(index, JobState::Stopped);
  p_.reports->jobChanged(index, job);
  p_.ui->setKeepAwake(false);
}

void UploadDispatch::deleteJob(int index) {
  if (!jobAt(index)) return;
  const std::uintptr_t identity = jobs_[static_cast<size_t>(index)].worker;
  jobs_[static_cast<size_t>(index)].worker = 0;
  removeJob(index);
  if (identity != 0) {
    p_.ui->setKeepAwake(false);
    stopWorker(identity);
  }
}

void UploadDispatch::stopWorker(std::uintptr_t identity) {
  if (identity == 0) return;
  counting_.erase(identity);
  held_.erase(identity);
  if (p_.events) p_.events->markStopped(identity);
  if (p_.workers) p_.workers->stop(identity);
}

// ---- the workers' events ----

void UploadDispatch::finishJob(int index, const std::u16string& linkText, const std::u16string& thumbnail,
                               const std::u16string& deletion) {
  // The link is kept whole (store, clipboard): a shortened one would no
  // longer name the file. Only the drawn row shortens it.
  const std::u16string& link = linkText;
  const UploadEntry entry = p_.uploadStore->uploadAt(index);
  const std::u16string title = jobs_[static_cast<size_t>(index)].title + u" - " +
                               sizeText(static_cast<std::uint64_t>(std::max<std::int64_t>(entry.totalSize, 0)));
  p_.uploadStore->addHistory(link, entry.filePath, entry.totalSize, thumbnail, deletion);
  p_.reports->historyAdded(title, link);
  if (p_.settings && p_.settings->autocopyimlink) p_.ui->setClipboardText(title + u"\r\n" + link);
  removeJob(index);
}

void UploadDispatch::onUploadEvent(const UploadEvent& event) {
  if (const auto held = held_.find(event.identity); held != held_.end()) {
    held->second.waiting.push_back(event);
    return;
  }
  applyEvent(event);
}

void UploadDispatch::showCount(std::uintptr_t identity, Counting& counting) {
  const std::int64_t bytes = counting.progress->bytes();
  if (bytes < 0) return;
  const int index = indexOfWorker(identity);
  if (index < 0) return;
  QueuedUpload& job = jobs_[static_cast<size_t>(index)];
  if (bytes != counting.shownBytes) {
    counting.shownBytes = bytes;
    job.status = cutText(counting.progress->statusText(bytes), kRowTextCut);
    job.progress =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(counting.progress->percentOf(bytes), 0, 100));
    if (job.state != JobState::Retrying) setState(index, JobState::Running);
    p_.reports->jobChanged(index, job);
  }
  const std::int64_t offset = counting.progress->offset();
  if (offset >= 0 && offset != counting.storedOffset) {
    counting.storedOffset = offset;
    job.offset = offset;
    p_.uploadStore->setPartial(index, offset);
    offsetChanged();
  }
}

void UploadDispatch::release(std::uintptr_t identity) {
  const auto held = held_.find(identity);
  if (held == held_.end()) return;
  std::deque<UploadEvent> waiting = std::move(held->second.waiting);
  held_.erase(held);
  // An event may hold a step again: the ones after it wait behind that one.
  while (!waiting.empty()) {
    const UploadEvent event = std::move(waiting.front());
    waiting.pop_front();
    onUploadEvent(event);
  }
}

void UploadDispatch::tick() {
  const std::uint32_t t = now();
  std::vector<std::uintptr_t> due;
  for (const auto& [identity, held] : held_)
    if (static_cast<std::int32_t>(t - held.until) >= 0) due.push_back(identity);
  for (const std::uintptr_t identity : due) release(identity);
  for (auto& [identity, counting] : counting_) showCount(identity, counting);
}

void UploadDispatch::releaseHeld() {
  while (!held_.empty()) release(held_.begin()->first);
  for (auto& [identity, counting] : counting_) showCount(identity, counting);
}

void UploadDispatch::applyEvent(const UploadEvent& event) {
  // The worker's next event ends its byte count, as it stands now: the
  // worker moves it no more.
  if (event.code != kUploadCounting) {
    if (const auto counting = counting_.find(event.identity); counting != counting_.end()) {
      Counting last = std::move(counting->second);
      counting_.erase(counting);
      showCount(event.identity, last);
    }
  }
  const int index = indexOfWorker(event.identity);
  QueuedUpload* job = index >= 0 ? &jobs_[static_cast<size_t>(index)] : nullptr;
  UploadUi& ui = *p_.ui;
  switch (event.code) {
    case kUploadRunning:
      ui.setKeepAwake(true);
      break;
    case kUploadStatus:
      if (!job) return;
      job->status = cutText(event.text, kRowTextCut);
      // The countdown of a retry wait keeps the job waiting.
      if (job->state != JobState::Retrying) setState(index, JobState::Running);
      p_.reports->jobChanged(index, *job);
      if (p_.holdSteps && !job->stepsAtOnce) {
        if (const std::uint32_t ms = heldStepMs(event.text); ms > 0) held_[event.identity].until = now() + ms;
      }
      break;
    case kUploadCounting:
      if (!job || !event.progress) return;
      showCount(event.identity, counting_[event.identity] = Counting{event.progress});
      break;
    case kUploadProgress:
      if (!job) return;
      job->progress = static_cast<std::int32_t>(std::clamp<std::int64_t>(event.number, 0, 100));
      p_.reports->jobChanged(index, *job);
      break;
    case kUploadOffset:
      if (!job) return;
      job->offset = event.number;
      p_.uploadStore->setPartial(index, job->offset);
      offsetChanged();
      break;
    case kUploadFailed:
      if (!job) return;
      job->worker = 0;
      // The network failed: the job waits and tries again on its own; the
      // device stays awake, and nothing tells the user yet.
      if (event.failure == UploadFailure::Network && scheduleRetry(index)) break;
      // The row keeps the step's text; the server's reply on a second line
      // went to standard error with it.
      job->status = cutText(firstLineOf(event.text), kRowTextCut);
      setState(index, JobState::Failed);
      p_.reports->jobChanged(index, *job);
      ui.uploadEnded(job->path, u"", std::u16string(firstLineOf(event.text)));
      ui.displayOn();
      ui.vibrate(5, 50, 30);
      ui.setKeepAwake(false);
      break;
    case kUploadRefused:
      if (job) {
        const std::u16string path = job->path;
        removeJob(index);
        ui.uploadEnded(path, u"", std::u16string(firstLineOf(event.text)));
      }
      ui.displayOn();
      ui.vibrate(5, 50, 30);
      ui.tell(event.text);
      ui.setKeepAwake(false);
      break;
    case kUploadFinished:
      if (job) {
        const std::u16string path = job->path;
        finishJob(index, event.text, event.thumbnail, event.deletion);
        ui.uploadEnded(path, event.text, u"");
      }
      ui.displayOn();
      ui.vibrate(4, 200, 70);
      ui.setKeepAwake(false);
      break;
    case kUploadQuestion:
      // The worker waits for the answer. With its row gone (deleted while the
      // event waited) nobody asked: no.
      if (!event.question) break;
      if (job && ui.askYesNo(event.text)) {
        rememberFingerprint(*event.question);
        event.question->answer(true);
      } else {
        event.question->answer(false);
      }
      break;
    case kUploadRetryDue:
      if (job) retryNow(index);
      break;
    default:
      break;
  }
}

void UploadDispatch::rememberFingerprint(const UploadQuestion& question) {
  const Destination destination = destinationNamed(question.serverName);
  (this->*uploaderOf(destination.kind).pin)(destination, question.fingerprint);
}

// ---- automatic retries ----

bool UploadDispatch::scheduleRetry(int index) {
  if (!p_.workers || !p_.events) return false;
  const UploadConfig fallback;
  const UploadConfig& config = p_.config ? *p_.config : fallback;
  QueuedUpload& job = jobs_[static_cast<size_t>(index)];
  if (job.retries >= std::min(config.retryCount, kMaxRetryCount)) return false;
  ++job.retries;
  const std::int64_t delay = retry_.nextDelayMs(config.retryDelay, job.retries);
  const std::uintptr_t waiter = p_.workers->start(
      [delay, sink = p_.events->sink()](std::uintptr_t identity, StopSignal& stop) {
        runRetryWait(delay, identity, stop, sink);
      },
      true);
  if (waiter == 0) return false;
  job.worker = waiter;
  setState(index, JobState::Retrying);
  if (delay > 0) job.status = retryStatusText(retrySecondsLeft(delay));
  p_.reports->jobChanged(index, job);
  return true;
}

void UploadDispatch::retryNow(int index) {
  QueuedUpload& job = jobs_[static_cast<size_t>(index)];
  job.worker = 0;
  // The queue entry holds the offset the last run reported; the FTP worker
  // checks it against the server's size before it resumes.
  const std::uintptr_t identity = restartUpload(p_.uploadStore->uploadAt(index), index);
  attachWorker(index, identity);
  if (identity != 0) return;
  // No worker could be started (the user has been told): the entry
  // stays queued for the user's own restart.
  job.status = tr(kQueuedStatus);
  setState(index, JobState::Failed);
  p_.reports->jobChanged(index, job);
  p_.ui->setKeepAwake(false);
}

std::size_t UploadDispatch::drainEvents() {
  const std::size_t handled = p_.events ? p_.events->drain([this](const UploadEvent& e) { onUploadEvent(e); }) : 0;
  tick();
  return handled;
}

}  // namespace fv
