// The dialog in the real window on a private Xvfb, typed into with xdotool;
// what counts is servers.xml afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gfx/Canvas.h"
#include "shell/ServerDialog.h"
#include "stores/ServerStore.h"
#include "tests/shell/DialogTestSupport.h"

extern char** environ;

namespace fv {
namespace {

using namespace serverdialog;
using dialogtest::TempDir;

// ---- child processes ----

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output, or -1
  std::string buffered;
};

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!extra.count(name)) env.push_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Starts argv (looked up on PATH); stdout through a pipe when capture, stderr
// and stdin to /dev/null unless keepStderr; fd 3 of the child is `fd3` when
// given.
Child spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& extra,
            bool capture, int fd3 = -1) {
  Child child;
  int fds[2] = {-1, -1};
  if (capture && pipe2(fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture)
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env = environmentWith(extra);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (capture) {
    close(fds[1]);
    child.out = fds[0];
  }
  if (rc != 0) {
    child.pid = -1;
    if (child.out >= 0) close(child.out);
    child.out = -1;
  }
  return child;
}

// One line of the child's output within timeoutMs; "" on time-out or end.
std::string readLine(Child& c, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t nl = c.buffered.find('\n');
    if (nl != std::string::npos) {
      std::string line = c.buffered.substr(0, nl);
      c.buffered.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || c.out < 0) return {};
    pollfd p{c.out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    const ssize_t n = read(c.out, buf, sizeof buf);
    if (n <= 0) return {};
    c.buffered.append(buf, static_cast<size_t>(n));
  }
}

// Waits up to timeoutMs; the exit code, -1 after a time-out (the child is
// then killed), -2 when a signal ended it.
int waitFor(Child& c, int timeoutMs) {
  if (c.pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      c.pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  c.pid = -1;
  if (c.out >= 0) close(c.out);
  c.out = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Runs a tool to its end; its exit code and output.
int runTool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            std::string* output = nullptr) {
  Child c = spawn(argv, env, true);
  std::string all, line;
  for (;;) {
    char buf[512];
    if (c.out < 0) break;
    const ssize_t n = read(c.out, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  const int rc = waitFor(c, 20000);
  if (output) *output = all;
  return rc;
}

// A private X server on a free display number (Xvfb picks it: -displayfd).
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    child_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "800x900x24", "-nolisten", "tcp"},
                   {}, false, fds[1]);
    close(fds[1]);
    Child reader;
    reader.out = fds[0];
    const std::string number = readLine(reader, 15000);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (child_.pid > 0) {
      kill(child_.pid, SIGTERM);
      waitFor(child_, 5000);
    }
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  Child child_;
  std::string display_;
};

// ---- the test ----

class XServerDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb.ok()) GTEST_SKIP() << "Xvfb did not start";
    env = {{"DISPLAY", xvfb.display()}, {"FERROVOX_VIDEO", "sdl"}, {"FERROVOX_DPI", "192"},
           {"SDL_AUDIODRIVER", "dummy"}};
    // Under the leak checker the runner would report what SDL's X11 and
    // D-Bus libraries keep until exit (from modules SDL has unloaded by
    // then, so no suppression can name them). The dialog's own code is
    // leak-checked by the headless tests, which run the same loop.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
  }

  // Starts the runner and reads the layout it prints.
  bool start(int action, int index) {
    runner = spawn({std::string(FV_BINARY_DIR) + "/tests/shell/server_dialog_runner", file,
                    std::to_string(action), std::to_string(index)},
                   env, true);
    if (runner.pid <= 0) return false;
    for (;;) {
      const std::string line = readLine(runner, 20000);
      if (line.empty()) return false;
      if (line == "ready") break;
      std::istringstream in(line);
      std::string what;
      int id;
      Rect r;
      in >> what >> id >> r.left >> r.top >> r.right >> r.bottom;
      rects[what == "field" ? id : what == "ok" ? -1 : -2] = r;
    }
    std::string out;
    if (runTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Ferrovox$"}, env, &out) != 0)
      return false;
    windowId = out.substr(0, out.find('\n'));
    xdo({"windowfocus", "--sync", windowId});
    // Let the dialog's first frame reach the screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }

  int xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return runTool(args, env);
  }
  // Latin text, digits and punctuation, typed on the US layout.
  void type(const std::string& utf8) { xdo({"type", "--delay", "20", utf8}); }
  // Cyrillic letters, typed on a Russian layout. xdotool could type them on
  // the US one only by remapping a spare key for each letter and mapping it
  // back at once, and a client that reads the keymap a moment late then
  // loses the letter; a real layout has no such race.
  void typeRussian(const std::string& utf8) {
    runTool({"setxkbmap", "ru"}, env);
    xdo({"type", "--delay", "20", utf8});
    runTool({"setxkbmap", "us"}, env);
  }
  void key(const std::string& name) { xdo({"key", "--delay", "30", name}); }
  void click(const Rect& r) {
    xdo({"mousemove", "--window", windowId, std::to_string((r.left + r.right) / 2),
         std::to_string((r.top + r.bottom) / 2)});
    xdo({"click", "1"});
  }
  int finish() {
    const int rc = waitFor(runner, 20000);
    return rc;
  }
  // The colour of a pixel of the window on the X server, as "#RRGGBB".
  std::string pixelOnScreen(int x, int y) {
    const std::string png = dir.file("shot.png");
    if (runTool({"import", "-window", windowId, png}, env) != 0) return {};
    std::string out;
    runTool({"convert", png, "-format",
             "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"},
            env, &out);
    ::unlink(png.c_str());
    return "#" + out.substr(0, 6);
  }

  void TearDown() override {
    if (runner.pid > 0) waitFor(runner, 1);
  }

  ServerEntry storedAt(int i) {
    ServerStore s;
    s.open(fromUtf8(file));
    ServerEntry e;
    s.entryAt(i, e);
    return e;
  }

  Xvfb xvfb;
  std::map<std::string, std::string> env;
  TempDir dir;
  std::string file = dir.file("servers.xml");
  Child runner;
  std::map<int, Rect> rects;
  std::string windowId;
};

TEST_F(XServerDialogTest, TypedServerIsSaved) {
  ASSERT_TRUE(start(0, 0));
  // The dialog covers the window: its caption at the top, its fields below.
  EXPECT_EQ(pixelOnScreen(2, 0), "#2B5BB7");
  const Rect name = rects[kNameField];
  EXPECT_EQ(pixelOnScreen(name.right - 6, name.top + 6), "#FFFFFF");
  typeRussian("Дом");
  key("Tab");
  type("ftp.example.org");
  click(rects[kPortField]);
  key("End");
  key("BackSpace");
  key("BackSpace");
  type("2a1b2c1");  // letters are refused by the port field
  click(rects[kPasswordField]);
  type("s3cr&t");
  key("Tab");
  type("http://files.example.org/");
  key("F1");  // the left soft key, "OK"
  ASSERT_EQ(finish(), 0);
  ServerEntry e = storedAt(0);
  EXPECT_EQ(e.name, u"Дом");
  EXPECT_EQ(e.host, u"ftp.example.org");
  EXPECT_EQ(e.port, 2121);
  EXPECT_EQ(e.user, u"");
  EXPECT_EQ(e.password, u"s3cr&t");
  EXPECT_EQ(e.websrv, u"http://files.example.org/");
}

TEST_F(XServerDialogTest, EditWithTheCaptionOkAndCancelWithTheSoftKey) {
  {
    ServerStore s;
    s.open(fromUtf8(file));
    s.add(ServerEntry{u"Сервер", u"old.example", u"me", u"pw", u"http://w/", 21});
    s.save();
  }
  // Cancel: the file keeps its bytes.
  const std::string bytes = dialogtest::readBytes(file);
  ASSERT_TRUE(start(1, 0));
  key("Tab");
  type("junk");
  const Rect bar = rects[-2];
  click(Rect{bar.left + bar.width() * 3 / 4, bar.top, bar.left + bar.width() * 3 / 4 + 1, bar.bottom});
  ASSERT_EQ(finish(), 1);  // the right soft key: "Отмена"
  EXPECT_EQ(dialogtest::readBytes(file), bytes);

  // Edit: a new password, confirmed with the OK in the caption.
  ASSERT_TRUE(start(1, 0));
  click(rects[kPasswordField]);
  key("End");
  key("BackSpace");
  key("BackSpace");
  typeRussian("новый");
  click(rects[-1]);
  ASSERT_EQ(finish(), 0);
  ServerEntry e = storedAt(0);
  EXPECT_EQ(e.name, u"Сервер");
  EXPECT_EQ(e.host, u"old.example");
  EXPECT_EQ(e.user, u"me");
  EXPECT_EQ(e.password, u"новый");
  EXPECT_EQ(e.websrv, u"http://w/");
  EXPECT_EQ(e.port, 21);
}

}  // namespace
}  // namespace fv
