// Every store opened on damaged, foreign or oversized files: it keeps
// working, keeps what it can read, and never loses the bytes it cannot.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "system/Message.h"
#include "shell/StoreRecords.h"
#include "stores/FolderStore.h"
#include "stores/ServerStore.h"
#include "stores/Settings.h"
#include "stores/UploadStore.h"
#include "tests/stores/StoreTestSupport.h"

namespace fv {
namespace {

using test::TempDir;

// One row per store, so that the same test body can run over all four. Each function opens its own
// store objects on the path, and nothing but the file carries state from one call to the next.
struct Kind {
  const char* file;
  const char* golden;  // a well-formed file of this store with content
  // Opens the store on path, makes one change, writes it, and checks on a
  // second open that the change is there.
  std::function<bool(const std::u16string&)> roundTrip;
  // Number of entries the store sees in the file at path.
  std::function<int(const std::u16string&)> entries;
};

const Kind kKinds[] = {
    {"servers.xml", "servers_one.xml",
     [](const std::u16string& path) {
       ServerStore store;
       store.open(path);
       ServerEntry e;
       e.name = u"probe";
       e.host = u"probe.example.org";
       store.add(e);
       // With close() following, the store gets two occasions to write. The truncation test relies
       // on this still giving a single copy aside.
       store.save();
       store.close();
       ServerStore again;
       again.open(path);
       ServerEntry found;
       again.findByName(u"probe", found);
       // The result of findByName is not looked at; the host decides, and it stays different from
       // the probe's when nothing was found.
       return found.host == u"probe.example.org";
     },
     [](const std::u16string& path) {
       ServerStore store;
       store.open(path);
       return store.count();
     }},
    {"folders.xml", "folders_three.xml",
     [](const std::u16string& path) {
       FolderStore store;
       store.open(path);
       store.remember(u"probe", u"/probe/");
       store.close();
       FolderStore again;
       again.open(path);
       std::u16string folder;
       // A remembered folder goes to the front, so index 0 is the probe no matter how many older
       // entries survived.
       return again.folderAt(0, folder) && folder == u"/probe/";
     },
     [](const std::u16string& path) {
       FolderStore store;
       store.open(path);
       return store.count();
     }},
    {"uploads.xml", "uploads_two_one.xml",
     [](const std::u16string& path) {
       UploadStore store;
       store.open(path);
       store.addUpload(u"probe", u"/p/f.jpg", 0, 1);
       store.close();
       UploadStore again;
       again.open(path);
       ListSection section;
       fillUnfinishedSection(section, again);
       return again.uploadAt(0).serverName == u"probe" && section.count() >= 1;
     },
     [](const std::u16string& path) {
       UploadStore store;
       store.open(path);
       // Both lists count, so a cut file passes as long as an entry of either kind was read.
       return store.uploadCount() + store.historyCount();
     }},
    {"settings.xml", "settings_defaults_96dpi.xml",
     [](const std::u16string& path) {
       Settings s;
       // Defaults go in first, so that settings the file does not supply still have a value.
       Settings::setDefaults(s);
       // The result is ignored here, since the file may be damaged; only the load after the save
       // has to return 1.
       Settings::load(s, path);
       s.BlackTheme = 1;
       Settings::save(s, path);
       Settings again;
       Settings::setDefaults(again);
       return Settings::load(again, path) == 1 && again.BlackTheme == 1;
     },
     [](const std::u16string& path) {
       Settings s;
       Settings::setDefaults(s);
       // Not a count of settings but the result of load, which is 1 for a file that was read.
       return Settings::load(s, path);
     }},
};

std::string randomBytes(size_t n, unsigned seed) {
  // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
  // run and a failure can be repeated.
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

class HostileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
  }
};

// Files no root element comes out of: moved aside intact, a fresh file
// written, the store works.
TEST_F(HostileFileTest, UnreadableFilesAreKeptAsideAndTheStoreWorks) {
  const std::string deep = test::utf16File(std::u16string(test::kHeader) + u"<root>") +
                           [] {
                             std::string s;
                             // utf16File puts a two-byte order mark in front. It is cut off here,
                             // because the mark may stand only once, at the start of the file.
                             // What remains of the tag is 6 bytes, so 200000 of them make 1.2 MB,
                             // none ever closed.
                             const std::string open = test::utf16File(u"<a>").substr(2);
                             s.reserve(open.size() * 200000);
                             for (int i = 0; i < 200000; ++i) s += open;
                             return s;
                           }();
  // Being well formed up to a point does not help a file here: the last content is a complete
  // document plus one byte, which makes its length odd, and it too must be moved aside.
  struct Content {
    const char* what;
    std::string bytes;
  } contents[] = {
      {"binary", randomBytes(4096, 7)},
      {"binary with a byte order mark", "\xff\xfe" + randomBytes(4095, 11)},
      {"10 MB of text without elements", std::string(10 * 1024 * 1024, 'x')},
      {"nested deeper than the reader goes", deep},
      {"only a stray end tag", test::utf16File(std::u16string(test::kHeader) + u"</servers>")},
      {"a lone ampersand", test::utf16File(std::u16string(test::kHeader) + u"<a>&</a>")},
      {"odd length UTF-16", test::utf16File(std::u16string(test::kHeader) + u"<a>x</a>") + "x"},
  };
  for (const Kind& kind : kKinds) {
    for (const Content& content : contents) {
      SCOPED_TRACE(std::string(kind.file) + ": " + content.what);
      // A new directory for each pair of store and content, so the single file found aside can
      // only come from this one.
      TempDir dir;
      const std::string file = dir.file(kind.file);
      test::writeBytes(file, content.bytes);
      EXPECT_TRUE(kind.roundTrip(dir.wide(kind.file)));
      const auto aside = dir.names(std::string(kind.file) + ".bad-");
      // roundTrip opens the path twice. The second open must find the fresh file readable and set
      // nothing more aside. ASSERT also guards the aside[0] below.
      ASSERT_EQ(aside.size(), 1u);
      // Compared inside EXPECT_TRUE, so that a failure does not print up to 10 MB of content.
      EXPECT_TRUE(test::readBytes(dir.file(aside[0])) == content.bytes);
      if (std::string(kind.file) == "servers.xml") {
        // Server entries hold passwords, so the file set aside needs the same owner-only mode as
        // the fresh one.
        EXPECT_EQ(test::modeOf(dir.file(aside[0])), 0600u);
        EXPECT_EQ(test::modeOf(file), 0600u);
      }
    }
  }
}

// A file cut short (an even number of bytes, so still UTF-16): what was read
// is used, and the file as it was is copied aside before it is rewritten.
TEST_F(HostileFileTest, TruncatedFilesAreUsedAsFarAsTheyGo) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.file);
    const std::string whole = test::golden(kind.golden);
    // Three fifths of the file, with the lowest bit cleared to make the length even: 1003 bytes
    // give 601, then 600. An odd length would count as unreadable and be moved aside instead.
    const std::string cut = whole.substr(0, (whole.size() * 3 / 5) & ~size_t{1});
    TempDir dir;
    const std::string file = dir.file(kind.file);
    test::writeBytes(file, cut);
    // Has to come before roundTrip, which adds an entry of its own and would make the count pass
    // even if nothing had been recovered.
    EXPECT_GE(kind.entries(dir.wide(kind.file)), 1) << "entries before the cut are read";
    EXPECT_TRUE(kind.roundTrip(dir.wide(kind.file)));
    const auto aside = dir.names(std::string(kind.file) + ".bad-");
    ASSERT_EQ(aside.size(), 1u) << "one copy, however often the store saves";
    EXPECT_TRUE(test::readBytes(dir.file(aside[0])) == cut);
  }
}

TEST_F(HostileFileTest, TruncatedServerListIsNotCopiedUntilItIsWritten) {
  // Cut inside the host name: the reader keeps the tree read so far.
  const std::string whole = test::golden("servers_one.xml");
  // The search runs on encoded bytes, so the word is encoded too, without its order mark. The cut
  // falls right before "example" and leaves "ftp." as the host, with no end tags after it.
  const std::string cut = whole.substr(0, whole.find(test::utf16File(u"example").substr(2)));
  TempDir dir;
  test::writeBytes(dir.file("servers.xml"), cut);
  ServerStore store;
  store.open(dir.wide("servers.xml"));
  EXPECT_EQ(store.count(), 1);
  ServerEntry e;
  store.entryAt(0, e);
  EXPECT_EQ(e.name, u"Домашний");
  EXPECT_EQ(e.host, u"ftp.");
  // Nothing was changed, so close() neither rewrites the damaged file nor copies it aside.
  store.close();
  EXPECT_TRUE(dir.names("servers.xml.bad").empty());
  EXPECT_TRUE(test::readBytes(dir.file("servers.xml")) == cut);
}

// Large and deep but well-formed content is read and written back whole.
TEST_F(HostileFileTest, LargeAndDeepContentIsKept) {
  TempDir dir;
  const std::string file = dir.file("servers.xml");
  std::u16string deep;
  // 900 levels are within what the reader accepts, unlike the 200000 of the unreadable case.
  for (int i = 0; i < 900; ++i) deep += u"<d>";
  deep += u"bottom";
  for (int i = 0; i < 900; ++i) deep += u"</d>";
  const std::u16string bigValue(5 * 1024 * 1024, u'p');  // 10 MB as UTF-16
  test::writeUtf16(file, std::u16string(test::kHeader) + u"<servers version=\"1.0\"><server><name>Big</name>"
                                                         u"<password>" + bigValue + u"</password><extra>" + deep +
                                                         u"</extra></server></servers>");
  {
    ServerStore store;
    store.open(dir.wide("servers.xml"));
    ServerEntry e;
    store.findByName(u"Big", e);
    EXPECT_EQ(e.password.size(), bigValue.size());
    ServerEntry probe;
    probe.name = u"probe";
    // The added entry makes close() write the file. Without a change the second open would read
    // the original bytes and prove nothing about writing.
    store.add(probe);
    store.close();
  }
  ServerStore store;
  store.open(dir.wide("servers.xml"));
  EXPECT_EQ(store.count(), 2);
  ServerEntry e;
  store.findByName(u"Big", e);
  EXPECT_TRUE(e.password == bigValue);
  // Reads the element from the document tree, as it must survive the rewrite along with the entry
  // it belongs to. Big is still child 0, so add() put the probe behind it.
  XmlNode node = store.doc.findChild(u"servers").childAt(0).findChild(u"extra");
  for (int i = 0; i < 900; ++i) node = node.findChild(u"d");
  ASSERT_FALSE(node.isEmpty());
  EXPECT_EQ(std::u16string(node.textAt(0)), u"bottom");
  EXPECT_TRUE(dir.names("servers.xml.bad").empty());
}

TEST_F(HostileFileTest, EarlierCopiesAreNeverOverwritten) {
  TempDir dir;
  const std::string file = dir.file("folders.xml");
  for (int i = 0; i < 3; ++i) {
    // Overwrites the fresh file left by the previous round, so each open meets new junk and needs
    // another free name for its copy, even in quick succession.
    test::writeBytes(file, "junk " + std::to_string(i));
    FolderStore store;
    store.open(dir.wide("folders.xml"));
    EXPECT_EQ(store.count(), 0);
  }
  const auto aside = dir.names("folders.xml.bad-");
  ASSERT_EQ(aside.size(), 3u);
  std::vector<std::string> kept;
  for (const auto& name : aside) kept.push_back(test::readBytes(dir.file(name)));
  // Sorted by content, so the test does not depend on how the copies are named or listed.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"junk 0", "junk 1", "junk 2"}));
}

// Something that is not a regular file stands at the path: it is left alone
// and the store works in memory for the run.
TEST_F(HostileFileTest, PathThatIsNotAFileIsLeftAlone) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.file);
    TempDir dir;
    const std::string file = dir.file(kind.file);
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    // A file inside shows whether the directory was emptied, replaced or moved away.
    test::writeBytes(file + "/inside", "keep");
    // The result is ignored: with a directory in the way the change cannot reach the disk, so a
    // second open need not find it.
    kind.roundTrip(dir.wide(kind.file));
    EXPECT_EQ(test::readBytes(file + "/inside"), "keep");
    EXPECT_TRUE(dir.names(std::string(kind.file) + ".bad").empty());
  }
  TempDir dir;
  const std::string file = dir.file("uploads.xml");
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
  UploadStore store;
  store.open(dir.wide("uploads.xml"));
  store.addUpload(u"s", u"/f", 0, 10);
  EXPECT_EQ(store.uploadCount(), 1) << "the queue works in memory";
  // The failed write is reported to the caller as an error code, while the upload added above
  // remains in the queue.
  EXPECT_EQ(store.save(), XmlError::CannotCreate);
}

}  // namespace
}  // namespace fv
