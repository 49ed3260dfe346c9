// Saving a file so that a crash or a failed write never leaves half of it:
// the bytes go to a temporary file beside the target, are synced, and the
// temporary file is renamed over the target only when all of them are on
// disk. The one way the program writes a file that must stay whole (data
// files, desktop entries).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace fv {

enum class SaveResult {
  Saved,
  CannotCreate,  // the target may not be written (read-only) or no temporary file could be made
  WriteFailed,   // writing, syncing or renaming failed; the target is as it was
};

// Writes size bytes to path (real path bytes). A symbolic link is saved
// through, as an ordinary open would, even when the file it names does not
// exist yet; a file its owner made read-only stays as it is, and so does
// anything that is not a regular file (a device, a FIFO, a folder, also
// when a link names it): CannotCreate, nothing touched. mode >= 0 gives
// the permission bits; -1 keeps those of the existing file (new files: 0666
// less the umask). Where the folder allows no new file (EACCES, EPERM) but
// the target is a writable regular file, the target itself is rewritten
// instead (written, cut to length, synced): not atomic, but the only save
// such a folder allows.
SaveResult saveAtomically(const std::string& path, const void* data, std::size_t size, int mode = -1);

// Where a streamed save puts its bytes: false when they could not be written.
using SaveSink = std::function<bool(const void* data, std::size_t size)>;
// Fills the file through the sink; false stops the save (the target stays as
// it was). It may be called a second time, from the start, for the in-place
// rewrite described above.
using SaveProducer = std::function<bool(const SaveSink& sink)>;

// The same save for content made piece by piece (a file too large to build
// in memory first).
SaveResult saveAtomically(const std::string& path, const SaveProducer& produce, int mode = -1);

}  // namespace fv
