// How the real program starts and refuses to: the settings' defaults at the
// display's density, no display at all, and a second start whose hand-over
// to the running instance breaks off.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace fv::e2e {
namespace {

// The program run with nothing of the test's environment but what is given
// here (env -i), its standard error folded into the output.
int runBare(const Sandbox& box, const Env& extra, const std::vector<std::string>& args, std::string* out,
            int timeoutMs = 20000) {
  std::vector<std::string> argv = {"env", "-i"};
  Env env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
             {"HOME", box.user},
             {"FERROVOX_HOME", box.home},
             {"XDG_RUNTIME_DIR", box.run},
             {"XDG_CONFIG_HOME", box.user + "/.config"},
             {"FERROVOX_NO_MESSAGE_BOX", "1"},
             {"LANG", "C.UTF-8"},
             // SDL's libraries keep memory until exit (see Program::start).
             {"ASAN_OPTIONS", "detect_leaks=0"}};
  for (const auto& [k, v] : extra) env[k] = v;
  for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
  argv.insert(argv.end(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", programPath()});
  argv.insert(argv.end(), args.begin(), args.end());
  return runTool(argv, {}, out, timeoutMs);
}

// ---- the density of the settings' defaults -----------------------------------------

TEST(E2eStart, DefaultGestureFollowsTheDisplaysDensity) {
  // Xvfb's RandR output has no physical size, so SDL reads the density
  // from the screen's own size in millimetres only without RandR.
  // Desktops tell X11 programs their density through the resource
  // database (Xft.dpi, set with xrdb); it goes before the screen's size.
  const struct {
    int screenDpi;
    const char* xftDpi;       // "" none in the resource database
    const char* ferrovoxDpi;  // "" unset
    const char* gesture;
  } cases[] = {
      {192, "", "", "20"},
      {96, "", "", "10"},
      {96, "", "192", "20"},
      {96, "192", "", "20"},
      {192, "96", "", "10"},
      {96, "192", "96", "10"},
  };
  for (const auto& c : cases) {
    XServer x(1024, 1024, c.screenDpi);
    ASSERT_TRUE(x.ok());
    if (*c.xftDpi) {
      std::string xrdbOut;
      ASSERT_EQ(runTool({"sh", "-c", std::string("echo 'Xft.dpi:\t") + c.xftDpi + "' | xrdb -merge"},
                        {{"DISPLAY", x.display()}}, &xrdbOut),
                0)
          << xrdbOut;
    }
    Sandbox box;
    std::string out;
    const int code = runBare(box,
                             {{"DISPLAY", x.display()},
                              {"SDL_VIDEO_X11_XRANDR", "0"},
                              {"FERROVOX_QUIT_AFTER_START", "1"},
                              {"FERROVOX_DPI", c.ferrovoxDpi}},
                             {}, &out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(settingOf(box.file("settings.xml"), "kinesis_MinGesture"), c.gesture)
        << "screen " << c.screenDpi << " dpi, Xft.dpi " << c.xftDpi << ", FERROVOX_DPI=" << c.ferrovoxDpi;
  }
}

// ---- no display ------------------------------------------------------------------------

TEST(E2eStart, WithoutAnyDisplayItSaysSoAndEndsWhileHeadlessStillRuns) {
  Sandbox box;
  std::string out;
  // No DISPLAY, no WAYLAND_DISPLAY, no FERROVOX_VIDEO: not a window that
  // nobody sees (the time-out would end that one).
  EXPECT_EQ(runBare(box, {}, {}, &out), 1) << out;
  EXPECT_NE(out.find("ferrovox: no display found"), std::string::npos) << out;
  // Nothing runs on: the next start is a first start again.
  struct stat st;
  EXPECT_NE(::lstat((box.instanceSocket()).c_str(), &st), 0) << "its socket stayed";

  // The memory screen is still there when asked for.
  out.clear();
  EXPECT_EQ(runBare(box, {{"FERROVOX_VIDEO", "headless"}, {"FERROVOX_QUIT_AFTER_START", "1"}}, {}, &out), 0)
      << out;
  EXPECT_EQ(out.find("no display"), std::string::npos) << out;
  EXPECT_EQ(settingOf(box.file("settings.xml"), "kinesis_MinGesture"), "10");
}

// ---- a hand-over that breaks off ---------------------------------------------------------

// A socket where the running instance's would be, whose owner takes each
// connection and closes it without an answer.
class MuteInstance {
 public:
  explicit MuteInstance(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ok = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
    if (ok) thread_ = std::thread([this] {
      for (;;) {
        const int peer = ::accept(fd_, nullptr, nullptr);
        if (peer < 0 || stop_) break;
        ++accepted;
        ::close(peer);
      }
    });
  }
  ~MuteInstance() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool ok = false;
  std::atomic<int> accepted{0};

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(E2eStart, ASecondStartThatCannotHandOverSaysSoAndFails) {
  Sandbox box;
  MuteInstance mute(box.instanceSocket());
  ASSERT_TRUE(mute.ok);
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"cmd-camera-1-default_0"}, "ferrovox: the running instance did not take the command text"},
      {{}, "ferrovox: the running instance did not take the request to show its window"},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(runBare(box, {{"FERROVOX_VIDEO", "headless"}}, c.args, &out), 1) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(mute.accepted, ++accepted) << "it did not try the running instance";
  }
  // A second start touches no data file.
  EXPECT_TRUE(std::filesystem::is_empty(box.home)) << box.home;
}

}  // namespace
}  // namespace fv::e2e
