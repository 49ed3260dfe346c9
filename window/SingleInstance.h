// One running instance per user and data folder: a Unix-domain socket named
// after the window class and the data folder's real path (instanceName), so
// that two windows on two data folders run side by side and a command only
// reaches the window of its own folder. The socket lies in the first private
// runtime folder of this user: $XDG_RUNTIME_DIR, else /run/user/<uid>, else a
// 0700 folder /tmp/ferrovox-<user>. A folder counts only when it is a real
// folder (not a link) owned by this user that nobody else may enter; a
// sender looks in each of them, so a command run without the desktop's
// environment (cron, ssh) still finds the window.
//
// A second start connects, asks the running instance to raise its window and
// hands it its command line as the WM_COPYDATA record of the command text
// (tag 72, byte count (characters + 1) * 2, UTF-16 with its terminator), then
// waits, as SendMessageW does, until the window has handled it. The window
// says first that it has taken the request (its UI thread got to it); a
// sender that hears nothing within a time-out gives up, one that was told
// waits for the answer as long as the window works on it (a camera capture). The first instance accepts only peers of its own user id and
// delivers each record to its window on the UI thread. It serves its peers
// side by side, as their bytes come: one that connects and stalls holds up
// no other, and is dropped when its request has not come whole within two
// seconds.
//
// The exchange on the socket (native byte order, one request per
// connection):
//   request  "FVX1", u32 flags (1: a record follows; 0: raise only),
//            u32 tag, u32 byte count, the bytes
//   answer   "FVA1" once the window's UI thread has taken the request,
//            then i64, the window procedure's answer to WM_COPYDATA (0 for
//            a raise only)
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
#include <vector>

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
  // Whether the peer has closed its end (it stopped waiting for us).
  bool peerGone() const;

 private:
  int fd_;
};

// What a streamed request brings to the UI thread: its tag, its bytes and
// the stream to answer on.
using StreamHandler =
    std::function<void(std::uint32_t tag, const std::string& bytes, std::shared_ptr<HandOverStream> reply)>;

enum class HandOver {
  Handled,   // the running instance handled it
  TimedOut,  // an instance holds the socket but did not take the request in time
  Failed,    // no connection, refused, or the exchange broke off
};

class SingleInstance {
 public:
  // The socket of an instance name (instanceName); nothing is opened yet.
  explicit SingleInstance(std::u16string_view name);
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

  // Stops listening (before serve) and removes the socket when it is still
  // this instance's; claim may be called again afterwards.
  void release();

  // After Running: raises the other window and hands over commandLine
  // (nothing but the raise when it is empty).
  // timeoutMs bounds the wait until the window has taken it.
  HandOver handOver(std::u16string_view commandLine, std::uint32_t timeoutMs = kTakeTimeoutMs);
  // How long a sender waits for a sign of life from a running instance.
  static constexpr std::uint32_t kTakeTimeoutMs = 3000;

  // After First: requests are taken on a thread of their own and handled
  // on window's UI thread; serving lasts until stop() or destruction, which
  // must come before the window is destroyed.
  void serve(Window& window);
  void stop();
  // Who takes streamed requests (set before serve; none: they are closed
  // unanswered).
  void setStreamHandler(StreamHandler handler) { streamHandler_ = std::move(handler); }

  const std::string& socketPath() const { return path_; }

  // The socket path for an instance name in the first safe runtime folder
  // ("" when none exists).
  static std::string socketPathFor(std::u16string_view name);
  // Every place a running instance of that name may listen, in the order
  // the folders are chosen (the private runtime folders that exist).
  static std::vector<std::string> socketPathsFor(std::u16string_view name);
  // The name of the instance that uses dataFolder: the window class and a
  // hash of the folder's real path (the path as given when it cannot be
  // resolved), so two spellings of one folder name one instance.
  static std::u16string instanceName(std::u16string_view windowClass, const std::string& dataFolder);
  // The sender's side on an already chosen socket path (the tests' peers).
  static HandOver handOverAt(const std::string& socketPath, std::u16string_view commandLine,
                             std::uint32_t timeoutMs);
  // The sender's side of a streamed request: sends tag and bytes to the
  // instance at socketPath and gives each line of its answer (without the
  // line feed) to onLine until the answer ends. Failed when no instance of
  // ours took the request (none runs, or the connection broke before the
  // request was sent), TimedOut when one holds the socket but did not start
  // its answer within firstLineMs, Handled once the answer has ended.
  static HandOver streamAt(const std::string& socketPath, std::uint32_t tag, std::string_view bytes,
                           const std::function<void(std::string_view line)>& onLine,
                           std::uint32_t firstLineMs = kTakeTimeoutMs);

 private:
  void serveLoop(Window* window);

  std::u16string name_;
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
