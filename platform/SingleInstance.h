// One running instance per user: a Unix-domain socket named after the window
// class in $XDG_RUNTIME_DIR (without one: a 0700 folder /tmp/ferrovox-<user>).
//
// A second start connects, asks the running instance to raise its window and
// hands it its command line as the WM_COPYDATA record of the command text
// (tag 72, byte count (characters + 1) * 2, UTF-16 with its terminator), then
// waits, as SendMessageW does, until the window has handled it, for at most
// a time-out. The first instance accepts only peers of its own user id and
// delivers each record to its window on the UI thread.
//
// The exchange on the socket (native byte order, one request per
// connection):
//   request  "FVX1", u32 flags (1: a record follows; 0: raise only),
//            u32 tag, u32 byte count, the bytes
//   answer   i64, the window procedure's answer to WM_COPYDATA (0 for a
//            raise only)
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace fv {

class Window;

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

  const std::string& socketPath() const { return path_; }

  // The socket path for a window class ("" when no safe folder exists).
  static std::string socketPathFor(std::u16string_view windowClass);
  // The sender's side on an already chosen socket path (the tests' peers).
  static HandOver handOverAt(const std::string& socketPath, std::u16string_view commandLine,
                             std::uint32_t timeoutMs);

 private:
  void serveLoop(Window* window);
  void handleClient(int fd, Window* window);

  std::string path_;
  int listenFd_ = -1;
  int clientFd_ = -1;
  int stopFd_ = -1;
  unsigned long long inode_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace fv
