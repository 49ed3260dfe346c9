#include "net/SftpSession.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "net/Resolver.h"

namespace fv {

// ---- the watcher -------------------------------------------------------------
// libssh's blocking waits know nothing of our stop signal. The watcher looks
// at it every stop slice and, once it is raised, shuts the socket down: the
// wait libssh is in ends with an error at once. It is joined before libssh
// closes the descriptor, so it never touches a descriptor that is gone.

struct SftpSession::Impl {
  ssh_session ssh = nullptr;
  sftp_session sftp = nullptr;
  sftp_file file = nullptr;
  int fd = -1;  // owned by libssh once handed over
  bool broken = false;  // the connection failed: nothing more is waited for

  std::thread watcher;
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;

  void watch(const StopSignal* stop) {
    if (!stop) return;
    watcher = std::thread([this, stop] {
      std::unique_lock<std::mutex> lock(mutex);
      while (!done) {
        if (stop->raised()) {
          ::shutdown(fd, SHUT_RDWR);
          return;
        }
        wake.wait_for(lock, std::chrono::milliseconds(kStopSliceMs));
      }
    });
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
  const char* what = nullptr;
  switch (code) {
    case SSH_FX_NO_SUCH_FILE: what = "no such file"; break;
    case SSH_FX_PERMISSION_DENIED: what = "permission denied"; break;
    case SSH_FX_FAILURE: what = "failure"; break;
    case SSH_FX_OP_UNSUPPORTED: what = "operation unsupported"; break;
    case SSH_FX_NO_SUCH_PATH: what = "no such path"; break;
    case SSH_FX_FILE_ALREADY_EXISTS: what = "file already exists"; break;
    case SSH_FX_WRITE_PROTECT: what = "write protected"; break;
    default: break;
  }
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
  if (impl_->broken && impl_->fd >= 0) ::shutdown(impl_->fd, SHUT_RDWR);
  if (impl_->file) sftp_close(impl_->file);
  impl_->file = nullptr;
  if (impl_->sftp) sftp_free(impl_->sftp);
  impl_->sftp = nullptr;
  if (impl_->ssh) {
    if (ssh_is_connected(impl_->ssh)) ssh_disconnect(impl_->ssh);
    ssh_free(impl_->ssh);  // closes the descriptor
  }
  impl_->ssh = nullptr;
  impl_->fd = -1;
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

SftpStatus SftpSession::openWrite(const std::string& path, std::int64_t offset, bool truncate) {
  if (!impl_->sftp || impl_->broken) return fail(SftpStatus::Failed, "not connected");
  if (hasNul(path) || offset < 0) return fail(SftpStatus::Refused, "bad file name");
  if (impl_->file) sftp_close(impl_->file);
  impl_->file = sftp_open(impl_->sftp, path.c_str(), O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0), 0644);
  if (!impl_->file) return sftpFailure("open");
  if (sftp_seek64(impl_->file, static_cast<std::uint64_t>(offset)) != 0) return sftpFailure("seek");
  pending_.clear();
  pending_.reserve(kSftpWriteBuffer);
  return SftpStatus::Ok;
}

SftpStatus SftpSession::flush() {
  if (pending_.empty()) return SftpStatus::Ok;
  if (!impl_->file || impl_->broken) return fail(SftpStatus::Failed, "not open");
  const ssize_t n = sftp_write(impl_->file, pending_.data(), pending_.size());
  if (n < 0 || static_cast<std::size_t>(n) != pending_.size()) return sftpFailure("write");
  pending_.clear();
  return SftpStatus::Ok;
}

SftpStatus SftpSession::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t n = std::min(size, kSftpWriteBuffer - pending_.size());
    pending_.append(p, n);
    p += n;
    size -= n;
    if (pending_.size() == kSftpWriteBuffer) {
      const SftpStatus s = flush();
      if (s != SftpStatus::Ok) return s;
    }
  }
  return SftpStatus::Ok;
}

SftpStatus SftpSession::finishWrite() {
  const SftpStatus s = flush();
  if (s != SftpStatus::Ok) return s;
  if (!impl_->file) return fail(SftpStatus::Failed, "not open");
  sftp_file file = impl_->file;
  impl_->file = nullptr;
  if (sftp_close(file) != SSH_NO_ERROR) return sftpFailure("close");
  return SftpStatus::Ok;
}

}  // namespace fv
