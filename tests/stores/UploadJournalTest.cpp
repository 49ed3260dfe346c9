// uploads.xml and its journal: the folded file in the writer's exact bytes,
// the streaming reader against the document reader, kills at any moment,
// journals that do not belong to the file, paths that are not UTF-8.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "system/FileSystem.h"
#include "system/Message.h"
#include "stores/UploadStore.h"
#include "tests/stores/StoreTestSupport.h"
#include "text/NumberText.h"
#include "xml/XmlNode.h"

namespace fv {
namespace {

using test::TempDir;

// Texts that each rule of the writer and the reader touches.
const std::u16string kTexts[] = {
    u"/home/anna/Photos/Мой файл (1).JPG",
    u"a&b<c>d\"e'f",
    u"  spaces at both ends  ",
    u"emoji \xD83D\xDE00 pair",
    u"line\nbreak\ttab",
    u"",
    u"http://files.example.org/x?a=1&b=2",
};

// What the document model writes for the same changes: the bytes uploads.xml
// always had.
std::string treeBytes(const TempDir& dir, const std::vector<std::u16string>& paths) {
  XmlNode root = XmlNode::makeElement(u"ftpuploads", false);
  root.appendAttr(u"version", u"1.0");
  const XmlNode uploads = root.insertChild(u"uploads", false, -1);
  const XmlNode historys = root.insertChild(u"historys", false, -1);
  auto add = [](const XmlNode& entry, const char16_t* name, const std::u16string& text) {
    entry.insertChild(name, false, -1).appendText(text.c_str());
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const XmlNode u = uploads.insertChild(u"upload", false, 0);
    add(u, u"SERVERNAME", u"server " + numberText(static_cast<std::int64_t>(i)));
    add(u, u"FILENAME", paths[i]);
    add(u, u"PARTIAL", numberText(static_cast<std::int64_t>(i) * 4096));
    add(u, u"TOTALSIZE", numberText(1000000));
    const XmlNode h = historys.insertChild(u"history", false, 0);
    add(h, u"FILENAME", paths[i]);
    add(h, u"LINK", paths[(i + 1) % paths.size()]);
    add(h, u"TOTALSIZE", numberText(static_cast<std::int64_t>(i) * 1000003));
  }
  const std::string file = dir.file("tree.xml");
  root.saveFile(fromUtf8(file), true);
  return test::readBytes(file);
}

void fillStore(UploadStore& store, const std::vector<std::u16string>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    store.addUpload(u"server " + numberText(static_cast<std::int64_t>(i)), paths[i], 0, 1000000);
    store.setPartial(0, static_cast<std::int64_t>(i) * 4096);
    store.addHistory(paths[(i + 1) % paths.size()], paths[i], static_cast<std::int64_t>(i) * 1000003);
  }
}

TEST(UploadJournal, FoldedFileHasTheWritersBytesAndSavesGoToTheJournalOnly) {
  TempDir dir;
  const std::vector<std::u16string> paths(std::begin(kTexts), std::end(kTexts));
  const std::string expected = treeBytes(dir, paths);
  UploadStore store;
  store.open(dir.wide("uploads.xml"));
  const std::string fresh = test::readBytes(dir.file("uploads.xml"));
  fillStore(store, paths);
  ASSERT_EQ(store.save(), XmlError::None);
  EXPECT_EQ(test::readBytes(dir.file("uploads.xml")), fresh) << "a save appends, it does not rewrite";
  EXPECT_GT(test::readBytes(dir.file("uploads.xml.journal")).size(), 24u);
  store.close();
  EXPECT_EQ(test::readBytes(dir.file("uploads.xml")), expected) << test::fileText(dir.file("uploads.xml"));
  EXPECT_FALSE(test::exists(dir.file("uploads.xml.journal")));

  // Read back by the streaming reader and written again: the same entries
  // and the same bytes as the document reader gives (which drops white space
  // at both ends of a text and writes an empty one as an empty element).
  const XmlNode tree = XmlNode::loadFile(dir.wide("uploads.xml"));
  tree.saveFile(dir.wide("tree-again.xml"), true);
  const std::string readBack = test::readBytes(dir.file("tree-again.xml"));
  ASSERT_NE(readBack, expected) << "the texts no longer show the read-back rules";
  UploadStore again;
  again.open(dir.wide("uploads.xml"));
  const XmlNode doc = XmlNode::loadFile(dir.wide("uploads.xml"));
  const XmlNode historys = doc.findChild(u"ftpuploads").findChild(u"historys");
  ASSERT_EQ(again.historyCount(), historys.childCount());
  for (int i = 0; i < again.historyCount(); ++i) {
    const XmlNode h = historys.childAt(i);
    const char16_t* link = h.findChild(u"LINK").textAt(0);
    EXPECT_EQ(again.historyAt(i).link, link ? std::u16string(link) : std::u16string()) << i;
  }
  again.removeHistory(0);
  again.addHistory(u"x", u"y", 1);
  again.removeHistory(0);
  again.addHistory(paths[1], paths[0], 0);
  again.removeHistory(0);
  again.close();
  UploadStore third;
  third.open(dir.wide("uploads.xml"));
  third.addHistory(paths[0], paths[6], 6 * 1000003);  // the entry removed above, back in its place
  third.close();
  EXPECT_EQ(test::readBytes(dir.file("uploads.xml")), readBack) << test::fileText(dir.file("uploads.xml"));
}

// Setting an upload's offset to the one it has changes no byte of the file:
// the save after it writes and syncs nothing. Another offset, or the same
// number in another text (a hand edit's "007"), is a change.
TEST(UploadJournal, AnUnchangedOffsetIsNoChange) {
  TempDir dir;
  auto journalSize = [&] { return test::readBytes(dir.file("uploads.xml.journal")).size(); };
  {
    UploadStore store;
    store.open(dir.wide("uploads.xml"));
    store.addUpload(u"s", u"/f", 0, 1000);
    ASSERT_EQ(store.save(), XmlError::None);
    const std::size_t start = journalSize();
    ASSERT_GT(start, 0u);
    store.setPartial(0, 0);
    ASSERT_EQ(store.save(), XmlError::None);
    EXPECT_EQ(journalSize(), start);
    store.setPartial(0, 500);
    ASSERT_EQ(store.save(), XmlError::None);
    const std::size_t moved = journalSize();
    EXPECT_GT(moved, start);
    store.setPartial(0, 500);
    ASSERT_EQ(store.save(), XmlError::None);
    EXPECT_EQ(journalSize(), moved);
    store.setPartial(0, 0);
    ASSERT_EQ(store.save(), XmlError::None);
    EXPECT_GT(journalSize(), moved);
    store.setPartial(0, 700);
    store.close();
  }
  UploadStore again;
  again.open(dir.wide("uploads.xml"));
  ASSERT_EQ(again.uploadCount(), 1);
  EXPECT_EQ(again.uploadAt(0).partial, 700);
  again.close();

  const std::u16string head = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";
  test::writeUtf16(dir.file("uploads.xml"),
                   head + u"<ftpuploads version=\"1.0\"><uploads><upload><SERVERNAME>s</SERVERNAME>"
                          u"<FILENAME>/q</FILENAME><PARTIAL>007</PARTIAL><TOTALSIZE>20</TOTALSIZE></upload>"
                          u"</uploads><historys/></ftpuploads>");
  UploadStore edited;
  edited.open(dir.wide("uploads.xml"));
  ASSERT_EQ(edited.uploadAt(0).partial, 7);
  edited.setPartial(0, 7);
  edited.close();
  const XmlNode doc = XmlNode::loadFile(dir.wide("uploads.xml"));
  const XmlNode upload = doc.findChild(u"ftpuploads").findChild(u"uploads").childAt(0);
  const char16_t* text = upload.findChild(u"PARTIAL").textAt(0);
  EXPECT_EQ(text ? std::u16string(text) : std::u16string(), u"7") << test::fileText(dir.file("uploads.xml"));
}

// Hand edits the streaming reader takes, and ones it leaves to the document
// reader: both give the same entries.
TEST(UploadJournal, HandEditedFilesReadAsTheDocumentReaderReadsThem) {
  const std::u16string head = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";
  const std::u16string cases[] = {
      u"<ftpuploads version=\"1.0\"><uploads/><historys><history><filename> /a&#x41;&amp;b </filename>"
      u"<link>l&#1083;</link><totalsize>12abc</totalsize></history></historys></ftpuploads>",
      u"<ftpuploads version=\"1.0\"><historys><history><FILENAME>/p</FILENAME><!-- note --><LINK>x</LINK>"
      u"<TOTALSIZE>5</TOTALSIZE></history></historys><uploads><upload><SERVERNAME>s</SERVERNAME>"
      u"<FILENAME>/q</FILENAME><PARTIAL>1</PARTIAL><TOTALSIZE>2</TOTALSIZE></upload></uploads></ftpuploads>",
      u"<ftpuploads version=\"1.0\">\r\n  <uploads />\r\n  <historys>\r\n    <history>\r\n      "
      u"<FILENAME><![CDATA[/c]]></FILENAME><LINK>k</LINK><TOTALSIZE>3</TOTALSIZE>\r\n    </history>\r\n"
      u"  </historys>\r\n</ftpuploads>\r\n",
      u"<ftpuploads version=\"1.0\"><uploads/><historys><history><FILENAME>/d</FILENAME><LINK>m</LINK>"
      u"<TOTALSIZE>4</TOTALSIZE><THUMBNAILURL>t</THUMBNAILURL></history></historys></ftpuploads>",
  };
  for (const std::u16string& body : cases) {
    SCOPED_TRACE(toUtf8(body));
    TempDir dir;
    test::writeUtf16(dir.file("uploads.xml"), head + body);
    UploadStore store;
    store.read(dir.wide("uploads.xml"));
    const XmlNode doc = XmlNode::loadFile(dir.wide("uploads.xml"));
    const XmlNode root = doc.findChild(u"ftpuploads");
    const XmlNode historys = root.findChild(u"historys");
    ASSERT_EQ(store.historyCount(), historys.childCount());
    for (int i = 0; i < store.historyCount(); ++i) {
      const XmlNode h = historys.childAt(i);
      auto text = [&](const char16_t* name) {
        const char16_t* t = h.findChild(name).textAt(0);
        return t ? std::u16string(t) : std::u16string();
      };
      EXPECT_EQ(store.historyAt(i).filePath, text(u"FILENAME"));
      EXPECT_EQ(store.historyAt(i).link, text(u"LINK"));
      EXPECT_EQ(store.historyAt(i).totalSize, storedNumber(text(u"TOTALSIZE")));
    }
    EXPECT_EQ(store.uploadCount(), root.findChild(u"uploads").childCount());
  }
}

TEST(UploadJournal, ExtraLinksAndValuesUnknownToTheStoreSurviveReadAndWrite) {
  TempDir dir;
  {
    UploadStore store;
    store.open(dir.wide("uploads.xml"));
    store.addHistory(u"http://h/1", u"/a.png", 10, u"http://h/t1", u"http://h/d1");
    store.close();
  }
  std::string text = test::fileText(dir.file("uploads.xml"));
  const std::string extras = "\t\t\t<TOTALSIZE>10</TOTALSIZE>\n\t\t\t<THUMBNAILURL>http://h/t1</THUMBNAILURL>\n"
                             "\t\t\t<DELETIONURL>http://h/d1</DELETIONURL>\n";
  ASSERT_NE(text.find(extras), std::string::npos) << text;
  // A value of a newer program (or a hand edit), after the others.
  const std::size_t at = text.find("\t\t</history>");
  text.insert(at, "\t\t\t<RATING>5</RATING>\n");
  test::writeBytes(dir.file("uploads.xml"), test::utf16File(fromUtf8(text)));
  UploadStore store;
  store.open(dir.wide("uploads.xml"));
  store.addHistory(u"http://h/2", u"/b.png", 20);
  store.close();
  store.open(dir.wide("uploads.xml"));
  ASSERT_EQ(store.historyCount(), 2);
  EXPECT_EQ(store.historyAt(0).thumbnailUrl, u"");
  EXPECT_EQ(store.historyAt(1).thumbnailUrl, u"http://h/t1");
  EXPECT_EQ(store.historyAt(1).deletionUrl, u"http://h/d1");
  store.close();
  EXPECT_NE(test::fileText(dir.file("uploads.xml")).find(extras + "\t\t\t<RATING>5</RATING>\n\t\t</history>"),
            std::string::npos)
      << test::fileText(dir.file("uploads.xml"));
}

// A child that opens the store, adds entries and saves, and reports each
// entry whose save returned; killed at a random moment. Every reported entry
// must be found afterwards, none twice, in order.
TEST(UploadJournal, KillsAtAnyMomentLoseNothingSavedAndReplayNothingTwice) {
  TempDir dir;
  std::mt19937 random(12345);
  int confirmed = 0;
  // At least 30 kills, and enough of them for several clean points
  // (slower builds, sanitizers, a loaded machine get more rounds).
  for (int round = 0; round < 400 && (round < 30 || confirmed < 200); ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      UploadStore store;
      store.open(dir.wide("uploads.xml"));
      for (int i = store.historyCount();; ++i) {
        store.addUpload(u"s", u"/f/" + numberText(i), 0, 100);
        store.setPartial(0, 50);
        store.addHistory(u"link " + numberText(i), u"/f/" + numberText(i), i);
        store.removeUpload(0);
        store.save();
        if (::write(pipeFds[1], &i, sizeof i) != sizeof i) ::_exit(1);
        // Now and then a clean point: the whole file is written.
        if (i % 23 == 0) {
          store.close();
          store.open(dir.wide("uploads.xml"));
        }
      }
    }
    ::close(pipeFds[1]);
    ::usleep(std::uniform_int_distribution<int>(2000, 40000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    int n = 0;
    while (::read(pipeFds[0], &n, sizeof n) == sizeof n) confirmed = std::max(confirmed, n + 1);
    ::close(pipeFds[0]);

    UploadStore store;
    store.read(dir.wide("uploads.xml"));
    ASSERT_GE(store.historyCount(), confirmed) << "round " << round;
    ASSERT_LE(store.historyCount(), confirmed + 1) << "round " << round;
    for (int i = 0; i < store.historyCount(); ++i) {
      const int number = store.historyCount() - 1 - i;
      ASSERT_EQ(store.historyAt(i).link, u"link " + numberText(number)) << "round " << round;
    }
    confirmed = store.historyCount();
  }
  EXPECT_GE(confirmed, 200) << "the kills came too early to test anything";
  // The folded file reads with the plain document reader.
  UploadStore store;
  store.open(dir.wide("uploads.xml"));
  const int count = store.historyCount();
  store.close();
  XmlError error = XmlError::None;
  const XmlNode doc = XmlNode::loadFile(dir.wide("uploads.xml"), &error);
  EXPECT_EQ(error, XmlError::None);
  EXPECT_EQ(doc.findChild(u"ftpuploads").findChild(u"historys").childCount(), count);
  EXPECT_TRUE(takeShownMessages().empty());
}

TEST(UploadJournal, CutRecordEndsTheReplayAndAForeignJournalIsKeptAside) {
  TempDir dir;
  UploadStore store;
  store.open(dir.wide("uploads.xml"));
  for (int i = 0; i < 3; ++i) {
    store.addHistory(u"link " + numberText(i), u"/f", i);
    store.save();
  }
  // A kill in the middle of the third record's write.
  const std::string journal = test::readBytes(dir.file("uploads.xml.journal"));
  test::writeBytes(dir.file("uploads.xml.journal"), journal.substr(0, journal.size() - 5));
  UploadStore reopened;
  reopened.open(dir.wide("uploads.xml"));
  ASSERT_EQ(reopened.historyCount(), 2);
  EXPECT_EQ(reopened.historyAt(0).link, u"link 1");
  EXPECT_NE(test::fileText(dir.file("uploads.xml")).find("link 1"), std::string::npos) << "folded at start";
  reopened.close();

  // The journal of another uploads.xml is never replayed over this one.
  test::writeBytes(dir.file("uploads.xml.journal"), journal);
  takeShownMessages();
  UploadStore third;
  third.open(dir.wide("uploads.xml"));
  EXPECT_EQ(third.historyCount(), 2);
  const auto messages = takeShownMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(toUtf8(messages[0]).find("uploads.xml.journal"), std::string::npos);
  const auto aside = dir.names("uploads.xml.journal.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::readBytes(dir.file(aside[0])), journal);
  third.close();
}

TEST(UploadJournal, PathsThatAreNotUtf8AreWrittenAsValidUtf16AndReadBackWhole) {
  TempDir dir;
  const std::string raw = "/tmp/caf\xe9 \xff\xfe.jpg";
  const std::u16string path = pathText(raw);
  {
    UploadStore store;
    store.open(dir.wide("uploads.xml"));
    store.addUpload(u"default_0", path, 0, 3);
    store.addHistory(u"http://l/caf.jpg", path, 3);
    store.close();
  }
  const std::string bytes = test::readBytes(dir.file("uploads.xml"));
  // No unpaired surrogate anywhere in the file.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const unsigned unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      i += 2;
      continue;
    }
    ASSERT_FALSE(unit >= 0xDC00 && unit <= 0xDFFF) << "unpaired surrogate at byte " << i;
  }
  EXPECT_NE(test::fileText(dir.file("uploads.xml")).find("<FILENAME bytes=\"2f746d702f636166e920fffe2e6a7067\">"),
            std::string::npos)
      << test::fileText(dir.file("uploads.xml"));
  UploadStore store;
  store.open(dir.wide("uploads.xml"));
  EXPECT_EQ(pathBytes(store.uploadAt(0).filePath), raw);
  EXPECT_EQ(pathBytes(store.historyAt(0).filePath), raw);
  store.close();

  // A file of an earlier version, with the bytes as lone surrogates, still
  // reads as it did.
  test::writeUtf16(dir.file("uploads.xml"),
                   u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<ftpuploads version=\"1.0\">\n\t<uploads/>\n"
                   u"\t<historys>\n\t\t<history>\n\t\t\t<FILENAME>" + path + u"</FILENAME>\n\t\t\t<LINK>l</LINK>\n"
                   u"\t\t\t<TOTALSIZE>3</TOTALSIZE>\n\t\t</history>\n\t</historys>\n</ftpuploads>\n");
  UploadStore old;
  old.open(dir.wide("uploads.xml"));
  ASSERT_EQ(old.historyCount(), 1);
  EXPECT_EQ(pathBytes(old.historyAt(0).filePath), raw);
  old.close();
}

TEST(UploadJournal, DamagedFileKeepsEveryEntryBeforeTheDamage) {
  TempDir dir;
  {
    UploadStore store;
    store.open(dir.wide("uploads.xml"));
    for (int i = 0; i < 50; ++i) store.addHistory(u"link " + numberText(i), u"/f/" + numberText(i), i);
    store.close();
  }
  const std::string whole = test::readBytes(dir.file("uploads.xml"));
  // Cut in the middle of the 21st entry from the top (link 29).
  const std::string marker = test::utf16File(u"link 29").substr(2);
  const std::size_t cut = whole.find(marker);
  ASSERT_NE(cut, std::string::npos);
  test::writeBytes(dir.file("uploads.xml"), whole.substr(0, cut + 4));
  takeShownMessages();
  UploadStore store;
  store.open(dir.wide("uploads.xml"));
  ASSERT_EQ(store.historyCount(), 20);
  EXPECT_EQ(store.historyAt(19).link, u"link 30");
  const auto messages = takeShownMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(toUtf8(messages[0]).find("Восстановлено записей: 20."), std::string::npos) << toUtf8(messages[0]);
  store.close();
}

}  // namespace
}  // namespace fv
