// Uploads that a command-line run handed to the running window: the window
// uploads them one after another, as if the user had started them, and
// streams each file's status, progress and link (or failure) back to the
// command that asked.
//
// It sits between the engine and the window's rows: every report of the
// engine goes on to the rows unchanged, and the reports about the file it
// watches also go to the command. The watched job is followed by its index,
// which the reports keep up to date (a job added above it moves it down, one
// removed above it moves it up), so uploads the user starts meanwhile are
// told apart from the command's.
//
// A request may carry the command's answer to a custom uploader's {select}
// (`--choose`): the window takes it for the request's files and asks
// nothing; one that is none of the options is refused before anything is
// sent. A save of a data file that fails while one of the request's files is
// under way is told to the command ("unsaved"), and its end status is then
// kExitDataFile.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/HandOverFormat.h"
#include "upload/UploadUi.h"

namespace fv {

class UploadEngine;

// Where one command's reply goes: write sends one line (false once the
// command is gone), close ends the reply.
struct HandOverReply {
  std::function<bool(const std::string&)> write;
  std::function<void()> close;
};

class HandedOverUploads : public UploadReports {
 public:
  // rows: the window's reports, which every report goes on to.
  explicit HandedOverUploads(UploadReports& rows) : rows_(rows) {}
  // The engine the uploads are started in (set once it exists).
  void setEngine(UploadEngine* engine) { engine_ = engine; }

  // Takes a command's request: refused at once (an "error" and "end 2")
  // when its destination is unknown or it names no queued upload, else
  // "accepted" and queued behind earlier requests. A resume request
  // continues queue entries (a running one is followed to its end).
  void accept(const UploadRequest& request, HandOverReply reply);
  // A message the engine told the user while a handed-over file started
  // (a file that cannot be read is never queued; this says why).
  void told(const std::u16string& message) { lastTold_ = message; }
  // Requests not finished yet (the one running included).
  std::size_t pending() const { return requests_.size(); }
  // Whether the upload of path that just ended was a command's (which tells
  // its own user, with its own notification when it asked for one).
  bool endedWasHandedOver(const std::u16string& path) const { return !path.empty() && path == lastEndedPath_; }
  // Forgets the last ended file (once its end has been handled).
  void clearEnded() { lastEndedPath_.clear(); }
  // While a request's file is being started: the answer its command gave
  // for a custom uploader's {select} (--choose), which the window takes
  // instead of asking; nullptr otherwise.
  const std::u16string* choice() const { return starting_; }

  void jobsLoaded(const std::vector<QueuedUpload>& jobs) override { rows_.jobsLoaded(jobs); }
  void jobAdded(const QueuedUpload& job) override;
  void jobChanged(int index, const QueuedUpload& job) override;
  void historyAdded(const std::u16string& title, const std::u16string& link) override;
  void jobRemoved(int index) override;

 private:
  struct Request {
    UploadRequest request;
    HandOverReply reply;
    std::size_t next = 0;  // the file (or job) to start next
    // A resume request's jobs by their index now (-1: left the queue).
    std::vector<int> targets;
    int status = 0;        // the exit status so far
    bool gone = false;     // the command stopped reading
  };
  void send(Request& r, const ReplyLine& line);
  // Starts the next file of the first request, or ends that request and
  // goes on with the next one.
  void startNext();
  void fileEnded(bool ok, const std::u16string& message);
  // Refuses r with message and the exit status.
  void refuse(Request& r, const std::u16string& message, int status);
  // Starts (or follows) the next job of a resume request; false when it
  // ended at once (its failure is sent).
  bool startJob(Request& r);
  std::size_t itemCount(const Request& r) const {
    return r.request.resume ? r.targets.size() : r.request.files.size();
  }
  // The failed saves of the data files so far (see StoreFile::failedSaves),
  // in the order of savedFiles.
  std::vector<int> failedSaves() const;
  // Tells r of each data file whose save failed since savesBefore_ (and
  // makes its status kExitDataFile).
  void reportFailedSaves(Request& r);

  UploadReports& rows_;
  UploadEngine* engine_ = nullptr;
  std::deque<Request> requests_;
  int watched_ = -1;      // the index of the job of the file running, or -1
  int fileNumber_ = 0;    // its number in the request (1-based)
  std::u16string lastStatus_;
  std::u16string pendingTitle_, pendingLink_;
  bool historyPending_ = false;
  std::u16string lastTold_;
  std::u16string lastEndedPath_;
  const std::u16string* starting_ = nullptr;
  std::vector<int> savesBefore_;  // failedSaves() when the file started
};

}  // namespace fv
