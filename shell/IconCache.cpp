/*
 * Maps a path or name to an icon key, and the key to an index in the icon table. A request by path
 * first settles the entry's kind and key, then looks the key up in the dictionary, and turns to
 * the shell only if that gives no index. Storing a picture fills the slot at count and records the
 * index under its key, so dictionary, slots and count must change together.
 */
#include "shell/IconCache.h"

#include "system/FileSystem.h"
#include "text/NumberText.h"

namespace fv {

namespace {

constexpr char16_t kDictionaryName[] = u"extentions";

}  // namespace

std::u16string extensionKey(std::u16string_view path) {
  if (path.size() <= 1) return {};
  // The last dot wins: "a.tar.GZ" gives ".gz", while "/a.b/c" gives "" because the slash is met
  // first. A leading dot counts too, so ".profile" is its own key.
  for (std::size_t i = path.size(); i-- > 0;) {
    char16_t c = path[i];
    if (c == u'/') return {};
    if (c == u'.') {
      std::u16string key(path.substr(i));
      for (char16_t& k : key)
        if (k >= u'A' && k <= u'Z') k = static_cast<char16_t>(k - u'A' + u'a');
      return key;
    }
  }
  return {};
}

std::u16string iconKeyFor(std::u16string_view nameOrPath, IconKind kind) {
  switch (kind) {
    case IconKind::Folder: return kFolderIconKey;
    case IconKind::MountPoint: return kCardIconKey;
    default: break;
  }
  std::u16string key = extensionKey(nameOrPath);
  return key.empty() ? std::u16string(kPlainFileIconKey) : key;
}

bool hasOwnIconSlot(std::u16string_view key) {
  return key == u".exe" || key == u".lnk" || key == u".desktop";
}

// Extension keys start with a dot, so they cannot be mistaken for the three fixed keys.
IconKind shellKindForKey(std::u16string_view key) {
  if (key == kFolderIconKey) return IconKind::Folder;
  if (key == kCardIconKey) return IconKind::MountPoint;
  if (key == kPlainFileIconKey) return IconKind::PlainFile;
  return IconKind::File;
}

// The lambda copies mimeIcons, so that member must stay declared before shell, as members are
// initialised in declaration order.
IconCache::IconCache(int iconSize)
    : dictionary(XmlNode::makeElement(kDictionaryName)),
      iconSize(iconSize),
      mimeIcons(std::make_shared<const MimeIcons>()),
      shell([icons = mimeIcons](const std::string& path, IconKind kind, int size) {
        return icons->shellIcon(path, kind, size);
      }) {}

IconCache::~IconCache() {
  resetIcons();
  dictionary.release();
}

int IconCache::iconFor(const std::string& path, bool lookupOnly) {
  IconKind kind = IconKind::File;
  PathStatus st;
  // A path that cannot be read stays a File and is keyed by its name alone.
  if (statPath(path, st) && st.isDirectory)
    kind = isMountPoint(path) ? IconKind::MountPoint : IconKind::Folder;
  return iconForKey(iconKeyFor(displayName(path), kind), path, lookupOnly);
}

int IconCache::iconForKey(std::u16string_view key, const std::string& path, bool lookupOnly) {
  int known = lookup(key);
  if (known >= 0 || lookupOnly) return known;
  // A key present without a usable text counts as found-but-empty.
  if (!hasOwnIconSlot(key) && !dictionary.findChild(std::u16string(key).c_str()).isEmpty())
    return -1;
  ++shellCalls;
  IconPicture icon = shell ? shell(path, shellKindForKey(key), iconSize) : nullptr;
  // A null picture is stored as well, so a failed fetch takes a slot and a shared key is not asked
  // for again.
  return store(key, std::move(icon));
}

int IconCache::lookup(std::u16string_view key) const {
  if (hasOwnIconSlot(key)) return -1;
  XmlNode entry = dictionary.findChild(std::u16string(key).c_str());
  if (entry.isEmpty()) return -1;
  const char16_t* text = entry.textAt(0);
  if (!text) return -1;
  return textNumber(text);
}

int IconCache::store(std::u16string_view key, IconPicture icon) {
  int index = count;
  // The listing reserves one slot per entry and no entry takes two, so this
  // only grows for direct callers that reserved less.
  if (index >= static_cast<int>(icons.size())) icons.resize(static_cast<std::size_t>(index) + 1);
  icons[static_cast<std::size_t>(index)] = std::move(icon);
  if (!hasOwnIconSlot(key)) {
    XmlNode entry = dictionary.insertChild(std::u16string(key).c_str());
    entry.appendText(numberText(index).c_str());
  }
  count = count + 1;
  if (count > capacity) capacity = count;
  return index;
}

void IconCache::resetIcons() {
  icons.clear();
  icons.shrink_to_fit();
  capacity = 0;
  count = 0;
  shellCalls = 0;
  dictionary = XmlNode::makeElement(kDictionaryName);
}

// Leaves count and the dictionary alone, so without resetIcons first, old indices would lead to
// empty slots.
void IconCache::reserveIcons(int n) {
  if (n < 0) n = 0;
  icons.assign(static_cast<std::size_t>(n), nullptr);
  capacity = n;
}

const Bitmap* IconCache::iconAt(int index) const {
  if (index < 0 || index >= count || index >= static_cast<int>(icons.size())) return nullptr;
  return icons[static_cast<std::size_t>(index)].get();
}

ListView::IconTable IconCache::table() const {
  // Holds a pointer to this cache, which must outlive the table; later resets show through it.
  return [this](int index) { return iconAt(index); };
}

}  // namespace fv
