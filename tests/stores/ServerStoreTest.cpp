/*
 * Checks how the server list behaves in memory and in its servers.xml file. A typical test opens a
 * store on a file in its own temporary folder, changes entries by index or by name, saves or
 * closes, then opens a second store on the same path, so that what it compares has passed through
 * the file and not just through memory. Exact bytes are compared with golden files or with text
 * built by small helpers, which fixes the order of elements and the layout as well as the values.
 * The mode and inode of the file show who may read it and whether it was rewritten. Message
 * capture is shared by the process, so the fixture empties it before each test.
 */
#include "stores/ServerStore.h"
#include "shell/StoreRecords.h"

#include <gtest/gtest.h>

#include "system/Message.h"
#include "tests/stores/StoreTestSupport.h"

namespace fv {
namespace {

using test::TempDir;

// Fills the six basic fields and leaves folder, protocol and fingerprint at their defaults, so the
// record is written in its plain form. The user, password and web address are repeated as literal
// text in serverText below; change them in both places or the byte comparisons fail.
ServerEntry server(std::u16string name, std::u16string ftp, int port = 21) {
  ServerEntry e;
  e.name = std::move(name);
  e.host = std::move(ftp);
  e.user = u"user";
  e.password = u"secret";
  e.websrv = u"http://files.example.org/";
  e.port = port;
  return e;
}

// Compares the six basic fields only. Tests concerned with folder, protocol or fingerprint check
// those on their own.
void expectSame(const ServerEntry& a, const ServerEntry& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.host, b.host);
  EXPECT_EQ(a.user, b.user);
  EXPECT_EQ(a.password, b.password);
  EXPECT_EQ(a.websrv, b.websrv);
  EXPECT_EQ(a.port, b.port);
}

std::vector<std::u16string> menuTexts(const MenuItemList& list) {
  std::vector<std::u16string> out;
  for (const auto& item : list.items) out.push_back(item.text);
  return out;
}

// GoogleTest builds a new fixture for each test, so every test has its own folder and starts
// without a servers.xml.
class ServerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    // The result is dropped on purpose: it clears messages left by earlier tests, so that a test
    // counting messages starts from zero.
    takeShownMessages();
  }
  // Must stay the first member: file and path are initialised from it, and members are initialised
  // in the order they are declared.
  TempDir dir;
  std::string file = dir.file("servers.xml");
  // The same file as above in UTF-16, the form open takes; the file helpers take the narrow
  // string.
  std::u16string path = dir.wide("servers.xml");
};

TEST_F(ServerStoreTest, FirstStartWritesAnEmptyListOnlyItsOwnerCanRead) {
  // A file of zero bytes plays the part of the first start. Opening it already writes the empty
  // list, with no save needed, which is why dirty is false afterwards.
  test::writeBytes(file, "");
  ::chmod(file.c_str(), 0600);
  ServerStore store;
  store.open(path);
  EXPECT_EQ(store.count(), 0);
  EXPECT_FALSE(store.dirty);
  EXPECT_EQ(test::readBytes(file), test::golden("servers_empty.xml")) << test::fileText(file);
  EXPECT_EQ(test::modeOf(file), 0600u);
}

TEST_F(ServerStoreTest, AddedServerIsWrittenAndReadBack) {
  ServerStore store;
  store.open(path);
  ServerEntry entry;
  entry.name = u"Домашний";
  entry.host = u"ftp.example.org";
  entry.user = u"anna";
  // The ampersand and the angle bracket are markup in XML, so this password comes back intact only
  // if it is escaped on writing and unescaped on reading.
  entry.password = u"a&b<c";
  entry.websrv = u"";
  entry.port = 2121;
  store.add(entry);
  EXPECT_TRUE(store.dirty);
  store.save();
  EXPECT_EQ(test::readBytes(file), test::golden("servers_one.xml")) << test::fileText(file);
  EXPECT_EQ(test::modeOf(file), 0600u);

  // Prefilled with other values so that a field entryAt fails to set shows up. The web address
  // matters most: the stored one is empty and has to overwrite the one set here.
  ServerEntry back = server(u"x", u"x");
  ASSERT_TRUE(store.entryAt(0, back));
  expectSame(back, entry);

  ServerStore reopened;
  reopened.open(path);
  ASSERT_EQ(reopened.count(), 1);
  back = server(u"x", u"x");
  ASSERT_TRUE(reopened.entryAt(0, back));
  expectSame(back, entry);
  EXPECT_TRUE(takeShownMessages().empty());
}

// Names need not be unique. The list keeps both "Work" entries in the order they were added, and a
// search by name returns the later one, here the one with port 2100.
TEST_F(ServerStoreTest, SameNamesAreKeptAndTheLastIsFound) {
  ServerStore store;
  store.open(path);
  store.add(server(u"Work", u"one.example.org"));
  store.add(server(u"Home", u"home.example.org", 990));
  store.add(server(u"Work", u"two.example.org", 2100));

  MenuItemList menu;
  // Filling the menu replaces its items but must leave the selection where it was.
  menu.selected = 1;
  fillNameMenu(menu, store.names());
  EXPECT_EQ(menuTexts(menu), (std::vector<std::u16string>{u"Work", u"Home", u"Work"}));
  EXPECT_EQ(menu.selected, 1);

  ServerEntry found;
  store.findByName(u"Work", found);
  expectSame(found, server(u"Work", u"two.example.org", 2100));
  store.findByName(u"Home", found);
  EXPECT_EQ(found.port, 990);

  // Names are matched with regard to case, so "work" and "WORK" both miss. A miss resets the
  // caller's entry to the defaults, port 21 included, instead of leaving the stale values with
  // port 1 in it.
  for (const char16_t* miss : {u"work", u"WORK", u"Nowhere", u""}) {
    found = server(u"stale", u"stale", 1);
    store.findByName(miss, found);
    expectSame(found, ServerEntry{});
    EXPECT_EQ(found.port, 21);
  }
}

TEST_F(ServerStoreTest, RemovingMovesLaterServersDown) {
  ServerStore store;
  store.open(path);
  store.add(server(u"A", u"a"));
  store.add(server(u"B", u"b"));
  store.add(server(u"C", u"c"));
  store.save();
  // Taking out A moves B to index 0 and C to index 1. The next two calls are out of range, beyond
  // the end and below zero, and have to be ignored, so the count ends at 2.
  store.removeAt(0);
  store.removeAt(7);
  store.removeAt(-1);
  store.save();
  EXPECT_EQ(store.count(), 2);
  ServerEntry e;
  ASSERT_TRUE(store.entryAt(0, e));
  EXPECT_EQ(e.name, u"B");
  MenuItemList menu;
  fillNameMenu(menu, store.names());
  EXPECT_EQ(menuTexts(menu), (std::vector<std::u16string>{u"B", u"C"}));

  ServerStore reopened;
  reopened.open(path);
  ASSERT_TRUE(reopened.entryAt(1, e));
  EXPECT_EQ(e.name, u"C");
}

TEST_F(ServerStoreTest, MissingIndexShowsTheMessageAndChangesNothing) {
  ServerStore store;
  store.open(path);
  store.add(server(u"A", u"a"));
  const ServerEntry before = server(u"keep", u"keep", 5);
  // With one server only index 0 exists, so 1 is the first index past the end. Both calls in the
  // body fail and show one message each: three indexes times two calls make the six messages
  // expected below.
  for (int index : {-1, 1, 100}) {
    ServerEntry e = before;
    EXPECT_FALSE(store.entryAt(index, e));
    // A failed read leaves the caller's entry as it was, unlike findByName, which resets it on a
    // miss.
    expectSame(e, before);
    EXPECT_FALSE(store.update(index, server(u"new", u"new")));
  }
  const auto shown = takeShownMessages();
  ASSERT_EQ(shown.size(), 6u);
  for (const auto& m : shown) EXPECT_EQ(m, u"Сервер в конфигурационном файле отсутствует");
  ServerEntry e;
  store.entryAt(0, e);
  expectSame(e, server(u"A", u"a"));
}

TEST_F(ServerStoreTest, UpdateKeepsTheNameAndReplacesTheRest) {
  ServerStore store;
  store.open(path);
  store.add(server(u"A", u"a.example.org"));
  ServerEntry changed;
  changed.name = u"Renamed";
  changed.host = u"b.example.org";
  changed.user = u"bob";
  // Holds the five characters XML has predefined entities for, to test escaping through a whole
  // save and reopen.
  changed.password = u"\"q'<>&";
  changed.websrv = u"";
  // The store does not check the range of a port: a negative number is written and read back
  // unchanged.
  changed.port = -5;
  ASSERT_TRUE(store.update(0, changed));
  store.save();

  ServerStore reopened;
  reopened.open(path);
  ServerEntry e;
  ASSERT_TRUE(reopened.entryAt(0, e));
  // update ignored the new name, so the expected entry takes the old one back before the
  // comparison; the other fields must be those of the edit.
  changed.name = u"A";
  expectSame(e, changed);
}

TEST_F(ServerStoreTest, HandEditedFileIsReadIgnoringCaseAndOrder) {
  // The first record has its tags in mixed case, its values out of order and no user. Its port
  // text "  2222x" reads as 2222: leading blanks are skipped and reading stops at the first
  // character that is not a digit.
  test::writeUtf16(file, std::u16string(test::kHeader) +
                             u"<servers version=\"1.0\">\n"
                             u"<SERVER><PORT>  2222x</PORT><Password>p w</Password><NAME>Upper</NAME>"
                             u"<FTP>up.example.org</FTP></SERVER>\n"
                             u"<server><name>NoPort</name><ftp>np</ftp><user>u</user></server>\n"
                             u"<note>not a server, still counted</note>\n"
                             u"<server><ftp>nameless</ftp></server>\n"
                             u"</servers>\n");
  ServerStore store;
  store.open(path);
  // Each child element of the list takes an index, whatever its tag, so the note counts as well:
  // two named servers, the note and the nameless server make 4.
  EXPECT_EQ(store.count(), 4);
  ServerEntry e;
  ASSERT_TRUE(store.entryAt(0, e));
  EXPECT_EQ(e.name, u"Upper");
  EXPECT_EQ(e.host, u"up.example.org");
  EXPECT_EQ(e.user, u"");
  EXPECT_EQ(e.password, u"p w");
  EXPECT_EQ(e.port, 2222);
  ASSERT_TRUE(store.entryAt(1, e));
  // A server without a port element gets the default port, not zero.
  EXPECT_EQ(e.port, 21);
  MenuItemList menu;
  fillNameMenu(menu, store.names());
  // The note and the nameless server appear as empty texts, which keeps menu positions equal to
  // store indexes.
  EXPECT_EQ(menuTexts(menu), (std::vector<std::u16string>{u"Upper", u"NoPort", u"", u""}));
  store.findByName(u"", e);
  EXPECT_EQ(e.host, u"") << "servers without a name text are passed over";

  // Update fills in the value elements the hand-edited server lacks.
  ServerEntry changed = server(u"ignored", u"np2", 2121);
  ASSERT_TRUE(store.update(1, changed));
  store.save();
  ServerStore reopened;
  reopened.open(path);
  ASSERT_TRUE(reopened.entryAt(1, e));
  changed.name = u"NoPort";
  expectSame(e, changed);
}

// A file saved by hand in UTF-8 without a byte order mark reads as UTF-8
// (older single-byte files in windows-1251 as before); the store writes it
// back as it writes every file, UTF-16LE with the mark.
TEST_F(ServerStoreTest, HandEditedUtf8AndWindows1251FilesReadAsTheySay) {
  // The windows-1251 bytes cannot pass for UTF-8: 0xCC opens a two-byte sequence there, but the
  // 0xEE after it is not a continuation byte.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8, no declaration", toUtf8(u"<servers><server><name>Мой сервер</name><ftp>h</ftp></server></servers>\n")},
      {"UTF-8, declared", toUtf8(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<servers version=\"1.0\">"
                                 u"<server><name>Мой сервер</name><ftp>h</ftp></server></servers>\n")},
      // "Мой сервер" in windows-1251.
      {"windows-1251", "<servers><server><name>\xCC\xEE\xE9 \xF1\xE5\xF0\xE2\xE5\xF0</name><ftp>h</ftp></server></servers>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces what the previous case left, which by then is UTF-16 written by the store.
    test::writeBytes(file, c.bytes);
    ServerStore store;
    store.open(path);
    ServerEntry e;
    ASSERT_TRUE(store.entryAt(0, e));
    EXPECT_EQ(e.name, u"Мой сервер");
    // The added entry gives close something to write; without it the file would keep its original
    // encoding and the check of the mark below would fail.
    store.add(server(u"Второй", u"h2", 21));
    store.close();
    EXPECT_EQ(test::readBytes(file).substr(0, 2), "\xFF\xFE");
    ServerStore again;
    again.open(path);
    ASSERT_TRUE(again.entryAt(0, e));
    EXPECT_EQ(e.name, u"Мой сервер");
  }
}

TEST_F(ServerStoreTest, OverlongValuesArePassedWhole) {
  // Both lengths go well beyond what a short fixed buffer would hold. The store must neither cut
  // nor refuse them, and the search by the full 400-character name succeeds only if the name was
  // stored whole.
  const std::u16string longName(400, u'n');
  const std::u16string longPassword(1000, u'p');
  ServerStore store;
  store.open(path);
  ServerEntry entry = server(longName, u"h");
  entry.password = longPassword;
  store.add(entry);
  store.save();
  ServerStore reopened;
  reopened.open(path);
  ServerEntry e;
  reopened.findByName(longName, e);
  EXPECT_EQ(e.password, longPassword);
  MenuItemList menu;
  fillNameMenu(menu, reopened.names());
  ASSERT_EQ(menu.count(), 1);
  EXPECT_EQ(menu.items[0].text, longName.substr(0, kMenuTextMax)) << "the menu shows what fits";
}

// With no names to offer, fillNameMenu returns the menu untouched instead of clearing it, so
// entries the caller put there stay.
TEST_F(ServerStoreTest, FillNameListLeavesAnEmptyStoreMenuAsItIs) {
  ServerStore store;
  store.open(path);
  MenuItemList menu;
  menu.setItems({u"keep"});
  fillNameMenu(menu, store.names());
  EXPECT_EQ(menuTexts(menu), (std::vector<std::u16string>{u"keep"}));
}

TEST_F(ServerStoreTest, CloseWritesOnlyAfterAnAdd) {
  {
    ServerStore store;
    store.open(path);
    store.add(server(u"A", u"a"));
    store.save();
    store.close();
  }
  // The writer renames a new file over the old one, so a changed inode proves a rewrite even when
  // the bytes are the same.
  const ino_t written = test::inodeOf(file);
  const std::string bytes = test::readBytes(file);
  {
    ServerStore store;
    store.open(path);
    store.close();
  }
  EXPECT_EQ(test::inodeOf(file), written) << "an unchanged list is not rewritten";
  {
    ServerStore store;
    store.open(path);
    // No save follows here: close itself has to write the pending entry, and the count of 2 below
    // shows that it did.
    store.add(server(u"B", u"b"));
    store.close();
  }
  EXPECT_NE(test::inodeOf(file), written);
  ServerStore store;
  store.open(path);
  EXPECT_EQ(store.count(), 2);
  EXPECT_EQ(test::modeOf(file), 0600u);
}

// Opening is enough to take group and other access away, since the file holds passwords. Only the
// mode changes; the bytes stay as they were.
TEST_F(ServerStoreTest, WiderModeOfAnExistingFileIsNarrowed) {
  test::writeBytes(file, test::golden("servers_one.xml"));
  ::chmod(file.c_str(), 0644);
  ServerStore store;
  store.open(path);
  EXPECT_EQ(store.count(), 1);
  EXPECT_EQ(test::modeOf(file), 0600u);
  EXPECT_EQ(test::readBytes(file), test::golden("servers_one.xml"));
}

TEST_F(ServerStoreTest, FileWithoutHeaderLineIsTakenAsTheList) {
  const std::u16string text =
      u"<servers version=\"1.0\"><server><name>Bare</name><ftp>b</ftp><port>21</port></server></servers>";
  // Adds the byte order mark but no XML declaration, so the text starts directly with the list
  // element.
  test::writeUtf16(file, text);
  ServerStore store;
  store.open(path);
  ASSERT_EQ(store.count(), 1);
  EXPECT_EQ(test::readBytes(file), test::utf16File(text)) << "opening alone changes nothing";
  store.add(server(u"Second", u"s"));
  store.save();
  ServerStore reopened;
  reopened.open(path);
  ServerEntry e;
  reopened.entryAt(0, e);
  EXPECT_EQ(e.name, u"Bare");
  EXPECT_EQ(reopened.count(), 2);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix: the
  // first save puts in the declaration the file lacked.
  EXPECT_EQ(test::fileText(dir.file("servers.xml")).rfind("<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<servers", 0), 0u);
  // The file counted as readable, so no copy of it was set aside.
  EXPECT_TRUE(dir.names("servers.xml.bad").empty());
}

}  // namespace
}  // namespace fv

namespace fv {
namespace {

// The secure settings follow the others and are written only when they are
// not the defaults; the file of a plain server keeps its bytes.
TEST_F(ServerStoreTest, ProtocolAndFingerprintAreWrittenOnlyWhenNotDefault) {
  ServerStore store;
  store.open(path);
  ServerEntry plain = server(u"plain", u"ftp.example.org");
  // Treated like an empty protocol: it must not produce an element, or plain records would change
  // their bytes.
  plain.protocol = u"ftp";  // the default, spelt out
  store.add(plain);
  ServerEntry secure = server(u"secure", u"ftps.example.org", 990);
  // Given in capitals and expected in lower case in the file, so the store writes its own spelling
  // and not the caller's.
  secure.protocol = u"FTPS";
  secure.fingerprint = u"sha256:" + std::u16string(64, u'a');
  store.add(secure);
  ServerEntry ssh = server(u"ssh", u"ssh.example.org", 22);
  ssh.protocol = u"sftp";
  store.add(ssh);
  store.save();
  const std::string text = test::fileText(file);
  // Everything before the name of the second server, so a protocol or fingerprint found here could
  // only belong to the plain one.
  const std::string plainPart = text.substr(0, text.find("<name>secure"));
  EXPECT_EQ(plainPart.find("protocol"), std::string::npos) << plainPart;
  EXPECT_EQ(plainPart.find("fingerprint"), std::string::npos);
  EXPECT_NE(text.find("\t\t<port>990</port>\n\t\t<protocol>ftps</protocol>\n\t\t<fingerprint>sha256:aaaa"),
            std::string::npos)
      << text;
  // The closing tag comes straight after the protocol, which shows that an empty fingerprint
  // leaves no element behind.
  EXPECT_NE(text.find("\t\t<port>22</port>\n\t\t<protocol>sftp</protocol>\n\t</server>"), std::string::npos)
      << text;

  ServerStore reopened;
  reopened.open(path);
  ServerEntry back;
  ASSERT_TRUE(reopened.entryAt(1, back));
  EXPECT_EQ(protocolOf(back.protocol), ServerProtocol::Ftps);
  EXPECT_EQ(back.fingerprint, secure.fingerprint);
  ASSERT_TRUE(reopened.entryAt(0, back));
  EXPECT_EQ(protocolOf(back.protocol), ServerProtocol::Ftp);
  EXPECT_EQ(back.fingerprint, u"");
}

// A pin belongs to one host, port and protocol. Changing any of the three drops it, while a new
// password keeps it.
TEST_F(ServerStoreTest, PinIsKeptForTheSameServerAndDroppedWhenItMoves) {
  ServerStore store;
  store.open(path);
  ServerEntry e = server(u"s", u"a.example.org");
  e.protocol = u"ftps";
  store.add(e);
  ASSERT_TRUE(store.setFingerprint(u"s", u"sha256:" + std::u16string(64, u'1')));
  EXPECT_FALSE(store.setFingerprint(u"S", u"sha256:x")) << "names are compared exactly";
  ServerEntry back;
  ASSERT_TRUE(store.entryAt(0, back));
  EXPECT_EQ(back.fingerprint, u"sha256:" + std::u16string(64, u'1'));

  struct Case {
    const char* what;
    std::u16string host;
    int port;
    std::u16string protocol;
    bool kept;
  };
  const Case cases[] = {
      {"new password only", u"a.example.org", 21, u"ftps", true},
      {"other host", u"b.example.org", 21, u"ftps", false},
      {"other port", u"a.example.org", 2121, u"ftps", false},
      {"other protocol", u"a.example.org", 21, u"sftp", false},
  };
  for (const Case& c : cases) {
    // Set again for each case, because the case before may have dropped it.
    ASSERT_TRUE(store.setFingerprint(u"s", u"sha256:" + std::u16string(64, u'1')));
    // The dialog hands back the entry it was given, changed.
    ServerEntry edited;
    // The entry read here carries the current pin, and the test leaves it in place. A pin missing
    // after update therefore shows that the store compared the server with its stored record and
    // did not simply copy the field.
    ASSERT_TRUE(store.entryAt(0, edited));
    edited.password = u"new";
    edited.host = c.host;
    edited.port = c.port;
    edited.protocol = c.protocol;
    ASSERT_TRUE(store.update(0, edited));
    ASSERT_TRUE(store.entryAt(0, back));
    EXPECT_EQ(back.fingerprint.empty(), !c.kept) << c.what;
    // Back to the first server for the next case.
    edited.host = u"a.example.org";
    edited.port = 21;
    edited.protocol = u"ftps";
    store.update(0, edited);
  }
  // Back to plain FTP: both elements go, and the file is the plain form.
  ServerEntry edited;
  ASSERT_TRUE(store.entryAt(0, edited));
  edited.protocol = u"";
  ASSERT_TRUE(store.update(0, edited));
  store.save();
  const std::string text = test::fileText(file);
  EXPECT_EQ(text.find("protocol"), std::string::npos) << text;
  EXPECT_EQ(text.find("fingerprint"), std::string::npos) << text;
}

// WebDAV records: "dav" and "davs" written as the canonical text after the
// port (the pin after it), read back as the same protocols; the rest of the
// record keeps its meaning.
TEST_F(ServerStoreTest, WebDavProtocolsAreWrittenAndReadBack) {
  ServerStore store;
  store.open(path);
  ServerEntry plain = server(u"nas", u"nas.example.org", 80);
  plain.protocol = u"DAV";
  plain.folder = u"dav/photos";
  store.add(plain);
  ServerEntry secure = server(u"cloud", u"cloud.example.org", 443);
  // The blanks around the protocol and the capitals above are both cleaned away in the file, as
  // the expected texts below show.
  secure.protocol = u" davs ";
  secure.folder = u"remote.php/dav/files/alice/Photos";
  secure.fingerprint = u"sha256:" + std::u16string(64, u'b');
  store.add(secure);
  store.save();
  const std::string text = test::fileText(file);
  EXPECT_NE(text.find("\t\t<port>80</port>\n\t\t<folder>dav/photos</folder>\n\t\t<protocol>dav</protocol>\n\t</server>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\t\t<folder>remote.php/dav/files/alice/Photos</folder>\n\t\t<protocol>davs</protocol>\n"
                      "\t\t<fingerprint>sha256:bbbb"),
            std::string::npos)
      << text;
  ServerStore reopened;
  reopened.open(path);
  ServerEntry back;
  ASSERT_TRUE(reopened.entryAt(0, back));
  EXPECT_EQ(protocolOf(back.protocol), ServerProtocol::Dav);
  EXPECT_EQ(back.port, 80);
  EXPECT_EQ(back.folder, u"dav/photos");
  ASSERT_TRUE(reopened.entryAt(1, back));
  EXPECT_EQ(protocolOf(back.protocol), ServerProtocol::Davs);
  EXPECT_EQ(back.fingerprint, secure.fingerprint);
  // From dav to davs the host and port stay, the protocol changes: the pin
  // of the other protocol does not carry over.
  ServerEntry edited = back;
  // Host, port and the pin in the entry stay the same, so the protocol alone decides the outcome.
  edited.protocol = u"dav";
  ASSERT_TRUE(reopened.update(1, edited));
  reopened.save();
  ServerStore again;
  again.open(path);
  ASSERT_TRUE(again.entryAt(1, back));
  EXPECT_EQ(protocolOf(back.protocol), ServerProtocol::Dav);
  EXPECT_EQ(back.fingerprint, u"");
}

// Case and surrounding white space, tabs included, are ignored, and an empty text means plain FTP.
// Otherwise the whole word must match: "ftps2" and "davs2" are unknown although they begin with a
// known name.
TEST(ServerProtocolTest, TextsReadAsProtocols) {
  EXPECT_EQ(protocolOf(u""), ServerProtocol::Ftp);
  EXPECT_EQ(protocolOf(u"ftp"), ServerProtocol::Ftp);
  EXPECT_EQ(protocolOf(u"Ftps"), ServerProtocol::Ftps);
  EXPECT_EQ(protocolOf(u" sftp "), ServerProtocol::Sftp);
  EXPECT_EQ(protocolOf(u"\tFTP"), ServerProtocol::Ftp);
  EXPECT_EQ(protocolOf(u"dav"), ServerProtocol::Dav);
  EXPECT_EQ(protocolOf(u" DavS"), ServerProtocol::Davs);
  // A text naming no known protocol is never plain FTP.
  for (const char16_t* text : {u"scp", u"ftps2", u"ftpes", u"tls", u"explicit-tls", u"ftp+tls", u"FTPS-explicit", u"webdav", u"davs2",
                            u"https"})
    EXPECT_EQ(protocolOf(text), ServerProtocol::Unknown) << toUtf8(text);
}

}  // namespace
}  // namespace fv

namespace fv {
namespace {

// The text of one server element as the store writes it.
std::u16string serverText(const char16_t* name, const char16_t* port, const char16_t* extra) {
  // The extra text goes between the port and the closing tag, so it has to bring its own tabs and
  // line ends. The fixed values match server() when that is called with the host ftp.example.org.
  return std::u16string(u"\t<server>\n\t\t<name>") + name +
         u"</name>\n\t\t<ftp>ftp.example.org</ftp>\n\t\t<user>user</user>\n\t\t<password>secret</password>\n"
         u"\t\t<websrv>http://files.example.org/</websrv>\n\t\t<port>" +
         port + u"</port>\n" + extra + u"\t</server>\n";
}

std::u16string serversFile(const std::u16string& servers) {
  // Returns text without a byte order mark; utf16File and writeUtf16 add it when the text becomes
  // bytes.
  return u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<servers version=\"1.0\">\n" + servers + u"</servers>\n";
}

// The remote folder sits after the port and before the secure settings,
// whatever order the values arrive in, and only when it is not empty.
TEST_F(ServerStoreTest, FolderGoesAfterThePortBeforeTheSecureSettings) {
  const std::u16string pin = u"sha256:" + std::u16string(64, u'b');
  struct Case {
    const char* what;
    std::u16string folder, protocol, fingerprint;
    std::u16string written;  // what follows the port element
  };
  const Case cases[] = {
      {"plain", u"", u"", u"", u""},
      {"folder only", u"public_html/files", u"", u"", u"\t\t<folder>public_html/files</folder>\n"},
      {"folder and ftps", u"incoming", u"ftps", pin,
       u"\t\t<folder>incoming</folder>\n\t\t<protocol>ftps</protocol>\n\t\t<fingerprint>" + pin +
           u"</fingerprint>\n"},
      {"sftp without folder", u"", u"sftp", u"", u"\t\t<protocol>sftp</protocol>\n"},
  };
  for (const Case& c : cases) {
    // Added whole.
    test::writeBytes(file, "");
    {
      ServerStore store;
      store.open(path);
      ServerEntry e = server(u"s", u"ftp.example.org");
      e.folder = c.folder;
      e.protocol = c.protocol;
      e.fingerprint = c.fingerprint;
      store.add(e);
      store.save();
      ServerEntry back;
      ASSERT_TRUE(store.entryAt(0, back)) << c.what;
      EXPECT_EQ(back.folder, c.folder) << c.what;
    }
    // Both ways of building the record, added whole and reached by edits, must give these same
    // bytes.
    const std::string want = test::utf16File(serversFile(serverText(u"s", u"21", c.written.c_str())));
    EXPECT_EQ(test::readBytes(file), want) << c.what << "\n" << test::fileText(file);

    // The same server reached by edits: secure settings first, the folder
    // later, so the folder must be put in front of what is already there.
    test::writeBytes(file, "");
    ServerStore store;
    store.open(path);
    ServerEntry e = server(u"s", u"ftp.example.org");
    e.protocol = c.protocol;
    store.add(e);
    // Only cases with a pin set one; for the others the record must stay free of the element.
    if (!c.fingerprint.empty()) ASSERT_TRUE(store.setFingerprint(u"s", c.fingerprint));
    ServerEntry edited;
    ASSERT_TRUE(store.entryAt(0, edited));
    edited.folder = c.folder;
    // Only the folder differs from the stored record, so the pin has to survive this update as
    // well.
    ASSERT_TRUE(store.update(0, edited));
    store.save();
    EXPECT_EQ(test::readBytes(file), want) << c.what << " (edited)\n" << test::fileText(file);
  }
}

// Reading a file and writing back what was read keeps its bytes: the plain
// servers of an older file gain nothing, the newer children keep their order;
// a folder cleared in an edit takes its element away.
TEST_F(ServerStoreTest, FilesRoundTripByteForByte) {
  const std::u16string pin = u"sha256:" + std::u16string(64, u'c');
  const std::u16string plainFile = serversFile(serverText(u"a", u"21", u"") + serverText(u"b", u"2121", u""));
  // Covers the three shapes a record can take here: plain, with folder and secure settings, and
  // with a folder alone.
  const std::u16string mixedFile = serversFile(
      serverText(u"a", u"21", u"") + serverText(u"b", u"990", (u"\t\t<folder>www/up</folder>\n\t\t<protocol>ftps"
                                                               u"</protocol>\n\t\t<fingerprint>" + pin +
                                                               u"</fingerprint>\n").c_str()) +
      serverText(u"c", u"21", u"\t\t<folder>incoming</folder>\n"));
  for (const std::u16string* original : {&plainFile, &mixedFile}) {
    test::writeUtf16(file, *original);
    ServerStore store;
    store.open(path);
    // Taken before the loop because each pass adds a server; a condition that asked the store
    // again would never be met.
    const int count = store.count();
    for (int i = 0; i < count; ++i) {
      ServerEntry e;
      ASSERT_TRUE(store.entryAt(i, e));
      // Writing back an unchanged entry must leave the record as it is, with no element gained,
      // lost or moved.
      ASSERT_TRUE(store.update(i, e));
      store.add(e);  // a copy at the end, built from the entry alone
    }
    store.save();
    // The copies are written exactly as their originals.
    const std::u16string body = original->substr(0, original->size() - std::u16string(u"</servers>\n").size());
    const std::u16string servers = body.substr(body.find(u"\t<server>"));
    EXPECT_EQ(test::readBytes(file), test::utf16File(body + servers + u"</servers>\n")) << test::fileText(file);
  }

  // Clearing the folder of "c" leaves the plain form of that server.
  ServerStore store;
  // Goes on with the file of the last pass, which holds a, b, c and their copies, so index 2 is
  // the first "c".
  store.open(path);
  ServerEntry e;
  ASSERT_TRUE(store.entryAt(2, e));
  EXPECT_EQ(e.folder, u"incoming");
  e.folder.clear();
  ASSERT_TRUE(store.update(2, e));
  store.save();
  const std::string text = test::fileText(file);
  const std::string third = text.substr(text.find("<name>c</name>"));
  EXPECT_NE(third.find("<port>21</port>\n\t</server>"), std::string::npos) << third;
}

}  // namespace
}  // namespace fv
