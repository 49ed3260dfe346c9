// The SDL window on a real X server (a private Xvfb per test): what it shows
// on the screen, clicks and keys from xdotool, the clipboard as xclip reads
// it, and a second instance handing over its command text.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"
#include "window/DisplayPower.h"
#include "system/Message.h"
#include "window/Window.h"
#include "shell/DeviceServices.h"

// XIdle.cpp: how long the X server has seen no input, in ms.
unsigned long xIdleMs();

namespace {

using namespace fv;

// Runs the window's SDL backend against a real X server and looks at it from outside, with
// xdotool, xprop, xclip and screenshots. The fixture starts the server, opens a window on it and
// waits until the Scene has painted and xdotool can find the window. External programs and the
// window run side by side, so a test starts something outside and then calls pumpUntil() to keep
// messages flowing until the effect shows. The second-instance test uses separate processes in
// place of the fixture.
struct Seen {
  std::uint32_t message;
  WParam wParam;
  LParam lParam;
};

// In the order top left, top right, bottom left, bottom right, which is the order both the
// painting and the checks index by.
constexpr Colour kQuadrants[4] = {rgb(0xE0, 0x20, 0x20), rgb(0x20, 0xC0, 0x40), rgb(0x20, 0x40, 0xE0),
                                  rgb(0xF0, 0xE0, 0x10)};

// Handles paints and timers itself and logs the rest, so seen holds no WM_PAINT or WM_TIMER. The
// four rectangles share their inner edges, so odd sizes leave no gap.
class Scene : public WindowProc {
 public:
  LResult handleMessage(std::uint32_t m, WParam w, LParam l) override {
    if (m == WM_CREATE) window = Window::fromCreateParam(l);
    if (m == WM_PAINT) {
      Canvas c(window->screen());
      const int cw = window->clientWidth(), ch = window->clientHeight();
      c.fillRect({0, 0, cw / 2, ch / 2}, kQuadrants[0]);
      c.fillRect({cw / 2, 0, cw, ch / 2}, kQuadrants[1]);
      c.fillRect({0, ch / 2, cw / 2, ch}, kQuadrants[2]);
      c.fillRect({cw / 2, ch / 2, cw, ch}, kQuadrants[3]);
      ++paints;
    } else if (m == WM_TIMER) {
      if (onTimer) onTimer();
    } else {
      seen.push_back({m, w, l});
    }
    if (m == WM_CLOSE) return window->defaultProc(m, w, l);
    return 0;
  }
  Window* window = nullptr;
  std::vector<Seen> seen;
  int paints = 0;
  std::function<void()> onTimer;
};

class XvfbWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    setenv("FERROVOX_DPI", "96", 1);
    // No box by default, since showMessage() would otherwise wait for a tap that nobody makes;
    // what was shown is read through takeShownMessages().
    setenv("FERROVOX_NO_MESSAGE_BOX", "1", 1);
    WindowOptions o;
    o.backend = "sdl";
    o.width = 240;
    o.height = 400;
    window_ = Window::create(scene_, o);
    ASSERT_TRUE(window_) << "the SDL window did not open";
    ASSERT_TRUE(pumpUntil([&] { return scene_.paints > 0; }));
    // The X window, as xdotool finds it by its title.
    std::string out;
    // The title may reach the server a little after the first paint, so the search is repeated
    // while the window's own loop goes on.
    ASSERT_TRUE(pumpUntil([&] {
      out.clear();
      return fvtest::run({"xdotool", "search", "--name", "^Ferrovox$"}, &out, 5000) == 0 && !out.empty();
    }));
    xid_ = out.substr(0, out.find('\n'));
    ASSERT_TRUE(geometry());
  }
  void TearDown() override {
    window_.reset();
    unsetenv("FERROVOX_DPI");
    unsetenv("FERROVOX_NO_MESSAGE_BOX");
  }

  // Runs the loop (without waiting for the quit) until pred holds.
  bool pumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Delivers first, then tests pred, then the clock, so pred is checked at least once whatever
    // the timeout. With a pred that is never true it serves as a pause during which the window
    // stays alive.
    for (;;) {
      Message m;
      while (window_->peekMessage(m)) window_->dispatchMessage(m);
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      window_->pumpEvents(10);
    }
  }
  // Reads xdotool's NAME=value lines; rfind(..., 0) == 0 tests for a prefix. The position is that
  // of the window on the screen, so adding x0_ and y0_ turns window coordinates into screenshot
  // coordinates.
  bool geometry() {
    std::string out;
    if (fvtest::run({"xdotool", "getwindowgeometry", "--shell", xid_}, &out, 5000) != 0) return false;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("X=", 0) == 0) x0_ = std::atoi(line.c_str() + 2);
      if (line.rfind("Y=", 0) == 0) y0_ = std::atoi(line.c_str() + 2);
      if (line.rfind("WIDTH=", 0) == 0) w_ = std::atoi(line.c_str() + 6);
      if (line.rfind("HEIGHT=", 0) == 0) h_ = std::atoi(line.c_str() + 7);
    }
    return w_ > 0 && h_ > 0;
  }
  // Both ends of the range count. The log is left as it is, so tests clear scene_.seen themselves
  // before a new step.
  std::vector<Seen> take(std::uint32_t first, std::uint32_t last) {
    std::vector<Seen> out;
    for (const auto& s : scene_.seen)
      if (s.message >= first && s.message <= last) out.push_back(s);
    return out;
  }

  // Declared first so that it is destroyed last: the window has to close while its X server still
  // runs.
  fvtest::Xvfb x_{800, 900};
  Scene scene_;
  std::unique_ptr<Window> window_;
  std::string xid_;
  int x0_ = 0, y0_ = 0, w_ = 0, h_ = 0;
};

// Drops the alpha, because screenshot pixels are compared as plain 0xRRGGBB.
std::uint32_t rgbOf(Colour c) {
  return (static_cast<std::uint32_t>(redOf(c)) << 16) | (greenOf(c) << 8) | blueOf(c);
}

TEST_F(XvfbWindowTest, TheScreenShowsThePaintedSceneAndTheSoftKeyBar) {
  EXPECT_EQ(w_, 240);
  EXPECT_EQ(h_, 400);
  // The window class is the program's desktop name, the name of its
  // desktop entry, so docks and task switchers show its icon.
  std::string found;
  EXPECT_EQ(fvtest::run({"xdotool", "search", "--class", "^ferrovox$"}, &found), 0);
  EXPECT_EQ(found, xid_ + "\n");
  std::string wmClass;
  EXPECT_EQ(fvtest::run({"xprop", "-id", xid_, "WM_CLASS"}, &wmClass), 0);
  EXPECT_EQ(wmClass, "WM_CLASS(STRING) = \"ferrovox\", \"ferrovox\"\n");
  window_->setSoftKeyText(0, u"Меню");
  window_->setSoftKeyText(1, u"Выход");
  pumpUntil([] { return false; }, 200);

  fvtest::Screenshot shot;
  ASSERT_TRUE(fvtest::takeScreenshot(shot, std::string(FV_BINARY_DIR) + "/tests/window/xvfb-window.png"));
  const int cw = window_->clientWidth(), ch = window_->clientHeight();
  // Centres of the four quadrants. With a client area of 240 by 374 they are (60, 93), (180, 93),
  // (60, 280) and (180, 280).
  const int px[4][2] = {{cw / 4, ch / 4}, {3 * cw / 4, ch / 4}, {cw / 4, 3 * ch / 4}, {3 * cw / 4, 3 * ch / 4}};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(shot.at(x0_ + px[i][0], y0_ + px[i][1]), rgbOf(kQuadrants[i])) << "quadrant " << i;
  // The edges of the client area are the scene's too.
  EXPECT_EQ(shot.at(x0_, y0_), rgbOf(kQuadrants[0]));
  EXPECT_EQ(shot.at(x0_ + cw - 1, y0_ + ch - 1), rgbOf(kQuadrants[3]));

  // The bar below it: dark, with white text in both halves.
  const auto bright = [](std::uint32_t p) { return ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && (p & 0xFF) > 0xC0; };
  int dark = 0, textLeft = 0, textRight = 0;
  for (int y = ch; y < window_->windowHeight(); ++y)
    for (int x = 0; x < window_->windowWidth(); ++x) {
      const std::uint32_t p = shot.at(x0_ + x, y0_ + y);
      if (bright(p)) (x < cw / 2 ? textLeft : textRight)++;
      if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80) ++dark;
    }
  EXPECT_GT(dark, window_->windowWidth() * (window_->windowHeight() - ch) / 2);
  EXPECT_GT(textLeft, 10);
  EXPECT_GT(textRight, 10);
  // Nothing of the window outside its rectangle.
  EXPECT_NE(shot.at(x0_ + w_ + 5, y0_ + 5), rgbOf(kQuadrants[1]));
}

TEST_F(XvfbWindowTest, ClicksAndKeysArriveAsMessagesInClientCoordinates) {
  scene_.seen.clear();
  ASSERT_EQ(fvtest::run({"xdotool", "mousemove", "--window", xid_, "37", "52", "click", "1"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return take(WM_LBUTTONUP, WM_LBUTTONUP).size() == 1; }));
  auto clicks = take(WM_MOUSEMOVE, WM_LBUTTONUP);
  ASSERT_GE(clicks.size(), 2u);
  EXPECT_EQ(clicks.front().message, WM_LBUTTONDOWN);
  EXPECT_EQ(clicks.front().wParam, MK_LBUTTON);
  EXPECT_EQ(pointX(clicks.front().lParam), 37);
  EXPECT_EQ(pointY(clicks.front().lParam), 52);
  EXPECT_EQ(clicks.back().message, WM_LBUTTONUP);
  EXPECT_EQ(pointX(clicks.back().lParam), 37);
  EXPECT_EQ(pointY(clicks.back().lParam), 52);

  // Keys go to the focused window.
  ASSERT_EQ(fvtest::run({"xdotool", "windowfocus", "--sync", xid_}), 0);
  scene_.seen.clear();
  // F1 goes last because its WM_COMMAND then marks that the keys before it have been handled. It
  // gives no WM_KEYDOWN, hence three downs for four keys.
  ASSERT_EQ(fvtest::run({"xdotool", "key", "Left", "Return", "space", "F1"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return !take(WM_COMMAND, WM_COMMAND).empty(); }));
  std::vector<WParam> downs;
  for (const auto& s : take(WM_KEYDOWN, WM_KEYDOWN)) downs.push_back(s.wParam);
  EXPECT_EQ(downs, (std::vector<WParam>{VK_LEFT, VK_RETURN, VK_SPACE}));
  std::vector<WParam> chars;
  for (const auto& s : take(WM_CHAR, WM_CHAR)) chars.push_back(s.wParam);
  // Left types nothing, so only Return and space give a WM_CHAR.
  EXPECT_EQ(chars, (std::vector<WParam>{0x0D, 0x20}));
  EXPECT_EQ(take(WM_KEYUP, WM_KEYUP).size(), 3u);
  EXPECT_EQ(commandId(take(WM_COMMAND, WM_COMMAND).front().wParam), 1300);

  // A click on the right half of the bar is the right soft key.
  scene_.seen.clear();
  const int barY = window_->clientHeight() + 10;
  ASSERT_EQ(fvtest::run({"xdotool", "mousemove", "--window", xid_, "200", std::to_string(barY), "click", "1"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return !take(WM_COMMAND, WM_COMMAND).empty(); }));
  EXPECT_EQ(commandId(take(WM_COMMAND, WM_COMMAND).front().wParam), 1301);
  EXPECT_TRUE(take(WM_LBUTTONDOWN, WM_LBUTTONUP).empty()) << "the bar's clicks are not the client's";
}

TEST_F(XvfbWindowTest, ResizingTheWindowIsARotation) {
  scene_.seen.clear();
  ASSERT_EQ(fvtest::run({"xdotool", "windowsize", xid_, "400", "240"}), 0);
  ASSERT_TRUE(pumpUntil([&] { return !take(WM_SIZE, WM_SIZE).empty(); }));
  const auto size = take(WM_SIZE, WM_SIZE).back();
  EXPECT_EQ(pointX(size.lParam), 400);
  EXPECT_EQ(pointY(size.lParam), 240 - softKeyBarHeight(96));
  EXPECT_EQ(window_->screen().width, 400);
}

TEST_F(XvfbWindowTest, CopiedTextIsWhatTheClipboardGives) {
  const std::u16string text = u"Фото\r\nhttps://tessarin.example/f/abc123";
  const Clipboard clipboard(windowClipboardBackend(*window_));
  copyToClipboard(clipboard, text);
  EXPECT_TRUE(takeShownMessages().empty());
  // The window owns the selection: keep its loop running while xclip reads.
  fvtest::Child xclip = fvtest::spawn({"xclip", "-o", "-selection", "clipboard"});
  ASSERT_GT(xclip.pid, 0);
  std::string got;
  int code = -100;
  pumpUntil(
      [&] {
        char buf[256];
        for (;;) {
          // A zero timeout, because xclip gets its text from this very window: blocking in read()
          // here would stop the loop that has to answer it.
          pollfd p{xclip.outFd, POLLIN, 0};
          if (poll(&p, 1, 0) <= 0) break;
          const ssize_t n = read(xclip.outFd, buf, sizeof buf);
          // End of output or an error: xclip is done, and its exit code replaces the -100 that
          // stands for not finished.
          if (n <= 0) {
            code = fvtest::waitFor(xclip, 1000);
            return true;
          }
          got.append(buf, static_cast<size_t>(n));
        }
        return false;
      },
      10000);
  if (xclip.pid > 0) code = fvtest::waitFor(xclip, 100);
  close(xclip.outFd);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(got, "Фото\r\nhttps://tessarin.example/f/abc123");
}

TEST_F(XvfbWindowTest, DisplayWithoutPowerControlIsLeftAsItIs) {
  // Xvfb has no DPMS: switching the display off does nothing and says so.
  EXPECT_FALSE(window_->setDisplayPower(kDisplayPowerOff));
  setDisplayPower(window_.get(), kPowerStateOff);
  keepAwake(window_.get());  // the screen saver reset needs no extension
  EXPECT_TRUE(takeShownMessages().empty());
}

TEST_F(XvfbWindowTest, TheKeepAwakeTickResetsTheScreenSaverClock) {
  pumpUntil([] { return false; }, 400);
  // xIdleMs() gives 0 when it cannot read the clock. Asserting a long idle time first keeps such a
  // 0 from passing as a reset below; 350 leaves some slack under the 400 ms pause.
  ASSERT_GE(xIdleMs(), 350u);
  keepAwake(window_.get());
  EXPECT_LT(xIdleMs(), 200u);
}

TEST_F(XvfbWindowTest, AMessageIsAModalBoxInTheWindowUntilTheUserTapsOk) {
  // The fixture opened its window with boxes turned off, so the variable is cleared and the window
  // opened again.
  unsetenv("FERROVOX_NO_MESSAGE_BOX");
  window_.reset();
  WindowOptions o;
  o.backend = "sdl";
  o.width = 240;
  o.height = 400;
  window_ = Window::create(scene_, o);
  ASSERT_TRUE(window_);
  ASSERT_TRUE(pumpUntil([&] { return scene_.paints > 0; }));
  setMessagesToStderr(false);
  takeShownMessages();

  // The user works from another thread: once the box is up (the window
  // tells it from a timer, which keeps ticking under the box), it looks at
  // the screen and taps OK.
  std::mutex mutex;
  std::condition_variable cv;
  Rect button;
  int ticks = 0;
  scene_.onTimer = [&] {
    ++ticks;
    std::lock_guard<std::mutex> lock(mutex);
    if (button.isEmpty() && window_->modalMessageShown()) {
      button = window_->modalButtonRect();
      cv.notify_all();
    }
  };
  // Must be running before showMessage(), which does not return until the box is closed.
  window_->setTimer(9, 20);
  fvtest::Screenshot shot;
  bool shotTaken = false;
  std::thread user([&] {
    Rect b;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // If the box never shows, the user gives up after 10 s without a tap, and shotTaken stays
      // false.
      if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return !button.isEmpty(); })) return;
      b = button;
    }
    // The button can be known before its frame has reached the screen, so the shot waits 200 ms.
    usleep(200000);
    shotTaken = fvtest::takeScreenshot(shot, std::string(FV_BINARY_DIR) + "/tests/window/xvfb-message-box.png");
    fvtest::run({"xdotool", "mousemove", "--window", xid_, std::to_string((b.left + b.right) / 2),
                 std::to_string((b.top + b.bottom) / 2), "click", "1"});
  });
  showMessage(u"Нет данных для удаления.");
  // shot and shotTaken are written by the other thread and may be read only after this.
  user.join();
  // The callback refers to locals of this test, while the window and its timer live on until
  // TearDown().
  scene_.onTimer = nullptr;
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{u"Нет данных для удаления."});
  setMessagesToStderr(true);
  EXPECT_GE(ticks, 2) << "timers stopped under the box";
  ASSERT_TRUE(shotTaken);
  ASSERT_FALSE(button.isEmpty());
  // On the screen: the button, and the scene dimmed around the box.
  EXPECT_EQ(shot.at(x0_ + button.left + 3, y0_ + (button.top + button.bottom) / 2), 0x5E5E62u);
  // 3 rows above the bar at the left edge, inside the blue quadrant and clear of the box.
  const std::uint32_t dimmed = shot.at(x0_ + 2, y0_ + window_->clientHeight() - 3);
  EXPECT_NE(dimmed, rgbOf(kQuadrants[2]));
  EXPECT_GT(dimmed & 0xFF, 0x40u) << "still the blue quadrant, dimmed";
  // And the box is gone.
  pumpUntil([] { return false; }, 100);
  fvtest::Screenshot after;
  ASSERT_TRUE(fvtest::takeScreenshot(after));
  EXPECT_EQ(after.at(x0_ + 2, y0_ + window_->clientHeight() - 3), rgbOf(kQuadrants[2]));
}

TEST(XvfbSecondInstance, HandsOverItsCommandTextToTheRunningWindow) {
  fvtest::Xvfb x;
  ASSERT_TRUE(x.ok());
  fvtest::TempDir runtime;
  // Both processes get the same private runtime directory, so they find each other and no instance
  // outside the test.
  const std::map<std::string, std::string> env = {
      {"XDG_RUNTIME_DIR", runtime.path}, {"FERROVOX_VIDEO", "sdl"}, {"FERROVOX_DPI", "96"}};
  const std::string probe = fvtest::builtProgram("instance_probe");
  const std::string log = runtime.file("received.log");
  fvtest::Child first = fvtest::spawn({probe, "serve", log}, env);
  // Sending before the first instance reports ready could leave no one to receive the text.
  const std::string ready = fvtest::readLine(first, 15000);
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;

  EXPECT_EQ(fvtest::run({probe, "send", "cmd-camera-0-Tessarin"}, nullptr, 20000, env), 0);
  std::ifstream in(log);
  std::stringstream s;
  s << in.rdbuf();
  // 21 characters and a terminator in UTF-16 make 22 * 2 = 44 bytes.
  EXPECT_EQ(s.str(), "tag=72 bytes=44 terminated=1 text=cmd-camera-0-Tessarin\n");
  // Only one window: the second start opened none.
  std::string out;
  EXPECT_EQ(fvtest::run({"xdotool", "search", "--name", "^Ferrovox$"}, &out), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

  // The same channel carries the end: on this text the first instance is expected to leave its
  // loop and exit with 0.
  EXPECT_EQ(fvtest::run({probe, "send", "quit"}, nullptr, 20000, env), 0);
  EXPECT_EQ(fvtest::waitFor(first, 10000), 0);
  close(first.outFd);
}

}  // namespace
