// The desktop's ways in and out of the program, on a private Xvfb: files
// opened with it (a first start and a second one), the keys desktop users
// expect, the QR code of a link, notifications on a private session bus and
// screenshots.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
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

  // Waits for a menu of n rows that is not the one given (the menu before
  // it in a chain, which may still be on the screen), and taps item i.
  std::optional<Box> chooseFromMenu(const Program& p, int n, int i, const std::optional<Box>& previous = {}) {
    std::optional<Box> menu;
    p.waitShot(
        [&](const Image& s) {
          menu = findMenu(s);
          return menu && menu->height() == n * kRow &&
                 !(previous && previous->left == menu->left && previous->top == menu->top &&
                   previous->right == menu->right && previous->bottom == menu->bottom);
        },
        20000);
    if (!menu || menu->height() != n * kRow) {
      ADD_FAILURE() << "no menu of " << n << " items";
      return std::nullopt;
    }
    p.tapMenuItem(*menu, n, i);
    return menu;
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

// Files handed over while the server dialog holds the window wait for it;
// Escape closes the dialog as "Отмена" does (nothing saved), and then the
// destination menu asks for them.
TEST_F(E2eDesktop, FilesOpenedDuringTheServerDialogWaitForItAndEscapeCancelsTheDialog) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string file = makeFile("during dialog.txt", 4000, 5);
  Program p(x, box);
  launch(p);
  const FileStamp servers = stampOf(box.file("servers.xml"));
  p.tapLeftSoftKey();
  auto menu = chooseFromMenu(p, 4, 2);  // "Настройки"
  ASSERT_TRUE(menu);
  ASSERT_TRUE(chooseFromMenu(p, 6, 1, menu));  // "Добавить сервер"
  const auto dialogShown = [](const Image& s) { return s.at(2, 0) == 0x2B5BB7; };
  ASSERT_TRUE(p.waitShot(dialogShown, 10000)) << p.log();

  Program second(x, box);
  ASSERT_TRUE(second.start({file}));
  EXPECT_EQ(second.waitExit(20000), 0) << second.log();
  EXPECT_TRUE(dialogShown(stableShot(p))) << "the dialog went away";
  EXPECT_FALSE(findMenu(p.shot()));

  x.focusAndKey(p.window(), "Escape");
  ASSERT_TRUE(chooseFromMenu(p, 3, 1)) << p.log();
  EXPECT_EQ(stampOf(box.file("servers.xml")).bytes, servers.bytes);
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(1, 30000, nullptr, &history)) << p.log();
  EXPECT_EQ(history[0].path, file);
  quit(p);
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

// ---- notifications ----------------------------------------------------------------

TEST_F(E2eDesktop, UploadNotifyShowsTheLinkWithActionsThatStillWorkAfterTheCommandEnded) {
  NotificationBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no private session bus (dbus-daemon, python3-dbus)";
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string file = makeFile("ночной снимок 1.jpg", 20000, 11);
  const std::string bin = box.dir.path + "/bin";
  ::mkdir(bin.c_str(), 0755);
  const std::string opened = box.dir.path + "/opened";
  writeFile(bin + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$FV_OPENED\"\n");
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  Env env = box.env();
  for (const auto& [k, v] : x.env()) env[k] = v;
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  const char* path = std::getenv("PATH");
  env["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
  env["FV_OPENED"] = opened;

  std::string out;
  ASSERT_EQ(runTool({programPath(), "upload", "--notify", "--quiet", file}, env, &out), 0) << out;
  ASSERT_TRUE(bus.waitCount(1, 10000));
  const std::string n = bus.notifications()[0];
  EXPECT_EQ(fieldOf(n, "app_name"), "Ferrovox");
  EXPECT_EQ(fieldOf(n, "app_icon"), "ferrovox");
  EXPECT_EQ(fieldOf(n, "summary"), "ночной снимок 1.jpg");
  // The body is the link the command printed.
  ASSERT_EQ(out.rfind(webOf(0) + "/", 0), 0u) << out;
  EXPECT_EQ(fieldOf(n, "body"), out.substr(0, out.find('\n')));
  EXPECT_EQ(fieldOf(n, "actions"), "[\"copy\", \"Копировать ссылку\", \"open\", \"Открыть ссылку\"]");
  EXPECT_NE(n.find("\"desktop-entry\": \"ferrovox\""), std::string::npos) << n;
  const std::string id = fieldOf(n, "id");

  // The command has ended; the actions still work.
  ASSERT_EQ(bus.send("Invoke", {"uint32:" + id, "string:copy"}), 0);
  EXPECT_TRUE(waitUntil([&] { return x.clipboard() == fieldOf(n, "body"); }, 10000)) << x.clipboard();
  ASSERT_EQ(bus.send("Invoke", {"uint32:" + id, "string:open"}), 0);
  EXPECT_TRUE(waitUntil([&] { return readFile(opened) == fieldOf(n, "body") + "|"; }, 10000)) << readFile(opened);
  ASSERT_EQ(bus.send("Close", {"uint32:" + id}), 0);

  // A failure: the file name and the failure text, no actions to offer.
  ftp.child.kill();
  writeConfig(box, ftp.port, "\t<retryCount>0</retryCount>\n");
  EXPECT_EQ(runTool({programPath(), "upload", "--notify", "--quiet", file}, env, &out), 1) << out;
  ASSERT_TRUE(bus.waitCount(2, 10000));
  const std::string failed = bus.notifications()[1];
  EXPECT_EQ(fieldOf(failed, "summary"), "ночной снимок 1.jpg");
  EXPECT_FALSE(fieldOf(failed, "body").empty());
  EXPECT_EQ(fieldOf(failed, "actions"), "[]");

  // Without a session bus: nothing, and no error.
  Env noBus = env;
  noBus["DBUS_SESSION_BUS_ADDRESS"] = "";
  writeConfig(box, ftp.port);
  ASSERT_TRUE(ftp.start(0));
  std::string quiet;
  EXPECT_EQ(runTool({programPath(), "upload", "--notify", "--quiet", file}, noBus, &quiet), 0) << quiet;
  EXPECT_EQ(quiet.find("ferrovox:"), std::string::npos) << quiet;
  EXPECT_EQ(bus.notifications().size(), 2u);
}

TEST_F(E2eDesktop, TheWindowNotifiesOnlyWhileItHasNoFocusAndNotAtAllWhenWindowXmlSaysSo) {
  NotificationBus bus(false);  // a server without actions: the notification comes without them
  if (!bus.ok()) GTEST_SKIP() << "no private session bus (dbus-daemon, python3-dbus)";
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("a.txt", 3000, 1), b = makeFile("b.txt", 3000, 2), c = makeFile("c.txt", 3000, 3);
  // The window gets the private bus for its notifications; the screen
  // reader bridge, which would look for an accessibility bus on it, is off
  // (its standard switch): it is not what this test is about.
  Program p(x, box);
  p.extraEnv["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  p.extraEnv["NO_AT_BRIDGE"] = "1";
  launch(p);
  // A file manager's drop, which leaves the focus where it is.
  auto uploadDropped = [&](const std::string& file) {
    ASSERT_EQ(x.tool({std::string(FV_BINARY_DIR) + "/tests/e2e/fv-drop", p.window(), file}), 0);
    auto menu = p.waitMenu();
    ASSERT_TRUE(menu) << p.log();
    p.tapMenuItem(*menu, 3, 1);
    ASSERT_TRUE(p.waitNoMenu());
  };
  // The focus on the root window: the end is notified.
  std::string root;
  x.tool({"xdotool", "search", "--maxdepth", "0", "--name", ""}, &root);
  if (root.empty()) x.tool({"sh", "-c", "xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'"}, &root);
  ASSERT_FALSE(root.empty());
  root = root.substr(0, root.find('\n'));
  x.tool({"xdotool", "windowfocus", root});
  ASSERT_NO_FATAL_FAILURE(uploadDropped(a));
  ASSERT_TRUE(bus.waitCount(1, 30000)) << p.log();
  EXPECT_EQ(fieldOf(bus.notifications()[0], "summary"), "a.txt");
  EXPECT_EQ(fieldOf(bus.notifications()[0], "body"), webOf(0) + "/a.txt");
  EXPECT_EQ(fieldOf(bus.notifications()[0], "actions"), "[]");

  // A command's upload that the window carries out is told by the command:
  // once with --notify, not at all without.
  Env env = box.env();
  for (const auto& [k, v] : x.env()) env[k] = v;
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  const std::string d = makeFile("d.txt", 3000, 4), e = makeFile("e.txt", 3000, 5);
  std::string out;
  ASSERT_EQ(runTool({programPath(), "upload", "--quiet", "--notify", d}, env, &out), 0) << out;
  ASSERT_TRUE(bus.waitCount(2, 10000));
  EXPECT_EQ(fieldOf(bus.notifications()[1], "summary"), "d.txt");
  ASSERT_EQ(runTool({programPath(), "upload", "--quiet", e}, env, &out), 0) << out;
  EXPECT_FALSE(bus.waitCount(3, 2000)) << bus.notifications().back();

  // With the focus, the window itself shows the end: no notification.
  x.focusAndKey(p.window(), "shift");
  ASSERT_NO_FATAL_FAILURE(uploadDropped(b));
  ASSERT_TRUE(waitHistory(4, 30000)) << p.log();
  EXPECT_FALSE(bus.waitCount(3, 2000));
  quit(p);

  // window.xml turns them off.
  writeUtf16File(box.file("window.xml"),
                 "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<window version=\"1.0\">\n\t<notifications>0</notifications>\n</window>\n");
  Program again(x, box);
  again.extraEnv["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  again.extraEnv["NO_AT_BRIDGE"] = "1";
  launch(again);
  x.tool({"xdotool", "windowfocus", root});
  ASSERT_EQ(x.tool({std::string(FV_BINARY_DIR) + "/tests/e2e/fv-drop", again.window(), c}), 0);
  auto menu = again.waitMenu();
  ASSERT_TRUE(menu);
  again.tapMenuItem(*menu, 3, 1);
  ASSERT_TRUE(waitHistory(5, 30000)) << again.log();
  EXPECT_FALSE(bus.waitCount(3, 2000));
  quit(again);
}

// ---- screenshots ------------------------------------------------------------------

// A picture of flat colours with sharp edges (nothing a scaler or a
// converter could blur), shown as the root window of the test's X server.
std::string makeKnownPicture(const std::string& folder, int width, int height) {
  const std::string path = folder + "/known.png";
  const std::string w = std::to_string(width - 1), h = std::to_string(height - 1);
  runTool({"convert", "-size", std::to_string(width) + "x" + std::to_string(height), "xc:#f0e0d0", "+antialias",
           "-fill", "#d01020", "-draw", "rectangle 0,0 300,200", "-fill", "#10a040", "-draw",
           "rectangle 301,0 " + w + ",200", "-fill", "#2030c0", "-draw", "rectangle 0,201 200," + h, "-fill",
           "#123456", "-draw", "rectangle 600,600 900,900", path},
          {});
  return path;
}

// How many pixels differ between two pictures (compare's absolute error);
// -1 when they cannot be compared (another size, no file).
long differingPixels(const std::string& a, const std::string& b) {
  std::string out;
  // compare writes the figure to standard error and exits 1 when they differ.
  runTool({"sh", "-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1", a, b}, {}, &out);
  char* end = nullptr;
  const long n = std::strtol(out.c_str(), &end, 10);
  return end != out.c_str() ? n : -1;
}

TEST_F(E2eDesktop, AScreenshotFromTheMenuAndFromACommandTextUploadsTheScreenWithoutTheWindow) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string known = makeKnownPicture(box.dir.path, 1024, 1100);
  // ImageMagick's display sets the root window's picture (and exits 1 even
  // then: the comparisons below tell whether it did).
  x.tool({"display", "-window", "root", known});
  Program p(x, box);
  p.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
  launch(p);

  // "Меню" -> "Камера" -> "Снимок экрана" -> "Velmorant сервер".
  p.tapLeftSoftKey();
  auto menu = chooseFromMenu(p, 4, 1);
  ASSERT_TRUE(menu);
  // "Фото", "Видео", "Снимок экрана", "Снимок области": four items too.
  menu = chooseFromMenu(p, 4, 2, menu);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(chooseFromMenu(p, 3, 1, menu));
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(1, 30000, nullptr, &history)) << p.log();
  const std::string pictures = box.user + "/Pictures/";
  const std::string& shot = history[0].path;
  ASSERT_EQ(shot.rfind(pictures, 0), 0u) << shot;
  const std::string name = shot.substr(pictures.size());
  // "Снимок_YYYY-MM-DD_HH-MM-SS.png"
  const std::string prefix = "Снимок_";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  const std::string stamp = name.substr(prefix.size());
  ASSERT_EQ(stamp.size(), std::string("2026-12-30_21-40-05.png").size()) << name;
  for (size_t i = 0; i < 19; ++i)
    EXPECT_TRUE(i == 4 || i == 7 || i == 13 || i == 16 ? stamp[i] == '-' : i == 10 ? stamp[i] == '_' : std::isdigit(
                static_cast<unsigned char>(stamp[i])) != 0)
        << name;
  EXPECT_EQ(stamp.substr(19), ".png");
  // What reached the server is the screen as it was without our window.
  const std::string uploaded = ftp.fileOf(0, history[0].link.substr(webOf(0).size() + 1));
  EXPECT_EQ(readFile(uploaded), readFile(shot));
  EXPECT_EQ(differingPixels(known, uploaded), 0) << uploaded;
  // The window came back.
  EXPECT_TRUE(p.waitShot([](const Image& s) { return headerBands(s).size() == 2; }, 10000)) << p.log();

  // The command text for launcher shortcuts, handed over by a second start.
  Program second(x, box);
  ASSERT_TRUE(second.start({"cmd-screen-default_1"}));
  EXPECT_EQ(second.waitExit(30000), 0) << second.log();
  ASSERT_TRUE(waitHistory(2, 30000, nullptr, &history)) << p.log();
  ASSERT_EQ(history[0].link.rfind(webOf(1) + "/", 0), 0u) << history[0].link;
  EXPECT_EQ(differingPixels(known, ftp.fileOf(1, history[0].link.substr(webOf(1).size() + 1))), 0);

  // X11 offers no rectangle picker: "Снимок области" says so and uploads nothing.
  p.tapLeftSoftKey();
  menu = chooseFromMenu(p, 4, 1);
  ASSERT_TRUE(menu);
  menu = chooseFromMenu(p, 4, 3, menu);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(chooseFromMenu(p, 3, 1, menu));
  EXPECT_TRUE(p.waitLog("Не удалось сделать снимок экрана", 10000)) << p.log();
  EXPECT_TRUE(p.waitLog("picking a rectangle is not offered on X11", 1000)) << p.log();
  std::vector<QueuedEntry> queue;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(history.size(), 2u);
  quit(p);

  // The command line: the screen, kept and uploaded, its link printed.
  std::string out;
  Env env = box.env();
  for (const auto& [k, v] : x.env()) env[k] = v;
  ASSERT_EQ(runTool({programPath(), "screenshot", "--to", "default_0", "--quiet"}, env, &out), 0) << out;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(out, history[0].link + "\n");
  EXPECT_EQ(differingPixels(known, history[0].path), 0);
}

// The portal's request protocol, against a stand-in portal on a private bus
// (tests/e2e/portal_server.py) on X11; the real portal chain is tested on
// headless sway (E2eSwayTest).
TEST_F(E2eDesktop, ThePortalsPictureIsMovedIntoThePicturesFolderAndUploadedACancelUploadsNothing) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string known = makeKnownPicture(box.dir.path, 640, 480);
  const std::string portalFolder = box.dir.path + "/portal pictures";
  ::mkdir(portalFolder.c_str(), 0755);
  Env env = box.env();
  for (const auto& [k, v] : x.env()) env[k] = v;
  env["FERROVOX_SCREENSHOT"] = "portal";
  for (const std::string answer : {"ok", "cancel"}) {
    SCOPED_TRACE(answer);
    PrivateBus bus;
    bus.startService({"/usr/bin/python3", std::string(FV_SOURCE_DIR) + "/tests/e2e/portal_server.py", "--log",
                      bus.dir.file("calls"), "--picture", known, "--folder", portalFolder, "--answer", answer});
    if (!bus.ok()) GTEST_SKIP() << "no private session bus (dbus-daemon, python3-dbus)";
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
    std::string out;
    const int status =
        runTool({"sh", "-c", "\"$0\" screenshot --region --to default_0 --quiet 2>&1", programPath()}, env, &out);
    // The rectangle is the portal's to pick: it was asked for interactively.
    EXPECT_NE(readFile(bus.dir.file("calls")).find("\"interactive\": true"), std::string::npos)
        << readFile(bus.dir.file("calls"));
    std::vector<QueuedEntry> queue;
    std::vector<HistoryEntryText> history;
    readUploads(box.file("uploads.xml"), &queue, &history);
    if (answer == "ok") {
      ASSERT_EQ(status, 0) << out;
      ASSERT_EQ(history.size(), 1u);
      EXPECT_EQ(history[0].path.rfind(box.user + "/Pictures/Снимок_", 0), 0u) << history[0].path;
      EXPECT_EQ(differingPixels(known, history[0].path), 0);
      EXPECT_EQ(readFile(ftp.fileOf(0, history[0].link.substr(webOf(0).size() + 1))), readFile(history[0].path));
      // The portal's own file went: it is ours now, under our name.
      EXPECT_FALSE(std::filesystem::exists(portalFolder + "/Screenshot-1.png"));
    } else {
      EXPECT_EQ(status, 1) << out;
      EXPECT_NE(out.find("screenshot cancelled"), std::string::npos) << out;
      EXPECT_EQ(history.size(), 1u);  // nothing more was uploaded
      EXPECT_TRUE(queue.empty());
    }
  }
  // Nothing is left behind in the pictures folder but the one picture.
  std::vector<std::string> pictures;
  for (const auto& e : std::filesystem::directory_iterator(box.user + "/Pictures")) pictures.push_back(e.path());
  EXPECT_EQ(pictures.size(), 1u);
}

}  // namespace
}  // namespace fv::e2e
