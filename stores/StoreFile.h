// The common shape of the server, folder and upload stores: one XML document
// kept in memory, read from and written back to one data file.
//
// After open, doc is the declaration element xml holding the store's root
// element, as the writer leaves every data file. Every store operation
// reaches its root with findChild on doc and changes nothing when doc is
// empty.
//
// Damaged files are never overwritten silently:
// - a file that is present and not empty but yields no root element is moved
//   aside (renamed to "<path>.bad-<date>-<time>", never over an earlier one)
//   before the fresh document is written in its place;
// - a file that could be read only in part (it ended inside an element) is
//   used as far as it goes, and a copy of it is kept aside the same way;
// - when the damaged file cannot be moved aside, the store works in memory
//   and nothing of this run is written over that path.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "xml/XmlNode.h"

namespace fv {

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
  XmlError save();

  // Permission bits of the file when written (-1: keep those of the existing
  // file, new files 0666 less the umask). servers.xml uses 0600.
  int fileMode = -1;

  // Whether a bare root element (a file without the header line, which the
  // reader returns as the root itself) is taken as the store's document.
  bool acceptBareRoot = false;

  // The file was read only in part and has not been copied aside yet.
  bool damaged = false;
};

// How a data file read as the store expected.
enum class StoreFileState {
  Loaded,      // the root element was found
  Damaged,     // found, but the file ended inside an element (read in part)
  Missing,     // no file, or an empty one: a fresh document is due
  KeptAside,   // unreadable; moved aside, a fresh document is due
  NotWritable  // unreadable and could not be moved aside: keep off the path
};

// Loads path and looks for the child rootName of the loaded document (or the
// loaded element itself when acceptBareRoot and it is that element, which is
// then wrapped in a declaration element xml). Applies the rules above for
// damaged files (a Damaged file is not copied here); mode >= 0 is given to the
// moved file. doc receives the loaded document (empty unless the state is
// Loaded or Damaged).
StoreFileState loadStoreFile(const std::u16string& path, std::u16string_view rootName,
                             bool acceptBareRoot, int mode, XmlNode& doc);

// The declaration element xml (version "1.0", encoding "utf-16") that the
// reader makes of the header line, holding a copy of root. The same tree as
// reading back a file that holds root.
XmlNode wrapInDeclaration(const XmlNode& root);

// Whether the stores may write over path in this run (false once an
// unreadable file there could not be moved aside).
bool storeMayWrite(const std::u16string& path);

// Moves path aside to "<path>.bad-<YYYYMMDD-HHMMSS>[-n]", never replacing an
// existing file; returns the new name, or the empty text on failure.
std::u16string moveAside(const std::u16string& path);
// Copies path aside under the same kind of name; returns the new name, or
// the empty text on failure.
std::u16string copyAside(const std::u16string& path);

}  // namespace fv
