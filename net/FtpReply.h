// Reading FTP replies: the parser decides where a (multi-line) reply ends,
// the reader feeds it from any byte source within a time-out.
//
// A reply is "ddd text" on one line, or "ddd-text" followed by any lines up to
// the first line that starts with the same three digits and a space (RFC 959,
// 4.2). Lines end with LF, an optional CR before it is dropped. The reply is
// outside input: lines longer than kFtpMaxLine, replies longer than
// kFtpMaxReply bytes and first lines without a code are refused, so no reply
// can make the reader hold more than a bounded amount of memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "net/Socket.h"

namespace fv {

inline constexpr std::size_t kFtpMaxLine = 8192;
inline constexpr std::size_t kFtpMaxReply = 65536;

struct FtpReply {
  int code = 0;      // 100..599
  std::string text;  // the lines without their ends, joined with "\n"
};

class FtpReplyParser {
 public:
  enum class State {
    NeedMore,   // no complete reply in the bytes seen so far
    Complete,   // a reply is ready (take it with takeReply)
    Malformed,  // the first line of a reply has no code
    TooLong,    // a line or the whole reply is over the limits
  };

  // Adds bytes received from the server.
  void push(const char* data, std::size_t size);
  // Looks for the next complete reply in the bytes pushed so far. After
  // Malformed or TooLong the parser stays in that state.
  State next();
  // The reply found by the last next() that gave Complete.
  const FtpReply& reply() const { return reply_; }
  // Bytes pushed but not yet part of a returned reply.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  State fail(State s) { failed_ = s; return s; }
  std::string buffer_;
  std::size_t start_ = 0;     // where the unconsumed bytes begin
  std::size_t scanned_ = 0;   // how far from start_ line ends were looked for
  FtpReply building_;
  bool inReply_ = false;      // the first line of a multi-line reply was seen
  std::size_t replyBytes_ = 0;
  FtpReply reply_;
  State failed_ = State::NeedMore;
};

// The reader's byte source: receives at most capacity bytes into buffer,
// waiting at most timeoutMs (Socket::receiveSome has this shape).
using FtpByteSource =
    std::function<NetResult(char* buffer, std::size_t capacity, std::size_t* received, int timeoutMs)>;

enum class FtpReadResult { Ok, TimedOut, Stopped, Closed, Failed, Malformed, TooLong };

class FtpReplyReader {
 public:
  explicit FtpReplyReader(FtpByteSource source) : source_(std::move(source)) {}
  // Reads the next reply; the whole reply must arrive within timeoutMs.
  FtpReadResult read(FtpReply* out, int timeoutMs);

 private:
  FtpByteSource source_;
  FtpReplyParser parser_;
};

}  // namespace fv
