// The messages a command-line upload and a running window exchange over the
// single-instance socket: the command's request (a destination and files)
// and the window's reply, a stream of lines about each file.
//
// Both are text of our own, UTF-8, one record a line, fields separated by
// one space, the last field free text in which "\\", a line feed and a
// carriage return are written "\\\\", "\\n" and "\\r":
//   request  "ferrovox-upload 1"        the format and its version
//            "to <name>"                 the destination, once
//            "choose <text>"             optional, after "to": the answer to a
//                                        custom uploader's {select} (the
//                                        command's --choose); without it the
//                                        window asks the user
//            "file <path>"               each file in order (at least one)
//   or       "ferrovox-resume 1"        continue queued uploads:
//            "job <n>"                   queue entry n as `ferrovox queue`
//                                        numbers it (none: every entry)
//   reply    "accepted <count>"          the first line: the window took the
//                                        request (count files or jobs)
//            "name <n> <name>"           file n's name (for jobs, whose
//                                        names the command does not know)
//            "status <n> <text>"         file n's status text changed
//            "progress <n> <percent>"
//            "size <n> <bytes>"          file n's size, when its upload begins
//            "link <n> <link>"           file n finished: its link...
//            "title <n> <title>"         ...and its history title, before it
//            "failed <n> <message>"      file n failed (it stays queued)
//            "unsaved <n> <path>"        while file n was under way a save of
//                                        the data file at path failed (the
//                                        end status is then 3); a command
//                                        that does not know the line skips it
//            "error <message>"           the request as a whole was refused
//            "end <status>"              the last line: the exit status
// Files opened with the program (a start with files and no command) go to
// the window as their own request, answered with "end 0" once its
// destination menu asks for them:
//   request  "ferrovox-open 1", then "file <path>" for each file in order
// File numbers count from 1. A request is at most kHandOverMaxRequest bytes
// and names at most kHandOverMaxFiles files; a reply line is at most
// kHandOverMaxLine bytes. Anything else is refused whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fv {

inline constexpr std::uint32_t kHandOverTag = 73;  // the WM_COPYDATA tag of a request
inline constexpr std::uint32_t kOpenFilesTag = 74;  // the tag of files opened with the program
inline constexpr std::size_t kHandOverMaxRequest = 1 << 20;
inline constexpr std::size_t kHandOverMaxFiles = 4096;
inline constexpr std::size_t kHandOverMaxLine = 64 * 1024;

struct UploadRequest {
  std::u16string destination;
  // The answer to a custom uploader's {select} (empty: the window asks).
  std::u16string choice;
  std::vector<std::u16string> files;  // absolute paths
  // A resume request: the queue entries to continue (1-based, as
  // `ferrovox queue` numbers them); empty: every queued upload. It has no
  // destination and no files.
  bool resume = false;
  std::vector<int> jobs;
};

std::string encodeUploadRequest(const UploadRequest& request);
// request in parts of at most kHandOverMaxFiles files and
// kHandOverMaxRequest bytes each, the files in their order (a resume
// request, and one that fits, is one part).
std::vector<UploadRequest> splitUploadRequest(const UploadRequest& request);
// False (and error says why) for anything but a whole, valid request.
bool decodeUploadRequest(std::string_view bytes, UploadRequest& request, std::string* error = nullptr);

std::string encodeOpenRequest(const std::vector<std::u16string>& files);
// False (and error says why) for anything but a whole request of absolute paths.
bool decodeOpenRequest(std::string_view bytes, std::vector<std::u16string>& files, std::string* error = nullptr);

enum class ReplyKind { Accepted, Name, Status, Progress, Size, Title, Link, Failed, Unsaved, Error, End };

struct ReplyLine {
  ReplyKind kind = ReplyKind::End;
  int file = 0;            // 1-based; 0 for accepted, error and end
  std::int64_t number = 0; // accepted, progress, size, end
  std::u16string text;     // name, status, title, link, failed, unsaved, error
};

// One line, its line feed included.
std::string encodeReplyLine(const ReplyLine& line);
// line without its line feed; false when it is not a valid reply line.
bool decodeReplyLine(std::string_view line, ReplyLine& out);

}  // namespace fv
