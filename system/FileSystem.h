// Folder enumeration and file status for the file browser.
//
// Linux file names are bytes, not text: a name may be longer than a list row
// can hold or may not be valid UTF-8. Everything here takes and gives the
// real bytes (std::string), so a file can always be reached again by the name
// the file system gave. The text forms for display and for the program's
// UTF-16 paths are made at the edge with displayName / pathText, and
// pathBytes turns such a path text back into the exact bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fv {

struct FolderEntry {
  std::string name;          // the entry's real name (bytes)
  bool isDirectory = false;  // a folder, or a symbolic link to one
  std::uint64_t size = 0;    // bytes, for everything but folders
};

// Visits the entries of a folder in the order the file system returns them,
// "." and ".." left out; visit returns false to stop early. With withStatus
// false only the names are read (no stat per entry: isDirectory then comes
// from the directory entry type alone and size is 0). Returns false when the
// folder cannot be opened (missing, not a folder, no permission).
bool forEachFolderEntry(const std::string& folder, bool withStatus,
                        const std::function<bool(const FolderEntry&)>& visit);

// Number of entries of a folder ("." and ".." left out); 0 when it cannot be
// opened.
int countFolderEntries(const std::string& folder);

struct PathStatus {
  bool isDirectory = false;
  bool isRegular = false;
  bool isExecutable = false;  // a regular file with any execute bit
  std::uint64_t size = 0;
};

// stat() of a path, following symbolic links; false when it does not exist.
bool statPath(const std::string& path, PathStatus& out);

enum class PathLookup {
  Found,
  Missing,  // nothing of that name (ENOENT)
  Failed,   // it could not be looked at (no permission, a loop, ...)
};
// statPath that tells a missing path from one that could not be looked at.
PathLookup lookUpPath(const std::string& path, PathStatus& out);

// Whether anything (even a dangling link) is reachable by that name, and
// whether the caller may write to it.
bool pathExists(const std::string& path);
bool isWritable(const std::string& path);

// Removes a file (not a folder); false when it could not be removed.
bool removeFile(const std::string& path);

// Creates an empty file with exactly mode (whatever the umask) unless
// something of that name exists already (a dangling link included); an
// existing file is left as it is.
void createFileIfMissing(const std::string& path, unsigned mode);

// Clears the permission bits of path that mode does not have (never adds
// any); nothing when mode < 0, path cannot be looked at or is not a regular
// file: a symbolic link (neither the link nor the file it names is changed),
// a device, a FIFO.
void narrowFileMode(const std::string& path, int mode);

// Whether nothing at all, not even a dangling link, has that name.
bool isPathMissing(const std::string& path);

// Removes the entries of folder named prefix + tailLength more bytes that are
// regular files (not links) of this user, unchanged for at least
// minAgeSeconds; returns how many were removed.
int removeStaleFiles(const std::string& folder, const std::vector<std::string>& prefixes, std::size_t tailLength,
                     int minAgeSeconds);

// Renames from to to, never replacing a file already there: false with
// exists set when to exists, false otherwise when the rename failed.
bool renameWithoutReplacing(const std::string& from, const std::string& to, bool& exists);

// Copies the regular file from to a new file to (its permission bits as
// from's), synced; never replaces a file already there (false with exists set). A
// failed copy leaves no file behind.
bool copyFileWithoutReplacing(const std::string& from, const std::string& to, bool& exists);

// Whether a folder is the root of a file system mounted inside its parent
// (its device differs from the parent folder's): the removable card of this
// platform. Symbolic links and "/" itself are not mount points here.
bool isMountPoint(const std::string& path);

// A name or path for display: UTF-8 decoded, each malformed byte run shown as
// U+FFFD, so any bytes give readable text.
std::u16string displayName(std::string_view bytes);

// Lossless bytes -> UTF-16 for paths handed to other parts of the program:
// valid UTF-8 is decoded, every byte of a malformed sequence becomes the
// lone surrogate U+DC00 + byte (which no valid UTF-8 produces).
std::u16string pathText(std::string_view bytes);

// mkdir -p: creates the missing folders of path (bytes), each with mode.
// False when a folder could not be made.
bool makeFolders(const std::string& path, unsigned mode);

// The inverse of pathText: UTF-16 -> UTF-8, U+DC80..U+DCFF back to the raw
// byte, other unpaired surrogates as U+FFFD. pathBytes(pathText(b)) == b.
std::string pathBytes(std::u16string_view text);

}  // namespace fv
