// The writer: exact output, escaping, round trips, and the atomic save.
#include "XmlDump.h"
#include "text/Text.h"
#include "xml/XmlNode.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fv::XmlError;
using fv::XmlNode;

namespace {

// Writes a tree and returns a copy of the text. The string is built up to the terminator, so
// comparing its size with the reported length also proves that the terminator is in the right
// place. The handle must not be empty, since toXmlText returns null for it.
std::u16string text(const XmlNode& n, bool formatted) {
  // Preset to a value that none of the expected texts has as its length, so an unwritten length is
  // noticed.
  std::size_t length = 99;
  auto t = n.toXmlText(formatted, &length);
  std::u16string s(t.get());
  EXPECT_EQ(s.size(), length);
  return s;
}

// Compares the exact output, formatted and unformatted, for small trees that each show one layout
// rule.
TEST(XmlWriter, ElementShapes) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each call builds a
    // fresh tree.
    XmlNode (*build)();
    const char16_t* formatted;
    const char16_t* unformatted;
  };
  const Case cases[] = {
      {"single text on one line",
       [] {
         XmlNode r = XmlNode::makeElement(u"r");
         r.insertChild(u"a").appendText(u"x");
         return r;
       },
       u"<r>\n\t<a>x</a>\n</r>\n", u"<r><a>x</a></r>"},
      {"text plus attribute still one line",
       [] {
         XmlNode a = XmlNode::makeElement(u"a");
         a.appendAttr(u"k", u"v");
         a.appendText(u"x");
         return a;
       },
       u"<a k=\"v\">x</a>\n", u"<a k=\"v\">x</a>"},
      {"two texts on their own lines",
       [] {
         XmlNode r = XmlNode::makeElement(u"r");
         XmlNode a = r.insertChild(u"a");
         a.appendText(u"x");
         // A second text moves both onto lines of their own, one level deeper than the element.
         // Unformatted they run together as xy, and the border between them is lost.
         a.appendText(u"y");
         return r;
       },
       u"<r>\n\t<a>\n\t\tx\n\t\ty\n\t</a>\n</r>\n", u"<r><a>xy</a></r>"},
      {"empty only text",
       [] {
         XmlNode r = XmlNode::makeElement(u"r");
         // An empty text still counts as content, so the element gets a start and an end tag and
         // not the short form.
         r.insertChild(u"a").appendText(u"");
         return r;
       },
       u"<r>\n\t<a></a>\n</r>\n", u"<r><a></a></r>"},
      {"no content",
       [] {
         XmlNode r = XmlNode::makeElement(u"r");
         r.appendAttr(u"version", u"1.0");
         r.insertChild(u"u");
         r.insertChild(u"h");
         return r;
       },
       u"<r version=\"1.0\">\n\t<u/>\n\t<h/>\n</r>\n", u"<r version=\"1.0\"><u/><h/></r>"},
      {"escaping in texts and values",
       [] {
         XmlNode a = XmlNode::makeElement(u"a");
         a.appendAttr(u"v", u"&<>\"'");
         a.appendText(u"&<>\"'");
         return a;
       },
       u"<a v=\"&amp;&lt;&gt;&quot;&apos;\">&amp;&lt;&gt;&quot;&apos;</a>\n",
       u"<a v=\"&amp;&lt;&gt;&quot;&apos;\">&amp;&lt;&gt;&quot;&apos;</a>"},
      {"raw section on its own line, bare and nameless attributes",
       [] {
         XmlNode r = XmlNode::makeElement(u"r");
         // A null value writes the name alone, without an equals sign. An attribute with an empty
         // name is left out together with its value.
         r.appendAttr(u"bare", nullptr);
         r.appendAttr(u"", u"skipped");
         XmlNode a = r.insertChild(u"a");
         // The body of a raw section is written as it is, without escaping. The section with empty
         // markers further down writes its bare v, which starts its line without the tabs that the
         // comment and the text get.
         a.appendRawSection(u" <&> ", u"<!--", u"-->");
         a.appendText(u"t");
         a.appendRawSection(u"v", u"", u"");
         return r;
       },
       u"<r bare>\n\t<a>\n\t\t<!-- <&> -->\n\t\tt\nv\n\t</a>\n</r>\n", u"<r bare><a><!-- <&> -->tv</a></r>"},
      {"declaration holds unindented content",
       [] {
         // A declaration has no end tag, and its children start at column 0. Indentation begins
         // one level further down, at c.
         XmlNode d = XmlNode::makeElement(u"xml", true);
         d.appendAttr(u"version", u"1.0");
         d.insertChild(u"r").insertChild(u"c").appendText(u"1");
         return d;
       },
       u"<?xml version=\"1.0\"?>\n<r>\n\t<c>1</c>\n</r>\n", u"<?xml version=\"1.0\"?><r><c>1</c></r>"},
      {"nameless node writes its content",
       [] {
         // A node without a name writes no tags of its own, just its content. Formatted, the child
         // starts at column 0, while the text gets one tab.
         XmlNode d = XmlNode::makeElement(nullptr);
         d.insertChild(u"a");
         d.appendText(u"t");
         return d;
       },
       u"<a/>\n\tt\n", u"<a/>t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same tree is written twice, so the first pass must leave it unchanged for the second.
    XmlNode n = c.build();
    EXPECT_EQ(text(n, true), c.formatted);
    EXPECT_EQ(text(n, false), c.unformatted);
  }
  // The empty handle gives no buffer, and the length is set to 0 rather than left at its old
  // value.
  std::size_t length = 5;
  EXPECT_EQ(XmlNode::none.toXmlText(true, &length), nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(XmlWriter, EscapedTextsReadBack) {
  XmlNode a = XmlNode::makeElement(u"a");
  a.appendAttr(u"v", u"q\"a'l<g>&");
  // The text already contains something that looks like a reference. Its ampersand has to be
  // escaped again on writing, or the reader would decode it and return a single character.
  a.appendText(u"x &amp; <y> \"z\" 'w'");
  XmlError error;
  // The buffer from toXmlText is freed at the end of this statement, so the comparisons below also
  // show that the tree holds its own copy of the text.
  XmlNode back = XmlNode::parseText(a.toXmlText(true).get(), &error);
  EXPECT_EQ(error, XmlError::None);
  EXPECT_EQ(std::u16string(back.attrValueAt(0)), u"q\"a'l<g>&");
  EXPECT_EQ(std::u16string(back.textAt(0)), u"x &amp; <y> \"z\" 'w'");
}

TEST(XmlWriter, DeepTreeIsWritten) {
  XmlNode top = XmlNode::makeElement(u"d");
  XmlNode cur = top;
  // Steps down into each new child, which makes a chain of 200001 elements. A writer that called
  // itself for each level would need as many stack frames.
  for (int i = 0; i < 200000; ++i) cur = cur.insertChild(u"d");
  std::size_t length = 0;
  auto t = top.toXmlText(false, &length);
  // 200000 elements of 7 characters and the innermost of 4 make 1400004. The text is not read
  // back, because such nesting lies beyond the depth the reader accepts.
  EXPECT_EQ(length, 200000u * 7 + 4);  // "<d>" and "</d>" each, the innermost "<d/>"
}

// ---- Files --------------------------------------------------------------------

class XmlSave : public ::testing::Test {
 protected:
  // Creates a separate folder for each test, so that the listing from files shows nothing but what
  // this test left there.
  void SetUp() override {
    char tmpl[] = "/tmp/fv-xml-save-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::u16string path(const std::string& name) const { return fv::fromUtf8((dir_ / name).string()); }
  // Returns the raw bytes. A file that cannot be opened gives an empty string, the same as an
  // empty file, so a test that cares must check for existence separately.
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Only the named files remain in the folder (no temporary left behind).
  std::vector<std::string> files() const {
    // The order of a directory listing is unspecified, hence the sort before comparing. Folders
    // are listed as well, but not their content.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The smallest tree the save tests need: a root with one attribute and two empty children. Each
  // call returns a new tree, so tests can change theirs freely.
  static XmlNode freshUploads() {
    XmlNode root = XmlNode::makeElement(u"ftpuploads");
    root.appendAttr(u"version", u"1.0");
    root.insertChild(u"uploads");
    root.insertChild(u"historys");
    return root;
  }
  std::filesystem::path dir_;
};

// Low byte first, as the saved files have it: the character with code 3C becomes 3C 00.
std::string le(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c & 0xFF), out += static_cast<char>(c >> 8);
  return out;
}

// Saves a new tree and checks each byte, then loads it, changes it and saves again. After that,
// loading and saving must no longer alter anything.
TEST_F(XmlSave, FreshFileBytesAndByteForByteRoundTrip) {
  ASSERT_EQ(freshUploads().saveFile(path("uploads.xml"), true), XmlError::None);
  const std::string want = "\xFF\xFE" + le(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"
                                          u"<ftpuploads version=\"1.0\">\n\t<uploads/>\n\t<historys/>\n"
                                          u"</ftpuploads>\n");
  EXPECT_EQ(read("uploads.xml"), want);

  // A read-back tree (the declaration xml on top) writes its own declaration.
  XmlNode doc = XmlNode::loadFile(path("uploads.xml"));
  ASSERT_TRUE(doc.isDeclaration());
  XmlNode hist = doc.findPath(u"ftpuploads.historys", true, u'.');
  // Inserts in front of any existing entries. The texts below bring in non-ASCII letters and an
  // ampersand, which has to survive escaping and decoding.
  XmlNode h = hist.insertChild(u"history", false, 0);
  h.insertChild(u"FILENAME").appendText(u"/home/u/Фото 1.jpg");
  h.insertChild(u"LINK").appendText(u"http://example.org/a?b=1&c=2");
  h.insertChild(u"TOTALSIZE").appendText(u"2500000");
  doc.findChild(u"ftpuploads").appendRawSection(u" kept ", u"<!--", u"-->");
  ASSERT_EQ(doc.saveFile(path("a.xml"), true), XmlError::None);
  const std::string first = read("a.xml");
  // 82 bytes are the 2 bytes of the mark plus the 40 characters of the header line at 2 bytes
  // each. The loaded declaration must write exactly the line that was generated for the first
  // file.
  EXPECT_EQ(first.substr(0, 82), want.substr(0, 82));
  XmlNode again = XmlNode::loadFile(path("a.xml"));
  EXPECT_EQ(xmlDump(again), xmlDump(doc));
  ASSERT_EQ(again.saveFile(path("b.xml"), true), XmlError::None);
  // The second generation equals the first byte for byte, so repeated loading and saving does not
  // let the file drift or grow.
  EXPECT_EQ(read("b.xml"), first);
  // Unformatted output reads back to the same tree as well.
  ASSERT_EQ(again.saveFile(path("c.xml"), false), XmlError::None);
  EXPECT_EQ(xmlDump(XmlNode::loadFile(path("c.xml"))), xmlDump(doc));
}

// The header line is generated unless the tree brings a declaration at its top. For a node without
// a name the first child decides, and without any child the header is written alone.
TEST_F(XmlSave, HeaderLineRule) {
  const std::string bom = "\xFF\xFE";
  const std::string header = le(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n");
  XmlNode named = XmlNode::makeElement(u"r");
  XmlNode declaration = XmlNode::makeElement(u"xml", true);
  declaration.appendAttr(u"version", u"1.0");
  declaration.insertChild(u"r");
  // Its declaration says version 2, so the expected bytes tell it apart from the generated line
  // with 1.0.
  XmlNode namelessOverDeclaration = XmlNode::makeElement(nullptr);
  namelessOverDeclaration.insertChild(u"xml", true).appendAttr(u"version", u"2");
  XmlNode namelessOverElement = XmlNode::makeElement(nullptr);
  namelessOverElement.insertChild(u"r");
  XmlNode namelessEmpty = XmlNode::makeElement(nullptr);
  const struct {
    const char* name;
    // A reference to one of the local trees above, which live until the test ends.
    const XmlNode& node;
    std::string bytes;
  } cases[] = {
      {"named root gets the header", named, bom + header + le(u"<r/>\n")},
      {"declaration writes itself", declaration, bom + le(u"<?xml version=\"1.0\"?>\n<r/>\n")},
      {"nameless over a declaration", namelessOverDeclaration, bom + le(u"<?xml version=\"2\"?>\n")},
      {"nameless over an element", namelessOverElement, bom + header + le(u"<r/>\n")},
      {"nameless and empty", namelessEmpty, bom + header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.node.saveFile(path("h.xml"), true), XmlError::None);
    EXPECT_EQ(read("h.xml"), c.bytes);
  }
}

// Both the folder and the file name are outside ASCII, so the UTF-16 path must be converted for
// the file system on saving and on loading alike.
TEST_F(XmlSave, NonAsciiPaths) {
  std::filesystem::create_directory(dir_ / "Папка");
  const std::u16string p = fv::fromUtf8((dir_ / "Папка").string()) + u"/файл.xml";
  ASSERT_EQ(freshUploads().saveFile(p, true), XmlError::None);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Папка" / "файл.xml"));
  XmlError error;
  EXPECT_EQ(xmlDump(XmlNode::loadFile(p, &error)), "?xml(version=1.0,encoding=utf-16){ftpuploads(version=1.0){uploads historys}}");
  EXPECT_EQ(error, XmlError::None);
}

// Saving the empty handle reports success but does no work: an existing file keeps its content and
// a new one is not created.
TEST_F(XmlSave, EmptyHandleTouchesNothing) {
  std::ofstream(dir_ / "keep.xml") << "old";
  EXPECT_EQ(XmlNode::none.saveFile(path("keep.xml"), true), XmlError::None);
  EXPECT_EQ(XmlNode::none.saveFile(path("new.xml"), true), XmlError::None);
  EXPECT_EQ(read("keep.xml"), "old");
  EXPECT_EQ(files(), std::vector<std::string>{"keep.xml"});
}

TEST_F(XmlSave, FailuresLeaveTheOldFile) {
  XmlNode root = freshUploads();
  // The folder does not exist: nothing can be created.
  EXPECT_EQ(root.saveFile(path("missing/uploads.xml"), true), XmlError::CannotCreate);
  // The target is a folder, no regular file: refused before anything is
  // made, the folder and its content stay.
  std::filesystem::create_directory(dir_ / "target.xml");
  // Something inside the folder lets the test see that the refused save removed neither the folder
  // nor its content.
  std::ofstream(dir_ / "target.xml" / "inside") << "x";
  EXPECT_EQ(root.saveFile(path("target.xml"), true), XmlError::CannotCreate);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "target.xml"));
  EXPECT_EQ(read("target.xml/inside"), "x");
  EXPECT_EQ(files(), std::vector<std::string>{"target.xml"});
}

// A read-only file stays as it is. Root may write anything, so the save runs
// in a child that has dropped to an ordinary user.
TEST_F(XmlSave, ReadOnlyTargetIsKept) {
  std::filesystem::create_directory(dir_ / "open");
  // mkdtemp creates the folder for its owner alone. The other user in the child must be able to
  // pass through it to reach the target.
  chmod(dir_.c_str(), 0755);
  // Anyone may create and rename files in here, so the folder would allow the old file to be
  // replaced. The refusal therefore has to come from the bits of the file itself.
  chmod((dir_ / "open").c_str(), 0777);
  std::ofstream(dir_ / "open" / "ro.xml") << "old";
  chmod((dir_ / "open" / "ro.xml").c_str(), 0444);
  XmlNode root = freshUploads();
  const std::u16string target = path("open/ro.xml");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group must be changed first, because after setuid the process no longer has the right to
    // do so. 99 marks a failed drop, so the save is not tried with root rights.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    // _exit leaves without returning to the test framework, so the child neither reports results
    // nor removes the folder. The parent sees just the low 8 bits of the code.
    _exit(static_cast<int>(root.saveFile(target, true)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code to compare, so that case is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(XmlError::CannotCreate));
  EXPECT_EQ(read("open/ro.xml"), "old");
  // Exactly one entry remains, so the refused save left no temporary file beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "open"), {}), 1);
}

TEST_F(XmlSave, WriteFailureKeepsOldContent) {
  ASSERT_EQ(freshUploads().saveFile(path("uploads.xml"), true), XmlError::None);
  const std::string before = read("uploads.xml");
  XmlNode big = freshUploads();
  // The texts alone take 2000 times 21 characters at 2 bytes, 84000 bytes, far more than the 4096
  // allowed in the child.
  for (int i = 0; i < 2000; ++i) big.childAt(0).insertChild(u"upload").appendText(u"some longer text here");
  // A file-size limit makes the write itself fail part way, as a full disk
  // would; the child reports the result code through its exit status.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal would kill the child at the limit. Ignored, it lets the write call
    // return an error, which the save can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    // Set in the child alone, so the parent can still write the large file at the end of the test.
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(static_cast<int>(big.saveFile(path("uploads.xml"), true)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(XmlError::WriteFailed));
  // The old file is intact although the new content was already partly written, so the writing
  // went somewhere other than the target.
  EXPECT_EQ(read("uploads.xml"), before);
  EXPECT_EQ(files(), std::vector<std::string>{"uploads.xml"});
  // Without the limit the same save succeeds.
  EXPECT_EQ(big.saveFile(path("uploads.xml"), true), XmlError::None);
  EXPECT_GT(read("uploads.xml").size(), 4096u);
}

TEST_F(XmlSave, PermissionBits) {
  // The mask removes the file type from st_mode and keeps the permission and special bits, so the
  // result compares directly with an octal mode.
  auto modeOf = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat((dir_ / name).c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  XmlNode root = freshUploads();
  ASSERT_EQ(root.saveFile(path("servers.xml"), true, 0600), XmlError::None);
  EXPECT_EQ(modeOf("servers.xml"), 0600u);
  // Gives the file bits that differ from the forced mode, so the next save has something to
  // overrule.
  chmod((dir_ / "servers.xml").c_str(), 0604);
  ASSERT_EQ(root.saveFile(path("servers.xml"), true, 0600), XmlError::None);
  EXPECT_EQ(modeOf("servers.xml"), 0600u);  // a forced mode wins over the old bits

  ASSERT_EQ(root.saveFile(path("kept.xml"), true), XmlError::None);
  chmod((dir_ / "kept.xml").c_str(), 0640);
  ASSERT_EQ(root.saveFile(path("kept.xml"), true), XmlError::None);
  EXPECT_EQ(modeOf("kept.xml"), 0640u);  // an existing file keeps its bits

  // The umask belongs to the whole process and is put back straight after the save. 0666 without
  // the bits of 027 is 0640.
  const mode_t old = umask(027);
  ASSERT_EQ(root.saveFile(path("new.xml"), true), XmlError::None);
  umask(old);
  EXPECT_EQ(modeOf("new.xml"), 0640u);  // a new file: 0666 less the umask
}

// The save must follow the link and replace the file it points to. Replacing the link itself would
// leave the real file with its old content.
TEST_F(XmlSave, SavesThroughASymbolicLink) {
  std::filesystem::create_directory(dir_ / "real");
  std::ofstream(dir_ / "real" / "settings.xml") << "old";
  std::filesystem::create_symlink(dir_ / "real" / "settings.xml", dir_ / "settings.xml");
  ASSERT_EQ(freshUploads().saveFile(path("settings.xml"), true), XmlError::None);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "settings.xml"));
  // The old content was plain ASCII, so finding the byte order mark here proves that the target
  // was rewritten.
  EXPECT_EQ(read("real/settings.xml").substr(0, 2), "\xFF\xFE");
  // A link to a file that does not exist yet creates that file.
  std::filesystem::create_symlink("real/new.xml", dir_ / "dangling.xml");
  ASSERT_EQ(freshUploads().saveFile(path("dangling.xml"), true), XmlError::None);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "dangling.xml"));
  // The link is relative, so its target is resolved from the folder that holds the link and not
  // from the working directory.
  EXPECT_EQ(read("real/new.xml").substr(0, 2), "\xFF\xFE");
}

// Common Linux file systems allow 255 bytes in a name, which leaves 5 here. A temporary name made
// by adding a longer suffix to the target name would be refused.
TEST_F(XmlSave, LongFileName) {
  const std::string name(250, 'n');
  ASSERT_EQ(freshUploads().saveFile(path(name), true), XmlError::None);
  EXPECT_EQ(read(name).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(files(), std::vector<std::string>{name});
}

}  // namespace
