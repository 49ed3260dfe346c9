/*
 * Wraps non-blocking TCP sockets so that callers see blocking calls with time-outs that a stop
 * signal can end early. Connecting, sending and receiving try the system call first and, when it
 * would block, go through waitFor, which polls in short slices and looks at the stop flag between
 * them. Addresses travel as raw sockaddr bytes plus a length, where length 0 means no address. A
 * Socket owns its descriptor, with -1 for none, and closing or moving from it puts it back to -1.
 */
#include "net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace fv {

// ---- StopSignal ------------------------------------------------------------

void StopSignal::raise() {
  {
    // The flag changes under the mutex that pause holds while testing it; otherwise a raise
    // between that test and the sleep would be missed and the pause would run its full time.
    std::lock_guard<std::mutex> lock(mutex_);
    flag_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

bool StopSignal::pause(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns the predicate's last value, so a signal raised beforehand gives false at
  // once, without sleeping.
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return raised(); });
}

std::int64_t monotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---- SocketAddress ---------------------------------------------------------

std::string SocketAddress::hostText() const {
  char text[INET6_ADDRSTRLEN] = {};
  const auto* sa = reinterpret_cast<const sockaddr*>(bytes);
  if (length == 0) return {};
  if (sa->sa_family == AF_INET) {
    // Copied out rather than cast, since a plain byte array promises neither the alignment nor the
    // type of a sockaddr_in.
    sockaddr_in in;
    std::memcpy(&in, bytes, sizeof in);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, bytes, sizeof in6);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
  }
  return text;
}

// 0 for an empty address; any family other than AF_INET is read as IPv6.
std::uint16_t SocketAddress::port() const {
  const auto* sa = reinterpret_cast<const sockaddr*>(bytes);
  if (length == 0) return 0;
  if (sa->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, bytes, sizeof in);
    return ntohs(in.sin_port);
  }
  sockaddr_in6 in6;
  std::memcpy(&in6, bytes, sizeof in6);
  return ntohs(in6.sin6_port);
}

void SocketAddress::setPort(std::uint16_t value) {
  auto* sa = reinterpret_cast<sockaddr*>(bytes);
  if (length == 0) return;
  if (sa->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, bytes, sizeof in);
    in.sin_port = htons(value);
    std::memcpy(bytes, &in, sizeof in);
  } else if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, bytes, sizeof in6);
    in6.sin6_port = htons(value);
    std::memcpy(bytes, &in6, sizeof in6);
  }
}

SocketAddress SocketAddress::fromNumeric(const std::string& host, std::uint16_t port) {
  SocketAddress out;
  sockaddr_in in{};
  sockaddr_in6 in6{};
  // Only numeric text is parsed, with no name lookup; text that neither form accepts leaves length
  // 0, which connect turns into Failed.
  if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(out.bytes, &in, sizeof in);
    out.length = sizeof in;
  } else if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(out.bytes, &in6, sizeof in6);
    out.length = sizeof in6;
  }
  return out;
}

// ---- Socket ----------------------------------------------------------------

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be closed before it is overwritten, or it would leak.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() { close(); }

void Socket::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Socket::shutdownSend() noexcept {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

NetResult Socket::waitFor(bool forWrite, int timeoutMs, const StopSignal* stop) {
  // The deadline is fixed once, so slices and interrupted polls don't extend the wait: 120 ms
  // becomes polls of about 50, 50 and 20 ms. A time-out of 0 or less gives TimedOut without
  // polling, unless the stop is raised, which is tested first.
  const std::int64_t deadline = monotonicMs() + std::max(timeoutMs, 0);
  for (;;) {
    if (stop && stop->raised()) return NetResult::Stopped;
    const std::int64_t left = deadline - monotonicMs();
    if (left <= 0) return NetResult::TimedOut;
    pollfd p{fd_, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, kStopSliceMs)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return NetResult::Failed;
    }
    // Errors and hang-ups count as ready: the following call tells which.
    if (rc > 0) return NetResult::Ok;
  }
}

NetResult Socket::connect(const SocketAddress& address, int timeoutMs, const StopSignal* stop, bool noDelay) {
  close();
  if (address.empty()) return NetResult::Failed;
  const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes);
  fd_ = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return NetResult::Failed;
  int one = 1;
  if (noDelay) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd_, sa, address.length) == 0) return NetResult::Ok;
  // An interrupted connect goes on in the background just as one in progress does, so both are
  // waited for below.
  if (errno != EINPROGRESS && errno != EINTR) {
    close();
    return NetResult::Failed;
  }
  const NetResult waited = waitFor(true, timeoutMs, stop);
  if (waited != NetResult::Ok) {
    close();
    return waited;
  }
  int error = 0;
  socklen_t len = sizeof error;
  // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
    close();
    return NetResult::Failed;
  }
  return NetResult::Ok;
}

// After any result but Ok, part of the data may already have been sent, and the caller isn't told
// how much.
NetResult Socket::sendAll(const void* data, std::size_t size, int timeoutMs, const StopSignal* stop) {
  if (fd_ < 0) return NetResult::Failed;
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    if (stop && stop->raised()) return NetResult::Stopped;
    const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const NetResult waited = waitFor(true, timeoutMs, stop);
      if (waited != NetResult::Ok) return waited;
      continue;
    }
    return NetResult::Failed;
  }
  return NetResult::Ok;
}

NetResult Socket::receiveSome(void* buffer, std::size_t capacity, std::size_t* received, int timeoutMs,
                              const StopSignal* stop) {
  *received = 0;
  if (fd_ < 0) return NetResult::Failed;
  // Answered before recv, whose 0 for an empty buffer would look like the peer closing.
  if (capacity == 0) return NetResult::Ok;
  for (;;) {
    if (stop && stop->raised()) return NetResult::Stopped;
    // Reading comes before waiting, so data already there is returned even with a time-out of 0.
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n > 0) {
      *received = static_cast<std::size_t>(n);
      return NetResult::Ok;
    }
    if (n == 0) return NetResult::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const NetResult waited = waitFor(false, timeoutMs, stop);
      if (waited != NetResult::Ok) return waited;
      continue;
    }
    return NetResult::Failed;
  }
}

NetResult Socket::receiveUpTo(void* buffer, std::size_t capacity, std::size_t* received, int timeoutMs,
                              const StopSignal* stop) {
  *received = 0;
  const std::int64_t deadline = monotonicMs() + std::max(timeoutMs, 0);
  auto* p = static_cast<unsigned char*>(buffer);
  while (*received < capacity) {
    const std::int64_t left = deadline - monotonicMs();
    if (left <= 0) return NetResult::TimedOut;
    std::size_t got = 0;
    // Each read gets only the time left: with 1000 ms in all and a first piece after 300, the next
    // may wait about 700.
    const NetResult r = receiveSome(p + *received, capacity - *received, &got, static_cast<int>(left), stop);
    // The peer closing is the normal end here; *received below capacity shows that it came early.
    if (r == NetResult::Closed) return NetResult::Ok;
    if (r != NetResult::Ok) return r;
    *received += got;
  }
  return NetResult::Ok;
}

// Empty when the socket is closed or not connected, or when the address would not fit in bytes.
SocketAddress Socket::peerAddress() const {
  SocketAddress out;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd_ >= 0 && ::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && len <= sizeof out.bytes) {
    std::memcpy(out.bytes, &ss, len);
    out.length = len;
  }
  return out;
}

// After a connect this includes the local port the system picked.
SocketAddress Socket::localAddress() const {
  SocketAddress out;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd_ >= 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && len <= sizeof out.bytes) {
    std::memcpy(out.bytes, &ss, len);
    out.length = len;
  }
  return out;
}

}  // namespace fv
