// The device services over the headless backend and real child processes:
// clipboard messages, the system's error text, opening files with a launcher
// on PATH (one argument, no shell), display power and the keep-awake tick.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"
#include "desktop/Clipboard.h"
#include "window/DisplayPower.h"
#include "desktop/OpenFile.h"
#include "window/HeadlessWindow.h"
#include "window/Window.h"
#include "shell/DeviceServices.h"
#include "text/Text.h"

namespace {

using namespace fv;

// A window needs a procedure to deliver its messages to; this one answers 0 to whatever arrives.
class Idle : public WindowProc {
 public:
  LResult handleMessage(std::uint32_t, WParam, LParam) override { return 0; }
};

// The procedure is passed by reference, so callers declare it before the window: locals are
// destroyed in reverse order, and it then outlives the window.
std::unique_ptr<Window> headlessWindow(Idle& proc) {
  WindowOptions o;
  o.backend = "headless";
  o.width = 240;
  o.height = 400;
  return Window::create(proc, o);
}

// A file that cannot be opened reads as an empty string, so a launcher that never ran fails the
// comparison instead of stopping the test.
std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class DeviceServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    takeShownMessages();
  }
  // Message output is process-wide, so it is switched back on here and leftover messages are
  // dropped before the next test.
  void TearDown() override {
    setMessagesToStderr(true);
    takeShownMessages();
  }
};

TEST_F(DeviceServicesTest, ClipboardTextsAndItsTwoMessages) {
  // No window: no clipboard to open.
  const Clipboard none;
  // A Clipboard built without a backend still accepts the call; the user is told it is
  // unavailable.
  copyToClipboard(none, u"https://a.example/x");
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{u"Буфер обмена недоступен"});

  Idle proc;
  auto w = headlessWindow(proc);
  ASSERT_TRUE(w);
  const Clipboard clipboard(windowClipboardBackend(*w));
  copyToClipboard(clipboard, u"Заголовок\r\nhttps://a.example/x");
  EXPECT_TRUE(takeShownMessages().empty());
  EXPECT_EQ(clipboard.text(), u"Заголовок\r\nhttps://a.example/x");
  // The window's own selection holds it: what a paste in the window reads.
  EXPECT_EQ(w->selectionHooks().getClipboard(), "Заголовок\r\nhttps://a.example/x");

  // An empty text changes nothing and says nothing.
  copyToClipboard(clipboard, u"");
  EXPECT_TRUE(takeShownMessages().empty());
  EXPECT_EQ(clipboard.text(), u"Заголовок\r\nhttps://a.example/x");

  // A clipboard that refuses the text.
  ClipboardBackend refusing;
  // Here a clipboard exists but its setter reports failure, which gives the other message, the one
  // with the error prefix. The window's own clipboard keeps its text.
  refusing.setText = [](const std::string&) { return false; };
  copyToClipboard(Clipboard(refusing), u"x");
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{u"ошибка: Буфер обмена недоступен"});
  EXPECT_EQ(clipboard.text(), u"Заголовок\r\nhttps://a.example/x");

  // A destroyed window has no selections left to hand out.
  w->destroy();
  // The hook is a callable that tests false when empty, so code that kept the window can notice
  // there is nothing left to call.
  EXPECT_FALSE(w->selectionHooks().setClipboard);
}

TEST_F(DeviceServicesTest, SystemErrorShowsTheTextOfTheLastError) {
  // errno is set directly before each call, since almost any library call in between could
  // overwrite it.
  errno = ENOENT;
  showSystemError();
  errno = EACCES;
  showSystemError();
  EXPECT_EQ(takeShownMessages(),
            (std::vector<std::u16string>{fromUtf8(std::strerror(ENOENT)), fromUtf8(std::strerror(EACCES))}));
}

TEST_F(DeviceServicesTest, DisplayPowerAndKeepAwakeReachTheBackend) {
  // No window, no display: nothing happens (and nothing breaks).
  setDisplayPower(nullptr, kPowerStateOff);
  keepAwake(nullptr);

  Idle proc;
  auto w = headlessWindow(proc);
  ASSERT_TRUE(w);
  // The backend is still read after destroy() below, so the Window object itself has to stay alive
  // until the test ends.
  HeadlessBackend* screen = w->headless();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->recordedDisplayPower(), kDisplayPowerOn);
  EXPECT_EQ(screen->recordedIdleResets(), 0);
  setDisplayPower(w.get(), kPowerStateOff);
  EXPECT_EQ(screen->recordedDisplayPower(), kDisplayPowerOff);
  keepAwake(w.get());
  keepAwake(w.get());
  EXPECT_EQ(screen->recordedIdleResets(), 2);
  EXPECT_EQ(screen->recordedDisplayPower(), kDisplayPowerOff) << "the keep-awake tick leaves a switched-off display off";
  setDisplayPower(w.get(), kPowerStateOn);
  EXPECT_EQ(screen->recordedDisplayPower(), kDisplayPowerOn);

  // A closed window's display is no longer switched.
  w->destroy();
  // After destroy() both calls must leave the backend alone: the power stays on as last set, and
  // the count stays at the 2 ticks from before.
  setDisplayPower(w.get(), kPowerStateOff);
  keepAwake(w.get());
  EXPECT_EQ(screen->recordedDisplayPower(), kDisplayPowerOn);
  EXPECT_EQ(screen->recordedIdleResets(), 2);
}

// A launcher of our own named xdg-open, first on PATH.
class OpenFileTest : public DeviceServicesTest {
 protected:
  void SetUp() override {
    // The base setup silences messages and drains them first; the teardown undoes this class's
    // changes before it calls the base.
    DeviceServicesTest::SetUp();
    // PATH is copied into a string because the pointer from getenv may not survive the setenv
    // below, and the teardown needs the old value.
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir_.path + ":" + oldPath_).c_str(), 1);
    // The launcher script is a child process and inherits this variable, which is how it learns
    // where to write its arguments.
    setenv("FV_OPEN_LOG", dir_.file("args").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FV_OPEN_LOG");
    DeviceServicesTest::TearDown();
  }
  void launcher(const std::string& body) {
    const std::string path = dir_.file("xdg-open");
    // The stream is closed at the end of the statement. That matters because Linux refuses to
    // execute a file that is still open for writing. A later call replaces the script.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }
  fvtest::TempDir dir_;
  std::string oldPath_;
};

TEST_F(OpenFileTest, ThePathIsOneArgumentAndNoShellSeesIt) {
  // The script writes the number of its arguments, then each argument on its own line. A path P
  // passed whole gives "1", then P; split at the space, the number would be higher.
  launcher("printf '%s\\n' \"$#\" \"$@\" > \"$FV_OPEN_LOG\"");
  const std::string marker = dir_.file("injected");
  // The name holds a space, both kinds of quotes and two command substitutions. If a shell
  // expanded either of them, the marker file would appear.
  const std::u16string path = fromUtf8("/tmp/a b/фото 'x\" $(touch " + marker + "); `touch " + marker + "`.jpg");
  openFile(path);
  EXPECT_TRUE(takeShownMessages().empty());
  EXPECT_EQ(readFile(dir_.file("args")), "1\n" + toUtf8(path) + "\n");
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the path was run as a command";

  // A name that would read as an option stays a file name.
  openFile(u"-rf");
  // The leading "./" keeps the name from looking like an option. The script overwrites its log on
  // every run, so this shows the second call alone.
  EXPECT_EQ(readFile(dir_.file("args")), "1\n./-rf\n");
}

TEST_F(OpenFileTest, ALauncherThatFailsGivesOneRussianLineAndItsWordsGoToStderr) {
  struct Case {
    const char* body;
    const char* path;
    const char* onStderr;
  };
  // The first script explains itself on stderr and its words are passed on; the second is silent,
  // so the exit code is reported in their place.
  const Case cases[] = {
      {"echo \"xdg-open: file '$1' does not exist\" >&2; exit 2", "/no/such/file.txt",
       "xdg-open: file '/no/such/file.txt' does not exist"},
      {"exit 4", "/x.txt", "xdg-open: exit code 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    launcher(c.body);
    ::testing::internal::CaptureStderr();
    openFile(fromUtf8(c.path));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The user's message is the same for both failures. The details go to stderr behind a prefix
    // that names the path.
    EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{std::u16string(kOpenFileFailed)});
    EXPECT_NE(err.find(std::string("ferrovox: open ") + c.path + ": "), std::string::npos) << err;
    EXPECT_NE(err.find(c.onStderr), std::string::npos) << err;
  }
}

TEST_F(OpenFileTest, OpenLinkHandsOnlyWebLinksToTheBrowserEachAsOneArgument) {
  struct Case {
    const char16_t* link;
    bool web;
  };
  // A link needs one of four schemes, in either case of letters, at the very start, and something
  // after "://". A space is accepted, but a line break is not.
  const Case cases[] = {
      {u"http://links.example/a b.txt", true},
      {u"HTTPS://Links.example/x?y=1&z=$(id)", true},
      {u"ftp://host/file", true},
      {u"ftps://host/file", true},
      {u"file:///etc/passwd", false},
      {u"javascript:alert(1)", false},
      {u"/home/user/file.txt", false},
      {u"-http://x", false},
      {u"http://", false},
      {u"http://host/a\nb", false},
      {u"", false},
  };
  launcher("printf '%s\\n' \"$#\" \"$@\" > \"$FV_OPEN_LOG\"");
  for (const Case& c : cases) {
    const std::string text = toUtf8(c.link);
    EXPECT_EQ(isWebLink(c.link), c.web) << text;
    // Removes the log of the previous row; otherwise a refused link would find that old file and
    // look as if it had been opened.
    std::remove(dir_.file("args").c_str());
    ::testing::internal::CaptureStderr();
    openLink(c.link);
    ::testing::internal::GetCapturedStderr();
    if (c.web) {
      EXPECT_TRUE(takeShownMessages().empty()) << text;
      EXPECT_EQ(readFile(dir_.file("args")), "1\n" + text + "\n");
    } else {
      EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{std::u16string(kOpenLinkFailed)}) << text;
      EXPECT_EQ(access(dir_.file("args").c_str(), F_OK), -1) << text << ": handed to the opener";
    }
  }
}

TEST_F(OpenFileTest, NoLauncherAtAll) {
  // PATH is narrowed to the test's folder, where no launcher was written, so the start itself
  // fails and the error carries the system's text for ENOENT.
  setenv("PATH", dir_.path.c_str(), 1);  // no xdg-open there
  const OpenFileResult r = openWithDefaultApp("/x.txt", 1000);
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error.find(std::strerror(ENOENT)), std::string::npos) << r.error;
}

TEST_F(OpenFileTest, ALauncherStillRunningIsNotWaitedForForever) {
  // The launcher runs for 3 seconds while the call may wait 300 ms. The 2000 ms bound lies between
  // them: slack for a slow machine, yet too short for a call that waited for the launcher to end.
  launcher("sleep 3");
  const auto start = std::chrono::steady_clock::now();
  const OpenFileResult r = openWithDefaultApp("/x.txt", 300);
  const auto took = std::chrono::steady_clock::now() - start;
  // A launcher still running at the time limit counts as started, without an error.
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.error.empty());
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

}  // namespace
