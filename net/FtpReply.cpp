/*
 * Cuts the bytes of an FTP control connection into whole replies. FtpReplyReader::read asks the
 * parser first and calls its byte source only when the parser needs more, so bytes left over from
 * an earlier read are used before any wait. The parser keeps its place between calls, so a reply
 * may arrive in pieces. Once it has given Malformed or TooLong, later reads end the same way.
 */
#include "net/FtpReply.h"

#include <algorithm>

namespace fv {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The code of a line that starts a reply ("ddd", "ddd text", "ddd-text").
int leadingCode(const std::string& line) {
  if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) return 0;
  if (line[0] < '1' || line[0] > '5') return 0;
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

void FtpReplyParser::push(const char* data, std::size_t size) {
  // Drop what earlier replies used before the buffer grows.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 4096) {
    // Erasing moves the unread bytes down, so it waits until more than 4096 used bytes have
    // gathered. scanned_ counts from start_ and stays right.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

FtpReplyParser::State FtpReplyParser::next() {
  if (failed_ != State::NeedMore) return failed_;
  for (;;) {
    // Resumes after the part already searched, so a long line arriving in small pieces is not
    // scanned from its beginning each time.
    const std::size_t from = start_ + scanned_;
    const std::size_t lf = buffer_.find('\n', from);
    if (lf == std::string::npos) {
      scanned_ = buffer_.size() - start_;
      if (scanned_ > kFtpMaxLine) return fail(State::TooLong);
      return State::NeedMore;
    }
    std::size_t end = lf;
    if (end > start_ && buffer_[end - 1] == '\r') --end;
    if (end - start_ > kFtpMaxLine) return fail(State::TooLong);
    std::string line = buffer_.substr(start_, end - start_);
    replyBytes_ += lf + 1 - start_;
    start_ = lf + 1;
    scanned_ = 0;
    if (replyBytes_ > kFtpMaxReply) return fail(State::TooLong);

    if (!inReply_) {
      const int code = leadingCode(line);
      if (code == 0) return fail(State::Malformed);
      building_ = FtpReply{code, line.size() > 4 ? line.substr(4) : std::string()};
      if (line.size() > 3 && line[3] == '-') {
        inReply_ = true;
        continue;
      }
    } else {
      // The lines "230-Hi", "250 x", "230 Done" give code 230 and the text "Hi\n250 x\nDone":
      // another code does not end the reply, nor would a further "230-" line.
      const bool last = leadingCode(line) == building_.code && (line.size() == 3 || line[3] == ' ');
      building_.text += '\n';
      building_.text += last ? (line.size() > 4 ? line.substr(4) : std::string()) : line;
      if (!last) continue;
      inReply_ = false;
    }
    reply_ = std::move(building_);
    building_ = FtpReply{};
    replyBytes_ = 0;
    return State::Complete;
  }
}

FtpReadResult FtpReplyReader::read(FtpReply* out, int timeoutMs) {
  // One deadline covers all receives of a reply, so a server sending a byte at a time cannot
  // stretch the wait.
  const std::int64_t deadline = monotonicMs() + std::max(timeoutMs, 0);
  char chunk[2048];
  for (;;) {
    switch (parser_.next()) {
      case FtpReplyParser::State::Complete:
        *out = parser_.reply();
        return FtpReadResult::Ok;
      case FtpReplyParser::State::Malformed:
        return FtpReadResult::Malformed;
      case FtpReplyParser::State::TooLong:
        return FtpReadResult::TooLong;
      case FtpReplyParser::State::NeedMore:
        break;
    }
    const std::int64_t left = deadline - monotonicMs();
    if (left <= 0) return FtpReadResult::TimedOut;
    std::size_t got = 0;
    switch (source_(chunk, sizeof chunk, &got, static_cast<int>(left))) {
      case NetResult::Ok:
        parser_.push(chunk, got);
        break;
      case NetResult::Closed:
        return FtpReadResult::Closed;
      case NetResult::TimedOut:
        return FtpReadResult::TimedOut;
      case NetResult::Stopped:
        return FtpReadResult::Stopped;
      case NetResult::Failed:
        return FtpReadResult::Failed;
    }
  }
}

}  // namespace fv
