#include "stores/StoreFile.h"

#include <vector>

#include "system/Catalogue.h"
#include "system/Clock.h"
#include "system/FileSystem.h"
#include "system/Message.h"
#include "text/PathParts.h"
#include "text/Text.h"

namespace fv {

namespace {

// "<path>.bad-YYYYMMDD-HHMMSS", then "-2", "-3", ... for the attempt number.
std::string asideName(const std::string& path, int attempt) {
  std::string name = path + ".bad-" + localTimeText("%Y%m%d-%H%M%S");
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return name;
}

constexpr int kAsideAttempts = 1000;

template <typename Step>
std::u16string aside(const std::u16string& path, Step step) {
  const std::string from = pathBytes(path);
  for (int attempt = 1; attempt <= kAsideAttempts; ++attempt) {
    const std::string to = asideName(from, attempt);
    bool exists = false;
    if (step(from, to, exists)) return pathText(to);
    if (!exists) return {};
  }
  return {};
}

// Never through a symbolic link (see narrowFileMode).
void restrictMode(const std::u16string& path, int mode) { narrowFileMode(pathBytes(path), mode); }

// Copies the content of source (name, attributes, children, texts and raw
// sections in document order) into target.
void copyContent(const XmlNode& source, const XmlNode& target) {
  for (int i = 0; i < source.attrCount(); ++i)
    target.appendAttr(source.attrNameAt(i), source.attrValueAt(i));
  for (int p = 0; p < source.orderCount(); ++p) {
    const int entry = source.orderAt(p);
    const int index = entry / 4;
    switch (entry % 4) {
      case XmlNode::kindChild: {
        const XmlNode child = source.childAt(index);
        const XmlNode copy = target.insertChild(child.name(), child.isDeclaration(), -1);
        copyContent(child, copy);
        break;
      }
      case XmlNode::kindText:
        target.appendText(source.textAt(index));
        break;
      case XmlNode::kindSection: {
        const char16_t* opening = source.sectionOpeningAt(index);
        const char16_t* closing = source.sectionClosingAt(index);
        target.appendRawSection(source.sectionValueAt(index), opening ? opening : u"",
                                closing ? closing : u"");
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

int dataFileSaveMode(const std::u16string& path, int fileMode) {
  if (fileMode >= 0) return fileMode;
  return isPathMissing(pathBytes(path)) ? kDataFileMode : -1;
}

int removeStaleTemporaries(const std::u16string& folder,
                           std::initializer_list<std::u16string_view> names) {
  // The writer names its temporary "." + the file's name + "." + the six
  // characters of mkstemp; a save takes far less than the minute waited.
  std::vector<std::string> prefixes;
  for (std::u16string_view name : names) prefixes.push_back("." + pathBytes(name) + ".");
  return removeStaleFiles(pathBytes(folder), prefixes, 6, 60);
}

std::u16string moveAside(const std::u16string& path) { return aside(path, renameWithoutReplacing); }

std::u16string copyAside(const std::u16string& path) { return aside(path, copyFileWithoutReplacing); }

XmlNode wrapInDeclaration(const XmlNode& root) {
  XmlNode declaration = XmlNode::makeElement(u"xml", true);
  declaration.appendAttr(u"version", u"1.0");
  declaration.appendAttr(u"encoding", u"utf-16");
  const XmlNode copy = declaration.insertChild(root.name(), false, -1);
  copyContent(root, copy);
  return declaration;
}

void tellUser(const StoreTeller& tell, const std::u16string& text) {
  if (tell) {
    tell(text);
  } else {
    showMessage(text);
  }
}

StoreFileState loadStoreFile(const std::u16string& path, std::u16string_view rootName,
                             bool acceptBareRoot, int mode, XmlNode& doc, bool readOnly,
                             const StoreTeller& tell) {
  doc.release();
  const std::u16string root(rootName);
  XmlError error = XmlError::None;
  XmlLoadOptions options;
  options.keepPartial = true;  // a damaged file still gives what precedes the damage
  options.maxBytes = kDataFileMaxBytes;
  XmlNode loaded = XmlNode::loadFile(path, &error, options);
  if (error == XmlError::TooLarge) {
    const std::u16string name(afterLastSlash(path));
    if (readOnly) {
      tellUser(tell, tr(u"Файл ") + name + tr(u" больше 256 МБ и не прочитан."));
      return StoreFileState::NotWritable;
    }
    const std::u16string keptAs = moveAside(path);
    if (keptAs.empty()) {
      tellUser(tell, tr(u"Файл ") + name + tr(u" больше 256 МБ и не прочитан; отложить его не удалось, изменения этого сеанса в него не запишутся."));
      return StoreFileState::NotWritable;
    }
    restrictMode(keptAs, mode);
    tellUser(tell, tr(u"Файл ") + name + tr(u" больше 256 МБ и не прочитан; он отложен как ") +
                std::u16string(afterLastSlash(keptAs)) + tr(u", начат новый."));
    return StoreFileState::KeptAside;
  }
  const StoreFileState found = error == XmlError::None ? StoreFileState::Loaded : StoreFileState::Damaged;
  if (!loaded.findChild(root.c_str()).isEmpty()) {
    doc = std::move(loaded);
    return found;
  }
  if (acceptBareRoot && !loaded.isEmpty() && !loaded.isDeclaration() && loaded.name() &&
      equalsIgnoreCase(loaded.name(), root)) {
    doc = wrapInDeclaration(loaded);
    return found;
  }
  loaded.release();

  // What stands at the path, through a link (a dangling one is a file still
  // to be written, which the writer saves through the link). A folder is
  // the user's own: nothing is moved or written there. Anything else that
  // gave no document (a FIFO, a socket, a file without read permission) is
  // moved aside, so that the fresh file can take its place.
  PathStatus st;
  const PathLookup lookup = lookUpPath(pathBytes(path), st);
  if (lookup == PathLookup::Missing) return StoreFileState::Missing;
  if (lookup == PathLookup::Failed || st.isDirectory) {
    return StoreFileState::NotWritable;
  }
  if (st.isRegular && st.size == 0) return StoreFileState::Missing;
  if (readOnly) return StoreFileState::NotWritable;
  const std::u16string keptAs = moveAside(path);
  if (keptAs.empty()) {
    return StoreFileState::NotWritable;
  }
  restrictMode(keptAs, mode);
  return StoreFileState::KeptAside;
}

void StoreFile::open(const std::u16string& filePath, std::u16string_view rootName,
                     std::initializer_list<std::u16string_view> emptyChildren) {
  dirty = false;
  damaged = false;
  path = filePath;
  state = loadStoreFile(path, rootName, acceptBareRoot, fileMode, doc, readOnly, tell);
  writable = !readOnly && state != StoreFileState::NotWritable;
  if (state == StoreFileState::Loaded || state == StoreFileState::Damaged) {
    damaged = state == StoreFileState::Damaged;
    if (!readOnly) restrictMode(path, fileMode);
    return;
  }

  const std::u16string rootText(rootName);
  XmlNode root = XmlNode::makeElement(rootText.c_str(), false);
  root.appendAttr(u"version", u"1.0");
  for (std::u16string_view child : emptyChildren) {
    const std::u16string name(child);
    root.insertChild(name.c_str(), false, -1);
  }
  if (writable) {
    root.saveFile(path, true, dataFileSaveMode(path, fileMode));
    doc = XmlNode::loadFile(path);
    if (!doc.findChild(rootText.c_str()).isEmpty()) return;
  }
  // The file could not be written or read back: go on with the same tree in
  // memory, so that the store still works in this run.
  doc = wrapInDeclaration(root);
}

std::u16string StoreFile::keepCopyAside() {
  if (readOnly) return {};
  const std::u16string copy = copyAside(path);
  if (!copy.empty()) restrictMode(copy, fileMode);
  return copy;
}

XmlError StoreFile::save() {
  if (!writable) {
    ++failedSaves;
    return XmlError::CannotCreate;
  }
  if (damaged) {
    keepCopyAside();
    damaged = false;
  }
  const XmlError result = doc.saveFile(path, true, dataFileSaveMode(path, fileMode));
  if (result != XmlError::None) ++failedSaves;
  return result;
}

}  // namespace fv
