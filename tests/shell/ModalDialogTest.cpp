// The dialog run modally over a real Window on the headless backend: input
// injected as the backend delivers it, frames read back as presented.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "window/HeadlessWindow.h"
#include "system/Message.h"
#include "window/Window.h"
#include "shell/ServerDialog.h"
#include "tests/shell/DialogTestSupport.h"

namespace fv {
namespace {

using namespace serverdialog;
using dialogtest::TempDir;

// The main window: paints its client area red and records what reaches it.
class MainProc : public WindowProc {
 public:
  // Each message is recorded before it is answered, so got() also sees those that return early. A
  // paint goes to the open dialog first in cooperative mode; if openDialog.paint() returns false,
  // the red fill follows. WM_CLOSE needs defaultProc, which destroys the window.
  LResult handleMessage(std::uint32_t message, WParam wParam, LParam lParam) override {
    received.push_back(message);
    if (message == WM_TIMER) ++timers;
    // The pointer is taken from the create message because Window::create() has not yet returned
    // to the fixture at this point.
    if (message == WM_CREATE) window = Window::fromCreateParam(lParam);
    if (message == WM_PAINT && window) {
      Canvas c(window->screen());
      if (cooperative && openDialog.paint(c)) {
        ++dialogPaints;
        return 0;
      }
      c.fillRect(window->clientRect(), hexColour(0xFF0000));
    }
    if (message == WM_CLOSE && window) return window->defaultProc(message, wParam, lParam);
    return 0;
  }
  bool got(std::uint32_t message) const {
    return std::find(received.begin(), received.end(), message) != received.end();
  }
  Window* window = nullptr;
  std::vector<std::uint32_t> received;
  // Atomic because the driver thread reads it while the test thread counts; received has no such
  // guard and belongs to the test thread.
  std::atomic<int> timers{0};
  bool cooperative = false;  // paints the open dialog itself
  OpenDialog openDialog;     // where runServerDialog shows the dialog it runs
  int dialogPaints = 0;
};

class ModalDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    // Drops messages left by an earlier test, since EmptyNameKeepsTheDialogUntilCancelled compares
    // the whole list.
    takeShownMessages();
    WindowOptions options;
    options.width = 480;
    options.height = 800;
    options.backend = "headless";
    window = Window::create(proc, options);
    ASSERT_TRUE(window);
    headless = window->headless();
    ASSERT_TRUE(headless);
    window->setSoftKeyText(0, u"Меню");
    window->setSoftKeyText(1, u"Выход");
    // Handles what creating the window queued and then forgets it, so that got() tells only of
    // messages that came after SetUp.
    Message m;
    while (window->peekMessage(m)) window->dispatchMessage(m);
    proc.received.clear();
    store.open(path);
  }
  void TearDown() override {
    // run() normally joins the driver. This covers a test that ends before that, as destroying a
    // joinable std::thread terminates the program.
    if (driver.joinable()) driver.join();
  }

  // Once the dialog is on screen, the driver thread injects the input, as a
  // user who waits to see the dialog before typing.
  void whenShown(std::function<void(HeadlessBackend&)> input,
                 std::function<bool()> alsoWaitFor = {}) {
    // Call this before run(), which holds the test thread until the dialog ends.
    driver = std::thread([this, input = std::move(input), alsoWaitFor = std::move(alsoWaitFor)] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline) {
        // The pixel lies in the dialog's caption. The main window paints it red, so the colour
        // tells which of the two is on screen.
        const Bitmap frame = headless->lastFrame();
        if (!frame.isEmpty() && colourOfPixel(frame.at(2, 0)) == DialogColours{}.captionTop &&
            (!alsoWaitFor || alsoWaitFor())) {
          shown = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Also reached after the 20 seconds run out, with shown still false: the input can then
      // still end the dialog, where skipping it would leave run() waiting.
      input(*headless);
    });
  }

  int run(int action, int index) {
    const int r = runServerDialog(*window, store, action, index, proc.openDialog);
    // Joining here lets the checks run after all input was injected, and leaves driver free for
    // another whenShown() in the same test.
    if (driver.joinable()) driver.join();
    return r;
  }

  // The order of the members matters: file and path are initialised from dir, and window is
  // destroyed before the proc it was created with.
  TempDir dir;
  std::string file = dir.file("servers.xml");
  std::u16string path = dir.wide("servers.xml");
  ServerStore store;
  MainProc proc;
  std::unique_ptr<Window> window;
  HeadlessBackend* headless = nullptr;
  std::thread driver;
  std::atomic<bool> shown{false};
};

TEST_F(ModalDialogTest, TypedServerIsSavedWithTheLeftSoftKey) {
  std::u16string textsWhileOpen[2];
  // Posted before run(), so it is the dialog's own message loop that runs it, while the dialog's
  // soft-key texts are in place.
  window->post([&] {
    textsWhileOpen[0] = window->softKeyText(0);
    textsWhileOpen[1] = window->softKeyText(1);
  });
  // Nothing dispatches messages between here and run(), so a counted timer shows that the dialog's
  // loop passed it on. The driver waits for one before typing, or the dialog could end too early.
  window->setTimer(3, 20);
  whenShown([](HeadlessBackend& h) {
    h.injectText(u"Дом");
    h.injectKey(VK_TAB);
    h.injectText(u"ftp.example.org");
    h.injectKey(VK_TAB);
    h.injectKey(VK_BACK);
    h.injectKey(VK_BACK);
    h.injectText(u"2121");
    h.injectKey(VK_F1);  // the left soft key: "OK"
  }, [this] { return proc.timers > 0; });
  EXPECT_EQ(run(0, 0), IDOK);
  EXPECT_TRUE(shown);
  EXPECT_EQ(textsWhileOpen[0], u"OK");
  EXPECT_EQ(textsWhileOpen[1], u"Отмена");
  EXPECT_EQ(window->softKeyText(0), u"Меню");
  EXPECT_EQ(window->softKeyText(1), u"Выход");
  EXPECT_TRUE(headless->raised());

  // Input went to the dialog alone; timers still reached the main window.
  for (std::uint32_t m : {WM_CHAR, WM_KEYDOWN, WM_COMMAND, WM_LBUTTONDOWN})
    EXPECT_FALSE(proc.got(m)) << m;
  EXPECT_TRUE(proc.got(WM_TIMER));

  // A second store reads the file again, so the checks see what was saved and not what store has
  // in memory.
  ServerStore back;
  back.open(path);
  ASSERT_EQ(back.count(), 1);
  ServerEntry e;
  back.entryAt(0, e);
  EXPECT_EQ(e.name, u"Дом");
  EXPECT_EQ(e.host, u"ftp.example.org");
  EXPECT_EQ(e.port, 2121);

  // After the dialog the main window repaints its own content.
  Message m;
  while (window->peekMessage(m)) window->dispatchMessage(m);
  EXPECT_EQ(colourOfPixel(headless->lastFrame().at(2, 0)), hexColour(0xFF0000));
}

TEST_F(ModalDialogTest, TapsOnFieldsCaptionOkAndSoftKeys) {
  // The dialog's layout over this window, to know where to tap.
  ServerDialog probe(store, 0, 0);
  // The same rectangle and dpi as the real dialog gets, so the field and the button lie at the
  // same places.
  probe.layout(window->clientRect(), window->dpi());
  const Rect ftp = probe.field(kFtpField)->rect();
  const Rect ok = probe.okButtonRect();
  whenShown([ftp, ok](HeadlessBackend& h) {
    h.injectText(u"N");
    h.injectTap((ftp.left + ftp.right) / 2, (ftp.top + ftp.bottom) / 2);
    h.injectText(u"host");
    h.injectTap((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
  });
  EXPECT_EQ(run(0, 0), IDOK);
  ServerStore back;
  back.open(path);
  ServerEntry e;
  ASSERT_TRUE(back.entryAt(0, e));
  EXPECT_EQ(e.name, u"N");
  EXPECT_EQ(e.host, u"host");

  // A tap on the left half of the soft-key bar is the menu bar's "OK".
  Message m;
  while (window->peekMessage(m)) window->dispatchMessage(m);
  // Needed before the second dialog: with the first one's caption still in the last frame, the
  // driver would take it for the new dialog and type too soon.
  ASSERT_EQ(colourOfPixel(headless->lastFrame().at(2, 0)), hexColour(0xFF0000));
  const Rect bar = window->softKeyBarRect();
  whenShown([bar](HeadlessBackend& h) {
    h.injectText(u"Second");
    h.injectTap(bar.left + 10, (bar.top + bar.bottom) / 2);
  });
  EXPECT_EQ(run(0, 0), IDOK);
  back.open(path);
  EXPECT_EQ(back.count(), 2);
}

TEST_F(ModalDialogTest, MainWindowMayPaintTheOpenDialogItself) {
  proc.cooperative = true;
  whenShown([](HeadlessBackend& h) {
    h.injectText(u"abc");
    h.injectKey(VK_ESCAPE);
  });
  EXPECT_EQ(run(0, 0), 0);
  EXPECT_GT(proc.dialogPaints, 0);
  // The pointer is cleared when the dialog ends, so a later paint does not reach a dialog that is
  // gone; paint() returns false and MainProc fills red again.
  EXPECT_EQ(proc.openDialog.dialog, nullptr);
  Bitmap b(10, 10);
  Canvas c(b);
  EXPECT_FALSE(proc.openDialog.paint(c));
}

TEST_F(ModalDialogTest, CancelByTheRightSoftKeyWritesNothing) {
  store.add(ServerEntry{u"A", u"h", u"u", u"p", u"w", 21});
  // Saved first, so that there is a file whose bytes can be compared after the cancel.
  store.save();
  const std::string bytes = dialogtest::readBytes(file);
  whenShown([](HeadlessBackend& h) {
    h.injectKey(VK_TAB);
    h.injectText(u"changed");
    h.injectKey(VK_F2);
  });
  EXPECT_EQ(run(1, 0), 0);
  EXPECT_EQ(dialogtest::readBytes(file), bytes);
  EXPECT_EQ(window->softKeyText(1), u"Выход");
}

TEST_F(ModalDialogTest, EmptyNameKeepsTheDialogUntilCancelled) {
  whenShown([](HeadlessBackend& h) {
    // F1 and Return each try to accept the empty name and each bring one message, hence the two
    // expected below; Escape then ends the dialog.
    h.injectKey(VK_F1);
    h.injectKey(VK_RETURN);
    h.injectKey(VK_ESCAPE);
  });
  EXPECT_EQ(run(0, 0), 0);
  EXPECT_EQ(takeShownMessages(),
            (std::vector<std::u16string>{kNameMissingMessage, kNameMissingMessage}));
  ServerStore back;
  back.open(path);
  EXPECT_EQ(back.count(), 0);
  // The Escape that closed it ends there: its character does not reach the
  // main window.
  Message m;
  while (window->peekMessage(m)) window->dispatchMessage(m);
  EXPECT_FALSE(proc.got(WM_CHAR));
  EXPECT_TRUE(proc.got(WM_KEYUP));
}

TEST_F(ModalDialogTest, CloseRequestCancelsAndReachesTheMainWindowAfterwards) {
  whenShown([](HeadlessBackend& h) {
    h.injectText(u"x");
    h.injectClose();
  });
  EXPECT_EQ(run(0, 0), 0);
  // The close request ends the dialog but is kept for the main window, which gets it from the loop
  // below and not during run().
  EXPECT_FALSE(proc.got(WM_CLOSE));
  EXPECT_FALSE(window->isDestroyed());
  Message m;
  bool closed = false;
  while (window->peekMessage(m)) {
    // Noted before dispatching, and with |= so that later messages do not reset it.
    closed |= m.message == WM_CLOSE;
    window->dispatchMessage(m);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(window->isDestroyed());
  ServerStore back;
  back.open(path);
  EXPECT_EQ(back.count(), 0);
}

}  // namespace
}  // namespace fv
