/*
 * Holds pairs of name and folder in an XML tree in memory, loaded by open and edited in place.
 * remember and removeAt change that tree and set dirty; the file is written when close finds the
 * flag set. Each operation looks the root element up again in doc, so no second list has to be
 * kept in step.
 */
#include "stores/FolderStore.h"

#include <algorithm>
#include <vector>

namespace fv {

namespace {

std::u16string firstText(const XmlNode& element) {
  const char16_t* text = element.textAt(0);
  return text ? std::u16string(text) : std::u16string();
}

}  // namespace

// A file whose top element is lastfolders itself, with no declaration around it, is wrapped in one
// at load rather than refused.
FolderStore::FolderStore() { acceptBareRoot = true; }

void FolderStore::open(const std::u16string& foldersPath) {
  StoreFile::open(foldersPath, u"lastfolders");
}

XmlNode FolderStore::lastfolders() const { return doc.findChild(u"lastfolders"); }

int FolderStore::remember(std::u16string_view name, std::u16string_view folder) {
  const XmlNode root = lastfolders();
  for (int i = 0, n = root.childCount(); i < n; ++i)
    if (firstText(root.childAt(i).findChild(u"name")) == name) return 0;
  // Position 0 shifts the older entries, so an index taken before this call is one too low
  // afterwards.
  const XmlNode entry = root.insertChild(u"lastfolder", false, 0);
  if (entry.isEmpty()) return 0;
  entry.findPath(u"name", true, u'/').appendText(std::u16string(name).c_str());
  entry.findPath(u"folder", true, u'/').appendText(std::u16string(folder).c_str());
  dirty = true;
  return 1;
}

int FolderStore::count() const { return lastfolders().childCount(); }

void FolderStore::removeAt(int index) {
  const XmlNode entry = lastfolders().childAt(index);
  if (entry.isEmpty()) return;
  entry.erase();
  dirty = true;
}

std::vector<std::u16string> FolderStore::names() const {
  const XmlNode root = lastfolders();
  // A negative count would become a huge size_t in reserve.
  const int n = std::max(root.childCount(), 0);
  std::vector<std::u16string> names;
  names.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) names.push_back(firstText(root.childAt(i).findChild(u"name")));
  return names;
}

bool FolderStore::folderAt(int index, std::u16string& folder) const {
  const XmlNode entry = lastfolders().childAt(index);
  if (entry.isEmpty()) return false;
  const char16_t* text = entry.findChild(u"folder").textAt(0);
  folder = text ? std::u16string(text) : std::u16string(u"/");
  return true;
}

void FolderStore::close() {
  // save writes doc, so it must come before the release.
  if (dirty) save();
  dirty = false;
  doc.release();
}

}  // namespace fv
