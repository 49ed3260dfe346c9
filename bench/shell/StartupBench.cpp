// Start-up of the whole program with a long history: time from the start of
// the process to its first painted frame, CPU while the window sits idle
// (10 s), and peak memory. Each figure is also taken with an empty history
// in the same run, and the ratio printed.
//
//   startup_bench [--runs N] [entries...]     (default: 10000 100000, 7 runs)
//   FV_STARTUP_PROGRAM=/path/to/ferrovox startup_bench ...   (another build)
//
// Headless, the program draws its 480x800 window (FERROVOX_VIDEO=headless)
// with its frames dumped to a folder: the first frame file's modification
// time marks the first frame. When Xvfb is installed the same is measured
// with the real window on a private X server: from the start to the window
// being mapped, and to the first frame with content on the screen (the
// window's pixel a third of the way down, read back from the X server until
// it is no longer black), then the idle figures.
#include <dirent.h>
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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "gfx/Bitmap.h"
#include "gfx/PngImage.h"

extern char** environ;

namespace {

// FV_STARTUP_PROGRAM names another build of the program (an older one, to
// compare before and after on the same machine and load).
std::string program() {
  const char* other = std::getenv("FV_STARTUP_PROGRAM");
  return other && *other ? std::string(other) : std::string(FV_BINARY_DIR) + "/shell/ferrovox";
}

double nowRealtime() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void appendUtf16(std::string& out, const std::string& ascii) {
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
}

// uploads.xml with n history entries, written as the program writes it.
void writeHistory(const std::string& path, int n) {
  std::string t = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<ftpuploads version=\"1.0\">\n\t<uploads/>\n";
  if (n == 0) {
    t += "\t<historys/>\n";
  } else {
    t += "\t<historys>\n";
    for (int i = 0; i < n; ++i) {
      const std::string name = "picture_" + std::to_string(i) + ".jpg";
      t += "\t\t<history>\n\t\t\t<FILENAME>/home/user/Pictures/" + name + "</FILENAME>\n";
      t += "\t\t\t<LINK>http://ftp.ferrovox.example/velmorant/" + name + "</LINK>\n";
      t += "\t\t\t<TOTALSIZE>" + std::to_string(100000 + i * 37) + "</TOTALSIZE>\n\t\t</history>\n";
    }
    t += "\t</historys>\n";
  }
  t += "</ftpuploads>\n";
  std::string bytes = "\xFF\xFE";
  appendUtf16(bytes, t);
  std::ofstream(path, std::ios::binary) << bytes;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra, int fd3 = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!extra.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  std::vector<std::string> a = argv;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The modification time of the first frame file (frame-000001.png, ...)
// whose content is painted: the soft-key bar is presented once before the
// window's first paint, over a still black client area, and does not count.
double firstPaintedFrameTime(const std::string& folder, int* index) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = folder + "/" + names[i];
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    fv::Bitmap frame;
    if (!fv::decodePng(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), frame)) continue;
    if (frame.isEmpty() || (frame.at(frame.width / 2, frame.height / 3) & 0xFFFFFFu) == 0) continue;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (index) *index = static_cast<int>(i) + 1;
    return st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
  }
  return 0;
}

struct Folder {
  Folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fv-startup-XXXXXX";
    if (mkdtemp(templ.data())) path = templ;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

std::map<std::string, std::string> baseEnv(const Folder& f) {
  std::filesystem::create_directories(f.path + "/home");
  std::filesystem::create_directories(f.path + "/run");
  std::filesystem::create_directories(f.path + "/leds");
  chmod((f.path + "/run").c_str(), 0700);
  return {{"FERROVOX_HOME", f.path + "/home"}, {"XDG_RUNTIME_DIR", f.path + "/run"},
          {"HOME", f.path},                    {"FERROVOX_LEDS_ROOT", f.path + "/leds"},
          {"FERROVOX_INPUT_ROOT", f.path + "/leds"}, {"FERROVOX_DPI", "96"},
          {"SDL_AUDIODRIVER", "dummy"}};
}

// Milliseconds from the spawn to the first frame, headless.
double startToFirstFrame(int entries) {
  Folder f;
  auto env = baseEnv(f);
  writeHistory(f.path + "/home/uploads.xml", entries);
  const std::string frames = f.path + "/frames";
  std::filesystem::create_directories(frames);
  env["FERROVOX_VIDEO"] = "headless";
  env["FERROVOX_QUIT_AFTER_START"] = "1";
  env["FERROVOX_FRAME_DUMP"] = frames;
  const double t0 = nowRealtime();
  const pid_t pid = spawn({program()}, env);
  if (pid < 0 || waitExit(pid) != 0) return -1;
  int index = 0;
  const double first = firstPaintedFrameTime(frames, &index);
  return first > 0 ? (first - t0) * 1000.0 : -1;
}

struct Usage {
  double cpuPercent = -1;  // of one core, while idle
  long hwmKb = -1;         // VmHWM
};

long ticksOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

long hwmOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Starts the program (headless, or on DISPLAY with the real window), lets it
// settle, then measures idleSeconds of CPU and the peak memory.
Usage idleUsage(int entries, const std::string& display, double idleSeconds) {
  Folder f;
  auto env = baseEnv(f);
  writeHistory(f.path + "/home/uploads.xml", entries);
  if (display.empty()) {
    env["FERROVOX_VIDEO"] = "headless";
  } else {
    env["FERROVOX_VIDEO"] = "sdl";
    env["DISPLAY"] = display;
  }
  Usage u;
  const pid_t pid = spawn({program()}, env);
  if (pid < 0) return u;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long hz = sysconf(_SC_CLK_TCK);
  const long t1 = ticksOf(pid);
  const auto w1 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(idleSeconds * 1000)));
  const long t2 = ticksOf(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w1).count();
  u.hwmKb = hwmOf(pid);
  if (t1 >= 0 && t2 >= 0) u.cpuPercent = 100.0 * (t2 - t1) / hz / wall;
  kill(pid, SIGKILL);
  waitExit(pid);
  return u;
}

// A private Xvfb; its display, or "" when it cannot start.
struct Xvfb {
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x1024x24", "-nolisten", "tcp"}, {}, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char buf[32];
    while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') != std::string::npos) display = ":" + number.substr(0, number.find('\n'));
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitExit(pid);
    }
  }
  pid_t pid = -1;
  std::string display;
};

struct WindowStart {
  double mappedMs = -1;  // the main window's MapNotify
  double paintedMs = -1; // its first frame with content on the screen
};

// Whether the window's pixel a third of the way down is no longer black:
// the soft-key bar is drawn first, over a still black client area.
bool windowPainted(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
  XImage* image = XGetImage(dpy, w, a.width / 2, a.height / 3, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return (pixel & 0xFFFFFFul) != 0;
}

// From the spawn to the main window's MapNotify on display and to its first
// painted frame, with FERROVOX_QUIT_AFTER_START so that the program ends by
// itself once it has started.
WindowStart startOnDisplay(int entries, const std::string& display) {
  WindowStart r;
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return r;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  Folder f;
  auto env = baseEnv(f);
  writeHistory(f.path + "/home/uploads.xml", entries);
  env["FERROVOX_VIDEO"] = "sdl";
  env["DISPLAY"] = display;
  env["FERROVOX_QUIT_AFTER_START"] = "1";
  const auto t0 = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
  const pid_t pid = spawn({program()}, env);
  Window mapped = 0;
  const int fd = ConnectionNumber(dpy);
  // Errors (the window gone before it was read back) are expected here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  while (pid > 0 && r.paintedMs < 0 && since() < 10000) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MapNotify && !mapped) {
        r.mappedMs = since();
        mapped = e.xmap.window;
      }
    }
    if (mapped) {
      if (windowPainted(dpy, mapped)) r.paintedMs = since();
      else std::this_thread::sleep_for(std::chrono::microseconds(500));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
  }
  if (pid > 0) waitExit(pid);
  XSetErrorHandler(nullptr);
  XCloseDisplay(dpy);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

constexpr double kIdleSeconds = 10.0;

void figures(int entries, int runs, const std::string& display) {
  std::printf("Ferrovox start-up, %d history entries vs an empty history (%d runs, median)\n", entries, runs);

  std::vector<double> full, empty;
  for (int i = 0; i < runs; ++i) {
    empty.push_back(startToFirstFrame(0));
    full.push_back(startToFirstFrame(entries));
  }
  const double mFull = median(full), mEmpty = median(empty);
  std::printf("  start to first frame (headless, 480x800): %.1f ms with %d entries, %.1f ms empty, ratio %.2f"
              " (goal at 100000 entries: 150 ms)\n",
              mFull, entries, mEmpty, mEmpty > 0 ? mFull / mEmpty : 0.0);

  const double resolution = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / kIdleSeconds;
  const Usage hFull = idleUsage(entries, "", kIdleSeconds);
  const Usage hEmpty = idleUsage(0, "", kIdleSeconds);
  std::printf("  idle CPU (headless, %.0f s; one clock tick is %.2f %%): %.2f %% with %d entries, %.2f %% empty\n",
              kIdleSeconds, resolution, hFull.cpuPercent, entries, hEmpty.cpuPercent);
  std::printf("  peak memory VmHWM (headless): %ld KB with %d entries, %ld KB empty, ratio %.2f"
              " (goal at 100000 entries: 60 MB)\n",
              hFull.hwmKb,
              entries, hEmpty.hwmKb, hEmpty.hwmKb > 0 ? static_cast<double>(hFull.hwmKb) / hEmpty.hwmKb : 0.0);

  if (display.empty()) {
    std::printf("  (no Xvfb: the real window's figures are skipped)\n");
    return;
  }
  std::vector<double> mapFull, mapEmpty, paintFull, paintEmpty;
  for (int i = 0; i < runs; ++i) {
    const WindowStart e = startOnDisplay(0, display);
    const WindowStart f = startOnDisplay(entries, display);
    mapEmpty.push_back(e.mappedMs);
    paintEmpty.push_back(e.paintedMs);
    mapFull.push_back(f.mappedMs);
    paintFull.push_back(f.paintedMs);
  }
  const double a = median(mapFull), b = median(mapEmpty);
  std::printf("  start to window mapped (SDL on Xvfb; mapped before the content is built): %.1f ms with %d entries, "
              "%.1f ms empty, ratio %.2f\n",
              a, entries, b, b > 0 ? a / b : 0.0);
  const double c = median(paintFull), d = median(paintEmpty);
  std::printf("  start to first frame on the screen (SDL on Xvfb): %.1f ms with %d entries, %.1f ms empty, ratio %.2f"
              " (goal at 100000 entries: 150 ms)\n",
              c, entries, d, d > 0 ? c / d : 0.0);
  const Usage sFull = idleUsage(entries, display, kIdleSeconds);
  const Usage sEmpty = idleUsage(0, display, kIdleSeconds);
  std::printf("  idle CPU (SDL window on Xvfb, %.0f s): %.2f %% with %d entries, %.2f %% empty\n", kIdleSeconds,
              sFull.cpuPercent, entries, sEmpty.cpuPercent);
  std::printf("  peak memory VmHWM (SDL window): %ld KB with %d entries, %ld KB empty, ratio %.2f"
              " (goal at 100000 entries: 60 MB)\n",
              sFull.hwmKb,
              entries, sEmpty.hwmKb, sEmpty.hwmKb > 0 ? static_cast<double>(sFull.hwmKb) / sEmpty.hwmKb : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else sizes.push_back(std::atoi(a.c_str()));
  }
  if (sizes.empty()) sizes = {10000, 100000};
  Xvfb x;
  for (const int entries : sizes) figures(entries, runs, x.display);
  return 0;
}
