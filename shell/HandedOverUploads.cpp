#include "shell/HandedOverUploads.h"

#include <algorithm>

#include "shell/CliCommand.h"
#include "text/PathParts.h"
#include "upload/Destinations.h"
#include "upload/UploadEngine.h"
#include "text/Text.h"

namespace fv {

void HandedOverUploads::send(Request& r, const ReplyLine& line) {
  // gone stays set after the first failed write, so write is not called again for this request.
  if (r.gone) return;
  if (!r.reply.write || !r.reply.write(encodeReplyLine(line))) r.gone = true;
}

void HandedOverUploads::refuse(Request& r, const std::u16string& message, int status) {
  ReplyLine error;
  error.kind = ReplyKind::Error;
  error.text = message;
  send(r, error);
  ReplyLine end;
  end.kind = ReplyKind::End;
  end.number = status;
  send(r, end);
  if (r.reply.close) r.reply.close();
}

void HandedOverUploads::accept(const UploadRequest& request, HandOverReply reply) {
  Request r{request, std::move(reply), 0, {}, kExitOk, false};
  if (request.resume) {
    const int count = engine_ ? static_cast<int>(engine_->jobs().size()) : 0;
    if (request.jobs.empty()) {
      // Oldest first, as the command does it.
      for (int i = count - 1; i >= 0; --i) r.targets.push_back(i);
    } else {
      for (int n : request.jobs) {
        if (n > count) {
          refuse(r, u"no queued upload " + fromUtf8(std::to_string(n)) + u" (`ferrovox queue` lists them)", 2);
          return;
        }
        r.targets.push_back(n - 1);
      }
    }
  } else {
    // Uploaders imported by a command while the window runs count too.
    const bool known = engine_ && engine_->knowsDestination(request.destination);
    if (!known) {
      refuse(r, u"unknown destination \"" + request.destination + u"\"", kExitUsage);
      return;
    }
    // A choice that is none of the uploader's options is refused before
    // anything is sent, as the command refuses it when it runs the upload.
    CustomUploader uploader;
    std::u16string refusal;
    if (!request.choice.empty() && !request.files.empty() &&
        engine_->uploaderStore().load(toUtf8(request.destination), uploader) &&
        !choiceFits(uploader, toUtf8(afterLastSlash(std::u16string_view(request.files[0]))), request.destination,
                    toUtf8(request.choice), refusal)) {
      refuse(r, refusal, kExitUsage);
      return;
    }
  }
  // The command hears at once that its request is taken, however long the
  // uploads before it take.
  ReplyLine accepted;
  accepted.kind = ReplyKind::Accepted;
  accepted.number = static_cast<std::int64_t>(itemCount(r));
  send(r, accepted);
  requests_.push_back(std::move(r));
  if (requests_.size() == 1 && watched_ < 0) startNext();
}

bool HandedOverUploads::startJob(Request& r) {
  const int index = r.targets[static_cast<std::size_t>(fileNumber_ - 1)];
  const QueuedUpload* job = index >= 0 ? engine_->jobAt(index) : nullptr;
  ReplyLine failed;
  failed.kind = ReplyKind::Failed;
  failed.file = fileNumber_;
  if (!job) {
    r.status = std::max(r.status, kExitFailed);
    failed.text = u"the upload is no longer queued";
    send(r, failed);
    return false;
  }
  ReplyLine name;
  name.kind = ReplyKind::Name;
  name.file = fileNumber_;
  name.text = job->title;
  send(r, name);
  // One the user already runs is followed, not started twice.
  if (job->worker == 0 && engine_->restartJob(index, true) == 0) {
    r.status = std::max(r.status, kExitFailed);
    failed.text = lastTold_.empty() ? u"the upload could not be started" : lastTold_;
    send(r, failed);
    return false;
  }
  job = engine_->jobAt(index);
  watched_ = index;
  ReplyLine size;
  size.kind = ReplyKind::Size;
  size.file = fileNumber_;
  size.number = job ? job->totalSize : 0;
  send(r, size);
  return true;
}

void HandedOverUploads::startNext() {
  while (!requests_.empty()) {
    Request& r = requests_.front();
    if (r.next >= itemCount(r)) {
      ReplyLine end;
      end.kind = ReplyKind::End;
      end.number = r.status;
      send(r, end);
      if (r.reply.close) r.reply.close();
      requests_.pop_front();
      continue;
    }
    fileNumber_ = static_cast<int>(++r.next);
    lastTold_.clear();
    lastStatus_.clear();
    historyPending_ = false;
    savesBefore_ = failedSaves();
    if (r.request.resume) {
      if (!startJob(r)) {
        reportFailedSaves(r);
        continue;
      }
    } else {
      const std::u16string& path = r.request.files[static_cast<std::size_t>(fileNumber_ - 1)];
      const std::size_t before = engine_->jobs().size();
      // The command's answer to a {select}, while this file asks its
      // questions. The request stays at the front meanwhile: requests that
      // come while the window asks the user queue behind it.
      starting_ = r.request.choice.empty() ? nullptr : &r.request.choice;
      engine_->startUpload(path, r.request.destination, true);
      starting_ = nullptr;
      if (engine_->jobs().size() == before) {
        // Not queued: the engine told the user why.
        r.status = std::max(r.status, kExitFailed);
        ReplyLine failed;
        failed.kind = ReplyKind::Failed;
        failed.file = fileNumber_;
        failed.text = lastTold_.empty() ? u"the upload could not be started" : lastTold_;
        send(r, failed);
        reportFailedSaves(r);
        continue;
      }
      watched_ = 0;
      ReplyLine size;
      size.kind = ReplyKind::Size;
      size.file = fileNumber_;
      size.number = engine_->jobs()[0].totalSize;
      send(r, size);
    }
    // The status the job has now (its first step may have come already).
    if (const QueuedUpload* job = engine_->jobAt(watched_); job && !job->status.empty()) {
      lastStatus_ = job->status;
      ReplyLine status;
      status.kind = ReplyKind::Status;
      status.file = fileNumber_;
      status.text = job->status;
      send(r, status);
    }
    return;
  }
}

void HandedOverUploads::fileEnded(bool ok, const std::u16string& message) {
  watched_ = -1;
  if (requests_.empty()) return;
  Request& r = requests_.front();
  if (fileNumber_ >= 1 && static_cast<std::size_t>(fileNumber_) <= r.request.files.size())
    lastEndedPath_ = r.request.files[static_cast<std::size_t>(fileNumber_ - 1)];
  if (ok) {
    ReplyLine title;
    title.kind = ReplyKind::Title;
    title.file = fileNumber_;
    title.text = pendingTitle_;
    send(r, title);
    ReplyLine link;
    link.kind = ReplyKind::Link;
    link.file = fileNumber_;
    link.text = pendingLink_;
    send(r, link);
  } else {
    r.status = std::max(r.status, kExitFailed);
    ReplyLine failed;
    failed.kind = ReplyKind::Failed;
    failed.file = fileNumber_;
    failed.text = message.empty() ? u"the upload failed" : message;
    send(r, failed);
  }
  reportFailedSaves(r);
  startNext();
}

std::vector<int> HandedOverUploads::failedSaves() const {
  if (!engine_) return {};
  return {engine_->uploadStore().failedSaves, engine_->serverStore().failedSaves, engine_->folderStore().failedSaves};
}

void HandedOverUploads::reportFailedSaves(Request& r) {
  if (!engine_) return;
  const std::vector<int> now = failedSaves();
  const std::u16string paths[] = {engine_->uploadStore().path, engine_->serverStore().path,
                                  engine_->folderStore().path};
  for (std::size_t i = 0; i < now.size() && i < savesBefore_.size(); ++i) {
    if (now[i] <= savesBefore_[i]) continue;
    ReplyLine unsaved;
    unsaved.kind = ReplyKind::Unsaved;
    unsaved.file = fileNumber_;
    unsaved.text = paths[i];
    send(r, unsaved);
    r.status = kExitDataFile;
  }
  savesBefore_ = now;
}

void HandedOverUploads::jobAdded(const QueuedUpload& job) {
  rows_.jobAdded(job);
  if (watched_ >= 0) ++watched_;
  for (Request& r : requests_)
    for (int& t : r.targets)
      if (t >= 0) ++t;
}

void HandedOverUploads::jobChanged(int index, const QueuedUpload& job) {
  rows_.jobChanged(index, job);
  if (index != watched_ || requests_.empty()) return;
  Request& r = requests_.front();
  // The status text is sent only when it differs from the last one; progress goes out with every
  // report.
  if (job.status != lastStatus_) {
    lastStatus_ = job.status;
    ReplyLine status;
    status.kind = ReplyKind::Status;
    status.file = fileNumber_;
    status.text = job.status;
    send(r, status);
  }
  ReplyLine progress;
  progress.kind = ReplyKind::Progress;
  progress.file = fileNumber_;
  progress.number = job.progress;
  send(r, progress);
  // A failure leaves the job queued with no worker: the file has ended.
  if (job.state == JobState::Failed) fileEnded(false, job.status);
}

// This report carries no index, so the entry is held until the next jobRemoved shows which job it
// belongs to.
void HandedOverUploads::historyAdded(const std::u16string& title, const std::u16string& link) {
  rows_.historyAdded(title, link);
  pendingTitle_ = title;
  pendingLink_ = link;
  historyPending_ = true;
}

void HandedOverUploads::jobRemoved(int index) {
  rows_.jobRemoved(index);
  for (Request& r : requests_)
    for (int& t : r.targets)
      if (t == index) t = -1;
      else if (t > index) --t;
  const bool finished = historyPending_;
  historyPending_ = false;
  if (watched_ < 0) return;
  if (index == watched_) {
    // Finished (its history entry came just before), or refused.
    fileEnded(finished, finished ? u"" : (lastTold_.empty() ? lastStatus_ : lastTold_));
  } else if (index < watched_) {
    --watched_;
  }
}

}  // namespace fv
