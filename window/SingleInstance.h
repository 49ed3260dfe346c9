// One running instance per user: a Unix-domain socket named after the window
// class in $XDG_RUNTIME_DIR (without one: a 0700 folder /tmp/ferrovox-<user>).
//
// A second start connects, asks the running instance to raise its window and
// hands it its command line as the WM_COPYDATA record of the command text
// (tag 72, byte count (characters + 1) * 2, UTF-16 with its terminator), then
// waits, as SendMessageW does, until the window has handled it, for at most
// a time-out. The first instance accepts only peers of its own user id and
// delivers each record to its window on the UI thread. It serves its peers
// side by side, as their bytes come: one that connects and stalls holds up
// no other, and is dropped when its request has not come whole within two
// seconds.
//
// The exchange on the socket (native byte order, one request per
// connection):
//   request  "FVX1", u32 flags (1: a record follows; 0: raise only),
//            u32 tag, u32 byte count, the bytes
//   answer   i64, the window procedure's answer to WM_COPYDATA (0 for a
//            raise only)
// A streamed request (flags 2) carries bytes of the tag's own format and is
// not a WM_COPYDATA record: the running instance hands it, with a reply
// stream on the same connection, to its stream handler on the UI thread,
// which writes lines of text to the stream for as long as it needs and then
// closes it. The sender reads the lines until the connection ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace fv {

class Window;

// The answer channel of a streamed request. Writes never wait long: a peer
// that stops reading for seconds is taken to be gone.
class HandOverStream {
 public:
  explicit HandOverStream(int fd) : fd_(fd) {}
  ~HandOverStream() { close(); }
  HandOverStream(const HandOverStream&) = delete;
  HandOverStream& operator=(const HandOverStream&) = delete;
  // Sends bytes whole; false once the peer is gone (then nothing more is sent).
  bool write(std::string_view bytes);
  void close();

 private:
  int fd_;
};

// What a streamed request brings to the UI thread: its tag, its bytes and
// the stream to answer on.
using StreamHandler =
    std::function<void(std::uint32_t tag, const std::string& bytes, std::shared_ptr<HandOverStream> reply)>;

enum class HandOver {
  Handled,   // the running instance handled it
  TimedOut,  // it took the request but did not answer in time
  Failed,    // no connection, refused, or the exchange broke off
};

class SingleInstance {
 public:
  // The socket of a window class; nothing is opened yet.
  explicit SingleInstance(std::u16string_view windowClass);
  // Stops serving and removes the socket when it is still this instance's.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class Claim {
    First,        // this process listens now; call serve once the window exists
    Running,      // another instance runs; call handOver
    Unavailable,  // no safe place for the socket: run without the check
  };
  // Connects to a running instance or, when none answers (none runs, or a
  // crashed one left its socket behind), becomes the one that listens.
  Claim claim();

  // After Running: raises the other window and hands over commandLine
  // (nothing but the raise when it is empty).
  HandOver handOver(std::u16string_view commandLine, std::uint32_t timeoutMs = 30000);

  // After First: requests are taken on a thread of their own and handled
  // on window's UI thread; serving lasts until stop() or destruction, which
  // must come before the window is destroyed.
  void serve(Window& window);
  void stop();
  // Who takes streamed requests (set before serve; none: they are closed
  // unanswered).
  void setStreamHandler(StreamHandler handler) { streamHandler_ = std::move(handler); }

  const std::string& socketPath() const { return path_; }

  // The socket path for a window class ("" when no safe folder exists).
  static std::string socketPathFor(std::u16string_view windowClass);
  // The sender's side on an already chosen socket path (the tests' peers).
  static HandOver handOverAt(const std::string& socketPath, std::u16string_view commandLine,
                             std::uint32_t timeoutMs);
  // The sender's side of a streamed request: sends tag and bytes to the
  // instance at socketPath and gives each line of its answer (without the
  // line feed) to onLine until the answer ends. Failed when no instance of
  // ours took the request (none runs, or the connection broke before the
  // request was sent), Handled once the answer has ended.
  static HandOver streamAt(const std::string& socketPath, std::uint32_t tag, std::string_view bytes,
                           const std::function<void(std::string_view line)>& onLine);

 private:
  void serveLoop(Window* window);

  std::string path_;
  int listenFd_ = -1;
  int clientFd_ = -1;
  int stopFd_ = -1;
  unsigned long long inode_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  StreamHandler streamHandler_;
};

}  // namespace fv
