// The program on a real Wayland compositor: headless sway (this program runs
// inside tools/sway-run-test), driven by keys with wtype, looked at with
// grim, its clipboard read with wl-paste. The flows of the Xvfb tests: the
// first screen, the tabs, a menu by keys, an upload to a loopback FTP
// server, the IM text and the link on the clipboard, quitting by F2; and
// the clipboard still holding the text after the program has quit.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/PortalChain.h"

namespace fv::e2e {
namespace {

using test::makeBytes;
using test::readFile;
using test::writeFile;

// pyftpdlib with the two built-in accounts on loopback ports of its own.
class SwayFtp {
 public:
  SwayFtp() {
    root = dir.path + "/root";
    ::mkdir(root.c_str(), 0755);
    port = test::freePortRange(42, {"127.0.0.1"});
    ok = port > 0 &&
         child.spawn({"/usr/bin/python3", std::string(FV_SOURCE_DIR) + "/tests/e2e/e2e_ftpd.py", "--port",
                      std::to_string(port), "--root", root, "--account", "velmorant:pw0-e2e:velmorant", "--account",
                      "ferrovox-public:pw1-e2e:public", "--pasv-min", std::to_string(port + 1), "--pasv-max",
                      std::to_string(port + 40), "--read-limit", "0"},
                     {}, dir.path + "/ftpd.log") &&
         test::waitForFtpGreeting(port, 15000);
  }
  std::string fileOf(const std::string& name) const { return root + "/velmorant/" + name; }
  test::TempDir dir;
  std::string root;
  int port = 0;
  bool ok = false;
  test::Child child;
};

class E2eSway : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sway.ok()) GTEST_SKIP() << "not inside a sway session (run through tools/sway-run-test)";
  }
  void launch(Program& p, const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(p.start(args));
    ASSERT_TRUE(p.waitWindow()) << p.log();
  }
  void quitByF2(Program& p) {
    p.key("F2");
    EXPECT_EQ(p.waitExit(20000), 0) << p.log();
  }
  std::string makeFile(const std::string& name, size_t size, std::uint32_t seed) {
    const std::string path = box.files + "/" + name;
    writeFile(path, makeBytes(size, seed));
    return path;
  }
  bool waitHistory(size_t n, int timeoutMs, std::vector<HistoryEntryText>* history = nullptr) {
    std::vector<QueuedEntry> q;
    std::vector<HistoryEntryText> h;
    const bool ok = waitUntil([&] { return readUploads(box.file("uploads.xml"), &q, &h) && h.size() >= n; },
                              timeoutMs, 50);
    if (history) *history = h;
    return ok;
  }
  // Keys one at a time, each once the window has had a moment for the last.
  void keys(const Program& p, const std::vector<std::string>& names) {
    for (const std::string& k : names) {
      p.key(k);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }

  // Whether two pictures have the same size and pixels (ImageMagick's
  // compare, which counts 0 differing pixels for pictures of two sizes).
  static bool samePicture(const std::string& a, const std::string& b) {
    std::string sizes, out;
    runTool({"identify", "-format", "%wx%h;", a, b}, {}, &sizes);
    const size_t half = sizes.find(';');
    if (half == std::string::npos || sizes != sizes.substr(0, half + 1) + sizes.substr(0, half + 1)) return false;
    runTool({"sh", "-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1", a, b}, {}, &out);
    return out == "0";
  }
  // A known picture as the output's background (swaybg), once grim sees
  // it; its path ("" when it did not show).
  std::string showKnownPicture() {
    const std::string known = box.dir.path + "/known.png";
    if (runTool({"convert", "-size", "1024x1024", "xc:#f0e0d0", "+antialias", "-fill", "#d01020", "-draw",
                 "rectangle 0,0 300,200", "-fill", "#2030c0", "-draw", "rectangle 0,201 200,1023", "-fill",
                 "#123456", "-draw", "rectangle 600,600 900,900", known},
                {}) != 0)
      return {};
    ::chmod(box.dir.path.c_str(), 0755);
    if (runTool({"swaymsg", "output", "HEADLESS-1", "bg", known, "center"}, sway.env()) != 0) return {};
    const std::string probe = box.dir.path + "/probe.png";
    const bool shown = waitUntil(
        [&] { return runTool({"grim", probe}, sway.env()) == 0 && samePicture(known, probe); }, 15000);
    return shown ? known : std::string();
  }

  SwaySession sway;
  Sandbox box;
};

// ---- the first screen --------------------------------------------------------

TEST_F(E2eSway, FirstScreenIsTheX11FramePixelForPixelUnderAppIdFerrovox) {
  // The same program on Xvfb, where frames go through the window surface;
  // on sway they go through a renderer's texture.
  XServer x(1024, 1024);
  ASSERT_TRUE(x.ok());
  Sandbox other;
  Program onX(x, other);
  launch(onX);
  const Image expected = stableShot(onX);
  onX.tapRightSoftKey();
  EXPECT_EQ(onX.waitExit(20000), 0) << onX.log();

  Program p(sway, box);
  launch(p);
  const auto views = sway.views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].appId, "ferrovox");
  ASSERT_EQ(p.width, 240);
  ASSERT_EQ(p.height, 400);
  const Image shot = stableShot(p);
  ASSERT_EQ(expected.width, 240);
  ASSERT_EQ(expected.height, 400);
  int differ = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 240; ++x)
      if (shot.at(x, y) != expected.at(x, y)) ++differ;
  EXPECT_EQ(differ, 0);
  // As on Xvfb: two section headers, the list's grey, the bar's divider.
  EXPECT_EQ(headerBands(shot).size(), 2u);
  const int bar = barTopOf(shot);
  EXPECT_EQ(shot.count(0, bar, 240, bar + 1, 0x8A96A8u), 240);
  quitByF2(p);
}

// At output scale 2 the window draws the output's real pixels at twice the
// density: what grim reads is the 192-dpi frame of X11, pixel for pixel, not
// the 96-dpi one doubled.
// The program on X11 at 192 dpi: the frame a window at scale 2 must show.
Image x11FrameAt192Dpi() {
  XServer x(1200, 1200);
  if (!x.ok()) return {};
  Sandbox other;
  Program onX(x, other);
  onX.extraEnv["FERROVOX_DPI"] = "192";
  if (!onX.start() || !onX.waitWindow()) return {};
  const Image frame = stableShot(onX);
  onX.tapRightSoftKey();
  onX.waitExit(20000);
  return frame;
}

int differingPixels(const Image& a, const Image& b) {
  int differ = 0;
  for (int y = 0; y < std::min(a.height, b.height); ++y)
    for (int x = 0; x < std::min(a.width, b.width); ++x)
      if (a.at(x, y) != b.at(x, y)) ++differ;
  return differ;
}

TEST_F(E2eSway, AtOutputScaleTwoTheWindowIsThe192DpiX11FramePixelForPixel) {
  const Image expected = x11FrameAt192Dpi();
  ASSERT_EQ(expected.width, 480);
  ASSERT_EQ(expected.height, 800);

  ASSERT_TRUE(sway.command({"output", "*", "scale", "2"}));
  struct ScaleBack {
    const SwaySession& s;
    ~ScaleBack() { s.command({"output", "*", "scale", "1"}); }
  } back{sway};
  Program p(sway, box);
  // The density is the output's (the sandbox's FERROVOX_DPI would rule).
  p.extraEnv["FERROVOX_DPI"] = "";
  launch(p);
  const auto views = sway.views();
  ASSERT_EQ(views.size(), 1u);
  // The same size on the screen as at scale 1 (window units)...
  EXPECT_EQ(views[0].width, 240);
  EXPECT_EQ(views[0].height, 400);
  // ...with four pixels for each.
  const Image shot = stableShot(p);
  ASSERT_EQ(shot.width, 480);
  ASSERT_EQ(shot.height, 800);
  EXPECT_EQ(differingPixels(shot, expected), 0);
  quitByF2(p);
}

// A window moved to an output of another scale draws again at that
// output's density.
TEST_F(E2eSway, MovedToAnOutputOfScaleTwoTheWindowDrawsAt192Dpi) {
  const Image expected = x11FrameAt192Dpi();
  ASSERT_EQ(expected.width, 480);
  Program p(sway, box);
  p.extraEnv["FERROVOX_DPI"] = "";
  launch(p);
  ASSERT_EQ(p.width, 240);
  // A second output at scale 2, and the window moved onto it.
  ASSERT_TRUE(sway.command({"create_output"}));
  ASSERT_TRUE(sway.command({"output", "HEADLESS-2", "scale", "2"}));
  ASSERT_TRUE(sway.command({"[app_id=ferrovox]", "move", "container", "to", "output", "HEADLESS-2"}));
  Image shot;
  EXPECT_TRUE(p.waitShot(
      [&](const Image& s) { return s.width == 480 && s.height == 800 && differingPixels(s, expected) == 0; }, 10000,
      &shot))
      << shot.width << "x" << shot.height << ", " << differingPixels(shot, expected) << " pixels differ";
  // The keyboard follows the window to its new output.
  ASSERT_TRUE(sway.command({"[app_id=ferrovox]", "focus"}));
  quitByF2(p);
}

// ---- tabs and a menu by keys ---------------------------------------------------

TEST_F(E2eSway, TabsAndTheSettingsMenuByKeysThenF2Quits) {
  Program p(sway, box);
  launch(p);
  const Image start = stableShot(p);
  const int w = p.width, h = p.height, barTop = p.barTop();
  // Right: the files tab (no section headers; the right soft key reads
  // "Вверх", the left one stays).
  p.key("Right");
  Image files;
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return headerBands(s).empty(); }, 10000, &files));
  EXPECT_FALSE(files.sameRegion(start, w / 2 + 2, barTop + 2, w, h));
  EXPECT_TRUE(files.sameRegion(start, 0, barTop + 2, w / 2 - 2, h));
  // Left: back to the uploads tab as it was.
  p.key("Left");
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return s.sameRegion(start, 0, 0, w, h); }, 10000));

  // F1 opens the main menu; Down three times and Return choose "Настройки",
  // whose menu has six rows of 40 pixels.
  p.key("F1");
  auto menu = p.waitMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->height(), 4 * 40);
  keys(p, {"Down", "Down", "Down"});
  p.key("Return");
  ASSERT_TRUE(p.waitShot(
      [&](const Image& s) {
        menu = findMenu(s);
        return menu && menu->height() == 6 * 40;
      },
      10000));
  // With a menu open F2 only closes it.
  p.key("F2");
  ASSERT_TRUE(p.waitNoMenu());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(p.running());
  quitByF2(p);
}

// ---- an upload by keys, the clipboard, after quitting ----------------------------

TEST_F(E2eSway, UploadByKeysPutsTheImTextThenCopyLinkByKeysAndBothOutliveTheProgram) {
  SwayFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string photo = makeFile("photo_1.jpg", 30000, 1);
  writeUploads(box.file("uploads.xml"), {{"default_0", photo, 0, 30000}});
  Program p(sway, box);
  launch(p);
  // Down: the first header; Down: the queued row; Return: its menu; Down,
  // Return: "Старт".
  keys(p, {"Down", "Down", "Return"});
  ASSERT_TRUE(p.waitMenu());
  keys(p, {"Down", "Return"});
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(1, 30000, &history)) << p.log();
  const std::string link = webOf(0) + "/photo_1.jpg";
  EXPECT_EQ(history[0].link, link);
  EXPECT_EQ(readFile(ftp.fileOf("photo_1.jpg")), readFile(photo));
  const std::string im = "photo_1.jpg - 29K\r\n" + link;
  EXPECT_TRUE(waitUntil([&] { return p.clipboard() == im; }, 5000)) << p.clipboard() << "\n" << p.log();
  // The primary selection is placed right after the clipboard.
  EXPECT_TRUE(waitUntil([&] { return p.clipboard(true) == im; }, 5000)) << p.clipboard(true);

  // The finished row is the only row of the history: Down from the top
  // header (the upload cleared the selection) to the second header, then
  // the row; Return opens its menu, Down and Return choose "Копировать
  // ссылку".
  ASSERT_TRUE(p.waitNoMenu());
  keys(p, {"Down", "Down", "Down", "Return"});
  auto menu = p.waitMenu();
  ASSERT_TRUE(menu) << p.log();
  EXPECT_EQ(menu->height(), 6 * 40);  // the history row menu: six items
  keys(p, {"Down", "Return"});
  EXPECT_TRUE(waitUntil([&] { return p.clipboard() == link; }, 5000)) << p.clipboard();
  // The primary selection is placed right after the clipboard.
  EXPECT_TRUE(waitUntil([&] { return p.clipboard(true) == link; }, 5000)) << p.clipboard(true);
  quitByF2(p);
  // The program is gone; the text stays where a paste finds it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p.clipboard(), link);
  EXPECT_EQ(p.clipboard(true), link);
}

TEST_F(E2eSway, CommandTextUploadWithNoInputAtAllPutsTheImTextOnTheClipboard) {
  SwayFtp ftp;
  ASSERT_TRUE(ftp.ok);
  const std::string fixture = makeFile("fixture.jpg", 20000, 4);
  writeConfig(box, ftp.port, "\t<photoCommand>cp " + fixture + " %o</photoCommand>\n");
  // Something else holds the clipboard before.
  ASSERT_EQ(runTool({"sh", "-c", "printf before | wl-copy"}, sway.env()), 0);
  ASSERT_EQ(sway.clipboard(), "before");
  Program p(sway, box);
  ASSERT_TRUE(p.start({"cmd-camera-1-default_0"}));
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(1, 30000, &history)) << p.log();
  const std::string name = history[0].path.substr(history[0].path.rfind('/') + 1);
  const std::string im = name + " - 19K\r\n" + webOf(0) + "/" + name;
  EXPECT_TRUE(waitUntil([&] { return p.clipboard() == im; }, 5000)) << p.clipboard() << "\n" << p.log();
  ASSERT_TRUE(p.waitWindow()) << p.log();
  quitByF2(p);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p.clipboard(), im);
}

// ---- the desktop's ways in -----------------------------------------------------

TEST_F(E2eSway, ASecondStartWithTwoFilesHandsThemOverAndOneChoiceByKeysUploadsBoth) {
  SwayFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("holiday photo.jpg", 20000, 21);
  const std::string b = makeFile("отчёт за май.pdf", 30000, 22);
  Program p(sway, box);
  launch(p);
  Program second(sway, box);
  ASSERT_TRUE(second.start({a, b}));
  EXPECT_EQ(second.waitExit(20000), 0) << second.log();
  ASSERT_TRUE(p.waitMenu()) << p.log();
  keys(p, {"Down", "Down", "Return"});  // "Velmorant сервер"
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(2, 30000, &history)) << p.log();
  for (const HistoryEntryText& h : history) {
    ASSERT_EQ(h.link.rfind(webOf(0) + "/", 0), 0u) << h.link;
    EXPECT_EQ(readFile(ftp.fileOf(h.link.substr(webOf(0).size() + 1))), readFile(h.path)) << h.link;
  }
  EXPECT_TRUE((history[0].path == a && history[1].path == b) || (history[0].path == b && history[1].path == a));
  quitByF2(p);
}

// The screen is the output's background (a known picture, shown by swaybg):
// taken by grim, as no portal answers on the program's bus here.
TEST_F(E2eSway, ACommandTextScreenshotTakesTheScreenWithGrimWithoutTheWindow) {
  SwayFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string known = showKnownPicture();
  ASSERT_FALSE(known.empty());

  // The start-up command text is carried out before the window shows.
  Program p(sway, box);
  ASSERT_TRUE(p.start({"cmd-screen-default_0"}));
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(1, 30000, &history)) << p.log();
  const std::string name = history[0].path.substr(history[0].path.rfind('/') + 1);
  EXPECT_EQ(name.rfind("Снимок_", 0), 0u) << name;
  const std::string uploaded = ftp.fileOf(history[0].link.substr(webOf(0).size() + 1));
  EXPECT_EQ(readFile(uploaded), readFile(history[0].path));
  EXPECT_TRUE(samePicture(known, uploaded)) << uploaded;
  ASSERT_TRUE(p.waitWindow()) << p.log();
  quitByF2(p);
}

// The same screen through the real portal chain of a wlroots desktop
// (xdg-desktop-portal, its wlr and GTK backends, PipeWire) on a private
// bus: the command line asks the portal, whose wlr backend has grim write
// the picture to /tmp/out.png; it is moved into the pictures folder and
// uploaded. Twice: into a pictures folder on the filesystem of /tmp (a
// rename) and into one on another (/dev/shm: a copy, then the portal's
// file removed); then once more by the window's start-up command text,
// where the portal is the way taken without being forced.
TEST_F(E2eSway, TheScreenshotCommandThroughTheRealPortalUploadsTheScreen) {
  if (const std::string missing = PortalChain::missingProgram(); !missing.empty())
    GTEST_SKIP() << missing << " is not installed (tools/packages.txt)";
  SwayFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string known = showKnownPicture();
  ASSERT_FALSE(known.empty());
  PortalChain portal(sway);
  ASSERT_TRUE(portal.ok()) << portal.failure();

  const std::string portalFile = "/tmp/out.png";
  std::unique_ptr<test::TempDir> other;
  {
    ::setenv("TMPDIR", "/dev/shm", 1);
    other = std::make_unique<test::TempDir>();
    ::unsetenv("TMPDIR");
  }
  struct stat tmpStat {}, otherStat {};
  ASSERT_EQ(::stat("/tmp", &tmpStat), 0);
  ASSERT_FALSE(other->path.empty());
  ASSERT_EQ(::stat(other->path.c_str(), &otherStat), 0);
  ASSERT_NE(tmpStat.st_dev, otherStat.st_dev) << "/dev/shm is on the filesystem of /tmp";
  const std::string folders[] = {box.user + "/Pictures", other->path + "/Pictures"};
  for (size_t i = 0; i < 2; ++i) {
    const std::string& pictures = folders[i];
    SCOPED_TRACE(pictures);
    Env env = box.env();
    for (const auto& [k, v] : sway.env()) env[k] = v;
    env["DBUS_SESSION_BUS_ADDRESS"] = portal.address();
    env["FERROVOX_SCREENSHOT"] = "portal";
    env["XDG_PICTURES_DIR"] = pictures;
    std::string out;
    ASSERT_EQ(runTool({"sh", "-c", "\"$0\" screenshot --to default_0 --quiet 2>&1", programPath()}, env, &out), 0)
        << out << portal.failure();
    std::vector<HistoryEntryText> history;
    ASSERT_TRUE(waitHistory(i + 1, 1000, &history));
    EXPECT_EQ(out, history[0].link + "\n");
    EXPECT_EQ(history[0].path.rfind(pictures + "/Снимок_", 0), 0u) << history[0].path;
    const std::string uploaded = ftp.fileOf(history[0].link.substr(webOf(0).size() + 1));
    EXPECT_EQ(readFile(uploaded), readFile(history[0].path));
    EXPECT_TRUE(samePicture(known, uploaded)) << uploaded;
    // The portal's own file is ours now, under our name.
    EXPECT_FALSE(std::filesystem::exists(portalFile));
  }

  EXPECT_EQ(portal.screenshotsAsked(), 2);

  // The window's start-up command text, the way not forced: on Wayland the
  // portal comes first.
  Program p(sway, box);
  p.extraEnv["DBUS_SESSION_BUS_ADDRESS"] = portal.address();
  ASSERT_TRUE(p.start({"cmd-screen-default_0"}));
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(3, 30000, &history)) << p.log() << portal.failure();
  EXPECT_EQ(portal.screenshotsAsked(), 3);
  EXPECT_EQ(history[0].path.rfind(box.user + "/Pictures/Снимок_", 0), 0u) << history[0].path;
  const std::string uploaded = ftp.fileOf(history[0].link.substr(webOf(0).size() + 1));
  EXPECT_EQ(readFile(uploaded), readFile(history[0].path));
  EXPECT_TRUE(samePicture(known, uploaded)) << uploaded;
  EXPECT_FALSE(std::filesystem::exists(portalFile));
  ASSERT_TRUE(p.waitWindow()) << p.log();
  quitByF2(p);
}

// A rectangle through the real portal: asked for interactively, its wlr
// backend lets the user pick one with slurp. Escape there is a cancel that
// leaves nothing behind; then a virtual pointer drags from (250,150) to
// (700,650), and the upload is that part of the screen.
TEST_F(E2eSway, ARegionThroughTheRealPortalIsTheRectangleDraggedInSlurp) {
  std::string missing = PortalChain::missingProgram();
  if (missing.empty() && runTool({"sh", "-c", "command -v slurp >/dev/null"}, {}) != 0) missing = "slurp";
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed (tools/packages.txt)";
  SwayFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string known = showKnownPicture();
  ASSERT_FALSE(known.empty());
  PortalChain portal(sway);
  ASSERT_TRUE(portal.ok()) << portal.failure();

  Env env = box.env();
  for (const auto& [k, v] : sway.env()) env[k] = v;
  env["DBUS_SESSION_BUS_ADDRESS"] = portal.address();
  env["FERROVOX_SCREENSHOT"] = "portal";
  // `ferrovox screenshot --region` in the background; pick() once slurp's
  // overlay dims the whole screen (it waits for the pick then).
  const std::string probe = box.dir.path + "/probe.png";
  auto screenshotPicking = [&](const std::function<void()>& pick, std::string& out) {
    int status = -3;
    std::thread command([&] {
      status = runTool({"sh", "-c", "\"$0\" screenshot --region --to default_0 --quiet 2>&1", programPath()}, env,
                       &out, 60000);
    });
    const bool picking = waitUntil(
        [&] { return runTool({"grim", probe}, sway.env()) == 0 && !samePicture(known, probe); }, 20000, 100);
    if (picking) pick();
    command.join();
    EXPECT_TRUE(picking) << "slurp did not show\n" << out << portal.failure();
    return status;
  };

  std::string out;
  EXPECT_EQ(screenshotPicking([&] { sway.key("", "Escape"); }, out), 1) << out;
  EXPECT_NE(out.find("screenshot cancelled"), std::string::npos) << out;
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  readUploads(box.file("uploads.xml"), &queue, &history);
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(history.empty());
  EXPECT_TRUE(test::TempDir::namesIn(box.user + "/Pictures", "").empty());

  std::string dragged;
  const int status = screenshotPicking(
      [&] {
        ASSERT_EQ(runTool({std::string(FV_BINARY_DIR) + "/tests/e2e/fv-drag", "1024x1024", "250,150", "700,650"},
                          sway.env(), &dragged),
                  0)
            << dragged;
      },
      out);
  ASSERT_EQ(status, 0) << out << portal.failure();
  ASSERT_TRUE(waitHistory(1, 1000, &history));
  EXPECT_EQ(out, history[0].link + "\n");
  const std::string uploaded = ftp.fileOf(history[0].link.substr(webOf(0).size() + 1));
  EXPECT_EQ(readFile(uploaded), readFile(history[0].path));
  // slurp counts the pixels under both corners: 451x501 from (250,150).
  const std::string expected = box.dir.path + "/expected.png";
  ASSERT_EQ(runTool({"convert", known, "-crop", "451x501+250+150", "+repage", expected}, {}), 0);
  std::string size;
  runTool({"identify", "-format", "%wx%h", uploaded}, {}, &size);
  EXPECT_EQ(size, "451x501");
  EXPECT_TRUE(samePicture(expected, uploaded)) << uploaded;
}

// The QR code of a history link by keys: it fills the window, reads back
// with zbarimg from grim's picture, and Escape closes it.
TEST_F(E2eSway, TheQrCodeOfAHistoryLinkByKeysReadsBackAndEscapeClosesIt) {
  const std::string link = "https://links.e2e.example/files/%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf";
  writeUploads(box.file("uploads.xml"), {}, {{box.files + "/отчёт.pdf", link, 4096}});
  Program p(sway, box);
  launch(p);
  stableShot(p);
  // Down: the first header, the second, the row; Return opens its menu; six
  // Downs select "QR-код ссылки".
  keys(p, {"Down", "Down", "Down", "Return"});
  auto menu = p.waitMenu();
  ASSERT_TRUE(menu) << p.log();
  EXPECT_EQ(menu->height(), 6 * 40);
  keys(p, {"Down", "Down", "Down", "Down", "Down", "Down", "Return"});
  const std::string png = box.dir.path + "/qr.png";
  auto decoded = [&](const Image& s) {
    s.savePng(png);
    std::string out;
    if (runTool({"zbarimg", "--raw", "-q", png}, {}, &out) != 0) return std::string();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  Image shot;
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return !decoded(s).empty(); }, 10000, &shot)) << p.log();
  EXPECT_EQ(decoded(shot), link);
  p.key("Escape");
  EXPECT_TRUE(p.waitShot([&](const Image& s) { return headerBands(s).size() == 2; }, 10000)) << p.log();
  EXPECT_FALSE(p.waitMenu(800));
  quitByF2(p);
}

// A command's notification on Wayland: its "Копировать ссылку" puts the
// link on the clipboard through wl-copy after the command has ended.
TEST_F(E2eSway, UploadNotifyAndItsCopyActionAfterTheCommandEnded) {
  NotificationBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no private session bus (dbus-daemon, python3-dbus)";
  SwayFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string file = makeFile("wayland note.txt", 5000, 31);
  Env env = box.env();
  for (const auto& [k, v] : sway.env()) env[k] = v;
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  std::string out;
  ASSERT_EQ(runTool({programPath(), "upload", "--notify", "--quiet", file}, env, &out), 0) << out;
  ASSERT_TRUE(bus.waitCount(1, 10000));
  const std::string n = bus.notifications()[0];
  EXPECT_EQ(fieldOf(n, "summary"), "wayland note.txt");
  EXPECT_EQ(fieldOf(n, "body") + "\n", out);
  ASSERT_EQ(bus.send("Invoke", {"uint32:" + fieldOf(n, "id"), "string:copy"}), 0);
  EXPECT_TRUE(waitUntil([&] { return sway.clipboard() == fieldOf(n, "body"); }, 10000)) << sway.clipboard();
  ASSERT_EQ(bus.send("Close", {"uint32:" + fieldOf(n, "id")}), 0);
}

}  // namespace
}  // namespace fv::e2e
