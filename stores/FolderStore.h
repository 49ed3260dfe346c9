// The recent folders, kept in folders.xml and written only at shut-down.
//
// Index 0 is the newest entry. The caller keeps the list at ten entries:
// after every remember it erases the entry at count() - 1 while the count is
// above ten.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stores/StoreFile.h"

namespace fv {

struct FolderStore : StoreFile {
  FolderStore();

  // StoreFile::open with the root element lastfolders (which also creates a
  // missing folders.xml).
  void open(const std::u16string& foldersPath);

  // Adds (name, folder) at the front and returns 1, unless an entry of that
  // name (compared exactly) already exists: then nothing changes, not even
  // its place or its folder, and the result is 0. folder ends with "/";
  // name is its last component ("/" for the root folder).
  int remember(std::u16string_view name, std::u16string_view folder);
  // Number of child elements of lastfolders; 0 when it is missing.
  int count() const;
  // Erases the entry at index and sets dirty; nothing without an entry there.
  void removeAt(int index);
  // The name of every entry (empty for one without a name), newest first;
  // empty without entries.
  std::vector<std::u16string> names() const;
  // Copies the folder of the entry at index into folder ("/", the root, when
  // the entry has none) and returns true; leaves folder as it is and returns
  // false without an entry there. Texts are passed whole, never cut.
  bool folderAt(int index, std::u16string& folder) const;
  // Saves when dirty and clears dirty, then releases doc.
  void close();

 private:
  XmlNode lastfolders() const;
};

}  // namespace fv
