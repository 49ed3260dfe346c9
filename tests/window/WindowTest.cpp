// The Window on the headless backend: timers by identifier on a fake clock,
// the message queue across threads, input turned into messages, the soft-key
// bar, rotation, painting and frame dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/TestSupport.h"
#include "system/Clock.h"
#include "window/HeadlessWindow.h"
#include "window/Window.h"

namespace {

using namespace fv;

// Checks the Window class against a fake display, with input injected by the test instead of a
// user. A Recorder is the window's message handler and keeps a log of what it is given; a test
// acts on the window or its headless backend, calls drain() to have the waiting messages
// delivered, then compares take() with an expected list. Injected input and posted messages are
// delivered only while a loop runs, so a comparison without drain() would miss them. The window
// sizing tests need no window and call plain functions with tables of cases.
struct Seen {
  std::uint32_t message;
  WParam wParam;
  LParam lParam;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{0x" << std::hex << s.message << std::dec << ", " << s.wParam << ", (" << pointX(s.lParam)
            << "," << pointY(s.lParam) << ")}";
}

// Logs first, then lets onMessage answer: a nonzero result from the hook goes straight back to the
// window, and zero falls through to the handling here. A hook that returned nonzero for WM_CLOSE
// would therefore keep defaultProc from being called.
class Recorder : public WindowProc {
 public:
  LResult handleMessage(std::uint32_t m, WParam w, LParam l) override {
    // The pointer has to come from the message, because WM_CREATE arrives before Window::create()
    // has returned anything to the test.
    if (m == WM_CREATE) window = Window::fromCreateParam(l);
    // The lParam of WM_CREATE leads to the window itself and differs from run to run, so 0 is
    // logged in its place to keep expected lists constant.
    seen.push_back({m, w, m == WM_CREATE ? 0 : l});
    if (onMessage) {
      const LResult r = onMessage(m, w, l);
      if (r != 0) return r;
    }
    if (m == WM_CLOSE) return window->defaultProc(m, w, l);
    return 0;
  }
  // The messages seen, WM_PAINT left out unless asked for.
  std::vector<Seen> take(bool withPaint = false) {
    std::vector<Seen> out;
    for (const auto& s : seen)
      if (withPaint || s.message != WM_PAINT) out.push_back(s);
    seen.clear();
    return out;
  }
  Window* window = nullptr;
  std::vector<Seen> seen;
  std::function<LResult(std::uint32_t, WParam, LParam)> onMessage;
};

// The window keeps calling proc, so proc must outlive it; the tests declare the Recorder first,
// which makes it the last of the two to be destroyed.
std::unique_ptr<Window> openHeadless(Recorder& proc, int w = 240, int h = 400) {
  WindowOptions o;
  o.backend = "headless";
  o.width = w;
  o.height = h;
  return Window::create(proc, o);
}

// Runs until no message is waiting. Timers that are due and pending paints come out here too,
// which lets a test move the clock or invalidate and then see the result at once.
void drain(Window& w) {
  Message m;
  while (w.peekMessage(m)) w.dispatchMessage(m);
}

class WindowTest : public ::testing::Test {
 protected:
  // A density or dump directory left in the caller's environment would change the bar height or
  // write files, so both start out unset and the window falls back to 96 dpi.
  void SetUp() override {
    unsetenv("FERROVOX_DPI");
    unsetenv("FERROVOX_FRAME_DUMP");
  }
  void TearDown() override {
    unsetenv("FERROVOX_DPI");
    unsetenv("FERROVOX_FRAME_DUMP");
  }
};

TEST_F(WindowTest, CreationSendsCreateThenSizeOfTheClientAreaAboveTheBar) {
  setenv("FERROVOX_DPI", "192", 1);
  Recorder proc;
  auto w = openHeadless(proc, 480, 800);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->dpi(), 192);
  EXPECT_EQ(proc.window, w.get());
  const int bar = softKeyBarHeight(192);
  EXPECT_EQ(bar, 52);
  EXPECT_EQ(w->clientRect(), (Rect{0, 0, 480, 800 - bar}));
  EXPECT_EQ(w->softKeyBarRect(), (Rect{0, 800 - bar, 480, 800}));
  EXPECT_EQ(w->screen().width, 480);
  EXPECT_EQ(w->screen().height, 800 - bar);
  drain(*w);
  EXPECT_EQ(proc.take(true), (std::vector<Seen>{{WM_CREATE, 0, 0},
                                                {WM_SIZE, SIZE_RESTORED, pointParam(480, 800 - bar)},
                                                {WM_PAINT, 0, 0}}));
}

TEST_F(WindowTest, RefusedCreationGivesNoWindow) {
  Recorder proc;
  proc.onMessage = [](std::uint32_t m, WParam, LParam) -> LResult { return m == WM_CREATE ? -1 : 0; };
  EXPECT_EQ(openHeadless(proc), nullptr);
  ASSERT_FALSE(proc.seen.empty());
  // WM_DESTROY still comes last after a refusal, so a handler can release there what it set up in
  // WM_CREATE.
  EXPECT_EQ(proc.seen.back().message, WM_DESTROY);
}

TEST_F(WindowTest, UnknownBackendGivesNoWindow) {
  Recorder proc;
  WindowOptions o;
  o.backend = "no-such-backend";
  EXPECT_EQ(Window::create(proc, o), nullptr);
  EXPECT_TRUE(proc.seen.empty());
}

TEST_F(WindowTest, TimersByIdentifierOnTheFakeClock) {
  // 4096 ticks short of the wrap. Timer 3, set below for 7000, falls due at 0x00000B58, a smaller
  // number than the start, so a plain comparison of tick values would fire it at once.
  std::uint32_t now = 0xFFFFF000u;  // the tick wraps during the test
  Recorder proc;
  WindowOptions o;
  o.backend = "headless";
  o.width = 240;
  o.height = 400;
  o.tickSource = [&] { return now; };
  auto w = Window::create(proc, o);
  ASSERT_TRUE(w);
  drain(*w);
  proc.take();
  // Delivers what is due and returns the timer ids in order of arrival. It also empties the log,
  // so a second call without moving the clock shows that nothing fires twice.
  auto timers = [&] {
    drain(*w);
    std::vector<int> ids;
    for (const auto& s : proc.take())
      if (s.message == WM_TIMER) ids.push_back(static_cast<int>(s.wParam));
    return ids;
  };

  w->setTimer(3, 7000);
  w->setTimer(6, 30);
  now += 29;
  EXPECT_TRUE(timers().empty());
  now += 1;
  EXPECT_EQ(timers(), std::vector<int>{6});
  EXPECT_TRUE(timers().empty());  // one tick per period
  now += 300;                     // late: still one WM_TIMER, no pile-up
  EXPECT_EQ(timers(), std::vector<int>{6});
  EXPECT_TRUE(timers().empty());

  // SetTimer with a running id replaces it and starts over.
  w->setTimer(6, 500);
  now += 499;
  EXPECT_TRUE(timers().empty());
  now += 1;
  EXPECT_EQ(timers(), std::vector<int>{6});

  w->killTimer(6);
  w->killTimer(99);  // not running: ignored
  EXPECT_FALSE(w->hasTimer(6));
  EXPECT_TRUE(w->hasTimer(3));
  // Timer 3 has been running for 830 ms already (29 + 1 + 300 + 499 + 1), so this step takes it
  // past its 7000 and also takes the clock through the wrap.
  now += 7000;
  EXPECT_EQ(timers(), std::vector<int>{3});
  now += 100000;
  EXPECT_EQ(timers(), std::vector<int>{3});

  // A period of 0 ticks every 10 ms.
  w->killTimer(3);
  w->setTimer(11, 0);
  now += 9;
  EXPECT_TRUE(timers().empty());
  now += 1;
  EXPECT_EQ(timers(), std::vector<int>{11});
}

TEST_F(WindowTest, TimerWakesABlockingGetMessage) {
  Recorder proc;
  auto w = openHeadless(proc);
  ASSERT_TRUE(w);
  drain(*w);
  // The clock is read before the timer is set: the timer counts from then.
  const std::uint32_t start = tickCount();
  w->setTimer(8, 40);
  Message m;
  ASSERT_TRUE(w->getMessage(m));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 8u);
  EXPECT_GE(tickCount() - start, 40u);
}

TEST_F(WindowTest, PostedFromOtherThreadsArriveInOrderAndQuitEndsTheLoop) {
  Recorder proc;
  auto w = openHeadless(proc);
  ASSERT_TRUE(w);
  // No lock guards this vector: both the hook and the posted functions are expected to run on the
  // thread that is in run(), while the worker only posts.
  std::vector<int> order;
  proc.onMessage = [&](std::uint32_t m, WParam wp, LParam) -> LResult {
    if (m == WM_USER) order.push_back(static_cast<int>(wp));
    return 0;
  };
  constexpr int kCount = 2000;
  std::thread worker([&] {
    for (int i = 0; i < kCount; ++i) {
      // Odd numbers go as functions and even ones as messages, so the strictly rising order at the
      // end shows that the two kinds share one queue.
      if (i % 2)
        w->post([&order, i] { order.push_back(i); });
      else
        w->postMessage(WM_USER, static_cast<WParam>(i));
      if (i % 100 == 0) std::this_thread::yield();
    }
    w->postQuitMessage(7);
  });
  const int code = w->run();
  worker.join();
  EXPECT_EQ(code, 7);
  ASSERT_EQ(order.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
}

TEST_F(WindowTest, QuitComesAfterWhatWasQueuedBeforeIt) {
  Recorder proc;
  auto w = openHeadless(proc);
  ASSERT_TRUE(w);
  drain(*w);
  w->postMessage(WM_USER, 1);
  w->postQuitMessage(3);
  Message m;
  ASSERT_TRUE(w->getMessage(m));
  EXPECT_EQ(m.message, WM_USER);
  // False means quit, but m is still filled in, with the exit code in wParam.
  EXPECT_FALSE(w->getMessage(m));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(w->getMessage(m));  // the quit stays
}

TEST_F(WindowTest, InputBecomesMessages) {
  Recorder proc;
  auto w = openHeadless(proc, 240, 400);
  ASSERT_TRUE(w);
  drain(*w);
  proc.take();
  HeadlessBackend& in = *w->headless();
  const int barTop = w->softKeyBarRect().top;  // 374 at 96 dpi
  const int barY = barTop + 10;

  // One row of the table: act only injects, and the messages are compared after the drain. The
  // rows share one window, so each must let go of what it pressed and leave the window active for
  // the next.
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<Seen> expected;
  };
  // The key-up lParam 0xC0000001 is a repeat count of 1 with bits 30 and 31 set, the
  // previous-state and transition flags of WM_KEYUP. In the text row U+1F600 lies outside the
  // basic plane, so it takes the surrogates 0xD83D and 0xDE00, and three characters give four
  // messages.
  const std::vector<Case> cases = {
      {"tap in the client area", [&] { in.injectTap(10, 20); },
       {{WM_LBUTTONDOWN, MK_LBUTTON, pointParam(10, 20)}, {WM_LBUTTONUP, 0, pointParam(10, 20)}}},
      {"a drag keeps its moves, even over the bar",
       [&] {
         // The press at y 300 is in the client area and that decides the whole drag: the move and
         // the release at y 384 still go to the client, although the bar starts at 374.
         in.injectPointerDown(100, 300);
         in.injectPointerMove(101, 350);
         in.injectPointerMove(102, barY);
         in.injectPointerUp(103, barY);
       },
       {{WM_LBUTTONDOWN, MK_LBUTTON, pointParam(100, 300)},
        {WM_MOUSEMOVE, MK_LBUTTON, pointParam(101, 350)},
        {WM_MOUSEMOVE, MK_LBUTTON, pointParam(102, barY)},
        {WM_LBUTTONUP, 0, pointParam(103, barY)}}},
      {"a drag above the window packs negative words",
       [&] {
         in.injectPointerDown(5, 5);
         in.injectPointerMove(-3, -7);
         in.injectPointerUp(-3, -7);
       },
       {{WM_LBUTTONDOWN, MK_LBUTTON, pointParam(5, 5)},
        {WM_MOUSEMOVE, MK_LBUTTON, pointParam(-3, -7)},
        {WM_LBUTTONUP, 0, pointParam(-3, -7)}}},
      {"moves without a press are no hover", [&] { in.injectPointerMove(50, 50); }, {}},
      {"tap on the left soft key", [&] { in.injectTap(20, barY); }, {{WM_COMMAND, 1300, 0}}},
      {"tap on the right soft key", [&] { in.injectTap(230, barY); }, {{WM_COMMAND, 1301, 0}}},
      {"a press slid off its soft key sends nothing",
       [&] {
         // Pressed on the left key and released at x 200, on the right one: neither command may be
         // sent, since press and release have to be on the same key.
         in.injectPointerDown(20, barY);
         in.injectPointerMove(200, barY);
         in.injectPointerUp(200, barY);
       },
       {}},
      {"a press slid off and back onto its soft key still counts",
       [&] {
         in.injectPointerDown(20, barY);
         // This point is in the client area, yet no WM_MOUSEMOVE is expected, because a press that
         // began on the bar stays with the bar.
         in.injectPointerMove(20, barTop - 30);
         in.injectPointerMove(25, barY);
         in.injectPointerUp(25, barY);
       },
       {{WM_COMMAND, 1300, 0}}},
      {"F1 and F2 are the soft keys",
       [&] {
         in.injectKey(VK_F1);
         in.injectKey(VK_F2);
       },
       {{WM_COMMAND, 1300, 0}, {WM_COMMAND, 1301, 0}}},
      {"arrows", [&] { in.injectKey(VK_LEFT); },
       {{WM_KEYDOWN, VK_LEFT, 1}, {WM_KEYUP, VK_LEFT, static_cast<LParam>(0xC0000001u)}}},
      {"Return also types a carriage return", [&] { in.injectKey(VK_RETURN); },
       {{WM_KEYDOWN, VK_RETURN, 1}, {WM_CHAR, 0x0D, 1}, {WM_KEYUP, VK_RETURN, static_cast<LParam>(0xC0000001u)}}},
      {"text is one WM_CHAR per UTF-16 unit", [&] { in.injectText(u"Aя\U0001F600"); },
       {{WM_CHAR, u'A', 1}, {WM_CHAR, 0x44F, 1}, {WM_CHAR, 0xD83D, 1}, {WM_CHAR, 0xDE00, 1}}},
      {"activation", [&] {
         in.injectActivate(false);
         in.injectActivate(true);
       },
       {{WM_ACTIVATE, WA_INACTIVE, 0}, {WM_ACTIVATE, WA_ACTIVE, 0}}},
  };
  for (const auto& c : cases) {
    c.act();
    drain(*w);
    EXPECT_EQ(proc.take(), c.expected) << c.name;
  }
}

TEST_F(WindowTest, ResizeIsARotation) {
  Recorder proc;
  auto w = openHeadless(proc, 240, 400);
  ASSERT_TRUE(w);
  drain(*w);
  proc.take(true);
  const int bar = softKeyBarHeight(96);
  w->headless()->injectResize(400, 240);
  drain(*w);
  EXPECT_EQ(proc.take(true),
            (std::vector<Seen>{{WM_SIZE, SIZE_RESTORED, pointParam(400, 240 - bar)}, {WM_PAINT, 0, 0}}));
  EXPECT_EQ(w->clientRect(), (Rect{0, 0, 400, 240 - bar}));
  EXPECT_EQ(w->screen().width, 400);
  EXPECT_EQ(w->screen().height, 240 - bar);
  // The bar moved to the new bottom: a tap there is a soft key.
  w->headless()->injectTap(390, 235);
  drain(*w);
  // x 390 lies beyond the old width of 240 and y 235 within the new bar (214 to 240), so the soft
  // keys' hit areas must have followed the resize.
  EXPECT_EQ(proc.take(), (std::vector<Seen>{{WM_COMMAND, 1301, 0}}));
}

TEST_F(WindowTest, PaintingFillsTheScreenAndOnePresentShowsIt) {
  Recorder proc;
  auto w = openHeadless(proc, 240, 400);
  ASSERT_TRUE(w);
  std::vector<Rect> painted;
  proc.onMessage = [&](std::uint32_t m, WParam, LParam) -> LResult {
    if (m == WM_PAINT) {
      painted.push_back(w->invalidRect());
      Canvas c(w->screen());
      c.fillRect(w->clientRect(), rgb(0x20, 0x40, 0xA0));
      c.fillRect({10, 10, 20, 20}, rgb(0xFF, 0, 0));
    }
    return 0;
  };
  drain(*w);
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(painted[0], w->clientRect());
  const auto frames = w->headless()->frameCount();

  // Two invalidations, one WM_PAINT covering both.
  const Rect a{0, 0, 10, 10}, b{50, 60, 70, 80};
  // The two areas are merged into the smallest rectangle around both, {0, 0, 70, 80}, which also
  // takes in pixels neither of them covers.
  w->invalidate(&a);
  w->invalidate(&b);
  drain(*w);
  ASSERT_EQ(painted.size(), 2u);
  EXPECT_EQ(painted[1], (Rect{0, 0, 70, 80}));
  EXPECT_EQ(w->headless()->frameCount(), frames + 1);

  // A frame is the whole window, 374 client rows and 26 of bar. Its pixels are 0xAARRGGBB, so
  // rgb(0x20, 0x40, 0xA0) reads as 0xFF2040A0.
  const Bitmap frame = w->headless()->lastFrame();
  ASSERT_EQ(frame.width, 240);
  ASSERT_EQ(frame.height, 400);
  EXPECT_EQ(frame.at(5, 5), 0xFF2040A0u);
  EXPECT_EQ(frame.at(15, 15), 0xFFFF0000u);
  EXPECT_EQ(frame.at(239, w->clientHeight() - 1), 0xFF2040A0u);
  // The bar is the platform's: not what the window painted.
  EXPECT_NE(frame.at(5, w->clientHeight() + 5), 0xFF2040A0u);

  // UpdateWindow paints at once; nothing invalid, nothing painted.
  w->invalidate();
  w->updateWindow();
  EXPECT_EQ(painted.size(), 3u);
  w->updateWindow();
  EXPECT_EQ(painted.size(), 3u);
}

TEST_F(WindowTest, SoftKeyTextsAreDrawnOnTheBar) {
  Recorder proc;
  auto w = openHeadless(proc, 240, 400);
  ASSERT_TRUE(w);
  drain(*w);
  // Counts near-white pixels of the bar in columns x0 up to but not including x1. The 24-bit
  // comparison is mostly decided by red, so green is tested on its own: 0xFF0000 passes the first
  // test and fails the second.
  auto whiteIn = [&](int x0, int x1) {
    const Bitmap f = w->headless()->lastFrame();
    int n = 0;
    for (int y = w->clientHeight() + 2; y < f.height; ++y)
      for (int x = x0; x < x1; ++x)
        if ((f.at(x, y) & 0xFFFFFF) > 0xC0C0C0 && ((f.at(x, y) >> 8) & 0xFF) > 0xC0) ++n;
    return n;
  };
  EXPECT_EQ(whiteIn(0, 240), 0);
  w->setSoftKeyText(0, u"Меню");
  EXPECT_EQ(w->softKeyText(0), u"Меню");
  EXPECT_GT(whiteIn(0, 120), 10);
  EXPECT_EQ(whiteIn(120, 240), 0);
  w->setSoftKeyText(1, u"Выход");
  EXPECT_GT(whiteIn(120, 240), 10);
}

TEST_F(WindowTest, CloseDestroysAndTheDestroyHandlerEndsTheLoop) {
  Recorder proc;
  auto w = openHeadless(proc);
  ASSERT_TRUE(w);
  // Returns 0 for WM_CLOSE, so the Recorder goes on to defaultProc; the WM_DESTROY that follows
  // posts the quit, without which run() would not return.
  proc.onMessage = [&](std::uint32_t m, WParam, LParam) -> LResult {
    if (m == WM_DESTROY) w->postQuitMessage(0);
    return 0;
  };
  w->setTimer(3, 10);
  w->headless()->injectClose();
  EXPECT_EQ(w->run(), 0);
  EXPECT_TRUE(w->isDestroyed());
  EXPECT_FALSE(w->hasTimer(3));
  const auto seen = proc.take();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2].message, WM_CLOSE);
  EXPECT_EQ(seen.back().message, WM_DESTROY);
  // A destroyed window takes no more messages.
  EXPECT_EQ(w->sendMessage(WM_USER), 0);
  w->postMessage(WM_USER);
  drain(*w);
  EXPECT_TRUE(proc.take().empty());
}

TEST_F(WindowTest, TheMessageBoxIsModalWhileTheWindowsMessagesGoOn) {
  Recorder proc;
  auto w = openHeadless(proc, 240, 400);
  ASSERT_TRUE(w);
  proc.onMessage = [&](std::uint32_t m, WParam, LParam) -> LResult {
    if (m == WM_PAINT) Canvas(w->screen()).fillRect(w->clientRect(), rgb(0xF0, 0xE0, 0x10));
    return 0;
  };
  // Delivers the first paint while the yellow hook is in place. The next hook paints nothing, so
  // the yellow found after the box has closed must come from what is painted here.
  drain(*w);
  proc.take(true);
  Bitmap during;
  Rect button;
  int ticks = 0;
  proc.onMessage = [&](std::uint32_t m, WParam, LParam) -> LResult {
    if (m != WM_TIMER) return 0;
    // The user, once the box is up: a tap beside it and a letter key
    // (neither reaches the window), then a tap on the button.
    if (++ticks == 1) {
      EXPECT_TRUE(w->modalMessageShown());
      during = w->headless()->lastFrame();
      button = w->modalButtonRect();
      w->headless()->injectTap(5, 5);
      w->headless()->injectKey('A');
      w->headless()->injectTap((button.left + button.right) / 2, (button.top + button.bottom) / 2);
    }
    return 0;
  };
  // showModalMessage() does not return until the box is closed, so the timer and the posted
  // message must be set up first; the timer hook is where the test acts while the box is up.
  w->setTimer(4, 10);
  w->postMessage(WM_USER, 42);
  w->showModalMessage(u"Нет данных для удаления. A rather long second sentence that has to wrap onto more lines.");
  EXPECT_FALSE(w->modalMessageShown());
  // Posted messages and timers went on; the taps and keys went to the box.
  const auto seen = proc.take();
  EXPECT_NE(std::find(seen.begin(), seen.end(), Seen{WM_USER, 42, 0}), seen.end());
  EXPECT_GE(ticks, 1);
  for (const auto& s : seen) {
    EXPECT_NE(s.message, WM_LBUTTONDOWN);
    EXPECT_NE(s.message, WM_KEYDOWN);
    EXPECT_NE(s.message, WM_CHAR);
  }
  // What the box looked like: the window dimmed behind a box with a button.
  ASSERT_FALSE(button.isEmpty());
  ASSERT_EQ(during.width, 240);
  const std::uint32_t dimmed = during.at(2, 2);
  EXPECT_LT((dimmed >> 16) & 0xFF, 0xF0u);
  EXPECT_GT((dimmed >> 16) & 0xFF, 0x40u);
  EXPECT_EQ(during.at(button.left + 3, (button.top + button.bottom) / 2), 0xFF5E5E62u);
  // Afterwards the window shows as before.
  EXPECT_EQ(w->headless()->lastFrame().at(2, 2), 0xFFF0E010u);
}

TEST_F(WindowTest, KeysCloseTheMessageBoxAndAQuitEndsIt) {
  Recorder proc;
  auto w = openHeadless(proc);
  ASSERT_TRUE(w);
  drain(*w);
  for (std::uint32_t vk : {VK_RETURN, VK_SPACE, VK_ESCAPE, VK_F1, VK_F2}) {
    // The key is queued before the box exists and is read once the box is up. A key that failed to
    // close it would leave showModalMessage() waiting.
    w->headless()->injectKey(vk);
    w->showModalMessage(u"x");
    EXPECT_FALSE(w->modalMessageShown()) << vk;
  }
  // The box gives way to the quit but does not consume it, so run() can still return the 5.
  w->postQuitMessage(5);
  w->showModalMessage(u"x");
  EXPECT_TRUE(w->quitPosted());
  EXPECT_EQ(w->run(), 5);
}

TEST_F(WindowTest, EveryPresentedFrameIsDumpedAsPng) {
  fvtest::TempDir dir;
  setenv("FERROVOX_FRAME_DUMP", dir.path.c_str(), 1);
  Recorder proc;
  auto w = openHeadless(proc, 200, 300);
  ASSERT_TRUE(w);
  drain(*w);
  w->invalidate();
  drain(*w);
  for (const char* name : {"frame-000001.png", "frame-000002.png"}) {
    std::ifstream f(dir.file(name), std::ios::binary);
    ASSERT_TRUE(f) << name;
    // A PNG starts with 8 signature bytes, then the IHDR chunk: 4 bytes of length, 4 of type, the
    // width at offset 16 and the height at 20, both big-endian. 24 bytes are enough to check them.
    unsigned char head[24];
    f.read(reinterpret_cast<char*>(head), sizeof head);
    ASSERT_EQ(f.gcount(), 24);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head + 1), 3), "PNG");
    const auto be32 = [&](int at) {
      return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
    };
    EXPECT_EQ(be32(16), 200);
    EXPECT_EQ(be32(20), 300);
  }
}

TEST(WindowSizing, PhoneScreenAtTheDensityFittedToTheDesktop) {
  struct Case {
    int dpi;
    Size available;
    Size expected;
  };
  // The phone window is 240 by 400 at 96 dpi and grows with the density: 128 dpi gives 400 * 128 /
  // 96 = 533.3, cut to 533. A smaller screen keeps the 3:5 shape, so 600 rows allow 600 * 3 / 5 =
  // 360 columns. An empty available size sets no limit.
  const Case cases[] = {
      {192, {}, {480, 800}},
      {96, {}, {240, 400}},
      {128, {}, {320, 533}},
      {192, {1920, 1000}, {480, 800}},
      {192, {400, 600}, {360, 600}},   // height limits
      {192, {300, 2000}, {300, 500}},  // width limits
  };
  for (const auto& c : cases)
    EXPECT_EQ(phoneWindowSize(c.dpi, c.available), c.expected) << c.dpi << " dpi";
}

TEST(WindowSizing, ARememberedSizeOnADesktopOnlyShrunkToFit) {
  struct Case {
    int dpi;
    Size available;
    Size remembered;
    Size expected;
  };
  // A remembered size counts only on a desktop and is limited to the screen there; in the other
  // rows the result is the phone window's.
  const Case cases[] = {
      {96, {972, 921}, {500, 700}, {500, 700}},     // a desktop: as the user left it
      {96, {972, 921}, {1500, 2000}, {972, 921}},   // a smaller desktop now
      {96, {972, 921}, {}, {240, 400}},             // nothing remembered: the phone window
      {192, {480, 800}, {300, 300}, {480, 800}},    // a phone's screen is filled as always
      {192, {400, 600}, {1000, 1000}, {360, 600}},  // smaller than the phone window
      {96, {}, {500, 700}, {240, 400}},             // no idea of the screen: no desktop
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openingWindowSize(c.dpi, c.available, c.remembered), c.expected)
        << c.available.width << "x" << c.available.height;
  }
  EXPECT_TRUE(isDesktopScreen(96, {972, 921}));
  EXPECT_FALSE(isDesktopScreen(192, {480, 800}));
  EXPECT_FALSE(isDesktopScreen(192, {1000, 800}));
}

TEST_F(WindowTest, TheWheelAndDroppedFilesBecomeMessages) {
  Recorder proc;
  auto w = openHeadless(proc);
  ASSERT_TRUE(w);
  drain(*w);
  proc.take();
  w->headless()->inject(InputEvent::wheelAt(100, 200, -240));
  w->headless()->inject(InputEvent::wheelAt(100, 390, 120));  // over the soft-key bar: no list there
  w->headless()->inject(InputEvent::dropFile("/tmp/a b.txt"));
  // The byte 0xFF cannot occur in UTF-8, so this name shows that paths are passed on as bytes and
  // not converted.
  w->headless()->inject(InputEvent::dropFile("/tmp/\xff.bin"));
  w->pumpEvents(0);
  drain(*w);
  EXPECT_EQ(proc.take(), (std::vector<Seen>{{WM_MOUSEWHEEL, wordParam(0, -240), pointParam(100, 200)},
                                            {WM_DROPFILES, 0, 0},
                                            {WM_DROPFILES, 0, 0}}));
  EXPECT_EQ(wheelDelta(wordParam(0, -240)), -240);
  // The files come in their order, with their bytes, once.
  EXPECT_EQ(w->takeDroppedFiles(), (std::vector<std::string>{"/tmp/a b.txt", "/tmp/\xff.bin"}));
  EXPECT_TRUE(w->takeDroppedFiles().empty());
}

TEST(WindowSizing, DensityFromTheDisplayOrTheEnvironment) {
  unsetenv("FERROVOX_DPI");
  EXPECT_EQ(chooseScreenDpi(100.4), 100);
  EXPECT_EQ(chooseScreenDpi(0.0), 96);
  EXPECT_EQ(chooseScreenDpi(5000.0), 96);
  setenv("FERROVOX_DPI", "192", 1);
  EXPECT_EQ(chooseScreenDpi(100.0), 192);
  // Text that is no number, and below it 10, which is too low, are ignored in favour of the
  // display's own density.
  setenv("FERROVOX_DPI", "abc", 1);
  EXPECT_EQ(chooseScreenDpi(120.0), 120);
  setenv("FERROVOX_DPI", "10", 1);
  EXPECT_EQ(chooseScreenDpi(120.0), 120);
  unsetenv("FERROVOX_DPI");
  EXPECT_EQ(softKeyBarHeight(96), 26);
  EXPECT_EQ(softKeyBarHeight(192), 52);
}

}  // namespace
