// Icon keys, the dictionary, shell calls per listing, and the MIME and
// icon theme lookup behind the shell icons.
#include <dirent.h>
#include <sys/stat.h>

#include <limits>
#include <map>

#include "tests/shell/BrowserTestSupport.h"
#include "system/FileSystem.h"
#include "desktop/MimeIcons.h"
#include "text/Text.h"

namespace fv::testing {
namespace {

// The pictures of this machine's own MIME database and icon themes, read once
// for the tests that look at them.
const MimeIcons& systemIcons() {
  // Built at the first call and kept for the whole run. IconPicture compares like a pointer, so
  // the equality checks further down need both lookups to go through one object.
  static const MimeIcons icons;
  return icons;
}

// A folder of the root that is another file system (/proc, /dev, ... on any
// Linux), or "" when this machine has none.
std::string someMountPointInRoot() {
  std::string found;
  forEachFolderEntry("/", false, [&](const FolderEntry& e) {
    if (isMountPoint("/" + e.name)) {
      found = e.name;
      return false;
    }
    return true;
  });
  return found;
}

// A key groups entries that may share one picture. The kind decides first: folders give DIR and
// mount points 272 even with a dot in the name. A file gives its text from the last dot on, so
// archive.tar.gz is .gz and .bashrc is all extension, or FILE when it has no dot.
TEST(IconKeys, KeyRules) {
  struct Case {
    std::u16string name;
    IconKind kind;
    std::u16string key;
  } cases[] = {
      {u"notes.txt", IconKind::File, u".txt"},
      {u"NOTES.TXT", IconKind::File, u".txt"},
      {u"pic.JPG", IconKind::File, u".jpg"},
      {u"archive.tar.gz", IconKind::File, u".gz"},
      {u"setup.EXE", IconKind::File, u".exe"},
      {u"editor.desktop", IconKind::File, u".desktop"},
      {u".bashrc", IconKind::File, u".bashrc"},
      {u"ФОТО.ЖПГ", IconKind::File, u".ЖПГ"},  // only A-Z are lowered
      {u"README", IconKind::File, u"FILE"},    // extensionless file: not "DIR"
      {u"Makefile", IconKind::File, u"FILE"},
      {u"Documents", IconKind::Folder, u"DIR"},
      {u"photos.2010", IconKind::Folder, u"DIR"},  // a folder keeps the folder key
      {u"card", IconKind::MountPoint, u"272"},
      {u"media.usb", IconKind::MountPoint, u"272"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, iconKeyFor(c.name, c.kind)) << toUtf8(c.name);

  EXPECT_EQ(u"", extensionKey(u"."));  // one character: no extension
  EXPECT_EQ(u"", extensionKey(u"/my.dir/README"));
  EXPECT_EQ(u".txt", extensionKey(u"/my.dir/a.TXT"));
  // Files with these endings can each carry a picture of their own, so one shared entry per
  // extension would show the wrong icon.
  EXPECT_TRUE(hasOwnIconSlot(u".exe"));
  EXPECT_TRUE(hasOwnIconSlot(u".lnk"));
  EXPECT_TRUE(hasOwnIconSlot(u".desktop"));
  EXPECT_FALSE(hasOwnIconSlot(u".txt"));
}

TEST(IconKeys, KeysOfRealEntriesIncludingAMountPoint) {
  TempTree t;
  t.folder("folder");
  t.folder("photos.2010");
  t.file("README", 1);
  t.file("a.txt", 1);
  t.file("prog.exe", 1);
  t.file("app.desktop", 1);
  IconCache cache;
  std::vector<std::pair<IconKind, std::string>> seen;
  // Replaces the cache's picture source and records the kind that iconFor worked out from the
  // disk, which its return value does not show.
  cache.shell = [&](const std::string& path, IconKind kind, int size) {
    seen.emplace_back(kind, path);
    return systemIcons().drawnIcon(kind, size);
  };
  struct Case {
    std::string path;
    IconKind kind;
  } cases[] = {
      {t.path("folder"), IconKind::Folder},
      {t.path("photos.2010"), IconKind::Folder},
      {t.path("README"), IconKind::PlainFile},
      {t.path("a.txt"), IconKind::File},
      {t.path("prog.exe"), IconKind::File},
      {t.path("app.desktop"), IconKind::File},
  };
  // Order matters: folder is asked for first, so photos.2010 finds DIR already stored and makes no
  // call. README arrives as PlainFile, because a file without an extension has a kind of its own
  // here.
  for (const Case& c : cases) {
    seen.clear();
    // With false a missing key is fetched through shell; with true only the dictionary is
    // consulted, and an unknown key gives -1.
    ASSERT_GE(cache.iconFor(c.path, false), 0);
    if (c.path == t.path("photos.2010")) {
      EXPECT_TRUE(seen.empty()) << "the folder key was already known";
      continue;
    }
    ASSERT_EQ(1u, seen.size()) << c.path;
    EXPECT_EQ(c.kind, seen[0].first) << c.path;
  }
  EXPECT_EQ(cache.iconFor(t.path("folder"), true), cache.iconFor(t.path("photos.2010"), true));
  EXPECT_NE(cache.iconFor(t.path("folder"), true), cache.iconFor(t.path("README"), true));

  std::string mount = someMountPointInRoot();
  if (mount.empty()) GTEST_SKIP() << "no mount point in /";
  seen.clear();
  int card = cache.iconFor("/" + mount, false);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(IconKind::MountPoint, seen[0].first);
  // A dictionary row is named after the key and holds the icon's index as text, so the number read
  // back must be the one iconFor returned.
  EXPECT_EQ(card, textNumberOf(cache.dictionary.findChild(u"272")));
}

TEST(IconCacheDictionary, OneShellCallPerKeyAndOnePerProgram) {
  TempTree t;
  t.file("one.jpg", 1);
  t.file("two.jpg", 1);
  t.file("THREE.JPG", 1);
  t.file("a.exe", 1);
  t.file("b.exe", 1);
  IconCache cache;
  int calls = 0;
  cache.shell = [&](const std::string&, IconKind kind, int size) {
    ++calls;
    return systemIcons().drawnIcon(kind, size);
  };
  cache.reserveIcons(5);
  int j1 = cache.iconFor(t.path("one.jpg"), false);
  int j2 = cache.iconFor(t.path("two.jpg"), false);
  int j3 = cache.iconFor(t.path("THREE.JPG"), false);
  EXPECT_EQ(1, calls);
  EXPECT_EQ(j1, j2);
  EXPECT_EQ(j1, j3);
  int e1 = cache.iconFor(t.path("a.exe"), false);
  int e2 = cache.iconFor(t.path("b.exe"), false);
  // The three JPEG names share .jpg and cost one call, each program costs its own: 1 + 2 = 3 calls
  // and three used slots.
  EXPECT_EQ(3, calls);
  EXPECT_NE(e1, e2);
  EXPECT_EQ(-1, cache.iconFor(t.path("a.exe"), true));  // programs are never in the dictionary
  EXPECT_EQ(3, cache.count);
  EXPECT_TRUE(cache.dictionary.findChild(u".exe").isEmpty());
  ASSERT_FALSE(cache.dictionary.findChild(u".JPG").isEmpty());  // lookups ignore case
  EXPECT_EQ(std::u16string(u"extentions"), cache.dictionary.name());
  EXPECT_NE(nullptr, cache.iconAt(j1));

  // A reset drops indexes as well as pictures: j1, valid a moment ago, now gives null. Whoever
  // holds an old index must look it up anew.
  cache.resetIcons();
  EXPECT_EQ(0, cache.count);
  EXPECT_EQ(0, cache.capacity);
  EXPECT_EQ(0, cache.dictionary.childCount());
  EXPECT_EQ(nullptr, cache.iconAt(j1));
  EXPECT_EQ(-1, cache.iconFor(t.path("one.jpg"), true));
}

// A failed fetch still takes slot 0 and stores the key. Other files with that extension then get
// index 0 from the dictionary, so code that draws must accept a null picture for a valid index.
TEST(IconCacheDictionary, FailedShellCallLeavesAnEmptySlot) {
  IconCache cache;
  cache.shell = [](const std::string&, IconKind, int) { return IconPicture(); };
  cache.reserveIcons(1);
  int i = cache.iconFor("/nonexistent/x.qqq", false);
  EXPECT_EQ(0, i);
  EXPECT_EQ(nullptr, cache.iconAt(i));
  EXPECT_EQ(0, cache.iconFor("/elsewhere/y.qqq", true));  // the row keeps that index
}

TEST(BrowserIcons, FirstScreenAndLookupPassCostOneShellCallPerKey) {
  TempTree t;
  for (int i = 0; i < 30; ++i) t.file("doc" + std::to_string(100 + i) + ".txt", 1);
  t.file("a1.exe", 1);
  t.file("a2.exe", 1);
  t.folder("zz.folder");
  t.file("B_README", 1);
  BrowserRig rig;
  rig.browser->listFolder(t.root());
  // Sorted: zz.folder, a1.exe, a2.exe, B_README, doc100.txt ... The view is
  // 270 pixels: rows 0 to 6 are on the first screen.
  ASSERT_EQ(6, rig.list.lastVisibleRow());
  EXPECT_EQ(u"zz.folder", rig.row(0).text);
  EXPECT_EQ(u"B_README", rig.row(3).text);
  // DIR, FILE, two programs, .txt: five shell calls, and every .txt row got
  // its icon from the dictionary.
  EXPECT_EQ(5, rig.shellCalls.load());
  EXPECT_EQ(5, rig.cache.count);
  EXPECT_NE(rig.row(0).iconIndex, rig.row(3).iconIndex);  // a file never shows the folder icon
  int txt = rig.row(4).iconIndex;
  ASSERT_GE(txt, 0);
  for (int i = 4; i < rig.browser->rowCount(); ++i) EXPECT_EQ(txt, rig.row(i).iconIndex) << i;
  // Room is reserved for every row, 34 here, since each could turn out to need a slot of its own;
  // only five are taken.
  EXPECT_EQ(rig.browser->rowCount(), rig.cache.capacity);
  for (int i = 0; i < rig.browser->rowCount(); ++i) EXPECT_NE(nullptr, rig.cache.iconAt(rig.row(i).iconIndex));
  EXPECT_NE(nullptr, rig.list.icons(txt));
}

TEST(BrowserIcons, BigFolderLooksUpOnlyTheFirstTwentyRows) {
  TempTree t;
  for (int i = 0; i < 520; ++i) t.file("n" + std::to_string(i) + ".txt", 1);
  BrowserRig rig;
  rig.browser->listFolder(t.root());
  ASSERT_EQ(520, rig.browser->rowCount());
  EXPECT_EQ(1, rig.shellCalls.load());
  int resolved = 0;
  // Rows not looked up keep a negative index. All names end in .txt, so the limit of 20 comes from
  // the folder's length and not from missing keys; the 34 rows of the test above were all filled.
  for (int i = 0; i < 520; ++i) resolved += rig.row(i).iconIndex >= 0;
  EXPECT_EQ(20, resolved);
  // The end of a scroll fills every row from the dictionary.
  rig.browser->onScrollEnded();
  for (int i = 0; i < 520; ++i) EXPECT_GE(rig.row(i).iconIndex, 0) << i;
  EXPECT_EQ(1, rig.shellCalls.load());
}

TEST(BrowserIcons, RootMountPointsShowTheDriveIcon) {
  std::string mount = someMountPointInRoot();
  if (mount.empty()) GTEST_SKIP() << "no mount point in /";
  BrowserRig rig;
  rig.browser->listFolder("/");
  int i = rig.indexOf(fromUtf8(mount));
  ASSERT_GE(i, 0);
  rig.browser->onScrollEnded();
  // Bring the row on screen and resolve it as the end of a scroll does.
  rig.list.offset = -(i * rig.list.rowHeight());
  rig.list.clampOffset();
  rig.browser->onScrollEnded();
  ASSERT_GE(rig.row(i).iconIndex, 0);
  EXPECT_EQ(rig.row(i).iconIndex, textNumberOf(rig.cache.dictionary.findChild(u"272")));
}

TEST(MimeDatabase, TypesFromNames) {
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {
      {"a.txt", "text/plain"},     {"PHOTO.JPG", "image/jpeg"},
      {"x.png", "image/png"},      {"b.tar.gz", "application/x-compressed-tar"},
      {"c.gz", "application/gzip"}, {"Makefile", "text/x-makefile"},
      {"setup.exe", "application/x-ms-dos-executable"},
      {"x.desktop", "application/x-desktop"},
      {"nothing-known.zzqq", ""},
  };
  // Matching ignores case, as PHOTO.JPG shows, and .tar.gz wins over .gz for b.tar.gz. A name that
  // nothing matches gives an empty type, not a default one.
  for (const Case& c : cases) EXPECT_EQ(c.mime, systemIcons().mimeTypeForName(c.name)) << c.name;
  auto names = systemIcons().mimeIconNames("image/jpeg");
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ("image-jpeg", names[0]);
  EXPECT_EQ("image-x-generic", names.back());
}

bool endsWith(const std::string& s, const std::string& tail) {
  // The length check must come first: with a shorter s the unsigned difference would wrap and
  // compare would throw out_of_range.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(IconThemes, NearestPngSize) {
  // Adwaita ships text-x-generic as PNG at 16, 22, 24, 32, 48, 256 and 512.
  EXPECT_TRUE(endsWith(systemIcons().findIconFile("text-x-generic", 32), "/Adwaita/32x32/mimetypes/text-x-generic.png"))
      << systemIcons().findIconFile("text-x-generic", 32);
  EXPECT_TRUE(endsWith(systemIcons().findIconFile("text-x-generic", 48), "/48x48/mimetypes/text-x-generic.png"));
  // 40 lies as far from 32 as from 48: the larger picture is shrunk.
  EXPECT_TRUE(endsWith(systemIcons().findIconFile("text-x-generic", 40), "/48x48/mimetypes/text-x-generic.png"));
  // Adwaita's 256 and 512 folders are scalable from 56 up: 64 takes the
  // 512 picture there (the only one of the two that has this icon).
  EXPECT_TRUE(endsWith(systemIcons().findIconFile("text-x-generic", 64), "/512x512/mimetypes/text-x-generic.png"));
  // 64 fits both large folders again, but this icon is present in the 256 one, so the pick depends
  // on where the file exists and not on the size alone.
  EXPECT_TRUE(endsWith(systemIcons().findIconFile("user-trash", 64), "/256x256/places/user-trash.png"));
  EXPECT_TRUE(endsWith(systemIcons().findIconFile("folder", 32), "/32x32/places/folder.png"));
  EXPECT_TRUE(endsWith(systemIcons().findIconFile("drive-removable-media", 32), "/32x32/devices/drive-removable-media.png"));
  EXPECT_EQ("", systemIcons().findIconFile("no-such-icon-anywhere", 32));

  // For a .txt the name is enough, the file need not exist. 40 has no theme folder of its own, so
  // this also covers scaling: the picture must have the requested size, not the file's.
  for (int size : {32, 40, 64}) {
    IconPicture p = systemIcons().shellIcon("/x/notes.txt", IconKind::File, size);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(size, p->width);
    EXPECT_EQ(size, p->height);
    EXPECT_NE(p, systemIcons().drawnIcon(IconKind::File, size)) << "the theme's picture, not the stand-in";
    // Premultiplied: no channel above alpha.
    for (std::uint32_t px : p->pixels) {
      // Alpha is the top byte of a pixel. With alpha 0x80 a channel can reach 0x80 at most; more
      // would mean that colour and alpha were not multiplied or scaled together.
      std::uint32_t a = px >> 24;
      ASSERT_LE((px >> 16) & 0xFF, a);
      ASSERT_LE((px >> 8) & 0xFF, a);
      ASSERT_LE(px & 0xFF, a);
    }
  }
  EXPECT_NE(systemIcons().shellIcon("/", IconKind::Folder, 32), systemIcons().shellIcon("/x/README", IconKind::PlainFile, 32));
}

TEST(IconThemes, DesktopEntriesUseTheirOwnIcon) {
  TempTree t;
  std::string png = systemIcons().findIconFile("drive-harddisk", 32);
  ASSERT_FALSE(png.empty());
  t.text("abs.desktop", "[Desktop Entry]\nType=Application\nName=A\nIcon=" + png + "\n");
  t.text("named.desktop", "[Desktop Entry]\nName=B\nIcon=folder\n");
  t.text("none.desktop", "[Desktop Entry]\nName=C\n");
  // An absolute Icon value is loaded as it stands, a bare name goes through the theme. Both sides
  // must be the same picture object, not merely equal pixels.
  EXPECT_EQ(systemIcons().loadIconPicture(png, 32), systemIcons().shellIcon(t.path("abs.desktop"), IconKind::File, 32));
  EXPECT_EQ(systemIcons().shellIcon("/", IconKind::Folder, 32), systemIcons().shellIcon(t.path("named.desktop"), IconKind::File, 32));
  // An entry without an Icon key gets the theme's application-x-executable picture, and the FIFO
  // cases below must end there as well.
  IconPicture fallback = systemIcons().shellIcon(t.path("none.desktop"), IconKind::File, 32);
  ASSERT_NE(nullptr, fallback);
  EXPECT_EQ(systemIcons().loadIconPicture(systemIcons().findIconFile("application-x-executable", 32), 32), fallback);

  // A FIFO named like a desktop entry, or one its Icon key points at, is not
  // read: a browse must never hang on it.
  ASSERT_EQ(0, mkfifo(t.path("pipe.desktop").c_str(), 0644));
  ASSERT_EQ(0, mkfifo(t.path("pipe.png").c_str(), 0644));
  t.text("topipe.desktop", "[Desktop Entry]\nIcon=" + t.path("pipe.png") + "\n");
  EXPECT_EQ(fallback, systemIcons().shellIcon(t.path("pipe.desktop"), IconKind::File, 32));
  EXPECT_EQ(fallback, systemIcons().shellIcon(t.path("topipe.desktop"), IconKind::File, 32));
  EXPECT_EQ(nullptr, systemIcons().loadIconPicture(t.path("pipe.png"), 32));
}

// The theme's folders fit size 32 and both names exist, but only as SVG. findIconFile does not
// return those, so shellIcon falls back to the pictures drawn in code.
TEST(IconThemes, SvgOnlyThemeFallsBackToTheDrawnIcon) {
  TempTree t;
  t.folder("icons");
  t.folder("icons/Adwaita");
  t.folder("icons/Adwaita/scalable");
  t.folder("icons/Adwaita/scalable/mimetypes");
  t.folder("icons/Adwaita/scalable/places");
  t.text("icons/Adwaita/index.theme",
         "[Icon Theme]\nName=Adwaita\nDirectories=scalable/mimetypes,scalable/places\n\n"
         "[scalable/mimetypes]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n\n"
         "[scalable/places]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  t.text("icons/Adwaita/scalable/mimetypes/text-x-generic.svg", "<svg/>");
  t.text("icons/Adwaita/scalable/places/folder.svg", "<svg/>");
  const MimeIcons own({t.root().substr(0, t.root().size() - 1)});
  EXPECT_EQ("", own.findIconFile("text-x-generic", 32));
  EXPECT_EQ(own.drawnIcon(IconKind::File, 32), own.shellIcon("/x/a.txt", IconKind::File, 32));
  EXPECT_EQ(own.drawnIcon(IconKind::Folder, 32), own.shellIcon("/x", IconKind::Folder, 32));
  IconPicture drive = own.shellIcon("/x", IconKind::MountPoint, 32);
  ASSERT_NE(nullptr, drive);
  EXPECT_EQ(32, drive->width);
  EXPECT_NE(own.drawnIcon(IconKind::Folder, 32)->pixels, drive->pixels);
  // Another object on the default folders is not touched by this one's.
  EXPECT_FALSE(systemIcons().findIconFile("text-x-generic", 32).empty());
}

// The readers of the database's and the themes' files, on their text.

TEST(MimeReaders, Globs2AndPairFiles) {
  MimeDatabase db;
  // Each line is weight, type, glob and optional flags. Plain names go to literals, *.ext patterns
  // to suffixes without their star, other patterns to others; malformed lines are dropped.
  addMimeGlobs(
      "# generated\n"
      "80:application/x-compressed-tar:*.tar.gz\n"
      "50:application/gzip:*.gz\n"
      "50:text/plain:*.txt\n"
      "40:text/x-low:*.txt\n"         // same suffix, lower weight: loses
      "50:text/x-makefile:makefile\n"
      "50:application/x-core:core:cs\n"  // case-sensitive literal
      "50:text/x-readme:readme*\n"
      "no colons at all\n"
      "50:only-one-colon\n"
      "50:text/x-empty:\n",  // empty glob: skipped
      db);
  // The literals are makefile and core. The four suffixes include both *.txt lines: the lighter
  // one is stored and loses only at lookup.
  EXPECT_EQ(2u, db.literals.size());
  ASSERT_EQ(4u, db.suffixes.size());
  EXPECT_EQ(".tar.gz", db.suffixes[0].pattern);
  EXPECT_EQ(1u, db.others.size());
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {
      {"a.TXT", "text/plain"},        {"b.tar.gz", "application/x-compressed-tar"},
      {"c.gz", "application/gzip"},   {"MakeFile", "text/x-makefile"},
      {"core", "application/x-core"}, {"CORE", ""},
      {"README.md", "text/x-readme"}, {"only-one-colon", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mime, mimeTypeIn(db, c.name)) << c.name;

  // The first pair for a key wins, so the second line for application/gzip changes nothing;
  // comments and lines without the separator are skipped.
  addMimePairs("application/gzip:package-x-generic\n#x:y\napplication/gzip:second\nnosep\n",
               ':', db.genericIcons);
  addMimePairs("application/x-gzip application/gzip\n", ' ', db.aliases);
  EXPECT_EQ((std::map<std::string, std::string>{{"application/gzip", "package-x-generic"}}),
            db.genericIcons);
  // The alias is resolved first: application/x-gzip becomes application/gzip, whose slash turns
  // into a dash for the first name. Its entry in genericIcons follows, then a name built from the
  // media type.
  EXPECT_EQ((std::vector<std::string>{"application-gzip", "package-x-generic",
                                      "application-x-generic"}),
            mimeIconNamesIn(db, "application/x-gzip"));
}

TEST(IconThemeReaders, IndexFoldersAndDesktopEntries) {
  // The text has Windows line ends, blanks around signs and commas, and a trailing comma in
  // Inherits; none of them may leak into a name or add an empty entry.
  IconThemeIndex index = parseIconThemeIndex(
      "[Icon Theme]\r\nName=T\r\nInherits= hicolor , gnome,\r\n"
      "Directories=16x16/places,32x32/apps,scalable/apps,48x48@2/apps,zero,missing\r\n"
      "[16x16/places]\r\nSize=16\r\nType=Fixed\r\n"
      "[32x32/apps]\r\nSize = 32\r\nThreshold=4\r\n"
      "[scalable/apps]\r\nSize=16\r\nMinSize=8\r\nMaxSize=512\r\nType=Scalable\r\n"
      "[48x48@2/apps]\r\nSize=48\r\nScale=2\r\n"
      "[zero]\r\nSize=0\r\n");
  EXPECT_EQ((std::vector<std::string>{"hicolor", "gnome"}), index.inherits);
  // Six folders are listed and three stay: 48x48@2/apps is dropped for its Scale of 2, zero for
  // its Size of 0, and missing because no section describes it.
  ASSERT_EQ(3u, index.dirs.size());
  EXPECT_EQ("16x16/places", index.dirs[0].name);
  EXPECT_EQ(IconDirType::Fixed, index.dirs[0].type);
  EXPECT_EQ(IconDirType::Threshold, index.dirs[1].type);
  EXPECT_EQ(4, index.dirs[1].threshold);
  EXPECT_EQ(512, index.dirs[2].maxSize);
  // Size 32 with Threshold 4 covers 28 to 36, so 36 still fits and 39 is 3 away. The scalable
  // folder measures from its MinSize: 8 - 4 = 4.
  EXPECT_TRUE(iconDirMatches(index.dirs[1], 36));
  EXPECT_EQ(3, iconDirDistance(index.dirs[1], 39));
  EXPECT_EQ(4, iconDirDistance(index.dirs[2], 4));

  struct Case {
    const char* text;
    const char* icon;
  } cases[] = {
      {"[Desktop Entry]\nName=A\nIcon = editor.png\n", "editor.png"},
      {"[Desktop Entry]\r\nIcon=/usr/share/pixmaps/a.png\r\n", "/usr/share/pixmaps/a.png"},
      {"[Desktop Entry]\nIcon=first\nIcon=second\n", "first"},
      {"[Desktop Action New]\nIcon=document-new\n", ""},
      {"Icon=outside\n[Desktop Entry]\nName=B\n", ""},
      {"[Desktop Entry\nIcon=unclosed\n", ""},
      {"", ""},
  };
  // Only the [Desktop Entry] group counts, and its first Icon wins. A key before that group, in an
  // action group or after an unclosed header gives an empty result.
  for (const Case& c : cases) EXPECT_EQ(c.icon, desktopEntryIconKey(c.text)) << c.text;
}

// Sizes in a theme's file are whatever atoi makes of them: the extremes must
// not wrap around, neither in the folder checks nor in the nearest-size pick.
TEST(IconThemeReaders, ExtremeFolderSizesDoNotOverflow) {
  const int big = std::numeric_limits<int>::max();
  const int small = std::numeric_limits<int>::min();
  IconThemeDir huge;
  huge.size = big;  // default threshold 2
  EXPECT_FALSE(iconDirMatches(huge, 32));
  // The band runs from 2147483645 to 2147483649, and its upper end does not fit an int. From 32
  // the lower end is 2147483613 away.
  EXPECT_EQ(big - 2 - 32, iconDirDistance(huge, 32));
  EXPECT_TRUE(iconDirMatches(huge, big));
  IconThemeDir inverted;
  inverted.size = 16;
  inverted.threshold = small;
  // Subtracting a threshold of -2147483648 puts the lower end at 2147483664 and the upper at
  // -2147483632: the band is empty, and not even the folder's own size fits.
  EXPECT_FALSE(iconDirMatches(inverted, 16));
  EXPECT_EQ(big, iconDirDistance(inverted, small));  // 2^32 away: capped
  IconThemeDir wide;
  wide.size = 16;
  wide.threshold = big;
  EXPECT_TRUE(iconDirMatches(wide, 1));
  // The lower end is 16 - 2147483647 = -2147483631, so 1 fits and -2147483648 lies just below it.
  EXPECT_FALSE(iconDirMatches(wide, small));

  TempTree t;
  for (const char* f : {"icons", "icons/Adwaita", "icons/Adwaita/huge", "icons/Adwaita/all"})
    t.folder(f);
  t.text("icons/Adwaita/index.theme",
         "[Icon Theme]\nDirectories=huge,all\n"
         "[huge]\nSize=2147483647\n"
         "[all]\nSize=2147483647\nMinSize=-2147483648\nMaxSize=2147483647\nType=Scalable\n");
  t.text("icons/Adwaita/huge/odd-icon.png", "not decoded here");
  t.text("icons/Adwaita/all/wide-icon.png", "not decoded here");
  const MimeIcons own({t.root().substr(0, t.root().size() - 1)});
  // odd-icon exists only in huge, 2147483613 away from 32, and even that distance must count as a
  // find. wide-icon exists only in all, whose range takes in -5.
  EXPECT_EQ(t.path("icons/Adwaita/huge/odd-icon.png"), own.findIconFile("odd-icon", 32));
  EXPECT_EQ(t.path("icons/Adwaita/all/wide-icon.png"), own.findIconFile("wide-icon", -5));
}

}  // namespace
}  // namespace fv::testing
