/*
 * Runs the real program as a separate process and works it as a user would: command line tools
 * send keys and taps and fetch screenshots, and pixel colours tell what is on the screen. A
 * Sandbox supplies the folders and environment, a session (Xvfb or a running sway) the display,
 * and Program puts both together when it spawns the executable. Its start comes first, then
 * waitWindow, which finds the window that later taps, keys and shots address. Nearly everything
 * else polls against a deadline, since the program gives the test no signal of its own. Further
 * helpers write and read the program's data files, record LED writes through a FIFO and run a
 * local FTP server.
 */
#include "tests/e2e/E2eSupport.h"

#include "window/SingleInstance.h"
#include "shell/App.h"
#include "text/Text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "gfx/Font.h"
#include "stores/UploadStore.h"
#include "text/Text.h"
#include "xml/XmlNode.h"

extern char** environ;

namespace fv::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// An inherited variable is dropped when extra names it, so each such name occurs once and extra
// wins. An empty value does not unset a variable: {"DISPLAY", ""} reaches the child as "DISPLAY=".
std::vector<std::string> environmentWith(const Env& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!extra.count(name)) env.push_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Spawns argv in a process group of its own. stdout to outFd (or
// /dev/null), stderr to errFd (or /dev/null), fd 3 to fd3 when given.
pid_t spawnWith(const std::vector<std::string>& argv, const Env& extra, int outFd, int errFd, int fd3 = -1,
                const std::string& logPath = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is at end of file from the start, so a child that reads it cannot hang on the
  // test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // With a log path outFd and errFd are not looked at. Both streams share one open file, which
  // keeps their lines in the order written, and O_APPEND lets a later start with the same log add
  // to it.
  if (!logPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    if (outFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The copy made by dup2 does not carry the close-on-exec flag that the pipe's own descriptors
  // have, so the child keeps fd 3 and loses the originals.
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An attribute set below counts only if its flag is given here. Group 0 makes the child the
  // leader of a group numbered like its pid, which killGroup relies on. The empty mask and the
  // default actions keep the child from inheriting signals that the test runner blocks or ignores.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // posix_spawn wants pointers to writable characters, hence the copies. argp and envp point into
  // args and env, so neither may change or go away before the call has returned.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = environmentWith(extra);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // The executable is looked up along the test's own PATH; a PATH in extra is seen by the child
  // only.
  const int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Waits for pid: exit code, -1 on time-out (left running), -2 for a signal.
int waitPid(pid_t pid, int timeoutMs, bool* reaped) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  *reaped = false;
  for (;;) {
    int status = 0;
    // WNOHANG makes this a look rather than a wait. It comes before the deadline check, so even a
    // time-out of 0 notices a child that has already ended.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      *reaped = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    // An error here means there is no such child to wait for. It is reported as reaped so that the
    // caller does not go on to kill a pid that may no longer be its own.
    if (r < 0) {
      *reaped = true;
      return -2;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The guard matters: kill with 0 or -1 would hit the test's own group or every process it may
// signal. The second kill reaches a child that leads no group, such as the key sender that
// SwaySession spawns without attributes. SIGKILL cannot be caught, so the blocking waitpid comes
// to an end and leaves no zombie.
void killGroup(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

// Made for element text, so quotes stay as they are. Going byte by byte is fine for UTF-8, because
// the three characters replaced are ASCII and never occur inside a longer sequence.
std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// A missing element and an element without text both give an empty string.
std::string firstText(const XmlNode& parent, const char16_t* name) {
  const XmlNode n = parent.findChild(name);
  const char16_t* t = n.isEmpty() ? nullptr : n.textAt(0);
  return t ? toUtf8(t) : std::string();
}

}  // namespace

bool readPpm(const std::string& bytes, Image& out) {
  // "P6\n<w> <h>\n255\n" then the pixels.
  int w = 0, h = 0, max = 0, consumed = 0;
  // %n is not counted in sscanf's result, so a full match is 3. A maximum of 255 means one byte
  // per sample, which the size calculation below depends on.
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &w, &h, &max, &consumed) != 3 || max != 255) return false;
  // Exactly one white-space byte separates the header from the pixels. For "P6\n4 2\n255\n"
  // consumed is 10, the pixels start at 11 and need 4 * 2 * 3 = 24 bytes, so at least 35 bytes
  // must be there.
  const size_t start = static_cast<size_t>(consumed) + 1;
  const size_t need = static_cast<size_t>(w) * h * 3;
  // out is written only after this check, so a failed read leaves the caller's image as it was.
  if (w <= 0 || h <= 0 || bytes.size() < start + need) return false;
  out.width = w;
  out.height = h;
  out.rgb.assign(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + need));
  return true;
}

// cond is tried at least once, and once more after the last sleep, before the wait is given up.
// The time cond itself takes is not cut short, so a slow screenshot can carry the wait past
// timeoutMs.
bool waitUntil(const std::function<bool()>& cond, int timeoutMs, int stepMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (cond()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
}

// Gives the tool's exit code, -1 if it could not be started or ran out of time, and -2 if a signal
// ended it. Its standard error is discarded. After a time-out *out still receives what was printed
// until then.
int runTool(const std::vector<std::string>& argv, const Env& env, std::string* out, int timeoutMs) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // The parent's copy of the write end has to be closed right after this: while it is open, the
  // read below never sees end of file and each run would last until its time-out.
  const pid_t pid = spawnWith(argv, env, fds[1], -1);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  std::string all;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The output must be drained before waiting for the exit, because a tool that fills the pipe
  // blocks until somebody reads. The loop ends when the last holder of the write end has closed
  // it, or at the deadline.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long>(left, 200))) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  bool reaped = false;
  // End of file usually comes just before the exit, so a little grace is added to what is left.
  // With 20000 ms allowed and the output closed after 19990, the tool gets 10 + 100 = 110 ms more
  // to end.
  int rc = waitPid(pid, std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - Clock::now()).count()) + 100,
                   &reaped);
  if (!reaped) {
    killGroup(pid);
    rc = -1;
  }
  if (out) *out = std::move(all);
  return rc;
}

// ---- XServer ----

XServer::XServer(int width, int height, int dpi) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // With -displayfd the server picks a free display number itself and writes it to fd 3 once it is
  // ready, so parallel tests do not compete for a number. -noreset keeps server state when the
  // last client leaves; otherwise a resource database loaded by xrdb would be gone before the
  // program starts. Depth 24 keeps colours exact for the pixel comparisons.
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                   "-noreset"};
  if (dpi > 0) argv.insert(argv.end(), {"-dpi", std::to_string(dpi)});
  pid_ = spawnWith(argv, {}, -1, -1, fds[1]);
  ::close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // A number counts only with its newline, since a read may deliver part of it. If Xvfb cannot be
  // spawned or dies early, no write end is left open and the read returns 0, which ends the loop
  // well before the 20 seconds.
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // "99\n" becomes ":99". Without a whole line display_ is left unset.
  if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
}

// SIGTERM comes first so that Xvfb can remove its lock file and socket; it is killed only if it is
// still there after 5 seconds.
XServer::~XServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    bool reaped = false;
    waitPid(pid_, 5000, &reaped);
    if (!reaped) killGroup(pid_);
  }
}

// Two steps: the root window's children are listed, then each is asked for its map state, because
// the list also contains windows that are not shown.
std::vector<std::string> XServer::mappedWindows() const {
  std::string out;
  tool({"xwininfo", "-root", "-children"}, &out);
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // The children are the lines that begin with their id.
    const size_t p = line.find_first_not_of(' ');
    // A child's line looks like '0x400007 "title": ...' after its indent; headings and counts
    // begin otherwise and are skipped. The id runs up to the next space.
    if (p == std::string::npos || line.compare(p, 2, "0x") != 0) continue;
    const std::string id = line.substr(p, line.find(' ', p) - p);
    std::string attrs;
    tool({"xwininfo", "-id", id}, &attrs);
    if (attrs.find("IsViewable") != std::string::npos) ids.push_back(id);
  }
  return ids;
}

// The pattern is anchored, so a window whose title merely contains the name does not match. Of
// several matches the first is taken, and none gives an empty string, on which Program::waitWindow
// keeps polling.
std::string XServer::findWindow() const {
  std::string out;
  tool({"xdotool", "search", "--onlyvisible", "--name", "^Ferrovox$"}, &out);
  const size_t nl = out.find('\n');
  return nl == std::string::npos ? std::string() : out.substr(0, nl);
}

Image XServer::shot(const std::string& window) const {
  std::string out;
  Image img;
  // -depth 8 yields the maximum of 255 that readPpm insists on. If the tool or the parsing fails
  // the image stays empty, which waitShot treats as not ready yet.
  if (tool({"import", "-window", window, "-depth", "8", "ppm:-"}, &out) == 0) readPpm(out, img);
  return img;
}

void XServer::tap(const std::string& window, int x, int y) const {
  tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "mousedown", "1",
        "mouseup", "1"});
}

void XServer::key(const std::string& window, const std::string& name) const {
  // Without a window manager nobody gives the focus but us, and the key
  // must not come before it.
  tool({"xdotool", "windowfocus", "--sync", window});
  tool({"xdotool", "key", "--window", window, "--clearmodifiers", name});
}

void XServer::focusAndKey(const std::string& window, const std::string& name) const {
  tool({"xdotool", "windowfocus", "--sync", window});
  // Without --window the key goes in as real input to whichever window has the focus, not as an
  // event addressed to one window. This is why the focus has to be set and confirmed first.
  tool({"xdotool", "key", name});
}

// Finds the first shown top-level window that is not the given one, as a message box in a window
// of its own is. The ids are compared as numbers: 0x400007 and 4194311 are the same window.
std::string XServer::otherWindow(const std::string& window) const {
  for (const std::string& id : mappedWindows()) {
    // xwininfo prints ids in hexadecimal, xdotool in decimal.
    if (std::strtoul(id.c_str(), nullptr, 16) != std::strtoul(window.c_str(), nullptr, 10)) return id;
  }
  return {};
}

// An empty result can mean an empty selection, a selection without an owner or a failed xclip; the
// caller cannot tell them apart.
std::string XServer::clipboard(bool primary) const {
  std::string out;
  if (tool({"xclip", "-selection", primary ? "primary" : "clipboard", "-o"}, &out) != 0) return {};
  return out;
}

// ---- SwaySession ----

SwaySession::SwaySession() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* sock = std::getenv("SWAYSOCK");
  // The compositor is not started here: the session attaches to the one named by the environment.
  // If a variable is missing, no key sender is spawned and nothing is set up.
  if (!run || !display || !*display || !sock) return;
  // The socket's path is made absolute because Sandbox::env points XDG_RUNTIME_DIR at a folder of
  // its own. A bare "wayland-1" would be looked for there; "/run/user/1000/wayland-1" is found
  // from anywhere.
  socket_ = display[0] == '/' ? std::string(display) : std::string(run) + "/" + display;
  swaysock_ = sock;
  // One keyboard for the whole test, with one full keymap (see fv-keys.c).
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> env = environmentWith({{"WAYLAND_DISPLAY", socket_}});
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = std::string(FV_BINARY_DIR) + "/tests/e2e/fv-keys";
  std::string dash = "-";
  char* argv[] = {exe.data(), dash.data(), nullptr};
  // No attributes are passed, so unlike spawnWith's children this one stays in the test's process
  // group.
  if (posix_spawn(&keysPid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) keysPid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The descriptors are kept even if the spawn failed; key therefore checks keysPid_ as well
  // before it writes.
  keysIn_ = in[1];
  keysOut_ = out[0];
}

SwaySession::~SwaySession() {
  // Closing its input gives the key sender an end of file. It then has 3 seconds to end before it
  // is killed.
  if (keysIn_ >= 0) ::close(keysIn_);
  if (keysOut_ >= 0) ::close(keysOut_);
  if (keysPid_ > 0) {
    bool reaped = false;
    waitPid(keysPid_, 3000, &reaped);
    if (!reaped) killGroup(keysPid_);
  }
}

// Program::start lays these over Sandbox::env, where they replace the x11 video driver. The empty
// DISPLAY keeps the program from finding an X server instead.
Env SwaySession::env() const {
  return {{"WAYLAND_DISPLAY", socket_}, {"SWAYSOCK", swaysock_}, {"SDL_VIDEODRIVER", "wayland"}, {"DISPLAY", ""}};
}

bool SwaySession::command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"swaymsg"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tool(argv) == 0;
}

std::vector<SwaySession::View> SwaySession::views() const {
  // swaymsg's tree, reduced by python3's json to one line per window.
  std::string out;
  // Only nodes with a pid are windows; outputs and workspaces have none. The "-" in place of a
  // missing app_id keeps six fields on each line, which the extraction below counts on.
  tool({"/usr/bin/python3", "-c",
        "import json, subprocess, sys\n"
        "t = json.loads(subprocess.run(['swaymsg', '-t', 'get_tree'], capture_output=True, text=True).stdout)\n"
        "def walk(n):\n"
        "    if n.get('pid') and n.get('visible', True):\n"
        "        r = n['rect']\n"
        "        print(n.get('app_id') or '-', r['x'], r['y'], r['width'], r['height'], n['pid'])\n"
        "    for c in n.get('nodes', []) + n.get('floating_nodes', []): walk(c)\n"
        "walk(t)\n"},
       &out);
  std::vector<View> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    View view;
    // A line that does not yield all six fields is dropped, so a failed query ends up as an empty
    // list.
    if (l >> view.appId >> view.x >> view.y >> view.width >> view.height >> view.pid) v.push_back(view);
  }
  return v;
}

// In this session a window is named by its process id as text, and shot and otherWindow compare
// with that. A window that has no size yet is passed over.
std::string SwaySession::findWindow() const {
  for (const View& v : views())
    if (v.appId == "ferrovox" && v.width > 0 && v.height > 0) return std::to_string(v.pid);
  return {};
}

Image SwaySession::shot(const std::string& window) const {
  for (const View& v : views()) {
    if (std::to_string(v.pid) != window) continue;
    std::string out;
    Image img;
    // grim takes a region as "x,y WxH", for example "0,0 480x640". It copies that part of the
    // screen, so whatever lies over the window is in the picture too.
    const std::string geometry = std::to_string(v.x) + "," + std::to_string(v.y) + " " + std::to_string(v.width) +
                                 "x" + std::to_string(v.height);
    if (tool({"grim", "-t", "ppm", "-g", geometry, "-"}, &out) == 0) readPpm(out, img);
    return img;
  }
  return {};
}

void SwaySession::tap(const std::string&, int, int) const {
  // A headless sway has no pointer (no input devices, and Debian has no
  // virtual-pointer tool): the sway tests go by keys.
  std::fprintf(stderr, "e2e: no pointer in the sway session; a tap was asked for\n");
}

void SwaySession::key(const std::string&, const std::string& name) const {
  // The program's window has the keyboard focus: it is the only window.
  // The sender answers each key once the compositor has it.
  if (keysIn_ < 0 || keysPid_ <= 0) return;
  const std::string line = name + "\n";
  if (::write(keysIn_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
  std::string answer;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Waiting for the answer keeps the test in step: a screenshot taken after this call cannot come
  // before the key has been delivered. A sender that has ended makes read return 0, which stops
  // the wait.
  while (answer.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{keysOut_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c[64];
    const ssize_t n = ::read(keysOut_, c, sizeof c);
    if (n <= 0) break;
    answer.append(c, static_cast<size_t>(n));
  }
}

// A message box belongs to the same process but has another app_id. What comes back is that
// app_id, so it shows that a box exists but is no window name for shot.
std::string SwaySession::otherWindow(const std::string& window) const {
  for (const View& v : views())
    if (std::to_string(v.pid) == window && v.appId != "ferrovox") return v.appId;
  return {};
}

std::string SwaySession::clipboard(bool primary) const {
  std::string out;
  // wl-paste adds a newline to text by default, which would make a comparison with the copied link
  // fail.
  std::vector<std::string> argv = {"wl-paste", "--no-newline"};
  if (primary) argv.push_back("--primary");
  if (tool(argv, &out) != 0) return {};
  return out;
}

// ---- Image ----

std::uint32_t Image::at(int x, int y) const {
  // Outside the image a pixel reads as 0, which is black. Callers rely on it to probe one pixel
  // beyond a box without a range check, and a menu flush with the image's edge thus counts as
  // framed on that side.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

// right and bottom are exclusive and the area is clipped to the image; an area that is empty or
// inverted counts 0.
int Image::count(int left, int top, int right, int bottom, std::uint32_t colour) const {
  int n = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
    for (int x = std::max(left, 0); x < std::min(right, width); ++x)
      if (at(x, y) == colour) ++n;
  return n;
}

// Pixels outside either image compare as black, so images of different sizes are not rejected as
// such: they differ only where the larger one has a pixel that is not black.
bool Image::sameRegion(const Image& other, int left, int top, int right, int bottom) const {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (at(x, y) != other.at(x, y)) return false;
  return true;
}

void Image::savePng(const std::string& path) const {
  // ImageMagick does the encoding, from a PPM written beside the target and removed afterwards. If
  // that file cannot be opened, nothing is written and no error is reported.
  const std::string ppm = path + ".ppm";
  if (std::FILE* f = std::fopen(ppm.c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
    runTool({"convert", ppm, path}, {});
    ::unlink(ppm.c_str());
  }
}

// Searches from the bottom up and only in the lower half: in an image 640 high these are rows 639
// to 321. A result equal to the height means that there is no bar, which waitWindow and barTop
// test for.
int barTopOf(const Image& s) {
  // The bar's top edge is a one-pixel divider line across the whole width.
  for (int y = s.height - 1; y > s.height / 2; --y)
    if (s.count(0, y, s.width, y + 1, 0x8A96A8) == s.width) return y;
  return s.height;
}

// Takes the bounding box of all white pixels above the bar and then checks that it looks like a
// menu. White anywhere else widens the box, so the frame is no longer where it is looked for and
// the result is empty. At least 70 percent must be white: 22400 of the 32000 pixels of a 200 by
// 160 menu.
std::optional<Box> findMenu(const Image& shot) {
  constexpr std::uint32_t kWhite = 0xFFFFFF, kFrame = 0x000000;
  // The box starts inside out, so the first white pixel sets all four sides; right stays -1 if
  // there is none.
  Box b{shot.width, shot.height, -1, -1};
  // Above the soft-key bar, whose texts are white.
  const int bottom = barTopOf(shot);
  for (int y = 0; y < bottom; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (shot.at(x, y) == kWhite) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
      }
  if (b.right < 0 || b.width() < 20 || b.height() < 20) return std::nullopt;
  // A frame all round: the middle of each side is framed.
  const int mx = (b.left + b.right) / 2, my = (b.top + b.bottom) / 2;
  if (shot.at(mx, b.top - 1) != kFrame || shot.at(mx, b.bottom) != kFrame || shot.at(b.left - 1, my) != kFrame ||
      shot.at(b.right, my) != kFrame)
    return std::nullopt;
  // Inside a menu nearly everything is white; white list rows are never
  // framed like this, but make sure the area is a solid block.
  if (shot.count(b.left, b.top, b.right, b.bottom, kWhite) * 10 < b.width() * b.height() * 7) return std::nullopt;
  return b;
}

std::optional<Box> inkBox(const Image& shot, const Box& area) {
  // Ink is what is clearly darker than the area's most common shade (its
  // background: white, a stripe, the selection or a progress bar).
  auto lum = [&](int x, int y) {
    const std::uint32_t c = shot.at(x, y);
    return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3;
  };
  int histogram[256] = {};
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) ++histogram[lum(x, y)];
  // Taking the commonest shade as background lets the same code read text on white, on a stripe or
  // on a selection. It requires that the text covers less of the area than any one background
  // shade does.
  const int background = static_cast<int>(std::max_element(histogram, histogram + 256) - histogram);
  Box b{area.right, area.bottom, area.left - 1, area.top - 1};
  // Ink has to be more than 28 levels darker than the background: on white (255) a pixel counts
  // from 226 down, so faint smoothing at the letters' edges is left out. Text lighter than its
  // background is not found at all.
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (lum(x, y) < background - 28) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
      }
  if (b.right <= b.left) return std::nullopt;
  return b;
}

// ---- Sandbox ----

Sandbox::Sandbox() {
  home = dir.path + "/home";
  run = dir.path + "/run";
  user = dir.path + "/user";
  leds = dir.path + "/leds";
  input = dir.path + "/input";
  files = dir.path + "/files";
  // mkdir makes one level only, so user has to come before user/Pictures. The run folder is
  // narrowed to its owner afterwards, as is required of an XDG_RUNTIME_DIR.
  for (const std::string& d : {home, run, user, leds, input, files, user + "/Pictures"}) ::mkdir(d.c_str(), 0755);
  ::chmod(run.c_str(), 0700);
}

// Uses the program's own naming function, so the test finds the same socket. The home folder's
// closing slash is part of what the name is made from.
std::string Sandbox::instanceSocket() const {
  return run + "/" + toUtf8(SingleInstance::instanceName(kWindowClass, home + "/"));
}

// The base layer of the program's environment. Folders point into the sandbox, the density is
// fixed at 96 so that sizes in pixels can be compared, and the C.UTF-8 locale selects the original
// texts. Program::start lays the session's variables and then extraEnv over it.
Env Sandbox::env() const {
  Env e = {{"FERROVOX_HOME", home},
           {"XDG_RUNTIME_DIR", run},
           {"HOME", user},
           {"XDG_CONFIG_HOME", user + "/.config"},
           {"XDG_DATA_HOME", user + "/.local/share"},
           {"FERROVOX_LEDS_ROOT", leds},
           {"FERROVOX_INPUT_ROOT", input},
           {"FERROVOX_DPI", "96"},
           {"FERROVOX_VIDEO", "sdl"},
           {"SDL_AUDIODRIVER", "dummy"},
           {"SDL_VIDEODRIVER", "x11"},
           {"LANG", "C.UTF-8"}};
  e.erase("FERROVOX_WINDOW_SIZE");
  return e;
}

// Writes a little-endian byte order mark and then each code unit with its low byte first: U+0418
// becomes 18 04. A character outside the basic plane is two units, written one after the other.
void writeUtf16File(const std::string& path, const std::string& utf8) {
  const std::u16string text = fromUtf8(utf8);
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  test::writeFile(path, bytes);
}

std::string webOf(int account) {
  // The first account's links are longer than a list row holds (99 units),
  // so the history, the clipboard and the copy commands show whether a link
  // is kept whole.
  return account == 0 ? "http://links.e2e.example/velmorant/a-folder-name-long-enough-that-every-link-into-it-"
                        "runs-past-a-row"
                      : "http://links.e2e.example/public";
}

void writeConfig(const Sandbox& box, int ftpPort, const std::string& extra, const std::string& user0,
                 const std::string& password0, const std::string& user1, const std::string& password1) {
  std::string t = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<config version=\"1.0\">\n";
  t += "\t<ftpHost>ftp.e2e.example</ftpHost>\n";
  t += "\t<ftpPort>" + std::to_string(ftpPort) + "</ftpPort>\n";
  t += "\t<default0User>" + user0 + "</default0User>\n";
  t += "\t<default0Password>" + password0 + "</default0Password>\n";
  t += "\t<default0Web>" + webOf(0) + "</default0Web>\n";
  t += "\t<default1User>" + user1 + "</default1User>\n";
  t += "\t<default1Password>" + password1 + "</default1Password>\n";
  t += "\t<default1Web>" + webOf(1) + "</default1Web>\n";
  t += extra;
  t += "\t<resolve>\n\t\t<entry>ftp.e2e.example=127.0.0.1</entry>\n\t</resolve>\n</config>\n";
  writeUtf16File(box.file("config.xml"), t);
}

void writeUploads(const std::string& path, const std::vector<QueuedEntry>& queue,
                  const std::vector<HistoryEntryText>& history) {
  std::string t = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<ftpuploads version=\"1.0\">\n";
  // An empty list is still written as an element, because readUploads takes a file without uploads
  // or historys for an invalid one.
  if (queue.empty()) {
    t += "\t<uploads/>\n";
  } else {
    t += "\t<uploads>\n";
    for (const QueuedEntry& e : queue) {
      t += "\t\t<upload>\n";
      t += "\t\t\t<SERVERNAME>" + xmlEscape(e.server) + "</SERVERNAME>\n";
      t += "\t\t\t<FILENAME>" + xmlEscape(e.path) + "</FILENAME>\n";
      t += "\t\t\t<PARTIAL>" + std::to_string(e.partial) + "</PARTIAL>\n";
      t += "\t\t\t<TOTALSIZE>" + std::to_string(e.total) + "</TOTALSIZE>\n";
      t += "\t\t</upload>\n";
    }
    t += "\t</uploads>\n";
  }
  if (history.empty()) {
    t += "\t<historys/>\n";
  } else {
    t += "\t<historys>\n";
    for (const HistoryEntryText& e : history) {
      t += "\t\t<history>\n";
      t += "\t\t\t<FILENAME>" + xmlEscape(e.path) + "</FILENAME>\n";
      t += "\t\t\t<LINK>" + xmlEscape(e.link) + "</LINK>\n";
      t += "\t\t\t<TOTALSIZE>" + std::to_string(e.total) + "</TOTALSIZE>\n";
      t += "\t\t</history>\n";
    }
    t += "\t</historys>\n";
  }
  t += "</ftpuploads>\n";
  writeUtf16File(path, t);
}

// Looks at the file twice: the raw XML shows whether the expected structure is there, then the
// program's own store supplies the entries. Either pointer may be null if that list is not wanted,
// and on false neither list has been touched.
bool readUploads(const std::string& path, std::vector<QueuedEntry>* queue, std::vector<HistoryEntryText>* history) {
  XmlError error = XmlError::None;
  const XmlNode doc = XmlNode::loadFile(fromUtf8(path), &error);
  const XmlNode root = doc.findChild(u"ftpuploads");
  if (root.isEmpty()) return false;
  if (root.findChild(u"uploads").isEmpty() || root.findChild(u"historys").isEmpty()) return false;
  // The entries as the program has them: the file and the journal beside it.
  UploadStore store;
  store.read(fromUtf8(path));
  if (queue) {
    queue->clear();
    for (int i = 0; i < store.uploadCount(); ++i) {
      const UploadEntry u = store.uploadAt(i);
      QueuedEntry e;
      e.server = toUtf8(u.serverName);
      e.path = toUtf8(u.filePath);
      e.partial = static_cast<long>(u.partial);
      e.total = static_cast<long>(u.totalSize);
      queue->push_back(e);
    }
  }
  if (history) {
    history->clear();
    for (int i = 0; i < store.historyCount(); ++i) {
      const HistoryEntry h = store.historyAt(i);
      HistoryEntryText e;
      e.path = toUtf8(h.filePath);
      e.link = toUtf8(h.link);
      e.total = static_cast<long>(h.totalSize);
      history->push_back(e);
    }
  }
  return true;
}

// Gives an empty string if the file, the root or the key is missing, so a comparison with an
// expected value simply fails.
std::string settingOf(const std::string& settingsPath, const std::string& key) {
  const XmlNode doc = XmlNode::loadFile(fromUtf8(settingsPath));
  const XmlNode root = doc.findChild(u"settings");
  return firstText(root, fromUtf8(key).c_str());
}

// ---- LedRecorder ----

struct LedRecorder::State {
  // Guards values and the recorder's stop_ flag. fd_ needs no lock: it is set before the thread
  // starts and closed only after the thread has been joined.
  std::mutex mutex;
  std::vector<std::string> values;
  std::thread thread;
};

// Imitates a LED's folder as Linux shows it in sysfs. brightness is a FIFO and not a plain file,
// so every value written is kept in order instead of only the last one.
LedRecorder::LedRecorder(const std::string& ledsRoot, const std::string& name) : state_(std::make_unique<State>()) {
  const std::string folder = ledsRoot + "/" + name;
  ::mkdir(folder.c_str(), 0755);
  test::writeFile(folder + "/max_brightness", "1\n");
  const std::string fifo = folder + "/brightness";
  ::mkfifo(fifo.c_str(), 0600);
  // Read and write: the FIFO always has a writer, so there is no end of
  // file between the program's separate opens.
  fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  state_->thread = std::thread([this] { loop(); });
}

LedRecorder::~LedRecorder() {
  {
    // The lock must be released before the join, since loop takes the same mutex to read stop_ and
    // would otherwise never get there.
    std::lock_guard<std::mutex> lock(state_->mutex);
    stop_ = true;
  }
  state_->thread.join();
  ::close(fd_);
}

void LedRecorder::loop() {
  // Holds an unfinished line between reads: after "1\n0" the value "1" is recorded and "0" waits
  // for its newline.
  std::string pending;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (stop_) return;
    }
    pollfd p{fd_, POLLIN, 0};
    // The short time-out bounds how long the destructor waits, as stop_ is looked at once per
    // round.
    if (::poll(&p, 1, 10) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) continue;
    pending.append(buf, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
      state_->values.push_back(pending.substr(0, nl));
  }
}

std::vector<std::string> LedRecorder::values() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->values;
}

// Counts the values since the last clear and is content with more than n.
bool LedRecorder::waitFor(size_t n, int timeoutMs) {
  return waitUntil([&] { return values().size() >= n; }, timeoutMs, 10);
}

// Forgets only what has been read so far. A value still in the FIFO is recorded afterwards, so
// wait for the expected values before clearing.
void LedRecorder::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->values.clear();
}

FileStamp stampOf(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  // The inode distinguishes a file replaced by a rename from one left alone, even when the bytes
  // are the same.
  s.inode = st.st_ino;
  s.bytes = test::readFile(path);
  return s;
}

// ---- Program ----

std::string programPath() { return std::string(FV_BINARY_DIR) + "/shell/ferrovox"; }

Program::Program(const Session& x, const Sandbox& box) : x_(x), box_(box) {
  // The counter runs through the whole test process, so two programs in the same sandbox write
  // separate logs.
  static int serial = 0;
  logPath_ = box_.dir.path + "/program-" + std::to_string(++serial) + ".log";
}

// Ends the program without letting it save or clean up. A test that checks an orderly end has to
// call waitExit first.
Program::~Program() { kill9(); }

// The environment is built in layers, and the later one wins: the sandbox, the session, the
// sanitizer option, then the test's extraEnv.
bool Program::start(const std::vector<std::string>& args) {
  Env env = box_.env();
  for (const auto& [k, v] : x_.env()) env[k] = v;
  // Under the leak checker SDL's X11 and D-Bus libraries would be reported
  // for what they keep until exit (in modules SDL has unloaded by then, so
  // no suppression can name them); the program's own code is leak-checked
  // by the tests that run it headless.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The options are separated by colons and the last one counts, so options the test was started
  // with survive: "a=1" becomes "a=1:detect_leaks=0".
  env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
  for (const auto& [k, v] : extraEnv) env[k] = v;
  std::vector<std::string> argv = {programPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = spawnWith(argv, env, -1, -1, -1, logPath_);
  return pid_ > 0;
}

bool Program::waitWindow(int timeoutMs) {
  const bool found = waitUntil(
      [&] {
        // A program that has ended stops the wait at once instead of using up the time-out; the
        // empty window_ then makes the result false.
        if (!running()) return true;
        window_ = x_.findWindow();
        return !window_.empty();
      },
      timeoutMs, 50);
  if (!found || window_.empty()) return false;
  // The first frame: the soft-key bar's texts (white pixels in it) and the
  // client area (the bar is shown before the content is first painted,
  // while the rest is still black).
  Image last;
  // The second wait has a time-out of its own, so the whole call may take up to twice timeoutMs.
  // Each shot that is not empty also updates width and height, which tests use for their
  // coordinates.
  const bool painted = waitShot(
      [&](const Image& s) {
        if (s.empty()) return false;
        width = s.width;
        height = s.height;
        const int bar = barTopOf(s);
        // More than ten white pixels mean that the bar's texts are drawn. The area above it must
        // be less than a quarter black: with 480 by 614 pixels that is fewer than 73680.
        return bar < s.height && s.count(0, bar, s.width, s.height, 0xFFFFFF) > 10 &&
               s.count(0, 0, s.width, bar, 0x000000) < s.width * bar / 4;
      },
      timeoutMs, &last);
  return painted;
}

bool Program::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // Reaped here: the exit code is lost, so waitExit must be used to learn it.
  pid_ = -1;
  return false;
}

// Gives -2 for a signal and also when there is nothing to wait for, be it never started or already
// reaped by running. After a time-out (-1) pid_ is kept, so the wait can be repeated.
int Program::waitExit(int timeoutMs) {
  if (pid_ <= 0) return -2;
  bool reaped = false;
  const int rc = waitPid(pid_, timeoutMs, &reaped);
  if (reaped) pid_ = -1;
  return rc;
}

void Program::kill9() {
  if (pid_ > 0) killGroup(pid_);
  pid_ = -1;
}

std::string Program::log() const { return test::readFile(logPath_); }

bool Program::waitLog(const std::string& text, int timeoutMs) {
  return waitUntil([&] { return log().find(text) != std::string::npos; }, timeoutMs, 30);
}

void Program::tap(int x, int y) const { x_.tap(window_, x, y); }

void Program::key(const std::string& name) const { x_.key(window_, name); }

Image Program::shot() const { return x_.shot(window_); }

// pred never sees an empty image. The last shot is handed over on failure too, so that a test can
// examine what was on the screen.
bool Program::waitShot(const std::function<bool(const Image&)>& pred, int timeoutMs, Image* last) const {
  Image s;
  const bool ok = waitUntil(
      [&] {
        s = shot();
        return !s.empty() && pred(s);
      },
      timeoutMs, 30);
  if (last) *last = std::move(s);
  return ok;
}

std::optional<Box> Program::waitMenu(int timeoutMs) const {
  std::optional<Box> menu;
  waitShot(
      [&](const Image& s) {
        menu = findMenu(s);
        return menu.has_value();
      },
      timeoutMs);
  return menu;
}

// A failed screenshot does not pass for a closed menu, because waitShot rejects empty images
// before asking.
bool Program::waitNoMenu(int timeoutMs) const {
  return waitShot([&](const Image& s) { return !findMenu(s).has_value(); }, timeoutMs);
}

// Items share the height evenly, and the tap goes to the middle of item i, counted from 0. A menu
// from 40 to 200 with n = 4 has items of 40, so item 3 is tapped at 40 + 120 + 20 = 180.
void Program::tapMenuItem(const Box& menu, int n, int i) const {
  const int h = menu.height() / n;
  tap((menu.left + menu.right) / 2, menu.top + h * i + h / 2);
}

int Program::barTop() const {
  const Image s = shot();
  const int top = barTopOf(s);
  // If the divider line is not found, the last 26 rows are taken for the bar.
  return top < s.height ? top : s.height - 26;
}

void Program::tapLeftSoftKey() const {
  // The window's size as it is now: it may have been turned.
  const Image s = shot();
  // In a window 480 wide with its bar from 614 to 640 this taps (120, 627); the right soft key's
  // counterpart is (360, 627).
  tap(s.width / 4, (barTopOf(s) + s.height) / 2);
}

void Program::tapRightSoftKey() const {
  const Image s = shot();
  tap(s.width * 3 / 4, (barTopOf(s) + s.height) / 2);
}

std::optional<Box> findMessageBox(const Image& shot) {
  // The box the window draws itself: a dark grey panel with a light edge.
  constexpr std::uint32_t kFill = 0x3A3A3C, kEdge = 0x9A9AA0;
  // Works like findMenu, by the bounding box of the fill colour. Only the middle of the top, left
  // and right edges is checked.
  Box b{shot.width, shot.height, -1, -1};
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (shot.at(x, y) == kFill) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
      }
  if (b.right < 0 || b.width() < 20 || b.height() < 20) return std::nullopt;
  const int mx = (b.left + b.right) / 2, my = (b.top + b.bottom) / 2;
  if (shot.at(mx, b.top - 1) != kEdge || shot.at(b.left - 1, my) != kEdge || shot.at(b.right, my) != kEdge)
    return std::nullopt;
  return b;
}

std::string Program::nativeMessageBox() const { return x_.otherWindow(window_); }

bool Program::messageBoxShown() const { return !nativeMessageBox().empty() || findMessageBox(shot()).has_value(); }

bool Program::dismissMessageBox(int timeoutMs) const {
  // The box is either a top-level window of its own (SDL's) or drawn into
  // the main window; either takes Return once it has the keyboard focus,
  // which without a window manager nobody gives it but us.
  if (!waitUntil([&] { return messageBoxShown(); }, timeoutMs, 50)) return false;
  return waitUntil(
      [&] {
        // Looked up anew in each round, since the box may vanish between the look and the key. If
        // it is gone already, no Return is sent, which would otherwise reach the main window.
        const std::string native = nativeMessageBox();
        const std::string target = native.empty() ? window_ : native;
        if (native.empty() && !findMessageBox(shot())) return true;
        // The box is there (viewable): waiting for the focus is safe, and
        // the key must not come before it.
        x_.focusAndKey(target, "Return");
        // Gives the program time to act on the key. If the box is still there afterwards, the next
        // round sends Return again.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !messageBoxShown();
      },
      timeoutMs, 100);
}

std::string Program::clipboard(bool primary) const { return x_.clipboard(primary); }

// ---- reading the screen ----

std::vector<std::pair<int, int>> headerBands(const Image& shot) {
  // Green runs down the left edge; a header that follows another starts
  // with a dark line right before its light top, which splits the run.
  std::vector<std::pair<int, int>> bands;
  auto green = [&](int y) {
    const std::uint32_t c = shot.at(2, y);
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Green has to exceed both red and blue by more than 40, so grey, white and black rows never
    // qualify whatever their brightness.
    return y >= 0 && y < shot.height && g > r + 40 && g > b + 40;
  };
  auto greenOf = [&](int y) { return static_cast<int>((shot.at(2, y) >> 8) & 0xFF); };
  int start = -1;
  // Goes one row past the end, where nothing is green, so a band that reaches the bottom edge is
  // closed as well.
  for (int y = 0; y <= shot.height; ++y) {
    const bool g = green(y);
    if (g && start < 0) start = y;
    // A run is also cut where green jumps up by more than 40 from one row to the next, such as
    // from 90 to 150, once it is 8 rows long. The dark row y then starts the next band. Runs
    // shorter than 8 rows are dropped.
    if (start >= 0 && (!g || (green(y + 1) && greenOf(y + 1) - greenOf(y) > 40 && y - start >= 8))) {
      if (y - start >= 8) bands.emplace_back(start, y);
      start = g ? y : -1;
    }
  }
  return bands;
}

// Divides the space between a header and the next one into n rows: with bands {0, 20} and {60,
// 80}, n = 2 makes rows of 20, and row 1 is 40 to 60. Another band must follow the section, as the
// last one has no lower limit and gives a box of no height.
Box rowBox(const std::vector<std::pair<int, int>>& bands, int section, int n, int row, int width) {
  const int top = bands[static_cast<size_t>(section)].second;
  int bottom = top;
  if (static_cast<size_t>(section) + 1 < bands.size()) bottom = bands[static_cast<size_t>(section) + 1].first;
  const int h = n > 0 ? (bottom - top) / n : 0;
  return Box{0, top + h * row, width, top + h * (row + 1)};
}

// Recognises text by its width alone, so candidates should differ clearly in width. With
// candidates measuring 50 and 90, ink of 52 is 2 away and gives the first, while ink of 70 is 20
// from both and gives an empty string. On a tie the earlier candidate wins.
std::string closestText(int ink, const std::vector<std::string>& candidates, bool tahoma, int height, int weight) {
  const Font font = Font::create(tahoma ? u"Tahoma" : u"", height, weight);
  std::string best;
  int bestDistance = 1 << 30;
  for (const std::string& c : candidates) {
    const int d = std::abs(font.measure(fromUtf8(c)).width - ink);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  // A text of another length is no match at all.
  return bestDistance <= 4 ? best : std::string();
}

int inkWidth(const Image& shot, const Box& area) {
  const auto b = inkBox(shot, area);
  return b ? b->width() : 0;
}

// Waits until two shots in a row are identical, so that a reading is not taken in the middle of a
// repaint. On a time-out the latest shot is returned although the screen was still changing.
Image stableShot(const Program& program, int timeoutMs) {
  Image previous = program.shot();
  Image current;
  waitUntil(
      [&] {
        current = program.shot();
        const bool same = !current.empty() && current.width == previous.width && current.height == previous.height &&
                          current.rgb == previous.rgb;
        previous = current;
        return same;
      },
      timeoutMs, 150);
  return current;
}


E2eFtp::E2eFtp(int readLimit) {
  root = dir.path + "/root";
  ::mkdir(root.c_str(), 0755);
  // The range has to cover the control port and the passive ports that start hands out: for 30000
  // these are 30001 to 30040.
  port = test::freePortRange(42, {"127.0.0.1"});
  // A negative limit only reserves the ports and makes the root; the test then calls start itself
  // when it wants the server.
  ok = port > 0 && (readLimit < 0 || start(readLimit));
}

bool E2eFtp::start(int readLimit) {
  // A server from an earlier call is ended first. Port and root stay the same, so a test can
  // restart it with another limit and find the files already uploaded.
  child.kill();
  if (!child.spawn({"/usr/bin/python3", std::string(FV_SOURCE_DIR) + "/tests/e2e/e2e_ftpd.py", "--port",
                    std::to_string(port), "--root", root, "--account", "velmorant:pw0-e2e:velmorant", "--account",
                    "ferrovox-public:pw1-e2e:public", "--account", "slowpoke:pw2-e2e:slow", "--pasv-min",
                    std::to_string(port + 1), "--pasv-max", std::to_string(port + 40), "--read-limit",
                    std::to_string(readLimit)},
                   {}, dir.path + "/ftpd.log"))
    return false;
  // A spawned process is not yet listening, so success is reported only once it has sent its
  // greeting.
  return test::waitForFtpGreeting(port, 15000);
}

std::string E2eFtp::fileOf(int account, const std::string& name) const {
  return root + (account == 0 ? "/velmorant/" : account == 1 ? "/public/" : "/slow/") + name;
}

// -1 stands for a missing file, which keeps it apart from an empty one with size 0.
long E2eFtp::sizeOf(int account, const std::string& name) const {
  struct stat st;
  return ::stat(fileOf(account, name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace fv::e2e
