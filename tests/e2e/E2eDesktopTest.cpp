// The desktop's ways in and out of the program, on a private Xvfb: files
// opened with it (a first start and a second one), the keys desktop users
// expect, the QR code of a link, notifications on a private session bus and
// screenshots.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace fv::e2e {
namespace {

using test::makeBytes;
using test::readFile;
using test::writeFile;

class E2eDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  }
  void launch(Program& p, const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(p.start(args));
    ASSERT_TRUE(p.waitWindow()) << p.log();
  }
  void quit(Program& p) {
    p.tapRightSoftKey();
    EXPECT_EQ(p.waitExit(30000), 0) << p.log();
  }
  std::string makeFile(const std::string& name, size_t size, std::uint32_t seed) {
    const std::string path = box.files + "/" + name;
    writeFile(path, makeBytes(size, seed));
    return path;
  }
  bool waitHistory(size_t n, int timeoutMs, std::vector<QueuedEntry>* queue = nullptr,
                   std::vector<HistoryEntryText>* history = nullptr) {
    std::vector<QueuedEntry> q;
    std::vector<HistoryEntryText> h;
    const bool ok = waitUntil([&] { return readUploads(box.file("uploads.xml"), &q, &h) && h.size() >= n; },
                              timeoutMs, 50);
    if (queue) *queue = q;
    if (history) *history = h;
    return ok;
  }

  XServer x{1024, 1100};
  Sandbox box;
};

// ---- files opened with the program ----------------------------------------------

TEST_F(E2eDesktop, ASecondStartWithTwoFilesHandsThemOverAndTheOneChoiceUploadsBoth) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("holiday photo.jpg", 30000, 7);
  const std::string b = makeFile("отчёт за май.pdf", 41000, 8);
  Program p(x, box);
  launch(p);

  // The second start hands both over and ends with 0; the running window
  // asks once (Tessarin and the two servers).
  Program second(x, box);
  ASSERT_TRUE(second.start({a, b}));
  EXPECT_EQ(second.waitExit(20000), 0) << second.log();
  auto menu = p.waitMenu();
  ASSERT_TRUE(menu) << p.log();
  p.tapMenuItem(*menu, 3, 1);  // "Velmorant сервер"
  ASSERT_TRUE(p.waitNoMenu());
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(2, 60000, nullptr, &history)) << p.log();
  std::set<std::string> uploaded;
  for (const HistoryEntryText& h : history) {
    uploaded.insert(h.path);
    ASSERT_EQ(h.link.rfind(webOf(0) + "/", 0), 0u) << h.link;
    EXPECT_EQ(readFile(ftp.fileOf(0, h.link.substr(webOf(0).size() + 1))), readFile(h.path)) << h.link;
  }
  EXPECT_EQ(uploaded, (std::set<std::string>{a, b}));

  // A missing file and a folder: a line naming each, exit 2, no menu.
  Program third(x, box);
  const std::string missing = box.files + "/нет такого.jpg";
  ASSERT_TRUE(third.start({missing, box.files}));
  EXPECT_EQ(third.waitExit(20000), 2) << third.log();
  EXPECT_NE(third.log().find("no such file: " + missing), std::string::npos) << third.log();
  EXPECT_NE(third.log().find(box.files + " is a folder, not a file"), std::string::npos) << third.log();
  EXPECT_FALSE(p.waitMenu(1500));
  quit(p);
}

TEST_F(E2eDesktop, AFirstStartWithFilesOpensTheWindowAndQueuesThemInTheOrderGiven) {
  E2eFtp ftp(-1);  // no server: the uploads stay queued, in their order
  writeConfig(box, ftp.port);
  const std::vector<std::string> files = {makeFile("первый файл.txt", 1000, 1), makeFile("second file.bin", 2000, 2),
                                          makeFile("третий.png", 3000, 3)};
  Program p(x, box);
  launch(p, files);
  auto menu = p.waitMenu();
  ASSERT_TRUE(menu) << p.log();
  p.tapMenuItem(*menu, 3, 2);  // "Ferrovox сервер"
  ASSERT_TRUE(p.waitNoMenu());
  std::vector<QueuedEntry> queue;
  ASSERT_TRUE(waitUntil([&] { return readUploads(box.file("uploads.xml"), &queue, nullptr) && queue.size() == 3; },
                        20000))
      << p.log();
  quit(p);
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, nullptr));
  ASSERT_EQ(queue.size(), 3u);
  // Newest first, as for uploads started one after another.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(queue[i].path, files[2 - i]);
    EXPECT_EQ(queue[i].server, "default_1");
  }
}

}  // namespace
}  // namespace fv::e2e
