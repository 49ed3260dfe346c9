// The data files against the faults a user meets: a save cut anywhere, a
// file far too large, temporaries of interrupted saves, a data file that is a
// symbolic link, one that cannot be read, a permissive umask and a folder
// that allows no new file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "system/Message.h"
#include "system/ScreenDensity.h"
#include "stores/FolderStore.h"
#include "stores/ServerStore.h"
#include "stores/Settings.h"
#include "stores/UploadConfig.h"
#include "stores/WindowState.h"
#include "stores/UploadStore.h"
#include "tests/stores/StoreTestSupport.h"
#include "text/NumberText.h"

namespace fv {
namespace {

using test::TempDir;

class DataFileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    takeShownMessages();
  }
};

std::string u16(const std::u16string& text) { return test::utf16File(text).substr(2); }

// Occurrences of needle in hay that end at or before limit.
int countEndingBy(const std::string& hay, const std::string& needle, size_t limit) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos && at + needle.size() <= limit;
       at = hay.find(needle, at + 1))
    ++n;
  return n;
}

// Each data file: open reads it as the program does at start and writes it
// back as at shut-down (config.xml is written only when it had to be made
// anew, and when a fingerprint is pinned); load only reads it.
using Opener = std::function<void(const std::u16string&)>;
struct Kind {
  const char* file;
  Opener open;
  Opener load;
};
const Kind kKinds[] = {
    {"servers.xml", [](const std::u16string& p) { ServerStore s; s.open(p); s.close(); },
     [](const std::u16string& p) { ServerStore s; s.open(p); }},
    {"folders.xml", [](const std::u16string& p) { FolderStore s; s.open(p); s.remember(u"x", u"/x/"); s.close(); },
     [](const std::u16string& p) { FolderStore s; s.open(p); }},
    {"uploads.xml", [](const std::u16string& p) { UploadStore s; s.open(p); s.close(); },
     [](const std::u16string& p) { UploadStore s; s.open(p); }},
    {"settings.xml",
     [](const std::u16string& p) {
       Settings s;
       Settings::setDefaults(s);
       Settings::load(s, p);
       Settings::save(s, p);
     },
     [](const std::u16string& p) {
       Settings s;
       Settings::setDefaults(s);
       Settings::load(s, p);
     }},
    {"config.xml", [](const std::u16string& p) { UploadConfig::load(p); },
     [](const std::u16string& p) { UploadConfig::load(p); }},
    {"window.xml",
     [](const std::u16string& p) {
       const WindowState s = WindowState::load(p);
       WindowState::save({500, 700, s.fileWritable}, p);
     },
     [](const std::u16string& p) { WindowState::load(p); }},
};

// A save cut at every byte: the entries whose values were all read to their
// end tags are kept, in order and unchanged, the one the cut lies in is
// dropped, a message says how many were recovered, the damaged file is kept
// aside as it was and the repaired file reads back clean.
TEST_F(DataFileSafetyTest, EveryCutOfTheQueueKeepsTheEntriesBeforeIt) {
  TempDir source;
  const std::u16string longLink = u"http://files.example.org/" + std::u16string(150, u'l') + u"/a.jpg";
  {
    UploadStore store;
    store.open(source.wide("uploads.xml"));
    store.addHistory(u"http://files.example.org/b.jpg", u"/home/u/b.jpg", 2048);
    store.addHistory(longLink, u"/home/u/a.jpg", 1000);
    store.addUpload(u"default_0", u"/home/u/Фото 3.jpg", 4096, 9000);
    store.addUpload(u"myftp", u"/home/u/2.jpg", 0, 123456);
    store.addUpload(u"default_1", u"/home/u/1.jpg", 8192, 70000);
    store.close();
  }
  const std::string whole = test::readBytes(source.file("uploads.xml"));
  UploadStore reference;
  reference.open(source.wide("uploads.xml"));
  ASSERT_EQ(reference.uploadCount(), 3);
  ASSERT_EQ(reference.historyCount(), 2);
  ASSERT_EQ(reference.historyAt(0).link, longLink);

  const std::string endTag = u16(u"</TOTALSIZE>");
  const size_t rootOpen = whole.find(u16(u"<ftpuploads version=\"1.0\">")) + u16(u"<ftpuploads version=\"1.0\">").size();
  const size_t rootClose = whole.find(u16(u"</ftpuploads>")) + u16(u"</ftpuploads>").size();
  // Some 1500 cuts with four synced writes each: in memory where it can be.
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string keptTmp = oldTmp ? oldTmp : "";
  if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  for (size_t n = rootOpen; n < rootClose; ++n) {
    SCOPED_TRACE("cut after " + std::to_string(n) + " bytes");
    TempDir dir;
    const std::string cut = whole.substr(0, n);
    test::writeBytes(dir.file("uploads.xml"), cut);
    const int expected = countEndingBy(whole, endTag, n & ~size_t{1});
    UploadStore store;
    store.open(dir.wide("uploads.xml"));
    ASSERT_EQ(store.uploadCount() + store.historyCount(), expected);
    const int uploads = std::min(expected, 3);
    ASSERT_EQ(store.uploadCount(), uploads);
    for (int i = 0; i < uploads; ++i) {
      EXPECT_EQ(store.uploadAt(i).filePath, reference.uploadAt(i).filePath);
      EXPECT_EQ(store.uploadAt(i).partial, reference.uploadAt(i).partial);
      EXPECT_EQ(store.uploadAt(i).totalSize, reference.uploadAt(i).totalSize);
    }
    for (int i = 0; i < store.historyCount(); ++i) EXPECT_EQ(store.historyAt(i).link, reference.historyAt(i).link);
    const auto messages = takeShownMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(u"Восстановлено записей: " + numberText(expected) + u"."), std::u16string::npos)
        << toUtf8(messages[0]);
    const auto aside = dir.names("uploads.xml.bad-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(test::readBytes(dir.file(aside[0])) == cut);
    EXPECT_NE(messages[0].find(fromUtf8(aside[0])), std::u16string::npos);
    store.close();
    // The repaired file is whole: read again, no damage, no message.
    UploadStore again;
    again.open(dir.wide("uploads.xml"));
    EXPECT_EQ(again.uploadCount() + again.historyCount(), expected);
    EXPECT_TRUE(takeShownMessages().empty());
    EXPECT_EQ(dir.names("uploads.xml.bad-").size(), 1u);
  }
  if (oldTmp) ::setenv("TMPDIR", keptTmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// The two damages that used to empty both lists without a word: a cut inside
// the end tag of the last value, and one odd byte after the last UTF-16 unit.
TEST_F(DataFileSafetyTest, CutEndTagAndOddTrailingByte) {
  TempDir source;
  {
    UploadStore store;
    store.open(source.wide("uploads.xml"));
    store.addHistory(u"http://h/1", u"/p/1", 10);
    store.addUpload(u"default_0", u"/p/2", 0, 20);
    store.addUpload(u"default_0", u"/p/3", 0, 30);
    store.close();
  }
  const std::string whole = test::readBytes(source.file("uploads.xml"));
  const size_t lastTotal = whole.rfind(u16(u"</TOTALSIZE>"));
  const struct {
    const char* what;
    std::string bytes;
    int uploads, history;
  } cases[] = {
      {"cut in </TOTAL of the history entry", whole.substr(0, lastTotal + u16(u"</TOTAL").size()), 2, 0},
      {"one odd trailing byte", whole + "\x0a", 2, 1},
      {"last unit cut in half", whole.substr(0, whole.size() - 1), 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::writeBytes(dir.file("uploads.xml"), c.bytes);
    UploadStore store;
    store.open(dir.wide("uploads.xml"));
    EXPECT_EQ(store.uploadCount(), c.uploads);
    EXPECT_EQ(store.historyCount(), c.history);
    const auto messages = takeShownMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(u"Восстановлено записей: " + numberText(c.uploads + c.history)), std::u16string::npos);
    ASSERT_EQ(dir.names("uploads.xml.bad-").size(), 1u);
  }
}

// A data file over the limit is not read at all: moved aside untouched (the
// same inode, so no copy of gigabytes either), a message, a fresh file.
TEST_F(DataFileSafetyTest, OversizedFilesAreKeptAsideUnread) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.file);
    TempDir dir;
    const std::string file = dir.file(kind.file);
    test::writeBytes(file, test::utf16File(std::u16string(test::kHeader) + u"<ftpuploads version=\"1.0\"><uploads>"));
    // Sparse: the size is there, the disk blocks are not.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kDataFileMaxBytes + 2)), 0);
    const ino_t inode = test::inodeOf(file);
    kind.open(dir.wide(kind.file));
    const auto messages = takeShownMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(u"256 МБ"), std::u16string::npos) << toUtf8(messages[0]);
    const auto aside = dir.names(std::string(kind.file) + ".bad-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::inodeOf(dir.file(aside[0])), inode);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_LT(st.st_size, 4096) << "a fresh file took its place";
  }
}

// Temporaries of interrupted saves are removed at start; nothing else is:
// not a save under way (fresh), not a link, not a name of another shape, not
// another user's file.
TEST_F(DataFileSafetyTest, StaleTemporariesAreRemoved) {
  TempDir dir, outside;
  const std::string decoy = outside.file("decoy");
  test::writeBytes(decoy, "decoy");
  const auto age = [](const std::string& path, bool link) {
    timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    times[1].tv_sec = ::time(nullptr) - 3600;
    times[0] = times[1];
    ::utimensat(AT_FDCWD, path.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0);
  };
  for (const char* name : {".uploads.xml.Ab3xYz", ".servers.xml.000001", ".settings.xml.q1w2e3", ".folders.xml.zzzzzz",
                           ".config.xml.aaaaaa", ".uploads.xml.fresh1", ".uploads.xml.toolong", ".other.xml.abcdef",
                           "uploads.xml.Ab3xYz"}) {
    test::writeBytes(dir.file(name), "partial save");
    if (std::string(name) != ".uploads.xml.fresh1") age(dir.file(name), false);
  }
  ASSERT_EQ(::symlink(decoy.c_str(), dir.file(".servers.xml.link01").c_str()), 0);
  age(dir.file(".servers.xml.link01"), true);
  if (::geteuid() == 0) {
    test::writeBytes(dir.file(".uploads.xml.notour"), "someone else's");
    age(dir.file(".uploads.xml.notour"), false);
    ASSERT_EQ(::chown(dir.file(".uploads.xml.notour").c_str(), 65534, 65534), 0);
  }
  const int removed = removeStaleTemporaries(
      fromUtf8(dir.path + "/"), {u"settings.xml", u"servers.xml", u"uploads.xml", u"folders.xml", u"config.xml"});
  EXPECT_EQ(removed, 5);
  std::vector<std::string> left = dir.names();
  std::vector<std::string> expected = {".other.xml.abcdef", ".servers.xml.link01", ".uploads.xml.fresh1",
                                       ".uploads.xml.toolong", "uploads.xml.Ab3xYz"};
  if (::geteuid() == 0) expected.insert(expected.begin() + 3, ".uploads.xml.notour");
  EXPECT_EQ(left, expected);
  EXPECT_EQ(test::readBytes(decoy), "decoy");
}

// A data file that is a symbolic link to a file outside the data folder:
// moving it aside renames the link, and no mode is changed through it.
TEST_F(DataFileSafetyTest, LinksAreNeverFollowedWhenKeptAsideOrNarrowed) {
  for (const Kind& kind : kKinds) {
    for (const bool readable : {false, true}) {
      SCOPED_TRACE(std::string(kind.file) + (readable ? ", a valid file" : ", garbage"));
      TempDir dir, outside;
      const std::string decoy = outside.file("decoy.xml");
      const std::string content = readable ? test::golden("servers_one.xml") : std::string("not xml at all");
      test::writeBytes(decoy, content);
      ASSERT_EQ(::chmod(decoy.c_str(), 0664), 0);
      ASSERT_EQ(::symlink(decoy.c_str(), dir.file(kind.file).c_str()), 0);
      // Opening alone (the stores of the real program save later).
      kind.load(dir.wide(kind.file));
      EXPECT_EQ(test::modeOf(decoy), 0664u);
      if (!readable) {
        EXPECT_TRUE(test::readBytes(decoy) == content);
        const auto aside = dir.names(std::string(kind.file) + ".bad-");
        ASSERT_EQ(aside.size(), 1u);
        struct stat st {};
        ASSERT_EQ(::lstat(dir.file(aside[0]).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself went aside";
        // (window.xml is written only when the window's size changes.)
        if (std::string(kind.file) != "window.xml") {
          ASSERT_EQ(::lstat(dir.file(kind.file).c_str(), &st), 0);
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
      }
      takeShownMessages();
    }
  }
}

// A FIFO at the place of a data file is moved aside (never opened for
// reading, which would wait for a writer), and a fresh file is written.
TEST_F(DataFileSafetyTest, FifoIsKeptAside) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.file);
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file(kind.file).c_str(), 0644), 0);
    kind.open(dir.wide(kind.file));
    const auto aside = dir.names(std::string(kind.file) + ".bad-");
    ASSERT_EQ(aside.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file(aside[0]).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(dir.file(kind.file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GT(st.st_size, 0);
  }
}

// A write-only data file (no read permission for its owner) is kept aside
// like any unreadable one, and the new file is 0600.
TEST_F(DataFileSafetyTest, WriteOnlyFileIsKeptAside) {
  TempDir dir;
  const std::string complaint = test::asUser(dir.path, [&]() -> std::string {
    for (const Kind& kind : kKinds) {
      const std::string file = dir.file(kind.file);
      test::writeBytes(file, test::golden("servers_one.xml"));
      if (::chmod(file.c_str(), 0200) != 0) return "chmod failed";
      kind.open(dir.wide(kind.file));
      const auto aside = dir.names(std::string(kind.file) + ".bad-");
      if (aside.size() != 1) return std::string(kind.file) + ": not kept aside";
      if (test::modeOf(file) != 0600u) return std::string(kind.file) + ": new file not 0600";
      if (test::readBytes(file).size() < 10) return std::string(kind.file) + ": no fresh file";
    }
    return {};
  });
  EXPECT_EQ(complaint, "");
}

// With umask 000 every data file the stores create is still 0600.
TEST_F(DataFileSafetyTest, NewDataFilesAre0600WhateverTheUmask) {
  TempDir dir;
  const mode_t old = ::umask(0);
  for (const Kind& kind : kKinds) kind.open(dir.wide(kind.file));
  ::umask(old);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.file);
    ASSERT_TRUE(test::exists(dir.file(kind.file)));
    EXPECT_EQ(test::modeOf(dir.file(kind.file)), 0600u);
  }
}

// A folder that allows no new file (no temporary beside the data file, so no
// atomic save) with a writable data file in it: the file itself is rewritten.
TEST_F(DataFileSafetyTest, FolderWithoutNewFilesIsWrittenInPlace) {
  TempDir dir;
  const std::string complaint = test::asUser(dir.path, [&]() -> std::string {
    UploadStore store;
    store.open(dir.wide("uploads.xml"));
    store.addUpload(u"default_0", u"/p/long " + std::u16string(400, u'x'), 0, 1);
    if (store.save() != XmlError::None) return "first save failed";
    const ino_t inode = test::inodeOf(dir.file("uploads.xml"));
    if (::chmod(dir.path.c_str(), 0500) != 0) return "chmod failed";
    store.removeUpload(0);
    store.addUpload(u"default_1", u"/p/short", 5, 10);
    const XmlError saved = store.save();
    ::chmod(dir.path.c_str(), 0700);
    if (saved != XmlError::None) return "in-place save failed: " + std::to_string(static_cast<int>(saved));
    if (test::inodeOf(dir.file("uploads.xml")) != inode) return "file was replaced";
    if (dir.names(".uploads.xml.").size() != 0) return "a temporary was left";
    UploadStore again;
    again.open(dir.wide("uploads.xml"));
    if (again.uploadCount() != 1 || again.uploadAt(0).filePath != u"/p/short") return "content not saved";
    if (!takeShownMessages().empty()) return "shorter content left old bytes behind";
    // A read-only file in such a folder stays as it is.
    if (::chmod(dir.file("uploads.xml").c_str(), 0400) != 0 || ::chmod(dir.path.c_str(), 0500) != 0)
      return "chmod failed";
    const std::string before = test::readBytes(dir.file("uploads.xml"));
    again.addUpload(u"x", u"/y", 0, 1);
    const XmlError refused = again.save();
    ::chmod(dir.path.c_str(), 0700);
    if (refused == XmlError::None) return "a read-only file was written";
    if (test::readBytes(dir.file("uploads.xml")) != before) return "a read-only file changed";
    return {};
  });
  EXPECT_EQ(complaint, "");
}

}  // namespace
}  // namespace fv

namespace fv {
namespace {

// What a device node looks like: its kind, number and bits.
struct NodeIdentity {
  bool isCharDevice = false;
  dev_t rdev = 0;
  mode_t mode = 0;
  bool operator==(const NodeIdentity&) const = default;
};
NodeIdentity nodeAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {S_ISCHR(st.st_mode), st.st_rdev, static_cast<mode_t>(st.st_mode & 07777)};
}

// Every data file as a link to a device (config.xml -> /dev/null, the way to
// throw writes away, and -> /dev/zero), and as a device node itself: the
// device is never replaced, truncated or chmod'ed; the link goes aside and a
// fresh regular file takes its place in the data folder. A save over a file
// that has become such a link refuses and leaves the device alone. The
// devices are made with mknod on a tmpfs of a private mount namespace: the
// machine's /dev is never in reach, whatever the code does.
TEST(DeviceDataFiles, DevicesAreNeverReplacedTruncatedOrNarrowed) {
  if (!test::canMakePrivateMounts()) GTEST_SKIP() << "no private mount namespace here (needs root)";
  TempDir dir;
  const std::string complaint = test::inPrivateTmpfs(dir.path, [&]() -> std::string {
    const std::string devices = dir.file("dev");
    const std::string data = dir.file("data");
    if (::mkdir(devices.c_str(), 0755) != 0 || ::mkdir(data.c_str(), 0700) != 0) return "mkdir failed";
    const std::string null = devices + "/null", zero = devices + "/zero";
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
      return "mknod failed";
    const NodeIdentity nullBefore = nodeAt(null), zeroBefore = nodeAt(zero);
    std::string out;
    auto check = [&](const std::string& what, bool ok) {
      if (!ok) out += what + "; ";
    };
    for (const Kind& kind : kKinds) {
      for (const std::string& device : {null, zero}) {
        for (const bool node : {false, true}) {
          const std::string at = data + "/" + kind.file;
          const std::string what = std::string(kind.file) + (node ? " as a node like " : " -> ") + device;
          if (node) {
            if (::mknod(at.c_str(), S_IFCHR | 0644, device == null ? makedev(1, 3) : makedev(1, 5)) != 0)
              return "mknod failed";
          } else if (::symlink(device.c_str(), at.c_str()) != 0) {
            return "symlink failed";
          }
          kind.open(fromUtf8(at));
          takeShownMessages();
          check(what + ": the device changed", nodeAt(null) == nullBefore && nodeAt(zero) == zeroBefore);
          struct stat st {};
          check(what + ": no fresh regular file",
                ::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && (st.st_mode & 0777) == 0600);
          std::vector<std::string> aside;
          for (const std::string& name : TempDir::namesIn(data, std::string(kind.file) + ".bad-")) aside.push_back(name);
          check(what + ": not kept aside once", aside.size() == 1);
          if (aside.size() == 1) {
            const std::string kept = data + "/" + aside[0];
            if (node) {
              const NodeIdentity n = nodeAt(kept);
              check(what + ": the node kept aside changed", n.isCharDevice && n.mode == 0644);
            } else {
              char target[4096] = {};
              check(what + ": the link kept aside changed",
                    ::readlink(kept.c_str(), target, sizeof target - 1) > 0 && device == target);
            }
            ::unlink(kept.c_str());
          }
          // The fresh file becomes a link to the device again behind the
          // program's back; the next save refuses instead of replacing it.
          ::unlink(at.c_str());
          if (::symlink(device.c_str(), at.c_str()) != 0) return "symlink failed";
          const XmlNode root = XmlNode::makeElement(u"x", false);
          check(what + ": a save went over the device",
                root.saveFile(fromUtf8(at), true, 0600) == XmlError::CannotCreate);
          check(what + ": the device changed on save", nodeAt(null) == nullBefore && nodeAt(zero) == zeroBefore);
          check(what + ": something was made beside the device", TempDir::namesIn(devices, "").size() == 2);
          ::unlink(at.c_str());
        }
      }
    }
    // A store opened on a regular file that is then swapped for a link to a
    // device: its save is refused and counted, the device stays.
    {
      const std::string at = data + "/uploads.xml";
      UploadStore store;
      store.open(fromUtf8(at));
      ::unlink(at.c_str());
      if (::symlink(null.c_str(), at.c_str()) != 0) return "symlink failed";
      store.addUpload(u"default_0", u"/p/1", 0, 1);
      check("store save over a device link not refused", store.save() == XmlError::CannotCreate);
      check("refused save not counted", store.failedSaves == 1);
      check("the device changed on a store save", nodeAt(null) == nullBefore);
    }
    return out;
  });
  EXPECT_EQ(complaint, "");
}

}  // namespace
}  // namespace fv
