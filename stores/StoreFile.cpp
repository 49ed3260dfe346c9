#include "stores/StoreFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>

#include "text/Text.h"

namespace fv {

namespace {

std::mutex gBlockedMutex;
std::set<std::u16string> gBlockedPaths;  // unreadable files we could not move aside

void blockPath(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(gBlockedMutex);
  gBlockedPaths.insert(path);
}

// "<path>.bad-YYYYMMDD-HHMMSS", then "-2", "-3", ... for the attempt number.
std::string asideName(const std::string& path, int attempt) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string name = path + ".bad-" + stamp;
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return name;
}

constexpr int kAsideAttempts = 1000;

// Renames without ever replacing an existing file: renameat2 with
// RENAME_NOREPLACE, or a hard link and unlink where the file system does not
// support that flag.
bool renameNoReplace(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EEXIST) {
    exists = true;
    return false;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) {
    exists = errno == EEXIST;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

bool copyFile(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    exists = errno == EEXIST;
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (::fsync(out) != 0) ok = false;
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) ::unlink(to.c_str());
  return ok;
}

template <typename Step>
std::u16string aside(const std::u16string& path, Step step) {
  const std::string from = toUtf8(path);
  for (int attempt = 1; attempt <= kAsideAttempts; ++attempt) {
    const std::string to = asideName(from, attempt);
    bool exists = false;
    if (step(from, to, exists)) return fromUtf8(to);
    if (!exists) return {};
  }
  return {};
}

void restrictMode(const std::u16string& path, int mode) {
  if (mode < 0) return;
  const std::string name = toUtf8(path);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return;
  const mode_t bits = st.st_mode & 0777;
  if ((bits & ~static_cast<mode_t>(mode)) != 0)
    ::chmod(name.c_str(), bits & static_cast<mode_t>(mode));
}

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

bool storeMayWrite(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(gBlockedMutex);
  return gBlockedPaths.count(path) == 0;
}

std::u16string moveAside(const std::u16string& path) { return aside(path, renameNoReplace); }

std::u16string copyAside(const std::u16string& path) { return aside(path, copyFile); }

XmlNode wrapInDeclaration(const XmlNode& root) {
  XmlNode declaration = XmlNode::makeElement(u"xml", true);
  declaration.appendAttr(u"version", u"1.0");
  declaration.appendAttr(u"encoding", u"utf-16");
  const XmlNode copy = declaration.insertChild(root.name(), false, -1);
  copyContent(root, copy);
  return declaration;
}

StoreFileState loadStoreFile(const std::u16string& path, std::u16string_view rootName,
                             bool acceptBareRoot, int mode, XmlNode& doc) {
  doc.release();
  const std::u16string root(rootName);
  XmlError error = XmlError::None;
  XmlNode loaded = XmlNode::loadFile(path, &error);
  const StoreFileState found =
      error == XmlError::UnclosedElement ? StoreFileState::Damaged : StoreFileState::Loaded;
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

  struct stat st {};
  if (::stat(toUtf8(path).c_str(), &st) != 0) {
    if (errno == ENOENT) return StoreFileState::Missing;
    blockPath(path);
    return StoreFileState::NotWritable;
  }
  if (!S_ISREG(st.st_mode)) {
    blockPath(path);
    return StoreFileState::NotWritable;
  }
  if (st.st_size == 0) return StoreFileState::Missing;
  const std::u16string keptAs = moveAside(path);
  if (keptAs.empty()) {
    blockPath(path);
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
  const StoreFileState state = loadStoreFile(path, rootName, acceptBareRoot, fileMode, doc);
  if (state == StoreFileState::Loaded || state == StoreFileState::Damaged) {
    damaged = state == StoreFileState::Damaged;
    restrictMode(path, fileMode);
    return;
  }

  const std::u16string rootText(rootName);
  XmlNode root = XmlNode::makeElement(rootText.c_str(), false);
  root.appendAttr(u"version", u"1.0");
  for (std::u16string_view child : emptyChildren) {
    const std::u16string name(child);
    root.insertChild(name.c_str(), false, -1);
  }
  if (state != StoreFileState::NotWritable) {
    root.saveFile(path, true, fileMode);
    doc = XmlNode::loadFile(path);
    if (!doc.findChild(rootText.c_str()).isEmpty()) return;
  }
  // The file could not be written or read back: go on with the same tree in
  // memory, so that the store still works in this run.
  doc = wrapInDeclaration(root);
}

XmlError StoreFile::save() {
  if (!storeMayWrite(path)) return XmlError::CannotCreate;
  if (damaged) {
    const std::u16string copy = copyAside(path);
    if (!copy.empty()) restrictMode(copy, fileMode);
    damaged = false;
  }
  return doc.saveFile(path, true, fileMode);
}

}  // namespace fv
