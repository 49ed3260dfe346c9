// The end-to-end harness: the real program on a private Xvfb, driven with
// xdotool, looked at with ImageMagick screenshots, its clipboard read with
// xclip, or in a headless sway session (tools/sway-run-test) driven with
// wtype, looked at with grim, its clipboard read with wl-paste; its data
// folder, run folder and haptic tree in a temporary folder of each test's
// own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/upload/UploadFixtures.h"

namespace fv::e2e {

using Env = std::map<std::string, std::string>;

// Polls cond every stepMs until it holds or timeoutMs passed.
bool waitUntil(const std::function<bool()>& cond, int timeoutMs, int stepMs = 40);

// Runs argv (looked up on PATH) to its end with extra environment entries:
// its exit code (-1: killed after timeoutMs, -2: ended by a signal) and its
// standard output.
int runTool(const std::vector<std::string>& argv, const Env& env, std::string* out = nullptr,
            int timeoutMs = 20000);

struct Image;

// The display session the program runs in: an X server or a Wayland
// compositor, with the tools that drive and read it.
class Session {
 public:
  virtual ~Session() = default;
  virtual bool ok() const = 0;
  // The environment every client of the test (the program too) runs with.
  virtual Env env() const = 0;
  int tool(std::vector<std::string> argv, std::string* out = nullptr) const { return runTool(argv, env(), out); }
  // The program's main window once it is shown ("" before).
  virtual std::string findWindow() const = 0;
  // The window's pixels (the soft-key bar included).
  virtual Image shot(const std::string& window) const = 0;
  // A tap at window coordinates; a key by its X keysym name ("Return").
  virtual void tap(const std::string& window, int x, int y) const = 0;
  virtual void key(const std::string& window, const std::string& name) const = 0;
  // Gives window the keyboard focus, then the key to whatever has it.
  virtual void focusAndKey(const std::string& window, const std::string& name) const { key(window, name); }
  // A top-level window of the program other than the main one (a native
  // message box), or "".
  virtual std::string otherWindow(const std::string& window) const = 0;
  // The clipboard or the primary selection as text (what a paste gives).
  virtual std::string clipboard(bool primary = false) const = 0;
};

// A private X server on a display number Xvfb picks itself (-displayfd);
// dpi > 0 gives its screen the physical size of that density.
class XServer : public Session {
 public:
  XServer(int width = 1024, int height = 1024, int dpi = 0);
  ~XServer() override;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool ok() const override { return !display_.empty(); }
  const std::string& display() const { return display_; }
  Env env() const override { return {{"DISPLAY", display_}}; }
  // The ids of the top-level windows that are mapped, in stacking order.
  std::vector<std::string> mappedWindows() const;
  std::string findWindow() const override;
  Image shot(const std::string& window) const override;
  void tap(const std::string& window, int x, int y) const override;
  void key(const std::string& window, const std::string& name) const override;
  void focusAndKey(const std::string& window, const std::string& name) const override;
  std::string otherWindow(const std::string& window) const override;
  std::string clipboard(bool primary = false) const override;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The sway session this test program runs in (tools/sway-run-test); its
// outputs start at the top left, where every window floats at its own size.
class SwaySession : public Session {
 public:
  SwaySession();
  ~SwaySession() override;
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;
  bool ok() const override { return !socket_.empty(); }
  // WAYLAND_DISPLAY as a full path: the program keeps a run folder of its
  // own (XDG_RUNTIME_DIR) and still finds the compositor.
  Env env() const override;
  std::string findWindow() const override;
  Image shot(const std::string& window) const override;
  void tap(const std::string& window, int x, int y) const override;
  void key(const std::string& window, const std::string& name) const override;
  std::string otherWindow(const std::string& window) const override;
  std::string clipboard(bool primary = false) const override;
  // The window's app_id and rectangle as sway has them ("" when none).
  struct View {
    std::string appId;
    int x = 0, y = 0, width = 0, height = 0;
    int pid = 0;
  };
  std::vector<View> views() const;
  // Runs a sway command (swaymsg ARGS...); false when sway refused it.
  bool command(const std::vector<std::string>& args) const;

 private:
  std::string socket_;
  std::string swaysock_;
  // The key sender (fv-keys -), one virtual keyboard for the whole test.
  pid_t keysPid_ = -1;
  int keysIn_ = -1;
  int keysOut_ = -1;
};

// A screenshot as 8-bit RGB.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  bool empty() const { return width <= 0 || height <= 0; }
  // 0xRRGGBB; 0 outside.
  std::uint32_t at(int x, int y) const;
  // How many pixels of the rectangle (clipped) have exactly this colour.
  int count(int left, int top, int right, int bottom, std::uint32_t colour) const;
  bool sameRegion(const Image& other, int left, int top, int right, int bottom) const;
  void savePng(const std::string& path) const;
};

// Reads a binary PPM (P6) into an Image; false when it is not one.
bool readPpm(const std::string& bytes, Image& out);

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The open popup menu in a screenshot of the normal colour scheme: the
// white area inside a black frame, everything around it dimmed. Empty when
// no menu is shown.
std::optional<Box> findMenu(const Image& shot);
// A message box drawn into the window by the platform layer.
std::optional<Box> findMessageBox(const Image& shot);
// The first row of the soft-key bar (its divider line); height when none.
int barTopOf(const Image& shot);

// The ink (pixels darker than mid grey) of a white area, as a bounding box;
// empty when the area holds no ink.
std::optional<Box> inkBox(const Image& shot, const Box& area);

// The data folder, run folder, home and haptic tree of one test.
class Sandbox {
 public:
  Sandbox();
  test::TempDir dir;
  std::string home;     // FERROVOX_HOME
  std::string run;      // XDG_RUNTIME_DIR, mode 0700
  std::string user;     // HOME, XDG_CONFIG_HOME and XDG_DATA_HOME below it
  std::string leds;     // FERROVOX_LEDS_ROOT
  std::string input;    // FERROVOX_INPUT_ROOT (empty: no rumble device)
  std::string files;    // a folder for the files the test uploads
  std::string file(const std::string& name) const { return home + "/" + name; }
  Env env() const;
  // Where the window of this data folder listens (in the run folder).
  std::string instanceSocket() const;
};

// Writes text as UTF-16LE with a byte order mark, as the program's writer
// does (the text is UTF-8 here).
void writeUtf16File(const std::string& path, const std::string& utf8);
// config.xml pointing the built-in FTP servers at 127.0.0.1:ftpPort through
// a resolve entry; extra holds more elements (one per line, tab-indented).
void writeConfig(const Sandbox& box, int ftpPort, const std::string& extra = {},
                 const std::string& user0 = "velmorant", const std::string& password0 = "pw0-e2e",
                 const std::string& user1 = "ferrovox-public", const std::string& password1 = "pw1-e2e");
// The web address the config gives the default_0 and default_1 accounts.
std::string webOf(int account);

struct QueuedEntry {
  std::string server, path;
  long partial = 0, total = 0;
};
struct HistoryEntryText {
  std::string path, link;
  long total = 0;
};
// uploads.xml with these entries, newest first.
void writeUploads(const std::string& path, const std::vector<QueuedEntry>& queue,
                  const std::vector<HistoryEntryText>& history = {});
// uploads.xml read back with the program's reader; false when it does not
// parse into the expected shape.
bool readUploads(const std::string& path, std::vector<QueuedEntry>* queue, std::vector<HistoryEntryText>* history);
// One value of settings.xml (the text of the key's element), "" when missing.
std::string settingOf(const std::string& settingsPath, const std::string& key);

// The notification devices of the sandbox: one LED whose brightness file
// is a FIFO; every value the program writes is recorded.
class LedRecorder {
 public:
  explicit LedRecorder(const std::string& ledsRoot, const std::string& name = "phone-vibrator");
  ~LedRecorder();
  std::vector<std::string> values();
  // Waits until at least n values came; false on time-out.
  bool waitFor(size_t n, int timeoutMs);
  void clear();

 private:
  void loop();
  int fd_ = -1;
  bool stop_ = false;
  struct State;
  std::unique_ptr<State> state_;
};

// File status for "was it rewritten": the program replaces a file by a
// rename, so a write gives a new inode.
struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  std::string bytes;
};
FileStamp stampOf(const std::string& path);

// One run of the program.
class Program {
 public:
  Program(const Session& x, const Sandbox& box);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Env extraEnv;  // more environment, set before start
  // Starts the program; false when it could not be spawned.
  bool start(const std::vector<std::string>& args = {});
  // Waits for the main window to be mapped and its first frame painted.
  bool waitWindow(int timeoutMs = 20000);
  // Waits for the process to end: exit code, -1 on time-out (the process
  // stays), -2 when a signal ended it.
  int waitExit(int timeoutMs);
  bool running();
  void kill9();
  pid_t pid() const { return pid_; }
  const std::string& window() const { return window_; }
  // Everything the program wrote to stdout and stderr.
  std::string log() const;
  bool waitLog(const std::string& text, int timeoutMs);

  // Input, in window coordinates.
  void tap(int x, int y) const;
  void key(const std::string& name) const;
  // The window's pixels (the soft-key bar included).
  Image shot() const;
  // Polls screenshots until pred holds; the last shot goes to *last.
  bool waitShot(const std::function<bool(const Image&)>& pred, int timeoutMs, Image* last = nullptr) const;
  // Waits for a popup menu and returns its box.
  std::optional<Box> waitMenu(int timeoutMs = 10000) const;
  bool waitNoMenu(int timeoutMs = 10000) const;
  // Taps item i of a menu of n items.
  void tapMenuItem(const Box& menu, int n, int i) const;

  // The soft-key bar: its height and the two buttons' centres.
  int barTop() const;
  void tapLeftSoftKey() const;
  void tapRightSoftKey() const;

  // A message box of the program, a top-level window of its own or drawn
  // into the main window: waits for it and closes it with Return. False
  // when none came (or it would not go).
  bool dismissMessageBox(int timeoutMs = 20000) const;
  bool messageBoxShown() const;
  // The id of a second top-level window (a native message box), or "".
  std::string nativeMessageBox() const;

  // The clipboard (or the primary selection) as the session's reader gives it.
  std::string clipboard(bool primary = false) const;

  int width = 0, height = 0;

 private:
  const Session& x_;
  const Sandbox& box_;
  pid_t pid_ = -1;
  std::string window_;
  std::string logPath_;
};

// The coloured header bands of the uploads list in a screenshot (no menu
// open): their [top, bottom) rows, top to bottom.
std::vector<std::pair<int, int>> headerBands(const Image& shot);
// The rows of one section between two header bands (n rows).
Box rowBox(const std::vector<std::pair<int, int>>& bands, int section, int n, int row, int width);

// Which of the candidates the ink width of a text drawn with the face
// ("" the default face, else "Tahoma"), height and weight matches best.
std::string closestText(int inkWidth, const std::vector<std::string>& candidates, bool tahoma, int height,
                        int weight);
// The ink width of an area, 0 when it holds none.
int inkWidth(const Image& shot, const Box& area);
// Shots taken until two in a row are alike (the icons and the list have
// settled); the last one.
Image stableShot(const Program& program, int timeoutMs = 10000);

// The test's FTP server (pyftpdlib, tests/e2e/e2e_ftpd.py) with the two
// built-in accounts ("velmorant" in root/velmorant, "ferrovox-public" in
// root/public) and a third, "slowpoke" in root/slow.
class E2eFtp {
 public:
  // readLimit: bytes a second the server reads (0: no limit); < 0: the
  // ports are chosen, the server is started later.
  explicit E2eFtp(int readLimit = 0);
  // Starts the server (again) on the same port and folders.
  bool start(int readLimit);
  std::string fileOf(int account, const std::string& name) const;
  long sizeOf(int account, const std::string& name) const;

  test::TempDir dir;
  std::string root;
  int port = 0;
  bool ok = false;
  test::Child child;
};

// A session bus of the test's own (dbus-daemon) and a service of the test's
// on it, which writes its ready file once it owns its name.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string addressFile = dir.file("address");
    if (!daemon.spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, addressFile)) return;
    if (!waitUntil([&] { return test::readFile(addressFile).find('\n') != std::string::npos; }, 10000)) return;
    const std::string text = test::readFile(addressFile);
    found_ = text.substr(0, text.find('\n'));
  }
  // Starts argv with "--ready FILE" added; address is set once it is ready.
  void startService(std::vector<std::string> argv) {
    if (found_.empty()) return;
    argv.push_back("--ready");
    argv.push_back(dir.file("ready"));
    if (!service.spawn(argv, {"DBUS_SESSION_BUS_ADDRESS=" + found_}, dir.file("service.log"))) return;
    if (waitUntil([&] { return test::readFile(dir.file("ready")) == "ready\n"; }, 15000)) address = found_;
  }
  bool ok() const { return !address.empty(); }

  test::TempDir dir;
  test::Child daemon;
  test::Child service;
  std::string address;

 private:
  std::string found_;
};

// The test's notification server (tests/e2e/notification_server.py).
class NotificationBus : public PrivateBus {
 public:
  explicit NotificationBus(bool actions = true) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(FV_SOURCE_DIR) + "/tests/e2e/notification_server.py",
                                     "--log", log()};
    if (!actions) argv.push_back("--no-actions");
    startService(argv);
  }
  bool ok() const { return !address.empty(); }
  std::string log() const { return dir.file("notifications.jsonl"); }
  // The Notify calls so far, one JSON object a line.
  std::vector<std::string> notifications() const {
    std::vector<std::string> lines;
    const std::string text = test::readFile(log());
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  bool waitCount(size_t n, int timeoutMs) const {
    return waitUntil([&] { return notifications().size() >= n; }, timeoutMs, 50);
  }
  // What a click on an action (or on the close button) sends.
  int send(const std::string& method, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                                     "/org/freedesktop/Notifications", "org.ferrovox.TestNotifications." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv, {{"DBUS_SESSION_BUS_ADDRESS", address}});
  }
};

// A JSON text field of a recorded notification (the server writes it with
// json.dumps, non-ASCII as it is); "" when missing.
inline std::string fieldOf(const std::string& record, const std::string& key) {
  const std::string head = "\"" + key + "\": ";
  const size_t at = record.find(head);
  if (at == std::string::npos) return {};
  size_t i = at + head.size();
  if (i >= record.size()) return {};
  if (record[i] == '[') {  // a list of texts: up to its "]"
    const size_t end = record.find("]", i);
    return end == std::string::npos ? std::string() : record.substr(i, end + 1 - i);
  }
  if (record[i] != '"') {  // a number: up to the next ","
    const size_t end = record.find_first_of(",}", i);
    return record.substr(i, end == std::string::npos ? std::string::npos : end - i);
  }
  std::string out;
  for (++i; i < record.size() && record[i] != '"'; ++i) {
    if (record[i] == '\\' && i + 1 < record.size()) ++i;
    out += record[i];
  }
  return out;
}

// The program built beside the tests.
std::string programPath();

}  // namespace fv::e2e
