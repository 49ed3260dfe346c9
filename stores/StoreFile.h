// The common shape of the server, folder and upload stores: one XML document
// kept in memory, read from and written back to one data file.
//
// After open, doc is the declaration element xml holding the store's root
// element, as the writer leaves every data file. Every store operation
// reaches its root with findChild on doc and changes nothing when doc is
// empty.
//
// Damaged files are never overwritten silently:
// - a file that is present and not empty but yields no root element (or that
//   cannot be read at all: no read permission, a FIFO) is moved aside
//   (renamed to "<path>.bad-<date>-<time>", never over an earlier one) before
//   the fresh document is written in its place;
// - a file that could be read only in part (it ended inside an element or a
//   tag, a byte of its last UTF-16 unit is missing, or the reader stopped at
//   broken markup) is used as far as it goes, and a copy of it is kept aside
//   the same way;
// - a file larger than kDataFileMaxBytes is not read: it is moved aside with
//   a message and a fresh document is written;
// - when the damaged file cannot be moved aside, the store works in memory
//   and nothing of this run is written over that path.
// Neither moving aside nor narrowing modes ever follows a symbolic link: a
// link in the data folder is renamed itself, and the file it names is left
// as it is. Only regular files are ever written, replaced or narrowed: a
// data file that is (or is a link to) a device, a FIFO or a socket counts as
// unreadable and goes aside, so a link config.xml -> /dev/null is renamed
// and a fresh regular file takes its place in the data folder.
//
// A store opened readOnly (the listings of the command line) does none of
// this: it reads what it can, moves, narrows and writes nothing, and its
// save refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "xml/XmlNode.h"

namespace fv {

// Largest data file that is read (256 MiB). The stores hold a few hundred
// bytes per entry, so a file this large is not one the program wrote; the
// reader's tree would take several times its size in memory.
inline constexpr std::uint64_t kDataFileMaxBytes = 256ull * 1024 * 1024;

// Permission bits of a data file the program creates, whatever the umask:
// they hold the user's paths, links and passwords.
inline constexpr int kDataFileMode = 0600;

// The mode to save path with: fileMode when it is given, kDataFileMode when
// path does not exist yet, otherwise -1 (keep the existing file's bits).
int dataFileSaveMode(const std::u16string& path, int fileMode);

// Removes the temporaries an interrupted save left beside the data files
// named in folder (".<name>.XXXXXX", regular files of this user, not touched
// for at least a minute, so that a save under way is never hit). Returns how
// many were removed.
int removeStaleTemporaries(const std::u16string& folder,
                           std::initializer_list<std::u16string_view> names);

// Where a store's messages for the user go (a file set aside, a record
// that is not there): the owner that shows them (the upload engine hands
// them to its front end). Empty: the program's message box (showMessage).
using StoreTeller = std::function<void(const std::u16string&)>;

// Hands text to tell, or to the program's message box when tell is empty.
void tellUser(const StoreTeller& tell, const std::u16string& text);

// How a data file read as the store expected.
enum class StoreFileState {
  Loaded,      // the root element was found
  Damaged,     // found, but the file was read only in part (see above)
  Missing,     // no file, or an empty one: a fresh document is due
  KeptAside,   // unreadable; moved aside, a fresh document is due
  NotWritable  // unreadable and could not be moved aside (or readOnly, left
               // where it is, oversized ones too): keep off the path
};

struct StoreFile {
  bool dirty = false;   // changed since the last save; cleared by open
  XmlNode doc;          // the store's document
  std::u16string path;  // the data file

  // Loads the file at path. When the document holds no root element of that
  // name (a missing or empty file at first start, or an unreadable one, which
  // is moved aside first), a new root with version = "1.0" and the given
  // empty children is written to path and the file is loaded again.
  void open(const std::u16string& filePath, std::u16string_view rootName,
            std::initializer_list<std::u16string_view> emptyChildren = {});

  // Writes doc over path, formatted. The writer's result is returned for the
  // stores that pass it on; a path that must not be overwritten (see above)
  // gives XmlError::CannotCreate without touching the file. Before the first
  // write over a file that was read only in part, a copy of it is kept aside.
  // Every save that writes nothing counts in failedSaves.
  XmlError save();

  // Copies the file at path aside (see copyAside) with the store's mode;
  // the new name, or the empty text when it failed or the store is readOnly.
  std::u16string keepCopyAside();

  // Permission bits of the file when written (-1: keep those of the existing
  // file, new files kDataFileMode). servers.xml uses 0600.
  int fileMode = -1;

  // Whether a bare root element (a file without the header line, which the
  // reader returns as the root itself) is taken as the store's document.
  bool acceptBareRoot = false;

  // The file was read only in part and has not been copied aside yet.
  bool damaged = false;

  // Whether save may write over path: false when open found an unreadable
  // file there that could not be moved aside (nothing of this run is then
  // written over it), and for a readOnly store.
  bool writable = true;

  // Set before open: read only, never write, move or narrow (see above).
  bool readOnly = false;

  // How open found the file.
  StoreFileState state = StoreFileState::Missing;

  // How many saves failed or were refused since the store was made: a
  // caller that must not lose what it changed checks it.
  int failedSaves = 0;

  // Set before open by the owner that shows the store's messages (see
  // StoreTeller); say hands one to it.
  StoreTeller tell;
  void say(const std::u16string& text) const { tellUser(tell, text); }
};


// Loads path and looks for the child rootName of the loaded document (or the
// loaded element itself when acceptBareRoot and it is that element, which is
// then wrapped in a declaration element xml). Applies the rules above for
// damaged files (a Damaged file is not copied here); mode >= 0 is given to the
// moved file. doc receives the loaded document (empty unless the state is
// Loaded or Damaged). readOnly moves nothing: an unreadable or oversized file
// stays where it is (NotWritable). Its messages go to tell.
StoreFileState loadStoreFile(const std::u16string& path, std::u16string_view rootName,
                             bool acceptBareRoot, int mode, XmlNode& doc, bool readOnly = false,
                             const StoreTeller& tell = {});

// The declaration element xml (version "1.0", encoding "utf-16") that the
// reader makes of the header line, holding a copy of root. The same tree as
// reading back a file that holds root.
XmlNode wrapInDeclaration(const XmlNode& root);

// Moves path aside to "<path>.bad-<YYYYMMDD-HHMMSS>[-n]", never replacing an
// existing file; returns the new name, or the empty text on failure.
std::u16string moveAside(const std::u16string& path);
// Copies path aside under the same kind of name; returns the new name, or
// the empty text on failure.
std::u16string copyAside(const std::u16string& path);

}  // namespace fv
