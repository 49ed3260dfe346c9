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
//   [Files]       isFolder, size, openWrite, write, finishWrite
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

// Bytes gathered before one SFTP write goes out: large enough that the
// round trip of each write is small beside its bytes, and below the 256 KiB
// packet limit of OpenSSH's sftp-server.
inline constexpr std::size_t kSftpWriteBuffer = 131072;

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
  // Opens path for writing (created when missing, mode 0644 before the
  // server's umask), emptied first when truncate, positioned at offset.
  SftpStatus openWrite(const std::string& path, std::int64_t offset, bool truncate);
  // Writes bytes at the file's position; small writes are gathered into
  // kSftpWriteBuffer bytes before they go out.
  SftpStatus write(const void* data, std::size_t size);
  // Writes what is gathered and closes the file, waiting for the server's
  // status of both.
  SftpStatus finishWrite();

  const std::string& lastError() const { return error_; }

 private:
  struct Impl;
  SftpStatus fail(SftpStatus status, std::string text);
  SftpStatus sshFailure(const char* step);
  SftpStatus sftpFailure(const char* step);
  SftpStatus flush();

  const StopSignal* stop_;
  SftpTimeouts timeouts_;
  std::unique_ptr<Impl> impl_;
  std::string fingerprint_;
  std::string error_;
  std::string pending_;
};

}  // namespace fv
