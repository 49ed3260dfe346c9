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
#include "text/Text.h"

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

  // Opens the menu of a history row: a tap selects it, a second activates.
  std::optional<Box> openHistoryMenu(const Program& p, int row = 0) {
    const auto bands = headerBands(p.shot());
    if (bands.size() != 2) return std::nullopt;
    const int y = bands[1].second + kRow * row + kRow / 2;
    for (int attempt = 0; attempt < 5; ++attempt) {
      p.tap(p.width / 2, y);
      if (auto menu = p.waitMenu(1500)) return menu;
    }
    return std::nullopt;
  }

  XServer x{1024, 1100};
  Sandbox box;
  static constexpr int kRow = 40;  // S(40) at 96 dpi with userScale 100
};

// What zbarimg reads in a picture ("" when it finds no code).
std::string decodeQr(const Image& image, const std::string& folder) {
  const std::string path = folder + "/qr.png";
  image.savePng(path);
  std::string out;
  if (runTool({"zbarimg", "--raw", "-q", path}, {}, &out) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The half-block lines of `history --qr` drawn as a picture: each character
// two modules high, dark where its glyph has ink, scale pixels a module.
Image halfBlockImage(const std::vector<std::string>& lines, int scale) {
  std::vector<std::vector<int>> rows;  // 1 dark
  for (const std::string& line : lines) {
    std::u16string units = fromUtf8(line);
    std::vector<int> upper, lower;
    for (char16_t c : units) {
      upper.push_back(c == u'\u2588' || c == u'\u2580');
      lower.push_back(c == u'\u2588' || c == u'\u2584');
    }
    rows.push_back(upper);
    rows.push_back(lower);
  }
  Image image;
  image.width = rows.empty() ? 0 : static_cast<int>(rows[0].size()) * scale;
  image.height = static_cast<int>(rows.size()) * scale;
  image.rgb.assign(static_cast<size_t>(image.width * image.height * 3), 255);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const auto& row = rows[static_cast<size_t>(y / scale)];
      const size_t m = static_cast<size_t>(x / scale);
      if (m < row.size() && row[m]) {
        const size_t at = static_cast<size_t>((y * image.width + x) * 3);
        image.rgb[at] = image.rgb[at + 1] = image.rgb[at + 2] = 0;
      }
    }
  return image;
}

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

// ---- the links of the history: QR code, keys -------------------------------------

TEST_F(E2eDesktop, TheQrCodeOfALinkFillsTheWindowAndReadsBackAnyKeyClosesItAndCtrlQQuits) {
  const std::string link = "http://links.e2e.example/files/%D0%BE%D1%82%D1%87%D1%91%D1%82 2.pdf?x=1&y=2";
  writeUploads(box.file("uploads.xml"), {}, {{box.files + "/отчёт 2.pdf", link, 4096}});
  Program p(x, box);
  launch(p);
  auto menu = openHistoryMenu(p);
  ASSERT_TRUE(menu) << p.log();
  EXPECT_EQ(menu->height(), 6 * kRow);
  p.tapMenuItem(*menu, 6, 5);  // "QR-код ссылки"
  Image shot;
  // The code fills the window: most of the client area is white, and it
  // reads back as the link, byte for byte.
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return !decodeQr(s, box.dir.path).empty(); }, 10000, &shot))
      << p.log();
  EXPECT_EQ(decodeQr(shot, box.dir.path), link);
  const int barTop = barTopOf(shot);
  EXPECT_GT(shot.count(0, 0, shot.width, barTop, 0xFFFFFF) + shot.count(0, 0, shot.width, barTop, 0x000000),
            shot.width * barTop * 99 / 100);
  // Any key closes it, and the key goes nowhere else (the list is back, no
  // menu opens).
  p.key("Escape");
  ASSERT_TRUE(p.waitShot([](const Image& s) { return headerBands(s).size() == 2; }, 10000)) << p.log();
  EXPECT_FALSE(p.waitMenu(800));

  // Escape closes a menu as a tap outside does; the QR view closes on a tap.
  menu = openHistoryMenu(p);
  ASSERT_TRUE(menu);
  p.key("Escape");
  ASSERT_TRUE(p.waitNoMenu());
  menu = openHistoryMenu(p);
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 6, 5);
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return !decodeQr(s, box.dir.path).empty(); }, 10000)) << p.log();
  p.tap(10, 10);
  ASSERT_TRUE(p.waitShot([](const Image& s) { return headerBands(s).size() == 2; }, 10000)) << p.log();
  EXPECT_FALSE(p.waitMenu(800));

  // The terminal's code reads back the same.
  std::string out;
  ASSERT_EQ(runTool({programPath(), "history", "--qr", "1"}, box.env(), &out), 0) << out;
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), link);  // the link itself follows the code
  lines.pop_back();
  EXPECT_EQ(decodeQr(halfBlockImage(lines, 6), box.dir.path), link);
  EXPECT_EQ(runTool({programPath(), "history", "--qr", "2"}, box.env(), &out), 2);

  // Ctrl+Q quits as "Выход" does: exit 0, the data files written.
  p.key("ctrl+q");
  EXPECT_EQ(p.waitExit(20000), 0) << p.log();
  EXPECT_TRUE(stampOf(box.file("settings.xml")).exists);
}

// "Открыть ссылку" hands the link to the desktop's opener as its one
// argument, no shell between (a stand-in first on PATH records it); a
// history entry whose "link" is no web address is not handed over.
TEST_F(E2eDesktop, OpenLinkHandsTheLinkAloneToTheOpenerAndOnlyAWebLink) {
  const std::string bin = box.dir.path + "/bin";
  ::mkdir(bin.c_str(), 0755);
  const std::string opened = box.dir.path + "/opened";
  writeFile(bin + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$FV_OPENED\"\n");
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  const std::string web = "https://links.e2e.example/a b/$(touch x);'q'.txt";
  writeUploads(box.file("uploads.xml"), {},
               {{box.files + "/a.txt", web, 10}, {box.files + "/local.txt", "file:///etc/passwd", 10}});
  Program p(x, box);
  const char* path = std::getenv("PATH");
  p.extraEnv["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
  p.extraEnv["FV_OPENED"] = opened;
  p.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
  launch(p);
  auto menu = openHistoryMenu(p);  // the newest: the web link
  ASSERT_TRUE(menu) << p.log();
  p.tapMenuItem(*menu, 6, 4);  // "Открыть ссылку"
  EXPECT_TRUE(waitUntil([&] { return readFile(opened) == web + "|"; }, 10000)) << readFile(opened) << p.log();
  ASSERT_TRUE(p.waitNoMenu());
  menu = openHistoryMenu(p, 1);
  ASSERT_TRUE(menu) << p.log();
  p.tapMenuItem(*menu, 6, 4);
  EXPECT_TRUE(p.waitLog("not a web link, not opened: file:///etc/passwd", 10000)) << p.log();
  EXPECT_EQ(readFile(opened), web + "|");
  quit(p);
}

}  // namespace
}  // namespace fv::e2e
