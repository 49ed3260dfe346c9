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
}

ServerEntry UploadDispatch::serverRecord(const std::u16string& name) const {
  const UploadConfig fallback;
  const UploadConfig& config = p_.config ? *p_.config : fallback;
  if (const int builtin = builtinDestinationIndex(name); builtin >= 0) return config.builtinServer(builtin);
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
  if (name == kWebDestination || builtinDestinationIndex(name) >= 0) return false;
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
  return p_.httpUploader->start(std::move(http), true);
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

void UploadDispatch::startUpload(const std::u16string& path, const std::u16string& name) {
  // The file must be readable; its size goes into the queue entry.
  const std::int64_t size = readableSize(path);
  if (size < 0) {
    p_.ui->tell(tr(u"Файл недоступен - 1..."));
    return;
  }
  const std::u16string title = transliterate(fileNameOf(path));
  if (name.empty()) return;

  // The file's folder among the recent folders.
  const std::u16string folder(upToLastSlash(path));
  p_.folderStore->remember(lastFolderNameOf(folder), folder);
  if (p_.folderStore->count() > kRecentFolderLimit) p_.folderStore->removeAt(p_.folderStore->count() - 1);

  UploadEntry entry;
  entry.filePath = path;
  entry.partial = 0;
  entry.totalSize = size;
  std::uintptr_t identity = 0;
  if (name == kWebDestination) {
    // The web host; the row shows the plain file name.
    entry.serverName = kWebDestination;
    addJob(entry, fileNameOf(path));
    identity = p_.webUploader->start(path, true);
  } else if (isHttpDestination(name)) {
    // A custom HTTP uploader: its questions come before the queue entry, so
    // that giving up leaves nothing behind.
    std::vector<std::string> answers;
    if (!askHttpQuestions(name, path, answers)) return;
    entry.serverName = name;
    addJob(entry, fileNameOf(path));
    jobs_.front().answers = std::move(answers);
    jobs_.front().answered = true;
    identity = startHttp(path, name, &jobs_.front());
  } else {
    // An FTP server; an unknown name falls back to the first built-in one.
    const ServerEntry record = serverRecord(name);
    if (record.name.empty()) {
      p_.ui->tell(tr(u"указан несуществующий сервер, запускаю отправку на \"default_0\" "));
      startUpload(path, u"default_0");
      return;
    }
    entry.serverName = record.name;
    addJob(entry, title);
    identity = p_.ftpUploader->start(path, record, -1, -1, true);
  }
  // Before any event of the worker is handled: events wait in the queue
  // until the UI loop drains it, after this function has returned.
  attachWorker(0, identity);
  p_.ui->showUploads();
}

std::uintptr_t UploadDispatch::restartUpload(const UploadEntry& entry, int index) {
  if (entry.serverName == kWebDestination) return p_.webUploader->start(entry.filePath, true);
  if (isHttpDestination(entry.serverName)) {
    // The job keeps the answers to the uploader's questions (a job loaded
    // from the queue asks them at its first start).
    QueuedUpload* job = index >= 0 && index < static_cast<int>(jobs_.size()) ? &jobs_[static_cast<size_t>(index)] : nullptr;
    return startHttp(entry.filePath, entry.serverName, job);
  }
  return p_.ftpUploader->start(entry.filePath, serverRecord(entry.serverName), entry.partial, entry.totalSize,
                               true);
}

std::uintptr_t UploadDispatch::restartJob(int index) {
  const QueuedUpload* job = jobAt(index);
  if (!job || job->worker != 0) return 0;
  jobs_[static_cast<size_t>(index)].retries = 0;
  // The queue entry holds the offset as the store keeps it.
  const std::uintptr_t identity = restartUpload(p_.uploadStore->uploadAt(index), index);
  attachWorker(index, identity);
  return identity;
}

void UploadDispatch::stopJob(int index, const std::function<void()>& stoppingShown) {
  if (!jobAt(index) || jobAt(index)->worker == 0) return;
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
  const std::u16string& name = question.serverName;
  if (name == kWebDestination || name == u"default_0" || name == u"default_1") {
    if (!p_.config) return;
    (name == kWebDestination ? p_.config->webFingerprint : p_.config->ftpFingerprint) = question.fingerprint;
    if (!p_.configPath.empty()) p_.config->save(p_.configPath);
    // The web uploader works from its own copy of the service.
    if (name == kWebDestination && p_.webUploader) p_.webUploader->setService(p_.config->webService());
    return;
  }
  if (isHttpDestination(name)) {
    p_.uploaderStore->setPin(toUtf8(name), toUtf8(question.fingerprint));
    return;
  }
  if (p_.serverStore && p_.serverStore->setFingerprint(name, question.fingerprint)) p_.serverStore->save();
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
  // No worker could be started (the uploader has told the user): the entry
  // stays queued for the user's own restart.
  job.status = tr(kQueuedStatus);
  setState(index, JobState::Failed);
  p_.reports->jobChanged(index, job);
  p_.ui->setKeepAwake(false);
}

std::size_t UploadDispatch::drainEvents() {
  if (!p_.events) return 0;
  return p_.events->drain([this](const UploadEvent& e) { onUploadEvent(e); });
}

}  // namespace fv
