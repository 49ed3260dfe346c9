// An SSH connection with one SFTP channel, for storing one file (libssh).
//
// The TCP connection is ours (the resolver's override table, the connect
// time-out and the stop signal apply as for FTP); libssh speaks SSH over it
// in blocking mode with the reply time-out. A stop raised while libssh waits
// shuts the socket down from a small watcher thread, so the wait ends within
// a stop slice instead of at the time-out.
//
// Index:
//   [Connection]  connect, hostKeyFingerprint, login, startSftp, close
//   [Files]       isFolder, size, readBack, openWrite, write, settle, finishWrite
//
// Writes are pipelined, as OpenSSH's sftp does it: up to
// kSftpRequestsInFlight write requests of kSftpWriteBuffer bytes go out
// before the first answer is waited for, and each answer is taken as it
// comes. libssh 0.10 has no asynchronous write, so the write requests are
// framed here (SFTP v3, SSH_FXP_WRITE) on the library's channel and their
// status replies read back from it; every other request goes through the
// library, which finds the channel between packets. A write the server
// refuses anywhere in the pipeline fails the write (or the settle or the
// finish) that comes next, with the server's words.
//
// Order of use: connect (key exchange; the server's host key is known), the
// caller checks hostKeyFingerprint against its pin, then login (the password
// goes out only now, encrypted), startSftp, then the file operations.
//
// lastError() is the last failure in words (the server's SFTP status text or
// libssh's own), never holding the password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/Socket.h"

namespace fv {

enum class SftpStatus {
  Ok,
  Refused,   // the server said no: login denied, no such file, permission denied
  TimedOut,
  Stopped,
  Failed,    // name unknown, connection refused or lost, protocol error
};

struct SftpTimeouts {
  int connectMs = 15000;  // TCP connect
  int replyMs = 30000;    // every wait for the server (key exchange, replies, room to send)
};

// Bytes of one SFTP write request, gathered from the caller's writes. The
// protocol promises only about 32 KiB a packet; OpenSSH's sftp-server and
// rclone's (Go's pkg/sftp) take up to 256 KiB. On loopback 1 GB took 2.9 s
// in 64 KiB requests against 4.2 s in 32 KiB ones; 128 KiB ones were no
// faster.
inline constexpr std::size_t kSftpWriteBuffer = 65536;
// Write requests sent before the first of them must be answered.
inline constexpr std::size_t kSftpRequestsInFlight = 64;

class SftpSession {
 public:
  SftpSession(const StopSignal* stop, SftpTimeouts timeouts);
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  // ---- [Connection] ----
  // Resolves host, connects and runs the key exchange.
  SftpStatus connect(const std::string& host, std::uint16_t port);
  // The server's host key as OpenSSH prints it: "SHA256:" and the unpadded
  // base64 of the SHA-256 of the key blob ("" before connect).
  const std::string& hostKeyFingerprint() const { return fingerprint_; }
  // Password authentication; Refused when the server denies it.
  SftpStatus login(const std::string& user, const std::string& password);
  // Opens the SFTP channel (subsystem "sftp") and its version exchange.
  SftpStatus startSftp();
  // Ends the session (any open file is closed without waiting for it).
  void close();

  // ---- [Files] ----
  // Ok when path is a folder on the server; Refused when it is missing, not
  // a folder, or not to be looked at.
  SftpStatus isFolder(const std::string& path);
  // The size of the remote file path; Refused with *size = -1 when the
  // server has no such file (or will not tell).
  SftpStatus size(const std::string& path, std::int64_t* size);
  // Reads up to size bytes of the remote file path from offset into *out
  // (shorter where the file ends); Refused when the server will not let the
  // file be read.
  SftpStatus readBack(const std::string& path, std::int64_t offset, std::size_t size, std::string* out);
  // Opens path for writing (created when missing, mode 0644 before the
  // server's umask), emptied first when truncate, positioned at offset.
  // A file open for writing before is closed first.
  SftpStatus openWrite(const std::string& path, std::int64_t offset, bool truncate);
  // Writes bytes at the file's position; they are gathered into requests of
  // kSftpWriteBuffer bytes, which go out without waiting for the answers
  // of the ones before (at most kSftpRequestsInFlight unanswered).
  SftpStatus write(const void* data, std::size_t size);
  // Sends what is gathered and waits until the server has answered every
  // write request.
  SftpStatus settle();
  // Settles and closes the file, waiting for the server's status of both.
  SftpStatus finishWrite();
  // The file's position up to which the server has confirmed every write
  // since openWrite (its offset before any answer).
  std::int64_t confirmed() const { return confirmed_; }

  const std::string& lastError() const { return error_; }

 private:
  struct Impl;
  SftpStatus fail(SftpStatus status, std::string text);
  SftpStatus sshFailure(const char* step);
  SftpStatus sftpFailure(const char* step);
  SftpStatus flush();
  SftpStatus takeReply(bool wait);
  SftpStatus drain(std::size_t keep);

  const StopSignal* stop_;
  SftpTimeouts timeouts_;
  std::unique_ptr<Impl> impl_;
  std::string fingerprint_;
  std::string error_;
  std::string pending_;  // room for the request's header, then the data gathered
  std::size_t headerSize_ = 0;
  std::int64_t position_ = 0;   // where the next request writes
  std::int64_t confirmed_ = 0;  // see confirmed()
};

}  // namespace fv
