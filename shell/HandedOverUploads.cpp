#include "shell/HandedOverUploads.h"

#include "upload/Destinations.h"
#include "upload/UploadDispatch.h"

namespace fv {

void HandedOverUploads::send(Request& r, const ReplyLine& line) {
  if (r.gone) return;
  if (!r.reply.write || !r.reply.write(encodeReplyLine(line))) r.gone = true;
}

void HandedOverUploads::accept(const UploadRequest& request, HandOverReply reply) {
  Request r{request, std::move(reply)};
  bool known = false;
  if (dispatch_)
    for (const Destination& d : dispatch_->destinations().entries())
      if (d.name == request.destination) known = true;
  if (!known) {
    ReplyLine error;
    error.kind = ReplyKind::Error;
    error.text = u"unknown destination \"" + request.destination + u"\"";
    send(r, error);
    ReplyLine end;
    end.kind = ReplyKind::End;
    end.number = 2;
    send(r, end);
    if (r.reply.close) r.reply.close();
    return;
  }
  requests_.push_back(std::move(r));
  if (requests_.size() == 1 && watched_ < 0) startNext();
}

void HandedOverUploads::startNext() {
  while (!requests_.empty()) {
    Request& r = requests_.front();
    if (r.next >= r.request.files.size()) {
      ReplyLine end;
      end.kind = ReplyKind::End;
      end.number = r.status;
      send(r, end);
      if (r.reply.close) r.reply.close();
      requests_.pop_front();
      continue;
    }
    fileNumber_ = static_cast<int>(++r.next);
    const std::u16string& path = r.request.files[static_cast<std::size_t>(fileNumber_ - 1)];
    lastTold_.clear();
    lastStatus_.clear();
    historyPending_ = false;
    const std::size_t before = dispatch_->jobs().size();
    dispatch_->startUpload(path, r.request.destination, true);
    if (dispatch_->jobs().size() == before) {
      // Not queued: the engine told the user why.
      r.status = 1;
      ReplyLine failed;
      failed.kind = ReplyKind::Failed;
      failed.file = fileNumber_;
      failed.text = lastTold_.empty() ? u"the upload could not be started" : lastTold_;
      send(r, failed);
      continue;
    }
    watched_ = 0;
    ReplyLine size;
    size.kind = ReplyKind::Size;
    size.file = fileNumber_;
    size.number = dispatch_->jobs()[0].totalSize;
    send(r, size);
    return;
  }
}

void HandedOverUploads::fileEnded(bool ok, const std::u16string& message) {
  watched_ = -1;
  if (requests_.empty()) return;
  Request& r = requests_.front();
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
    r.status = 1;
    ReplyLine failed;
    failed.kind = ReplyKind::Failed;
    failed.file = fileNumber_;
    failed.text = message.empty() ? u"the upload failed" : message;
    send(r, failed);
  }
  startNext();
}

void HandedOverUploads::jobAdded(const QueuedUpload& job) {
  rows_.jobAdded(job);
  if (watched_ >= 0) ++watched_;
}

void HandedOverUploads::jobChanged(int index, const QueuedUpload& job) {
  rows_.jobChanged(index, job);
  if (index != watched_ || requests_.empty()) return;
  Request& r = requests_.front();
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

void HandedOverUploads::historyAdded(const std::u16string& title, const std::u16string& link) {
  rows_.historyAdded(title, link);
  pendingTitle_ = title;
  pendingLink_ = link;
  historyPending_ = true;
}

void HandedOverUploads::jobRemoved(int index) {
  rows_.jobRemoved(index);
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
