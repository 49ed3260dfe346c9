// TCP sockets for the uploaders: connect, send and receive with time-outs,
// each wait cancellable through a StopSignal.
//
// Every blocking wait is cut into short slices (kStopSliceMs) between which the
// stop flag is looked at, so a stop takes effect within a slice even while the
// peer is silent. Sockets are non-blocking underneath; nothing here raises
// SIGPIPE (sends use MSG_NOSIGNAL).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace fv {

// Longest time a blocking wait goes without looking at its stop signal.
inline constexpr int kStopSliceMs = 50;

// A worker's stop flag. Raised once by its controller; the worker's waits
// (network, pauses) notice it within kStopSliceMs.
class StopSignal {
 public:
  void raise();
  bool raised() const noexcept { return flag_.load(std::memory_order_acquire); }
  // Waits ms milliseconds or until raised; false when raised.
  bool pause(std::uint32_t ms);

 private:
  std::atomic<bool> flag_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// What a socket operation came to.
enum class NetResult {
  Ok,
  Closed,    // the peer closed the connection (receiving)
  TimedOut,  // the time-out ran out
  Stopped,   // the stop signal was raised
  Failed,    // the system refused (connection refused, reset, no route...)
};

// One resolved address (IPv4 or IPv6) with a port.
struct SocketAddress {
  unsigned char bytes[128] = {};  // a sockaddr_storage
  unsigned length = 0;
  bool empty() const noexcept { return length == 0; }
  // Numeric form of the address without the port ("127.0.0.1", "::1").
  std::string hostText() const;
  std::uint16_t port() const;
  void setPort(std::uint16_t port);
  // The address of a numeric host text ("127.0.0.2", "::1"), or an empty one.
  static SocketAddress fromNumeric(const std::string& host, std::uint16_t port);
};

class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  ~Socket();

  bool isOpen() const noexcept { return fd_ >= 0; }
  void close() noexcept;
  // Hands the connected descriptor over to a library that closes it itself
  // (libssh); the socket is empty afterwards. -1 when there is none.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Connects to address within timeoutMs. noDelay sends small writes at once
  // (request/reply exchanges); bulk data connections leave it off.
  NetResult connect(const SocketAddress& address, int timeoutMs, const StopSignal* stop, bool noDelay = true);

  // Sends every byte (looping over partial sends). timeoutMs bounds each wait
  // for room in the send buffer, so it is a stall time-out, not a total one.
  NetResult sendAll(const void* data, std::size_t size, int timeoutMs, const StopSignal* stop);
  // Receives what is there, at most capacity bytes, waiting at most timeoutMs
  // for the first byte. Ok with *received > 0, or Closed, TimedOut, Stopped,
  // Failed.
  NetResult receiveSome(void* buffer, std::size_t capacity, std::size_t* received, int timeoutMs,
                        const StopSignal* stop);

  // Receives until the peer closes the connection or capacity bytes arrived,
  // within timeoutMs in all. *received holds what came, whatever the result
  // (Ok: capacity reached or the peer closed).
  NetResult receiveUpTo(void* buffer, std::size_t capacity, std::size_t* received, int timeoutMs,
                        const StopSignal* stop);

  // Ends our sending direction (the peer reads end of data).
  void shutdownSend() noexcept;

  // The address of the peer / of our side of a connected socket.
  SocketAddress peerAddress() const;
  SocketAddress localAddress() const;

 private:
  // Waits for readability (forWrite false) or writability; Ok when ready.
  NetResult waitFor(bool forWrite, int timeoutMs, const StopSignal* stop);
  int fd_ = -1;
};

// Milliseconds of a monotonic clock (for time-outs; not the replaceable tick).
std::int64_t monotonicMs();

}  // namespace fv
