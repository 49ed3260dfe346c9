#include "net/SftpSession.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "net/Resolver.h"
#include "net/SftpReply.h"

namespace fv {

// ---- the watcher -------------------------------------------------------------
// libssh's blocking waits know nothing of our stop signal. The watcher looks
// at it every stop slice and, once it is raised, shuts the socket down: the
// wait libssh is in ends with an error at once. It does so through a
// duplicate descriptor of its own (own), never through libssh's: libssh
// closes its descriptor when the connection fails, and that number may then
// name another file. own lives until close(), so the socket's inode cannot
// pass to another socket before then.

struct SftpSession::Impl {
  ssh_session ssh = nullptr;
  sftp_session sftp = nullptr;
  sftp_file file = nullptr;
  int fd = -1;  // libssh speaks over it; see stillOurs
  int own = -1;  // the same socket, for the watcher and close()
  ino_t inode = 0;  // the socket's, to know it again
  bool broken = false;  // the connection failed: nothing more is waited for

  // The write requests the server has not answered yet, in the order sent.
  struct Request {
    std::uint32_t id;
    std::int64_t end;  // the file position after its bytes
    bool done;
  };
  std::deque<Request> inFlight;
  std::string handle;  // the open file's SFTP handle
  std::string refusal;  // the first refused write's words, while the rest are answered
  sftp_file reading = nullptr;  // a file open for readBack

  std::thread watcher;
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;

  void watch(const StopSignal* stop) {
    if (!stop || own < 0) return;
    watcher = std::thread([this, stop] {
      std::unique_lock<std::mutex> lock(mutex);
      while (!done) {
        if (stop->raised()) {
          ::shutdown(own, SHUT_RDWR);
          return;
        }
        wake.wait_for(lock, std::chrono::milliseconds(kStopSliceMs));
      }
    });
  }
  // libssh closes the descriptor it was handed (SSH_OPTIONS_FD) when the
  // connection fails, but not when it ends normally; the number may since
  // belong to another file, so the socket is known by its inode. Only the
  // thread that calls libssh asks (libssh closes it in no other).
  bool stillOurs() const {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode;
  }
  void unwatch() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    wake.notify_all();
    if (watcher.joinable()) watcher.join();
  }
};

namespace {

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The words for an SFTP status code, or nullptr for one we do not name.
const char* statusWords(int code) {
  switch (code) {
    case SSH_FX_NO_SUCH_FILE: return "no such file";
    case SSH_FX_PERMISSION_DENIED: return "permission denied";
    case SSH_FX_FAILURE: return "failure";
    case SSH_FX_OP_UNSUPPORTED: return "operation unsupported";
    case SSH_FX_NO_SUCH_PATH: return "no such path";
    case SSH_FX_FILE_ALREADY_EXISTS: return "file already exists";
    case SSH_FX_WRITE_PROTECT: return "write protected";
    default: return nullptr;
  }
}

void putU32(char* at, std::uint32_t v) {
  at[0] = static_cast<char>(v >> 24);
  at[1] = static_cast<char>(v >> 16);
  at[2] = static_cast<char>(v >> 8);
  at[3] = static_cast<char>(v);
}

std::uint32_t getU32(const unsigned char* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// The SFTP v3 write request: its type, and the bytes of its header besides
// the handle (length, type, id, handle length, offset, data length).
constexpr unsigned char kFxpWrite = 6;
constexpr std::size_t kWriteHeaderFixed = 4 + 1 + 4 + 4 + 8 + 4;

}  // namespace

SftpSession::SftpSession(const StopSignal* stop, SftpTimeouts timeouts)
    : stop_(stop), timeouts_(timeouts), impl_(std::make_unique<Impl>()) {}

SftpSession::~SftpSession() { close(); }

SftpStatus SftpSession::fail(SftpStatus status, std::string text) {
  if (stop_ && stop_->raised()) status = SftpStatus::Stopped;
  if (status != SftpStatus::Refused) impl_->broken = true;
  error_ = std::move(text);
  return status;
}

// A libssh failure: Stopped when our stop cut the connection, TimedOut when
// libssh gave up waiting, otherwise Failed (the connection is gone or the
// server broke the protocol).
SftpStatus SftpSession::sshFailure(const char* step) {
  std::string text = step;
  const char* why = impl_->ssh ? ssh_get_error(impl_->ssh) : nullptr;
  if (why && *why) text += std::string(": ") + why;
  const bool timedOut = why && (std::strstr(why, "imeout") || std::strstr(why, "timed out"));
  return fail(timedOut ? SftpStatus::TimedOut : SftpStatus::Failed, text);
}

// An SFTP failure: the server's status for the request (Refused), or the
// connection's (sshFailure).
SftpStatus SftpSession::sftpFailure(const char* step) {
  const int code = impl_->sftp ? sftp_get_error(impl_->sftp) : SSH_FX_FAILURE;
  const char* what = statusWords(code);
  // A status the server sent is a refusal; "no connection", "connection
  // lost" and "bad message" are the connection's.
  const bool fromServer = what && ssh_is_connected(impl_->ssh) && !impl_->broken;
  if (!fromServer) return sshFailure(step);
  // libssh keeps the server's own words ("SFTP server: Permission denied").
  const char* words = ssh_get_error(impl_->ssh);
  std::string text = std::string(step) + ": " + what;
  if (words && std::strncmp(words, "SFTP server", 11) == 0) text += std::string(" (") + words + ")";
  return fail(SftpStatus::Refused, text);
}

// ---- [Connection] ----------------------------------------------------------------

SftpStatus SftpSession::connect(const std::string& host, std::uint16_t port) {
  close();
  impl_ = std::make_unique<Impl>();
  error_.clear();
  fingerprint_.clear();
  if (host.empty() || hasNul(host)) return fail(SftpStatus::Failed, "bad host name");
  Socket socket;
  const NetResult r = connectToHost(socket, host, port, timeouts_.connectMs, stop_);
  if (r != NetResult::Ok) {
    return fail(r == NetResult::TimedOut  ? SftpStatus::TimedOut
                : r == NetResult::Stopped ? SftpStatus::Stopped
                                          : SftpStatus::Failed,
                "connect");
  }
  impl_->ssh = ssh_new();
  if (!impl_->ssh) return fail(SftpStatus::Failed, "ssh_new");
  impl_->fd = socket.release();
  struct stat st {};
  if (::fstat(impl_->fd, &st) == 0) impl_->inode = st.st_ino;
  impl_->own = ::fcntl(impl_->fd, F_DUPFD_CLOEXEC, 0);
  if (impl_->own < 0) return fail(SftpStatus::Failed, "connect");
  ssh_session s = impl_->ssh;
  socket_t fd = impl_->fd;
  const long timeoutUsec = static_cast<long>(std::max(timeouts_.replyMs, 1)) * 1000;
  const int portValue = port;
  // No configuration files: ~/.ssh/config or /etc/ssh/ssh_config could add a
  // proxy command or change what is offered; this session is ours alone.
  const int no = 0;
  if (ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_FD, &fd) != SSH_OK || ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &portValue) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &timeoutUsec) != SSH_OK) {
    return sshFailure("options");
  }
  impl_->watch(stop_);
  if (ssh_connect(s) != SSH_OK) return sshFailure("key exchange");

  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK || !key) return sshFailure("host key");
  unsigned char* hash = nullptr;
  size_t hashLength = 0;
  const int hashed = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength);
  ssh_key_free(key);
  if (hashed != SSH_OK || !hash) return sshFailure("host key");
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
  ssh_clean_pubkey_hash(&hash);
  if (!text) return fail(SftpStatus::Failed, "host key");
  fingerprint_ = text;
  ssh_string_free_char(text);
  return SftpStatus::Ok;
}

SftpStatus SftpSession::login(const std::string& user, const std::string& password) {
  if (!impl_->ssh || impl_->broken) return fail(SftpStatus::Failed, "not connected");
  // A NUL would cut the text short in the library: another user or password
  // than the record's would be tried.
  if (user.empty() || hasNul(user) || hasNul(password)) return fail(SftpStatus::Refused, "bad user name or password");
  const int rc = ssh_userauth_password(impl_->ssh, user.c_str(), password.c_str());
  if (rc == SSH_AUTH_SUCCESS) return SftpStatus::Ok;
  if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
    const char* why = ssh_get_error(impl_->ssh);
    return fail(SftpStatus::Refused, std::string("login: ") + (why && *why ? why : "access denied"));
  }
  return sshFailure("login");
}

SftpStatus SftpSession::startSftp() {
  if (!impl_->ssh || impl_->broken) return fail(SftpStatus::Failed, "not connected");
  impl_->sftp = sftp_new(impl_->ssh);
  if (!impl_->sftp) return sshFailure("sftp channel");
  if (sftp_init(impl_->sftp) != SSH_OK) {
    // The server has no SFTP subsystem, or the channel broke.
    const SftpStatus s = sshFailure("sftp start");
    return s == SftpStatus::Failed && ssh_is_connected(impl_->ssh) ? fail(SftpStatus::Refused, error_) : s;
  }
  return SftpStatus::Ok;
}

void SftpSession::close() {
  if (!impl_) return;
  impl_->unwatch();
  // After a failure nothing more is waited for: the socket goes down first,
  // so closing the file and the channel costs no time-out.
  // Write requests still unanswered: the upload is given up, and their
  // answers would come before the close's.
  if ((impl_->broken || !impl_->inFlight.empty()) && impl_->own >= 0) ::shutdown(impl_->own, SHUT_RDWR);
  if (impl_->file) sftp_close(impl_->file);
  impl_->file = nullptr;
  if (impl_->reading) sftp_close(impl_->reading);
  impl_->reading = nullptr;
  if (impl_->sftp) sftp_free(impl_->sftp);
  impl_->sftp = nullptr;
  if (impl_->ssh) {
    if (ssh_is_connected(impl_->ssh)) ssh_disconnect(impl_->ssh);
    ssh_free(impl_->ssh);
  }
  impl_->ssh = nullptr;
  // libssh leaves a descriptor it was handed open when the session ends
  // normally: the connection, and the server's processes for it, would stay
  // until the program ends.
  if (impl_->stillOurs()) ::close(impl_->fd);
  impl_->fd = -1;
  if (impl_->own >= 0) ::close(impl_->own);
  impl_->own = -1;
  impl_->inFlight.clear();
  pending_.clear();
  pending_.shrink_to_fit();
}

// ---- [Files] ---------------------------------------------------------------------

SftpStatus SftpSession::isFolder(const std::string& path) {
  if (!impl_->sftp || impl_->broken) return fail(SftpStatus::Failed, "not connected");
  if (hasNul(path)) return fail(SftpStatus::Refused, "bad folder name");
  sftp_attributes a = sftp_stat(impl_->sftp, path.c_str());
  if (!a) return sftpFailure("stat");
  const bool folder = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
  sftp_attributes_free(a);
  return folder ? SftpStatus::Ok : fail(SftpStatus::Refused, "stat: not a folder");
}

SftpStatus SftpSession::size(const std::string& path, std::int64_t* out) {
  *out = -1;
  if (!impl_->sftp || impl_->broken) return fail(SftpStatus::Failed, "not connected");
  if (hasNul(path)) return fail(SftpStatus::Refused, "bad file name");
  sftp_attributes a = sftp_stat(impl_->sftp, path.c_str());
  if (!a) return sftpFailure("stat");
  const bool known = (a->flags & SSH_FILEXFER_ATTR_SIZE) != 0;
  const std::int64_t value = static_cast<std::int64_t>(a->size);
  sftp_attributes_free(a);
  if (!known) return fail(SftpStatus::Refused, "stat: no size");
  *out = value;
  return SftpStatus::Ok;
}

SftpStatus SftpSession::readBack(const std::string& path, std::int64_t offset, std::size_t size,
                                 std::string* out) {
  out->clear();
  if (!impl_->sftp || impl_->broken) return fail(SftpStatus::Failed, "not connected");
  if (hasNul(path) || offset < 0) return fail(SftpStatus::Refused, "bad file name");
  sftp_file f = impl_->reading = sftp_open(impl_->sftp, path.c_str(), O_RDONLY, 0);
  if (!f) return sftpFailure("open for reading");
  SftpStatus s = SftpStatus::Ok;
  if (sftp_seek64(f, static_cast<std::uint64_t>(offset)) != 0) {
    s = sftpFailure("seek");
  } else {
    out->resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = sftp_read(f, out->data() + got, size - got);
      if (n < 0) {
        s = sftpFailure("read");
        break;
      }
      if (n == 0) break;  // the end of the file
      got += static_cast<std::size_t>(n);
    }
    out->resize(got);
  }
  // After a broken connection close() lets the file go without waiting.
  if (impl_->broken) return s;
  impl_->reading = nullptr;
  sftp_close(f);
  return s;
}

SftpStatus SftpSession::openWrite(const std::string& path, std::int64_t offset, bool truncate) {
  if (!impl_->sftp || impl_->broken) return fail(SftpStatus::Failed, "not connected");
  if (hasNul(path) || offset < 0) return fail(SftpStatus::Refused, "bad file name");
  if (impl_->file) {
    // What the earlier file still had in flight is answered (or refused:
    // the caller starts over) before it is closed.
    const SftpStatus s = settle();
    if (s != SftpStatus::Ok && s != SftpStatus::Refused) return s;
    sftp_close(impl_->file);
    impl_->file = nullptr;
  }
  impl_->inFlight.clear();
  impl_->refusal.clear();
  impl_->file = sftp_open(impl_->sftp, path.c_str(), O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0), 0644);
  if (!impl_->file) return sftpFailure("open");
  const ssh_string handle = impl_->file->handle;
  impl_->handle.assign(static_cast<const char*>(ssh_string_data(handle)), ssh_string_len(handle));
  headerSize_ = kWriteHeaderFixed + impl_->handle.size();
  position_ = offset;
  confirmed_ = offset;
  pending_.assign(headerSize_, '\0');
  pending_.reserve(headerSize_ + kSftpWriteBuffer);
  return SftpStatus::Ok;
}

// Reads one reply to a write request: at once when wait, otherwise only when
// its bytes have arrived already (Ok with nothing taken when they have not).
// The position the server confirmed moves on over every answered request
// before the first unanswered one, and stops at the first refused one,
// whose words are kept for drain.
SftpStatus SftpSession::takeReply(bool wait) {
  ssh_channel channel = impl_->sftp->channel;
  if (!wait) {
    const int ready = ssh_channel_poll(channel, 0);
    if (ready == SSH_ERROR || ready == SSH_EOF) return sshFailure("write");
    if (ready < 4) return SftpStatus::Ok;
  }
  auto readAll = [&](void* into, std::uint32_t n) {
    auto* p = static_cast<char*>(into);
    while (n > 0) {
      const int r = ssh_channel_read_timeout(channel, p, n, 0, std::max(timeouts_.replyMs, 1));
      if (r == SSH_ERROR) return sshFailure("write");
      if (r == 0) {
        if (ssh_channel_is_eof(channel) || !ssh_is_connected(impl_->ssh)) return fail(SftpStatus::Failed, "write: connection lost");
        if (stop_ && stop_->raised()) return fail(SftpStatus::Stopped, "write");
        return fail(SftpStatus::TimedOut, "write: no answer");
      }
      p += r;
      n -= static_cast<std::uint32_t>(r);
    }
    return SftpStatus::Ok;
  };
  unsigned char head[4];
  SftpStatus s = readAll(head, 4);
  if (s != SftpStatus::Ok) return s;
  const std::uint32_t length = getU32(head);
  if (length > kSftpLongestStatus) return fail(SftpStatus::Failed, "write: bad reply");
  std::string body(length, '\0');
  if ((s = readAll(body.data(), length)) != SftpStatus::Ok) return s;
  SftpStatusReply reply;
  const bool parsed = parseSftpStatus(body, &reply);
  auto request = std::find_if(impl_->inFlight.begin(), impl_->inFlight.end(),
                              [&](const Impl::Request& r) { return r.id == reply.id && !r.done; });
  if (!parsed || request == impl_->inFlight.end()) return fail(SftpStatus::Failed, "write: bad reply");
  if (reply.code != SSH_FX_OK && impl_->refusal.empty()) {
    const char* what = statusWords(static_cast<int>(reply.code));
    std::string text = std::string("write: ") + (what ? what : "refused");
    if (!reply.words.empty()) text += " (SFTP server: " + reply.words + ")";
    impl_->refusal = std::move(text);
  }
  request->done = true;
  while (!impl_->inFlight.empty() && impl_->inFlight.front().done) {
    if (impl_->refusal.empty()) confirmed_ = impl_->inFlight.front().end;
    impl_->inFlight.pop_front();
  }
  return SftpStatus::Ok;
}

// Takes the answers that have come, then waits for more until at most keep
// requests are unanswered. After a refusal every answer is waited for (the
// channel then holds no reply the library would take for its own), and the
// refusal is the result.
SftpStatus SftpSession::drain(std::size_t keep) {
  while (!impl_->inFlight.empty()) {
    const std::size_t before = impl_->inFlight.size();
    const bool wait = before > keep || !impl_->refusal.empty();
    const SftpStatus s = takeReply(wait);
    if (s != SftpStatus::Ok) return s;
    if (!wait && impl_->inFlight.size() == before) break;  // nothing more has come
  }
  if (!impl_->refusal.empty()) {
    std::string text = std::move(impl_->refusal);
    impl_->refusal.clear();
    return fail(SftpStatus::Refused, text);
  }
  return SftpStatus::Ok;
}

// Sends the gathered bytes as one write request, once there is room for it.
SftpStatus SftpSession::flush() {
  const std::size_t data = pending_.size() - headerSize_;
  if (data == 0) return SftpStatus::Ok;
  if (!impl_->file || impl_->broken) return fail(SftpStatus::Failed, "not open");
  SftpStatus s = drain(kSftpRequestsInFlight - 1);
  if (s != SftpStatus::Ok) return s;
  const std::uint32_t id = ++impl_->sftp->id_counter;
  char* h = pending_.data();
  putU32(h, static_cast<std::uint32_t>(pending_.size() - 4));
  h[4] = static_cast<char>(kFxpWrite);
  putU32(h + 5, id);
  putU32(h + 9, static_cast<std::uint32_t>(impl_->handle.size()));
  std::memcpy(h + 13, impl_->handle.data(), impl_->handle.size());
  char* o = h + 13 + impl_->handle.size();
  const auto at = static_cast<std::uint64_t>(position_);
  putU32(o, static_cast<std::uint32_t>(at >> 32));
  putU32(o + 4, static_cast<std::uint32_t>(at));
  putU32(o + 8, static_cast<std::uint32_t>(data));
  const int sent = ssh_channel_write(impl_->sftp->channel, pending_.data(), static_cast<std::uint32_t>(pending_.size()));
  if (sent < 0 || static_cast<std::size_t>(sent) != pending_.size()) return sshFailure("write");
  position_ += static_cast<std::int64_t>(data);
  impl_->inFlight.push_back({id, position_, false});
  pending_.resize(headerSize_);
  return SftpStatus::Ok;
}

SftpStatus SftpSession::write(const void* data, std::size_t size) {
  if (!impl_->file || impl_->broken) return fail(SftpStatus::Failed, "not open");
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t n = std::min(size, headerSize_ + kSftpWriteBuffer - pending_.size());
    pending_.append(p, n);
    p += n;
    size -= n;
    if (pending_.size() == headerSize_ + kSftpWriteBuffer) {
      const SftpStatus s = flush();
      if (s != SftpStatus::Ok) return s;
    }
  }
  return SftpStatus::Ok;
}

SftpStatus SftpSession::settle() {
  if (!impl_->file || impl_->broken) return fail(SftpStatus::Failed, "not open");
  const SftpStatus s = flush();
  return s != SftpStatus::Ok ? s : drain(0);
}

SftpStatus SftpSession::finishWrite() {
  const SftpStatus s = settle();
  if (s != SftpStatus::Ok) return s;
  sftp_file file = impl_->file;
  impl_->file = nullptr;
  if (sftp_close(file) != SSH_NO_ERROR) return sftpFailure("close");
  return SftpStatus::Ok;
}

}  // namespace fv
