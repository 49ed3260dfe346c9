/*
 * Decides, under a file lock, whether this process listens on the user's socket or is connected to
 * the process that already does. A sender writes a Header and its payload; the listener's thread
 * takes connections one at a time, checks the peer's user id and posts the work to the window's UI
 * thread. An ordinary request keeps that thread waiting for the window's answer, while a streamed
 * one is given its own copy of the connection and answers in lines. The order is claim, then
 * either handOver or serve, and stop before the window goes; stopping_ and the eventfd in stopFd_
 * together end the thread.
 */
#include "platform/SingleInstance.h"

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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Window.h"
#include "text/Text.h"

namespace fv {

namespace {

constexpr char kMagic[4] = {'F', 'V', 'X', '1'};
constexpr std::uint32_t kHasRecord = 1;
constexpr std::uint32_t kStreamed = 2;
// A line of a streamed answer is at most this long; a peer that sends more
// without a line feed is not ours.
constexpr std::size_t kMaxStreamLine = 1u << 20;
// A streamed answer's write waits at most this long for the peer to read.
constexpr int kStreamWriteTimeoutMs = 3000;
constexpr std::uint32_t kMaxRecordBytes = 1u << 20;
// A peer that connects and then stalls is dropped after this long.
constexpr int kPeerReadTimeoutMs = 5000;

// Sent as raw memory, so both sides must agree on this layout: 16 bytes without padding, in native
// byte order. A changed field needs a new magic, or an older running instance would misread the
// request.
struct Header {
  char magic[4];
  std::uint32_t flags;
  std::uint32_t tag;
  std::uint32_t byteCount;
};

// lstat does not follow links, so a symbolic link fails the directory test even when it points to
// a folder of ours. The mask 077 covers every group and other permission bit: 0700 passes, 0750
// does not.
bool ownedFolder(const std::string& path, bool requirePrivate) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid()) return false;
  return !requirePrivate || (st.st_mode & 077) == 0;
}

std::string socketFolder() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/' && ownedFolder(run, false))
    return run;
  std::string user;
  if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
    user = pw->pw_name;
  else
    user = std::to_string(geteuid());
  // An existing folder is accepted by mkdir's check, since ownedFolder below decides whether it
  // may be used.
  const std::string folder = "/tmp/ferrovox-" + user;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Someone else's folder, a link, or one others can enter is no place for it.
  return ownedFolder(folder, true) ? folder : std::string();
}

std::string safeName(std::u16string_view windowClass) {
  // A slash would lead into another folder and a zero byte would cut the path short, so a class
  // a/b gives the name a_b.
  std::string name = toUtf8(windowClass);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return name.empty() ? "ferrovox" : name;
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminator: where sun_path has 108 bytes, 107 fit and 108 are
  // refused. Cutting a long path instead could make two classes share one socket.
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

// The kernel supplies these credentials, so the peer cannot choose the user id that is compared
// here.
bool peerIsUs(int fd) {
  ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == geteuid();
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as "wait for ever". Past the deadline the
// 0 still lets poll report data that has already arrived.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads exactly n bytes before the deadline: 1 done, 0 time-out, -1 broken.
int readFully(int fd, void* buffer, size_t n, Clock::time_point deadline) {
  // The deadline covers all n bytes together, so a peer that sends one byte at a time cannot
  // stretch it. An end of the connection before the last byte counts as broken.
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
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
    // process.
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
    // The terminator travels with the text: "ab" becomes 3 units and a byteCount of 6.
    data.push_back(u'\0');
    h.flags = kHasRecord;
    h.tag = 72;
    h.byteCount = static_cast<std::uint32_t>(data.size() * sizeof(char16_t));
    if (h.byteCount > kMaxRecordBytes) return HandOver::Failed;
  }
  // The send time-out makes a blocked writeFully fail when the peer stops reading; 2500 ms becomes
  // 2 s and 500000 us. The deadline for the answer began before the write, so time spent sending
  // is taken from it.
  timeval tv{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (!writeFully(fd, &h, sizeof h)) return HandOver::Failed;
  if (!data.empty() && !writeFully(fd, data.data(), h.byteCount)) return HandOver::Failed;
  std::int64_t answer = 0;
  const int r = readFully(fd, &answer, sizeof answer, deadline);
  if (r == 0) return HandOver::TimedOut;
  return r == 1 ? HandOver::Handled : HandOver::Failed;
}

// A request waiting for the UI thread.
struct Pending {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  LResult result = 0;
};

}  // namespace

std::string SingleInstance::socketPathFor(std::u16string_view windowClass) {
  // The length is tested here once, so any non-empty result is known to fit a socket address;
  // claim relies on that.
  const std::string folder = socketFolder();
  if (folder.empty()) return {};
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += safeName(windowClass);
  sockaddr_un addr;
  return fillAddress(path, addr) ? path : std::string();
}

SingleInstance::SingleInstance(std::u16string_view windowClass) : path_(socketPathFor(windowClass)) {}

SingleInstance::~SingleInstance() {
  // The serving thread uses listenFd_, so it must have ended before the descriptor is closed.
  stop();
  if (clientFd_ >= 0) ::close(clientFd_);
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    // Only our own socket goes: a later instance may have taken the name.
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        static_cast<unsigned long long>(st.st_ino) == inode_)
      unlink(path_.c_str());
  }
}

SingleInstance::Claim SingleInstance::claim() {
  if (path_.empty()) return Claim::Unavailable;
  // A repeated call gives the earlier answer while its descriptor is still open.
  if (listenFd_ >= 0) return Claim::First;
  if (clientFd_ >= 0) return Claim::Running;
  // Two starts at once: the lock makes one of them listen and the other
  // find it.
  const std::string lockPath = path_ + ".lock";
  // The lock file is left in place: removing it would let two starts hold locks on two different
  // files of the same name.
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return Claim::Unavailable;
  while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  Claim result = Claim::Unavailable;
  // The connection stays open for handOver. The listener serves one peer at a time and drops one
  // that sends nothing for 5 seconds after being accepted, so handOver should follow soon.
  clientFd_ = connectTo(path_);
  if (clientFd_ >= 0) {
    result = Claim::Running;
  } else {
    // Nobody answers: whatever is left at the path is a dead instance's.
    struct stat st;
    // Only a socket is removed. Any other file at the path stays, bind fails on it and the claim
    // ends as Unavailable.
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path_.c_str());
    sockaddr_un addr;
    fillAddress(path_, addr);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket file with the mode that umask leaves, and 077 keeps other users out
    // from the start. The mask belongs to the whole process, so it is put back at once.
    const mode_t oldMask = umask(077);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(oldMask);
    // listen must succeed before the lock is released: a start that connected between bind and
    // listen would be refused and would unlink this live socket. The inode noted here lets the
    // destructor recognise the file as ours.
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
  // One connection carries one request, so it is spent even when the exchange fails; another
  // handOver needs a new claim.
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
  // Does nothing unless claim returned First, and a second call leaves the running thread alone.
  if (listenFd_ < 0 || thread_.joinable()) return;
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) return;
  stopping_ = false;
  thread_ = std::thread([this, w = &window] { serveLoop(w); });
}

void SingleInstance::stop() {
  if (!thread_.joinable()) return;
  // The flag ends a wait for the window in handleClient, and the eventfd wakes the poll in
  // serveLoop. Both are needed because the thread may be in either place. stopFd_ is closed only
  // after the join, as the thread polls it.
  stopping_ = true;
  const std::uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) < 0) {
  }
  thread_.join();
  ::close(stopFd_);
  stopFd_ = -1;
}

void SingleInstance::serveLoop(Window* window) {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Looked at before the listening socket, so a stop wins over a connection that is waiting too.
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handleClient(fd, window);
    ::close(fd);
  }
}

void SingleInstance::handleClient(int fd, Window* window) {
  if (!peerIsUs(fd)) {
    ucred cred{};
    socklen_t len = sizeof cred;
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
    std::fprintf(stderr, "ferrovox: refused a start request from user id %u\n", static_cast<unsigned>(cred.uid));
    return;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPeerReadTimeoutMs);
  Header h;
  if (readFully(fd, &h, sizeof h, deadline) != 1 || std::memcmp(h.magic, kMagic, 4) != 0) return;
  // A streamed request is recognised by the whole flags value, whereas the record flag below is
  // tested as a bit.
  if (h.flags == kStreamed) {
    handleStream(fd, h.tag, h.byteCount, window);
    return;
  }
  auto data = std::make_shared<std::vector<char16_t>>();
  const bool hasRecord = (h.flags & kHasRecord) != 0;
  if (hasRecord) {
    // The text must be whole UTF-16 units ending with the terminator, so the
    // window can read it as a string.
    if (h.byteCount < 2 || h.byteCount > kMaxRecordBytes || h.byteCount % 2 != 0) return;
    data->resize(h.byteCount / 2);
    if (readFully(fd, data->data(), h.byteCount, deadline) != 1) return;
    if (data->back() != u'\0') return;
  }
  auto pending = std::make_shared<Pending>();
  const std::uint32_t tag = h.tag;
  // The function owns data through its capture, so record.data stays valid during sendMessage even
  // if the serving thread has already left.
  window->post([window, data, pending, hasRecord, tag] {
    window->raise();
    LResult result = 0;
    if (hasRecord) {
      CopyDataRecord record;
      record.tag = tag;
      record.byteCount = static_cast<std::uint32_t>(data->size() * sizeof(char16_t));
      record.data = data->data();
      result = window->sendMessage(WM_COPYDATA, 0, reinterpret_cast<LParam>(&record));
    }
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->done = true;
    pending->result = result;
    pending->cv.notify_all();
  });
  // stop sets stopping_ without notifying cv, so the wait wakes every 50 ms to look at it. This
  // also lets stop be called on the UI thread, where the posted function cannot run meanwhile.
  std::unique_lock<std::mutex> lock(pending->mutex);
  while (!pending->done && !stopping_) pending->cv.wait_for(lock, std::chrono::milliseconds(50));
  // Leaving without an answer closes the connection, which the sender's exchange reports as
  // Failed.
  if (!pending->done) return;
  const std::int64_t answer = pending->result;
  lock.unlock();
  writeFully(fd, &answer, sizeof answer);
}

void SingleInstance::handleStream(int fd, std::uint32_t tag, std::uint32_t byteCount, Window* window) {
  if (byteCount > kMaxRecordBytes || !streamHandler_) return;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPeerReadTimeoutMs);
  auto bytes = std::make_shared<std::string>(byteCount, '\0');
  if (byteCount > 0 && readFully(fd, bytes->data(), byteCount, deadline) != 1) return;
  // The connection outlives this call: the stream owns a copy of it.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return;
  auto reply = std::make_shared<HandOverStream>(own);
  StreamHandler handler = streamHandler_;
  window->post([handler, tag, bytes, reply] { handler(tag, *bytes, reply); });
}

bool HandOverStream::write(std::string_view bytes) {
  // One deadline covers the whole call, however many pieces it takes. With MSG_DONTWAIT a full
  // socket buffer leads to the timed poll instead of blocking in send. A time-out or an error
  // closes the stream, so later writes return false at once.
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

void HandOverStream::close() {
  // Setting fd_ to -1 makes a second close harmless and is how write knows that the stream has
  // ended.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

HandOver SingleInstance::streamAt(const std::string& socketPath, std::uint32_t tag, std::string_view bytes,
                                  const std::function<void(std::string_view line)>& onLine) {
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
  if (!writeFully(fd, &h, sizeof h) || !writeFully(fd, bytes.data(), bytes.size())) {
    ::close(fd);
    return HandOver::Failed;
  }
  std::string pending;
  char buffer[4096];
  for (;;) {
    // This read has no time-out: the call lasts until the peer closes the connection or a line
    // grows too long, and onLine runs on the calling thread.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    std::size_t start = 0;
    // Reads may split lines anywhere: after "ab\ncd" onLine gets "ab", and "cd" waits for the
    // rest. The views point into pending, so they hold only during the call. A last piece without
    // a line feed is not delivered.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      onLine(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
    if (pending.size() > kMaxStreamLine) break;
  }
  ::close(fd);
  return HandOver::Handled;
}

}  // namespace fv
