/*
 * Brings up a private desktop portal on its own session bus, step by step in the constructor, and
 * reads its log files for diagnosis and for counting screenshot requests. The folders, both config
 * files and the environment come first, because each process is launched with that environment.
 * Each later step waits until the process before it is reachable, by its bus reply, socket or bus
 * name. The first step that fails records a reason and returns, so the success flag is set only
 * after the last check.
 */
#include "tests/e2e/PortalChain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fv::e2e {

namespace {

constexpr char kFrontend[] = "/usr/libexec/xdg-desktop-portal";
constexpr char kWlr[] = "/usr/libexec/xdg-desktop-portal-wlr";
constexpr char kGtk[] = "/usr/libexec/xdg-desktop-portal-gtk";
constexpr char kPermissionStore[] = "/usr/libexec/xdg-permission-store";

// The name travels as $0 of the sh -c script, so the shell never parses it as code, and command -v
// exits non-zero when nothing is found.
bool onPath(const std::string& name) {
  return runTool({"sh", "-c", "command -v \"$0\" >/dev/null", name}, {}) == 0;
}

}  // namespace

std::string PortalChain::missingProgram() {
  for (const char* path : {kFrontend, kWlr, kGtk, kPermissionStore})
    if (::access(path, X_OK) != 0) return path;
  // The wlr backend takes its pictures with grim.
  for (const char* name : {"dbus-daemon", "dbus-send", "pipewire", "grim"})
    if (!onPath(name)) return name;
  return {};
}

PortalChain::PortalChain(const Session& session) {
  if (dir.path.empty()) return;
  const std::string run = dir.file("run");
  // mkdir creates one level at a time, so "config" has to precede "config/xdg-desktop-portal-wlr".
  for (const char* sub : {"run", "home", "config", "config/xdg-desktop-portal-wlr", "data", "cache", "state"})
    ::mkdir(dir.file(sub).c_str(), 0700);
  const std::string socket = dir.file("bus");
  address_ = "unix:path=" + socket;
  test::writeFile(dir.file("bus.conf"),
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n"
                  "  <type>session</type>\n"
                  "  <listen>" + address_ + "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
  // Screenshots need no output; a screen cast would take this one without
  // asking.
  const std::string wlrConfig = dir.file("config/xdg-desktop-portal-wlr/config");
  test::writeFile(wlrConfig, "[screencast]\noutput_name=HEADLESS-1\nchooser_type=none\n");

  env_ = session.env();
  env_["HOME"] = dir.file("home");
  // libwayland looks up a relative WAYLAND_DISPLAY below this folder, so the compositor is reached
  // from here only if the session's value is an absolute path.
  env_["XDG_RUNTIME_DIR"] = run;
  // Must be the same folder as the one polled for pipewire-0 below.
  env_["PIPEWIRE_RUNTIME_DIR"] = run;
  env_["XDG_CONFIG_HOME"] = dir.file("config");
  env_["XDG_DATA_HOME"] = dir.file("data");
  env_["XDG_CACHE_HOME"] = dir.file("cache");
  env_["XDG_STATE_HOME"] = dir.file("state");
  // The frontend picks the backends whose UseIn names this desktop.
  env_["XDG_CURRENT_DESKTOP"] = "sway";
  env_["DBUS_SESSION_BUS_ADDRESS"] = address_;
  // GTK without dconf, the accessibility bus or an X display.
  env_["GSETTINGS_BACKEND"] = "memory";
  env_["NO_AT_BRIDGE"] = "1";
  env_["GTK_A11Y"] = "none";
  env_["GDK_BACKEND"] = "wayland";

  // --nofork keeps the daemon in the spawned process instead of a detached one. env_ has to be
  // complete by now, since start() copies it at each call.
  if (!start(bus_, "dbus-daemon", {"dbus-daemon", "--nofork", "--config-file=" + dir.file("bus.conf")})) return;
  // A spawned daemon may not be listening yet; a GetId call that exits with 0 shows that the bus
  // answers.
  if (!waitUntil([&] { return runTool({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply",
                                       "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
                                      {{"DBUS_SESSION_BUS_ADDRESS", address_}}) == 0; },
                 10000)) {
    failure_ = "the session bus did not come up";
    return;
  }
  if (!start(pipewire_, "pipewire", {"pipewire"})) return;
  if (!waitUntil([&] { return std::filesystem::exists(run + "/pipewire-0"); }, 10000)) {
    failure_ = "pipewire made no socket";
    return;
  }
  // The || skips the wait when the start failed, so failure_ keeps "cannot start ..." and isn't
  // overwritten by the missing name.
  if (!start(permissions_, "permission-store", {kPermissionStore}) ||
      !waitForName("org.freedesktop.impl.portal.PermissionStore"))
    return;
  if (!start(wlr_, "portal-wlr", {kWlr, "--loglevel", "INFO", "--config", wlrConfig}) ||
      !waitForName("org.freedesktop.impl.portal.desktop.wlr"))
    return;
  if (!start(gtk_, "portal-gtk", {kGtk, "--verbose"}) || !waitForName("org.freedesktop.impl.portal.desktop.gtk"))
    return;
  // The name "portal" makes the log portal.log, which screenshotsAsked() reads, so the two must
  // change together.
  if (!start(frontend_, "portal", {kFrontend, "--verbose"}) || !waitForName("org.freedesktop.portal.Desktop"))
    return;
  // The frontend exports its portals before it takes the name; Screenshot
  // is among them only when it found both backends.
  std::string out;
  // The exit status is ignored here; a uint32 in the captured output, the type of the version
  // property, decides.
  runTool({"dbus-send", "--session", "--dest=org.freedesktop.portal.Desktop", "--print-reply",
           "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties.Get",
           "string:org.freedesktop.portal.Screenshot", "string:version"},
          {{"DBUS_SESSION_BUS_ADDRESS", address_}}, &out);
  if (out.find("uint32") == std::string::npos) {
    failure_ = "the portal offers no Screenshot: " + out;
    return;
  }
  ok_ = true;
}

// env executes argv in its own process after applying the K=V arguments, so child stands for the
// program itself. The log goes to name.log, and failure() lists the same names.
bool PortalChain::start(test::Child& child, const std::string& name, const std::vector<std::string>& argv) {
  // Through env(1), so that these entries replace the test's own ones
  // (XDG_RUNTIME_DIR is sway's there).
  std::vector<std::string> full = {"env"};
  for (const auto& [k, v] : env_) full.push_back(k + "=" + v);
  full.insert(full.end(), argv.begin(), argv.end());
  if (child.spawn(full, {}, dir.file(name + ".log"))) return true;
  failure_ = "cannot start " + argv[0];
  return false;
}

bool PortalChain::waitForName(const std::string& name) {
  const bool owned = waitUntil(
      [&] {
        // A fresh string for each poll, so that only the current reply is searched.
        std::string out;
        runTool({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                {{"DBUS_SESSION_BUS_ADDRESS", address_}}, &out);
        return out.find("boolean true") != std::string::npos;
      },
      15000, 50);
  if (!owned) failure_ = name + " did not appear on the bus";
  return owned;
}

// Counts occurrences of one message in the frontend's log, so the result depends on its exact
// wording: matches at offsets 10 and 200 give 2, none gives 0.
int PortalChain::screenshotsAsked() const {
  const std::string log = test::readFile(dir.file("portal.log"));
  int n = 0;
  for (size_t at = log.find("Calling Screenshot with interactive="); at != std::string::npos;
       at = log.find("Calling Screenshot with interactive=", at + 1))
    ++n;
  return n;
}

std::string PortalChain::failure() const {
  std::string text = failure_;
  for (const char* log : {"dbus-daemon", "pipewire", "permission-store", "portal-wlr", "portal-gtk", "portal"}) {
    std::string body = test::readFile(dir.file(std::string(log) + ".log"));
    // Only the tail is kept, where the last messages are: a log of 5000 bytes is cut to "..." plus
    // bytes 2000 to 4999.
    if (body.size() > 3000) body = "..." + body.substr(body.size() - 3000);
    text += "\n---- " + std::string(log) + "\n" + body;
  }
  return text;
}

}  // namespace fv::e2e
