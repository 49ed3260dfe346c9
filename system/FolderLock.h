// The lock a run of the program holds on its data folder, so that two runs
// (a window and a command, or two commands) never write the same data files
// at once. An advisory lock (flock) on a file of the folder: the system drops
// it when the process ends, however it ends, so a crash leaves no stale lock.
// The lock is taken on the folder itself, so the folder holds no file more
// than the data files.
#pragma once

#include <string>

#include "system/FileDescriptor.h"

namespace fv {

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) noexcept = default;

  // Takes the lock of folder (ending with "/"): at once when free; when
  // another run holds it, waits for it when wait is true, else gives up.
  // False when it is not held afterwards (busy, or the folder could not be
  // opened: error says why).
  bool take(const std::string& folder, bool wait, std::string* error = nullptr);
  // Whether another process holds the lock of folder right now.
  static bool isHeldElsewhere(const std::string& folder);
  // Marks the lock held as a window's (a shared record lock on the
  // folder, dropped with the lock), so a command can tell a window it
  // cannot reach from another command it may wait for.
  void markWindow();
  // Whether a window's marked lock is on folder now.
  static bool heldByWindow(const std::string& folder);

  bool held() const { return fd_.isOpen(); }
  // Gives the lock back (also when this object goes).
  void release() { fd_.close(); }

 private:
  FileDescriptor fd_;
};

}  // namespace fv
