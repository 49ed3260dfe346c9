// Custom uploader files: what is taken and refused, the old syntax
// migrated, the folder and file modes, replacing, removing, pins; and the
// history's optional thumbnail and deletion links in uploads.xml.
#include "stores/UploaderStore.h"

#include <gtest/gtest.h>

#include "stores/UploadStore.h"
#include "tests/stores/StoreTestSupport.h"

namespace fv {
namespace {

using test::TempDir;

// The environment variable wins over the path compiled in as the macro of the same name, so a
// built test can be pointed at another source tree; a null from getenv falls back to the macro.
std::string sample(const std::string& name) {
  const char* source = std::getenv("FV_SOURCE_DIR");
  std::string text = test::readBytes(std::string(source ? source : FV_SOURCE_DIR) + "/tests/upload/sxcu/" + name);
  // The search resumes at the place just replaced. That ends only because the address put in holds
  // no HOST itself; a replacement that did would be found again and again.
  for (std::size_t at = text.find("HOST"); at != std::string::npos; at = text.find("HOST", at))
    text.replace(at, 4, "127.0.0.1:8000");
  return text;
}

TEST(UploaderFile, SamplesAreReadOrRefusedWithTheirReason) {
  struct Case {
    const char* file;
    const char* name;    // "" when refused
    const char* reason;  // a part of the reason when refused
  } cases[] = {
      {"new-multipart.sxcu", "Pixel Dock", ""},
      {"old-multipart.sxcu", "Old Dock", ""},
      {"binary-put.sxcu", "127.0.0.1", ""},  // no Name: the host of RequestURL
      {"xml.sxcu", "Xml Host", ""},
      {"text-uploader.sxcu", "", "not a file uploader"},
      {"too-old.sxcu", "", "too old"},
  };
  for (const Case& c : cases) {
    CustomUploader u;
    std::string reason;
    const bool ok = readUploaderText(sample(c.file), u, reason);
    EXPECT_EQ(ok, *c.name != 0) << c.file << ": " << reason;
    if (ok) EXPECT_EQ(u.name, c.name) << c.file;
    else EXPECT_NE(reason.find(c.reason), std::string::npos) << c.file << ": " << reason;
  }
}

TEST(UploaderFile, RefusalsOfHandMadeFiles) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "not a .sxcu file"},
      {"[1,2]", "no JSON object"},
      {"{\"RequestURL\":\"http://h/\",\"Body\":\"Binary\"}", "no Version"},
      {"{\"Version\":\"12.3.1\",\"RequestURL\":\"http://h/\",\"Body\":\"Binary\"}", "too old"},
      {"{\"Version\":\"12.2.9\",\"RequestURL\":\"http://h/\",\"Body\":\"Binary\"}", "too old"},
      {"{\"Version\":\"abc\",\"RequestURL\":\"http://h/\",\"Body\":\"Binary\"}", "too old"},
      {"{\"Version\":\"14.0.0\",\"Body\":\"Binary\"}", "no RequestURL"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"http://h/\"}", "no Body"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"http://h/\",\"Body\":\"JSON\",\"Data\":\"{input}\"}", "carries no file"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"http://h/\",\"Body\":\"FormURLEncoded\"}", "carries no file"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"http://h/\",\"Body\":\"XML\"}", "carries no file"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"http://h/\",\"Body\":\"None\"}", "carries no file"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"http://h/\",\"Body\":\"MultipartFormData\"}", "without a FileFormName"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"http://h/\",\"Body\":\"Carrier pigeon\"}", "unknown Body"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"http://h/\",\"Body\":\"Binary\",\"RequestMethod\":\"TRACE\"}",
       "unknown RequestMethod"},
      {"{\"Version\":\"13.0.0\",\"RequestURL\":\"http://h/\",\"Body\":\"Binary\",\"URL\":\"$regex:2$\","
       "\"RegexList\":[\"a\"]}",
       "RegexList"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"http://h/\",\"Body\":\"Binary\",\"Headers\":{\"X\":\"a\\r\\nB: c\"}}",
       "cannot be sent"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"{random:x}\",\"Body\":\"Binary\"}", "no Name"},
      {"{\"Version\":\"14.0.0\",\"RequestURL\":\"http://h/\",\"Body\":\"Binary\",\"Name\":\" / \"}", ""},
  };
  // Here an empty reason marks the file that is taken, the reverse of the table above. The
  // RegexList case depends on its version: 13.0.0 is old enough for $regex:2$ to be read as old
  // syntax, and as the list holds one pattern, entry 2 does not exist.
  for (const Case& c : cases) {
    CustomUploader u;
    std::string reason;
    const bool ok = readUploaderText(c.text, u, reason);
    if (!*c.reason) {
      EXPECT_TRUE(ok) << c.text << ": " << reason;
      continue;
    }
    EXPECT_FALSE(ok) << c.text;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << ": " << reason;
  }
}

TEST(UploaderFile, FieldsOfTheNewFileAndTheQueryMovedToParameters) {
  CustomUploader u;
  std::string reason;
  ASSERT_TRUE(readUploaderText(sample("new-multipart.sxcu"), u, reason)) << reason;
  EXPECT_EQ(u.method, "POST");
  EXPECT_EQ(u.requestUrl, "http://127.0.0.1:8000/multipart");
  // The pairs are compared in order, so those of the query must come before the file's own. The
  // doubled backslashes are single ones in the value: braces from the query arrive as \{c\} and
  // stay text, while the unescaped {filename} is a call.
  const UploaderFields params = {{"api", "2"}, {"tag", "a b\\{c\\}"}, {"user", "anna"}, {"name", "{filename}"}};
  EXPECT_EQ(u.parameters, params) << "the query first, its escapes literal text, then the file's own";
  EXPECT_EQ(u.headers, (UploaderFields{{"Authorization", "Bearer SECRET-TOKEN-42"}}));
  EXPECT_EQ(u.body, UploaderBody::MultipartFormData);
  EXPECT_EQ(u.fileFormName, "file");
  EXPECT_EQ(u.url, "{json:files[0].url}");
  EXPECT_EQ(u.deletionUrl, "{json:{response}|files[0].delete}");
  EXPECT_EQ(u.version, "16.1.0");
}

TEST(UploaderFile, TheOldFileIsMigratedAndItsStoredFormReadsTheSame) {
  CustomUploader u;
  std::string reason;
  ASSERT_TRUE(readUploaderText(sample("old-multipart.sxcu"), u, reason)) << reason;
  EXPECT_EQ(u.method, "POST") << "RequestType of the old files";
  EXPECT_EQ(u.url, "{json:files[0].url}");
  EXPECT_EQ(u.thumbnailUrl, "{regex:\"thumb\": \"(?<t>[^\"]+)\"|t}");
  EXPECT_EQ(u.deletionUrl, "{regex:\"delete\": \"([^\"]+)\"|1}");
  // A plain brace has to gain a backslash in the new syntax, or it would open a call. A lone $
  // means nothing there and stays bare, and the | between the choices of select is a separator, so
  // it is not escaped either.
  const UploaderFields args = {{"note", "a \\{literal\\} $ sign for {filename}"}, {"type", "{select:photo|video}"}};
  EXPECT_EQ(u.arguments, args);
  // The version has to move along with the syntax. Stored under an old one, such as the 13.0.0 of
  // the RegexList case above, the text would be taken for old syntax and migrated a second time on
  // the next read.
  EXPECT_EQ(u.version, "14.0.0");

  // The stored text is in the new syntax: read again, nothing changes.
  CustomUploader again;
  ASSERT_TRUE(readUploaderText(uploaderText(u), again, reason)) << reason;
  // Equal texts mean that writing and reading have reached a fixed point. The two checks after
  // this one single out values with escapes and a quoted pattern, which a wrong round trip would
  // change first.
  EXPECT_EQ(uploaderText(again), uploaderText(u));
  EXPECT_EQ(again.arguments, u.arguments);
  EXPECT_EQ(again.deletionUrl, u.deletionUrl);
}

// A cleaned name serves as a file name, so separators, backslashes and line breaks become
// underscores, and so does a leading dot. In ../../etc/passwd the first dot and the four slashes
// are replaced, the other dots stay, which gives _._.._etc_passwd.
TEST(UploaderFile, NamesAndVersions) {
  EXPECT_EQ(cleanUploaderName("  My host  "), "My host");
  EXPECT_EQ(cleanUploaderName("../../etc/passwd"), "_._.._etc_passwd");
  EXPECT_EQ(cleanUploaderName(".hidden"), "_hidden");
  EXPECT_EQ(cleanUploaderName("a\nb\\c"), "a_b_c");
  // A cut never splits a character.
  std::string cyrillic;
  // The letter takes two bytes in UTF-8, so this makes 160 bytes, enough to pass the limit. The
  // limit counts bytes, not letters, and an even size shows that the last letter is whole. The
  // exact match below also needs kUploaderNameMax to be even.
  for (int i = 0; i < 80; ++i) cyrillic += "ж";
  const std::string cut = cleanUploaderName(cyrillic);
  EXPECT_EQ(cut.size(), kUploaderNameMax);
  EXPECT_EQ(cut.size() % 2, 0u);

  // The parts are compared as numbers from the left, and the first difference decides: 12.4.0
  // passes against 12.3.2 because 4 is above 3, although its last part is lower. A version may
  // have fewer parts, as 13 does.
  EXPECT_TRUE(versionAtLeast("12.4.0", 12, 3, 2));
  EXPECT_TRUE(versionAtLeast("12.3.2", 12, 3, 2));
  EXPECT_FALSE(versionAtLeast("12.3.1", 12, 3, 2));
  EXPECT_TRUE(versionAtLeast("13", 12, 3, 2));
  EXPECT_FALSE(versionAtLeast("13.7.1", 13, 7, 2));
  EXPECT_TRUE(versionAtLeast("13.7.2", 13, 7, 2));
  EXPECT_TRUE(versionAtLeast("16.1.0", 13, 7, 2));
  // Text that does not start with a number is no version at all and fails even against 0.0.0,
  // which any real version would reach.
  EXPECT_FALSE(versionAtLeast("", 0, 0, 0));
  EXPECT_FALSE(versionAtLeast("v14", 0, 0, 0));
}

// Each test gets its own folder and a store opened on it, with the trailing slash in the path. The
// member order counts: members are destroyed in reverse, so the store goes before the folder it
// works in.
class UploaderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store.open(pathText(dir.path + "/")); }
  // The file lands in the folder's root, outside the uploaders subfolder, so an import has to make
  // its own copy.
  std::string source(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    test::writeBytes(path, text);
    return path;
  }
  static std::u16string pathText(const std::string& s) { return fromUtf8(s); }
  TempDir dir;
  UploaderStore store;
};

TEST_F(UploaderStoreTest, ImportKeepsThePrivateCopyWithNarrowModes) {
  const UploaderStore::Imported r = store.importFile(source("a.sxcu", sample("new-multipart.sxcu")), {});
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.name, "Pixel Dock");
  EXPECT_FALSE(r.replaced);
  const std::string kept = dir.path + "/uploaders/Pixel Dock.sxcu";
  // The file holds the Authorization header in plain text, so both the folder and the file must be
  // closed to other users.
  EXPECT_EQ(test::modeOf(dir.path + "/uploaders"), 0700u);
  EXPECT_EQ(test::modeOf(kept), 0600u);
  EXPECT_EQ(store.names(), std::vector<std::string>{"Pixel Dock"});
  CustomUploader u;
  ASSERT_TRUE(store.load("Pixel Dock", u));
  EXPECT_EQ(u.headers.at(0).second, "Bearer SECRET-TOKEN-42");
  // What is kept is the record written out again by uploaderText, not the bytes that were
  // imported.
  EXPECT_EQ(test::readBytes(kept), uploaderText(u));
}

TEST_F(UploaderStoreTest, SameNameReplacesAndDropsThePinRefusalsWriteNothing) {
  ASSERT_TRUE(store.importText(sample("xml.sxcu"), {}).ok);
  // The pin lives in a file of its own beside the uploader, under the same name, which is why
  // replacing and removing both have to deal with it.
  ASSERT_TRUE(store.setPin("Xml Host", "sha256:" + std::string(64, 'a')));
  EXPECT_EQ(store.pin("Xml Host"), "sha256:" + std::string(64, 'a'));
  EXPECT_EQ(test::modeOf(dir.path + "/uploaders/Xml Host.pin"), 0600u);
  const UploaderStore::Imported again = store.importText(sample("xml.sxcu"), {});
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.replaced);
  EXPECT_EQ(store.pin("Xml Host"), "") << "a new file from the host is a new trust decision";

  const UploaderStore::Imported refused = store.importText(sample("text-uploader.sxcu"), {});
  EXPECT_FALSE(refused.ok);
  // This file is valid in itself; only the second argument, the names other destinations already
  // use, gets it refused. The list of names at the end then shows that neither refusal left a file
  // behind.
  const UploaderStore::Imported taken = store.importText(
      "{\"Version\":\"14.0.0\",\"Name\":\"Tessarin\",\"RequestURL\":\"http://h/\",\"Body\":\"Binary\"}",
      {"Tessarin", "default_0"});
  EXPECT_FALSE(taken.ok);
  EXPECT_NE(taken.reason.find("another destination"), std::string::npos);
  EXPECT_EQ(store.names(), std::vector<std::string>{"Xml Host"});
}

TEST_F(UploaderStoreTest, RemoveTakesThePinAlongAndNoPathLeavesTheFolder) {
  ASSERT_TRUE(store.importText(sample("xml.sxcu"), {}).ok);
  ASSERT_TRUE(store.setPin("Xml Host", "sha256:" + std::string(64, 'b')));
  // The file sits exactly where uploaders/../outside.sxcu leads, so a store that joined the name
  // to its folder unchecked would find and delete it. Without it, remove() could return false
  // merely because nothing was there.
  test::writeBytes(dir.path + "/outside.sxcu", "{}");
  EXPECT_FALSE(store.remove("../outside"));
  EXPECT_FALSE(store.setPin("../outside", "x"));
  EXPECT_TRUE(test::exists(dir.path + "/outside.sxcu"));
  EXPECT_FALSE(store.remove("Nobody"));
  EXPECT_TRUE(store.remove("Xml Host"));
  EXPECT_FALSE(test::exists(dir.path + "/uploaders/Xml Host.pin"));
  EXPECT_TRUE(store.names().empty());
}

TEST(UploadStoreLinks, ThumbnailAndDeletionOnlyWhenGivenAndOlderEntriesStayByteForByte) {
  TempDir dir;
  const std::string file = dir.file("uploads.xml");
  test::writeBytes(file, test::golden("uploads_two_one.xml"));
  {
    // Opening and closing without a change must not rewrite the file: an entry from before the
    // links existed reads with an empty link, and no element is added for it.
    UploadStore store;
    store.open(dir.wide("uploads.xml"));
    EXPECT_EQ(store.historyAt(0).deletionUrl, u"");
    store.close();
  }
  EXPECT_EQ(test::readBytes(file), test::golden("uploads_two_one.xml"));

  UploadStore store;
  store.open(dir.wide("uploads.xml"));
  // The first entry has both links, the second only the one for deletion. Between them they show
  // that each link is written on its own account and that an empty one leaves out its element
  // altogether.
  store.addHistory(u"https://h/f/a.png", u"/tmp/a.png", 5, u"https://h/t/a.png", u"https://h/d/a?key=1");
  store.addHistory(u"https://h/f/b.png", u"/tmp/b.png", 6, u"", u"https://h/d/b");
  store.close();
  const std::u16string text = fromUtf8(test::fileText(file));
  EXPECT_NE(text.find(u"<LINK>https://h/f/a.png</LINK>\n\t\t\t<TOTALSIZE>5</TOTALSIZE>\n\t\t\t<THUMBNAILURL>https://h/t/a.png"
                      u"</THUMBNAILURL>\n\t\t\t<DELETIONURL>https://h/d/a?key=1</DELETIONURL>"),
            std::u16string::npos)
      << test::fileText(file);
  EXPECT_EQ(text.find(u"<THUMBNAILURL></THUMBNAILURL>"), std::u16string::npos);
  // A second store reads the values from the file, not from the memory of the first. New entries
  // go to the front: b, added last, is at 0, a at 1, and the entry the file began with has moved
  // to 2.
  UploadStore reread;
  reread.open(dir.wide("uploads.xml"));
  EXPECT_EQ(reread.historyAt(0).thumbnailUrl, u"");
  EXPECT_EQ(reread.historyAt(0).deletionUrl, u"https://h/d/b");
  EXPECT_EQ(reread.historyAt(1).thumbnailUrl, u"https://h/t/a.png");
  EXPECT_EQ(reread.historyAt(1).deletionUrl, u"https://h/d/a?key=1");
  EXPECT_EQ(reread.historyAt(2).link, u"http://files.example.org/jolka.png");
}

}  // namespace
}  // namespace fv
