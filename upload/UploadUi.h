// What the upload engine tells its front end, behind two interfaces:
// UploadReports (its table of unfinished uploads changed) and UploadUi (what
// it does to the device: messages, clipboard, display, vibration, the
// keep-awake tick, bringing the uploads into view). The program's shell
// implements them over its window and list; a front end without a window
// (tests, a command line) implements them over whatever it has.
//
// Every call comes on the thread that owns the engine (the UI thread), from
// inside an engine operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system/Catalogue.h"
#include "upload/UploaderTemplate.h"

namespace fv {

// The life of an unfinished upload.
enum class JobState : std::uint8_t {
  Queued,   // entered the queue or restarted; its worker has not reported a status yet
  Running,  // its worker reports
  Failed,   // its worker ended with a failure; the entry stays queued
  Stopped,  // stopped by the user, or loaded from the queue at start-up
  Retrying, // its worker failed on the network; a wait counts down to the next try
};

// One unfinished upload as the engine keeps it. The table index of a job is
// its index in the store's queue (and the row index in the shell's list of
// unfinished uploads): new jobs enter at 0, removals close the gap.
struct QueuedUpload {
  std::u16string destination;  // the queue entry's server name
  std::u16string path;         // the local file
  std::int64_t offset = 0;     // where an FTP upload resumes (the entry's PARTIAL)
  std::int64_t totalSize = 0;  // the entry's TOTALSIZE
  JobState state = JobState::Stopped;
  std::uintptr_t worker = 0;   // identity of the worker running it; 0: none
  std::u16string title;        // the name shown (at most 99 units)
  std::u16string status;       // the latest status text (at most 99 units)
  std::int32_t progress = 0;   // percent, 0..100
  // Automatic retries since the user started the job.
  std::int32_t retries = 0;
  // A custom HTTP uploader's questions as the user answered them at the
  // start; its automatic retries ask nothing again.
  std::vector<std::string> answers;
  bool answered = false;
};

class UploadReports {
 public:
  virtual ~UploadReports() = default;
  // The table was filled from the store at start-up (only called with at
  // least one job).
  virtual void jobsLoaded(const std::vector<QueuedUpload>& jobs) = 0;
  // A new job at index 0.
  virtual void jobAdded(const QueuedUpload& job) = 0;
  // The job's status text or progress changed.
  virtual void jobChanged(int index, const QueuedUpload& job) = 0;
  // A finished upload entered the history at index 0 (its job is removed
  // right after).
  virtual void historyAdded(const std::u16string& title, const std::u16string& link) = 0;
  // The job at index left the table (finished, refused or deleted).
  virtual void jobRemoved(int index) = 0;
};

class UploadUi {
 public:
  virtual ~UploadUi() = default;
  // A message for the user (the message box of the program).
  virtual void tell(const std::u16string& message) = 0;
  // Puts text on the clipboard.
  virtual void setClipboardText(const std::u16string& text) = 0;
  // Switches the display on.
  virtual void displayOn() = 0;
  // count pulses of onMs with offMs pauses.
  virtual void vibrate(int count, int onMs, int offMs) = 0;
  // Starts (or restarts) / stops keeping the device awake while uploads run.
  virtual void setKeepAwake(bool on) = 0;
  // Brings the list of uploads into view (an upload was started).
  virtual void showUploads() = 0;
  // Asks for UploadDispatch::savePending in delayMs (a timer of the front
  // end). One without a timer may leave it: the waiting offset then goes
  // with the next save (the next offset after the interval, the upload's
  // end, a stop, the program's end).
  virtual void saveQueueIn(std::uint32_t /*delayMs*/) {}
  // Asks the user a yes/no question ("Да" / "Нет") in a modal box; true
  // for yes.
  virtual bool askYesNo(const std::u16string& question) = 0;
  // An upload of the file at path ended: finished with link when failure is
  // empty, otherwise failed with that text (a desktop front end may tell
  // the user with a notification).
  virtual void uploadEnded(const std::u16string& /*path*/, const std::u16string& /*link*/,
                           const std::u16string& /*failure*/) {}
  // A question of a custom HTTP uploader's request before its upload starts
  // ({select}: one of the options; {prompt}, {inputbox}: a text). False
  // gives the upload up (the front end has said why). A front end that
  // cannot ask takes a prompt's default and gives up at a select.
  virtual bool answerQuestion(const std::u16string& destination, const TemplateQuestion& question,
                              std::string& answer) {
    if (question.select) {
      tell(trf(u"«%1»: нужно выбрать вариант, а спросить некого", {destination}));
      return false;
    }
    answer = question.defaultText;
    return true;
  }
};

}  // namespace fv
