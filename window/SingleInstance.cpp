#include "window/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "window/Window.h"
#include "text/Text.h"

namespace fv {

namespace {

constexpr char kMagic[4] = {'F', 'V', 'X', '1'};
// The window's UI thread has taken the request.
constexpr char kTaken[4] = {'F', 'V', 'A', '1'};
constexpr std::uint32_t kHasRecord = 1;
constexpr std::uint32_t kStreamed = 2;
// A line of a streamed answer is at most this long; a peer that sends more
// without a line feed is not ours.
constexpr std::size_t kMaxStreamLine = 1u << 20;
// A streamed answer's write waits at most this long for the peer to read.
constexpr int kStreamWriteTimeoutMs = 3000;
constexpr std::uint32_t kMaxRecordBytes = 1u << 20;
// A peer has this long to send its whole request (a few dozen bytes); one
// that connects and then stalls is dropped after it.
constexpr int kPeerReadTimeoutMs = 2000;

struct Header {
  char magic[4];
  std::uint32_t flags;
  std::uint32_t tag;
  std::uint32_t byteCount;
};

// A runtime folder we may trust: a real folder (no link), ours, and nobody
// else's to write in (who could write there could put a socket of theirs
// in our socket's place); the /tmp fallback, which we make ourselves, also
// nobody else's to enter.
bool trustedFolder(const std::string& path, mode_t forbidden) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid()) return false;
  return (st.st_mode & forbidden) == 0;
}

// The runtime folders in the order they are chosen; create: make the /tmp
// fallback when it is missing and needed (a sender only looks).
std::vector<std::string> socketFolders(bool create) {
  std::vector<std::string> folders;
  auto add = [&folders](const std::string& folder, mode_t forbidden) {
    for (const std::string& f : folders)
      if (f == folder) return;
    if (trustedFolder(folder, forbidden)) folders.push_back(folder);
  };
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') add(run, 022);
  add("/run/user/" + std::to_string(geteuid()), 022);
  std::string user;
  if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
    user = pw->pw_name;
  else
    user = std::to_string(geteuid());
  const std::string folder = "/tmp/ferrovox-" + user;
  // Someone else's folder, a link, or one others can enter is no place for
  // it: trustedFolder leaves it out.
  // Made only when no other folder will do.
  if (create && folders.empty() && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return folders;
  add(folder, 077);
  return folders;
}

std::string safeName(std::u16string_view windowClass) {
  std::string name = toUtf8(windowClass);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return name.empty() ? "ferrovox" : name;
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int connectTo(const std::string& path) {
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool peerIsUs(int fd) {
  ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == geteuid();
}

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;  // no limit
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads exactly n bytes before the deadline: 1 done, 0 time-out, -1 broken.
int readFully(int fd, void* buffer, size_t n, Clock::time_point deadline) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    const int r = poll(&pfd, 1, msLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return -1;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return 1;
}

bool writeFully(int fd, const void* buffer, size_t n) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

HandOver exchange(int fd, std::u16string_view commandLine, std::uint32_t timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Our command line goes only to our own user's instance.
  if (!peerIsUs(fd)) return HandOver::Failed;
  Header h;
  std::memcpy(h.magic, kMagic, 4);
  std::vector<char16_t> data;
  if (commandLine.empty()) {
    h.flags = 0;
    h.tag = 0;
    h.byteCount = 0;
  } else {
    data.assign(commandLine.begin(), commandLine.end());
    data.push_back(u'\0');
    h.flags = kHasRecord;
    h.tag = 72;
    h.byteCount = static_cast<std::uint32_t>(data.size() * sizeof(char16_t));
    if (h.byteCount > kMaxRecordBytes) return HandOver::Failed;
  }
  timeval tv{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (!writeFully(fd, &h, sizeof h)) return HandOver::Failed;
  if (!data.empty() && !writeFully(fd, data.data(), h.byteCount)) return HandOver::Failed;
  // A sign of life within the time-out; then the window's answer, however
  // long its handling takes (it may run a camera capture).
  char taken[4];
  const int t = readFully(fd, taken, sizeof taken, deadline);
  if (t == 0) return HandOver::TimedOut;
  if (t < 0 || std::memcmp(taken, kTaken, 4) != 0) return HandOver::Failed;
  std::int64_t answer = 0;
  const int r = readFully(fd, &answer, sizeof answer, Clock::time_point::max());
  return r == 1 ? HandOver::Handled : HandOver::Failed;
}

// Whether the peer on fd has closed its end (a sender that gave up on us).
bool peerHungUp(int fd) {
  pollfd pfd{fd, POLLRDHUP, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A descriptor of its own for the UI thread's look at the peer.
struct PeerProbe {
  explicit PeerProbe(int fd) : fd(fcntl(fd, F_DUPFD_CLOEXEC, 0)) {}
  ~PeerProbe() {
    if (fd >= 0) ::close(fd);
  }
  PeerProbe(const PeerProbe&) = delete;
  PeerProbe& operator=(const PeerProbe&) = delete;
  bool gone() const { return fd >= 0 && peerHungUp(fd); }
  int fd;
};

// A request waiting for the UI thread.
struct Pending {
  std::mutex mutex;
  bool taken = false;  // the UI thread got to it
  bool done = false;
  LResult result = 0;
};

}  // namespace

namespace {

std::string joinSocketPath(std::string folder, std::u16string_view name) {
  if (folder.back() != '/') folder += '/';
  folder += safeName(name);
  sockaddr_un addr;
  return fillAddress(folder, addr) ? folder : std::string();
}

}  // namespace

std::string SingleInstance::socketPathFor(std::u16string_view name) {
  for (const std::string& folder : socketFolders(true))
    if (std::string path = joinSocketPath(folder, name); !path.empty()) return path;
  return {};
}

std::vector<std::string> SingleInstance::socketPathsFor(std::u16string_view name) {
  std::vector<std::string> paths;
  for (const std::string& folder : socketFolders(false))
    if (std::string path = joinSocketPath(folder, name); !path.empty()) paths.push_back(path);
  return paths;
}

std::u16string SingleInstance::instanceName(std::u16string_view windowClass, const std::string& dataFolder) {
  std::string real = dataFolder;
  if (char* resolved = ::realpath(dataFolder.c_str(), nullptr)) {
    real = resolved;
    std::free(resolved);
  }
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  // FNV-1a, 64 bits: short enough for a socket name, and two folders that
  // share it are as unlikely as two random 64-bit numbers agreeing.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : real) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::u16string(windowClass) + u"-" + fromUtf8(hex);
}

SingleInstance::SingleInstance(std::u16string_view name) : name_(name), path_(socketPathFor(name)) {}

SingleInstance::~SingleInstance() {
  stop();
  release();
}

void SingleInstance::release() {
  if (thread_.joinable()) return;  // serving: stop first
  if (clientFd_ >= 0) ::close(clientFd_);
  clientFd_ = -1;
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    // Only our own socket goes: a later instance may have taken the name.
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        static_cast<unsigned long long>(st.st_ino) == inode_)
      unlink(path_.c_str());
  }
}

SingleInstance::Claim SingleInstance::claim() {
  if (path_.empty()) return Claim::Unavailable;
  if (listenFd_ >= 0) return Claim::First;
  if (clientFd_ >= 0) return Claim::Running;
  // Two starts at once: the lock makes one of them listen and the other
  // find it.
  const std::string lockPath = path_ + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return Claim::Unavailable;
  while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  Claim result = Claim::Unavailable;
  clientFd_ = connectTo(path_);
  // An instance started with another environment listens in another of
  // our runtime folders.
  for (const std::string& other : socketPathsFor(name_)) {
    if (clientFd_ >= 0) break;
    if (other != path_) clientFd_ = connectTo(other);
  }
  if (clientFd_ >= 0) {
    result = Claim::Running;
  } else {
    // Nobody answers: whatever is left at the path is a dead instance's.
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path_.c_str());
    sockaddr_un addr;
    fillAddress(path_, addr);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const mode_t oldMask = umask(077);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(oldMask);
    if (bound && listen(fd, 16) == 0 && lstat(path_.c_str(), &st) == 0) {
      listenFd_ = fd;
      inode_ = static_cast<unsigned long long>(st.st_ino);
      result = Claim::First;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  flock(lockFd, LOCK_UN);
  ::close(lockFd);
  return result;
}

HandOver SingleInstance::handOver(std::u16string_view commandLine, std::uint32_t timeoutMs) {
  if (clientFd_ < 0) return HandOver::Failed;
  const HandOver r = exchange(clientFd_, commandLine, timeoutMs);
  ::close(clientFd_);
  clientFd_ = -1;
  return r;
}

HandOver SingleInstance::handOverAt(const std::string& socketPath, std::u16string_view commandLine,
                                    std::uint32_t timeoutMs) {
  const int fd = connectTo(socketPath);
  if (fd < 0) return HandOver::Failed;
  const HandOver r = exchange(fd, commandLine, timeoutMs);
  ::close(fd);
  return r;
}

void SingleInstance::serve(Window& window) {
  if (listenFd_ < 0 || thread_.joinable()) return;
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) return;
  // Accepting never blocks: a peer that connected and went away before
  // accept must not stall the loop.
  fcntl(listenFd_, F_SETFL, fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
  stopping_ = false;
  thread_ = std::thread([this, w = &window] { serveLoop(w); });
}

void SingleInstance::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  const std::uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) < 0) {
  }
  thread_.join();
  ::close(stopFd_);
  stopFd_ = -1;
}

namespace {

// The serving thread's wake-up when the window has handled a request; the
// window's callbacks hold it, so it stays open as long as one may write.
struct WakeUp {
  WakeUp() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeUp() {
    if (fd >= 0) ::close(fd);
  }
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;
  void ring() const {
    const std::uint64_t one = 1;
    if (::write(fd, &one, sizeof one) < 0) {
    }
  }
  void drain() const {
    std::uint64_t count = 0;
    if (::read(fd, &count, sizeof count) < 0) {
    }
  }
  int fd;
};

// One connected peer: its request as far as it came, then the window's
// answer it waits for.
struct Peer {
  explicit Peer(int socket) : fd(socket), deadline(Clock::now() + std::chrono::milliseconds(kPeerReadTimeoutMs)) {}
  ~Peer() { ::close(fd); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Reads what has arrived: false when the peer must go (gone, broken, or
  // a request that is not one).
  bool readSome() {
    for (;;) {
      unsigned char* into;
      size_t want;
      if (headerGot < sizeof header) {
        into = reinterpret_cast<unsigned char*>(&header) + headerGot;
        want = sizeof header - headerGot;
      } else if (dataGot < dataBytes()) {
        into = reinterpret_cast<unsigned char*>(data->data()) + dataGot;
        want = dataBytes() - dataGot;
      } else {
        return true;
      }
      const ssize_t got = ::recv(fd, into, want, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got <= 0) return false;
      if (headerGot < sizeof header) {
        headerGot += static_cast<size_t>(got);
        if (headerGot == sizeof header && !headerAccepted()) return false;
      } else {
        dataGot += static_cast<size_t>(got);
      }
    }
  }
  bool headerAccepted() {
    if (std::memcmp(header.magic, kMagic, 4) != 0) return false;
    if (streamed()) {
      if (header.byteCount > kMaxRecordBytes) return false;
      data->resize((header.byteCount + 1) / 2);
      return true;
    }
    if (!hasRecord()) return true;
    // The text must be whole UTF-16 units ending with the terminator, so the
    // window can read it as a string.
    if (header.byteCount < 2 || header.byteCount > kMaxRecordBytes || header.byteCount % 2 != 0) return false;
    data->resize(header.byteCount / 2);
    return true;
  }
  bool streamed() const { return header.flags == kStreamed; }
  bool hasRecord() const { return !streamed() && (header.flags & kHasRecord) != 0; }
  size_t dataBytes() const { return hasRecord() || streamed() ? header.byteCount : 0; }
  // A streamed request's bytes.
  std::string streamBytes() const {
    return std::string(reinterpret_cast<const char*>(data->data()), header.byteCount);
  }
  bool complete() const { return headerGot == sizeof header && dataGot == dataBytes(); }

  int fd;
  Clock::time_point deadline;  // for the whole request
  Header header{};
  size_t headerGot = 0;
  std::shared_ptr<std::vector<char16_t>> data = std::make_shared<std::vector<char16_t>>();
  size_t dataGot = 0;
  std::shared_ptr<Pending> pending;  // set once the window has the request
  bool takenSent = false;
};

// At most this many peers at once; more wait in the listen queue until a
// served or timed-out one makes room.
constexpr size_t kMaxPeers = 64;

}  // namespace

void SingleInstance::serveLoop(Window* window) {
  // Every peer is served as its bytes come, so one that connects and stalls
  // holds up nobody; each has kPeerReadTimeoutMs for its request. The
  // window handles the requests in the order they came whole.
  const auto wake = std::make_shared<WakeUp>();
  if (wake->fd < 0) return;
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<pollfd> fds;
  while (!stopping_) {
    fds.clear();
    fds.push_back({stopFd_, POLLIN, 0});
    fds.push_back({wake->fd, POLLIN, 0});
    fds.push_back({peers.size() < kMaxPeers ? listenFd_ : -1, POLLIN, 0});
    int timeout = -1;
    for (const auto& peer : peers) {
      const bool reading = !peer->pending;
      fds.push_back({reading ? peer->fd : -1, POLLIN, 0});
      if (reading) {
        const int left = msLeft(peer->deadline);
        if (timeout < 0 || left < timeout) timeout = left;
      }
    }
    const int r = poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && fds[1].revents) wake->drain();
    // A stop still answers what the window has handled (a request that
    // ended the program is answered as it goes).
    const bool stopNow = stopping_ || (r > 0 && fds[0].revents);

    // Read what came; hand whole requests to the window.
    for (size_t i = 0; i < peers.size() && !stopNow; ++i) {
      Peer& peer = *peers[i];
      const short revents = r > 0 ? fds[3 + i].revents : 0;
      if (peer.pending || !revents) continue;
      if (!peer.readSome()) {
        peer.deadline = Clock::time_point::min();  // dropped below
        continue;
      }
      if (!peer.complete()) continue;
      if (peer.streamed()) {
        // The stream handler answers on the connection for as long as it
        // needs; the peer leaves this loop.
        peer.deadline = Clock::time_point::min();
        if (!streamHandler_) continue;
        const int own = fcntl(peer.fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) continue;
        fcntl(own, F_SETFL, fcntl(own, F_GETFL) & ~O_NONBLOCK);
        auto reply = std::make_shared<HandOverStream>(own);
        StreamHandler handler = streamHandler_;
        const std::uint32_t tag = peer.header.tag;
        auto bytes = std::make_shared<std::string>(peer.streamBytes());
        window->post([handler, tag, bytes, reply] {
          // A command that gave up waiting was told nothing was handed over.
          if (reply->peerGone()) {
            reply->close();
            return;
          }
          handler(tag, *bytes, reply);
        });
        continue;
      }
      auto pending = std::make_shared<Pending>();
      peer.pending = pending;
      const bool hasRecord = peer.hasRecord();
      const std::uint32_t tag = peer.header.tag;
      auto probe = std::make_shared<PeerProbe>(peer.fd);
      window->post([window, data = peer.data, pending, hasRecord, tag, wake, probe] {
        // A sender that gave up waiting was told nothing was done: then
        // nothing is.
        const bool gone = probe->gone();
        {
          std::lock_guard<std::mutex> lock(pending->mutex);
          pending->taken = true;
          if (gone) pending->done = true;
        }
        wake->ring();
        if (gone) return;
        window->raise();
        LResult result = 0;
        if (hasRecord) {
          CopyDataRecord record;
          record.tag = tag;
          record.byteCount = static_cast<std::uint32_t>(data->size() * sizeof(char16_t));
          record.data = data->data();
          result = window->sendMessage(WM_COPYDATA, 0, reinterpret_cast<LParam>(&record));
        }
        {
          std::lock_guard<std::mutex> lock(pending->mutex);
          pending->done = true;
          pending->result = result;
        }
        wake->ring();
      });
    }

    // Answer the handled ones; drop the broken and the late.
    const auto now = Clock::now();
    for (size_t i = 0; i < peers.size();) {
      Peer& peer = *peers[i];
      bool drop = false;
      if (peer.pending) {
        std::lock_guard<std::mutex> lock(peer.pending->mutex);
        if (peer.pending->taken && !peer.takenSent) {
          // Four bytes into an empty socket buffer: sent at once or never.
          if (::send(peer.fd, kTaken, sizeof kTaken, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
          }
          peer.takenSent = true;
        }
        if (peer.pending->done) {
          const std::int64_t answer = peer.pending->result;
          // Eight bytes behind the four: sent at once or never.
          if (::send(peer.fd, &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
          }
          drop = true;
        }
      } else if (peer.deadline <= now) {
        drop = true;
      }
      if (drop)
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
      else
        ++i;
    }
    if (stopNow) break;

    // New peers.
    if (r > 0 && (fds[2].revents & POLLIN)) {
      while (peers.size() < kMaxPeers) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (!peerIsUs(fd)) {
          ucred cred{};
          socklen_t len = sizeof cred;
          getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
          std::fprintf(stderr, "ferrovox: refused a start request from user id %u\n",
                       static_cast<unsigned>(cred.uid));
          ::close(fd);
          continue;
        }
        peers.push_back(std::make_unique<Peer>(fd));
      }
    }
  }
  // Peers still waiting get no answer: their exchange breaks off.
}

bool HandOverStream::write(std::string_view bytes) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStreamWriteTimeoutMs);
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) {
      bytes.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd_, POLLOUT, 0};
      if (poll(&pfd, 1, msLeft(deadline)) > 0) continue;
    }
    close();
  }
  return fd_ >= 0;
}

bool HandOverStream::peerGone() const { return fd_ < 0 || peerHungUp(fd_); }

void HandOverStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

HandOver SingleInstance::streamAt(const std::string& socketPath, std::uint32_t tag, std::string_view bytes,
                                  const std::function<void(std::string_view line)>& onLine,
                                  std::uint32_t firstLineMs) {
  const int fd = connectTo(socketPath);
  if (fd < 0) return HandOver::Failed;
  // Our files go only to our own user's instance.
  if (!peerIsUs(fd) || bytes.size() > kMaxRecordBytes) {
    ::close(fd);
    return HandOver::Failed;
  }
  Header h;
  std::memcpy(h.magic, kMagic, 4);
  h.flags = kStreamed;
  h.tag = tag;
  h.byteCount = static_cast<std::uint32_t>(bytes.size());
  // A window that never reads would leave a large request hanging in send.
  timeval tv{static_cast<time_t>(firstLineMs / 1000), static_cast<suseconds_t>((firstLineMs % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (!writeFully(fd, &h, sizeof h) || !writeFully(fd, bytes.data(), bytes.size())) {
    ::close(fd);
    return errno == EAGAIN || errno == EWOULDBLOCK ? HandOver::TimedOut : HandOver::Failed;
  }
  // The window answers at once that it took the request (or why not); an
  // instance that says nothing for firstLineMs is taken to be hung.
  const auto firstDeadline = Clock::now() + std::chrono::milliseconds(firstLineMs);
  bool heard = false;
  std::string pending;
  char buffer[4096];
  for (;;) {
    if (!heard) {
      pollfd pfd{fd, POLLIN, 0};
      const int r = poll(&pfd, 1, msLeft(firstDeadline));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        ::close(fd);
        return HandOver::TimedOut;
      }
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    heard = true;
    pending.append(buffer, static_cast<size_t>(got));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      onLine(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
    if (pending.size() > kMaxStreamLine) break;
  }
  ::close(fd);
  return heard ? HandOver::Handled : HandOver::Failed;
}

}  // namespace fv
