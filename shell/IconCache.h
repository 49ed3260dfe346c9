// The file browser's icon cache: the list's icon table and the "extentions"
// dictionary that maps an icon key to the index of its icon, so that each
// listing asks the shell once per key.
//
// Icon keys:
//   - a file with an extension: "." and what follows the last ".", Latin
//     capitals lowered (".jpg" for both a.JPG and b.jpg);
//   - a folder: "DIR", whatever its name (a folder "photos.2010" is a
//     folder, not a ".2010" file);
//   - a folder that is the root of another file system (a mount point, this
//     platform's storage card): "272";
//   - a file without an extension: "FILE", so that extensionless files, which
//     are common here, never take a folder's icon or give theirs to folders.
// ".exe", ".lnk" and ".desktop" files (programs and shortcuts, which carry
// icons of their own) get a slot each and are never entered in the
// dictionary.
//
// UI thread only. The icon worker never touches the cache: it fetches
// pictures and the UI thread stores them (FileBrowser::applyIconResults).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controls/ListView.h"
#include "desktop/MimeIcons.h"
#include "xml/XmlNode.h"

namespace fv {

inline constexpr char16_t kFolderIconKey[] = u"DIR";
inline constexpr char16_t kCardIconKey[] = u"272";
inline constexpr char16_t kPlainFileIconKey[] = u"FILE";

// The extension key of a path: scanning back from its last character, the
// first "." ends the scan and the key is that "." and all after it, A-Z
// lowered; "" when a "/" comes first, the start is reached without a ".", or
// the path is one character long.
std::u16string extensionKey(std::u16string_view path);

// The icon key of an entry of the given kind (File, Folder or MountPoint) and
// display name (or path).
std::u16string iconKeyFor(std::u16string_view nameOrPath, IconKind kind);

// ".exe", ".lnk" and ".desktop": a slot of their own per file.
bool hasOwnIconSlot(std::u16string_view key);

// The picture kind the shell is asked for under a key: PlainFile for "FILE",
// Folder for "DIR", MountPoint for "272", File otherwise.
IconKind shellKindForKey(std::u16string_view key);

class IconCache {
 public:
  // The shell's icon of a path (real bytes) at a size; must be callable from
  // any thread (the icon worker uses the same one).
  using ShellLookup = std::function<IconPicture(const std::string& path, IconKind kind, int size)>;

  std::vector<IconPicture> icons;  // slot n: the icon of index n, or null
  std::int32_t capacity = 0;       // slots reserved at the listing
  std::int32_t count = 0;          // slots used; the next icon goes to slot count
  XmlNode dictionary;              // "extentions": one child per key, text = index

  // Pixel size of the icons: D(32), as the list draws them (the browser
  // sets it again at every listing).
  int iconSize;
  // The shell's pictures: the MIME database and icon themes, read once for
  // the browser's life. The lookup below holds it too, so the icon worker
  // may go on using it.
  std::shared_ptr<const MimeIcons> mimeIcons;
  // Where pictures come from; mimeIcons->shellIcon unless replaced (tests
  // count calls).
  ShellLookup shell;
  // Shell calls made through this cache since the last resetIcons.
  int shellCalls = 0;

  // iconSize: the pixel size the list draws its icons at.
  explicit IconCache(int iconSize = 32);
  ~IconCache();
  IconCache(const IconCache&) = delete;
  IconCache& operator=(const IconCache&) = delete;

  // The icon index for a path (real bytes; its kind is read from the file
  // system), or -1. With lookupOnly only the dictionary is asked.
  int iconFor(const std::string& path, bool lookupOnly);
  // The same with the key and kind already known (the browser keeps them
  // per row).
  int iconForKey(std::u16string_view key, const std::string& path, bool lookupOnly);

  // The dictionary's index for a key; -1 when the key is not there, has no
  // text, or is one of the own-slot keys.
  int lookup(std::u16string_view key) const;
  // Puts an icon fetched elsewhere into the next slot and, unless the key has
  // slots of its own, enters key -> slot in the dictionary; returns the slot.
  int store(std::u16string_view key, IconPicture icon);

  // Frees every slot, capacity and count 0, a new empty dictionary.
  void resetIcons();
  // A new table of n empty slots.
  void reserveIcons(int n);

  // The picture of an index, or null (no such slot, or the fetch failed).
  const Bitmap* iconAt(int index) const;
  // The icon table for ListView::icons.
  ListView::IconTable table() const;
};

}  // namespace fv
