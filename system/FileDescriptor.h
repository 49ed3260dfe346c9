// A file descriptor that closes itself: the one owner of every descriptor the
// platform layer opens (files, pipes, sockets, devices). Move-only; a moved-
// from descriptor is empty (-1) and closes nothing.
#pragma once

namespace fv {

class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }

  int get() const noexcept { return fd_; }
  bool isOpen() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return isOpen(); }

  // Hands the descriptor over without closing it; this one becomes empty.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the current descriptor (if any) and takes fd.
  void reset(int fd = -1) noexcept;
  // Closes now; false when close() reported an error (a write that did not
  // reach the file), true when it succeeded or nothing was open.
  bool close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace fv
