/*
 * Takes a screenshot to the caller's path in one of two independent ways, both reporting through a
 * ScreenshotResult. One runs grim, after slurp when a rectangle is wanted, and judges it by its
 * exit and the file it leaves. The other calls the portal over D-Bus, then pumps the bus until a
 * signal handler fills a PortalWait, turns the URI found there into a path and moves that file to
 * the output path. The result starts as Failed, so an early return that sets only the error is a
 * failure.
 */
#include "desktop/ScreenshotPortal.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/CoreDump.h"
#include "system/FileSystem.h"
#include "system/Process.h"

namespace fv {

// ---- wlroots: grim, and slurp for a rectangle ----

ScreenshotResult screenshotWithGrim(const std::string& outputPath, bool region) {
  ScreenshotResult r;
  r.how = "grim";
  std::vector<std::string> argv = {"grim"};
  if (region) {
    ProcessOptions o;
    o.input = ProcessStream::Null;
    o.output = ProcessStream::Capture;
    o.errors = ProcessStream::Capture;
    const ProcessResult picked = runProcess({"slurp"}, o);
    if (!picked.started()) {
      r.error = "slurp (to pick a rectangle) is not installed";
      return r;
    }
    // slurp ends its line with a newline, which must not reach grim: "10,20 300x200\n" becomes
    // "10,20 300x200". The inner space stays, and the whole text is one argument.
    std::string geometry = picked.output;
    while (!geometry.empty() && (geometry.back() == '\n' || geometry.back() == ' ')) geometry.pop_back();
    if (!picked.succeeded() || geometry.empty()) {
      r.status = ScreenshotStatus::Cancelled;
      r.error = "no rectangle was picked";
      return r;
    }
    argv.push_back("-g");
    argv.push_back(geometry);
  }
  argv.push_back("-t");
  argv.push_back("png");
  argv.push_back(outputPath);
  ProcessOptions o;
  o.input = ProcessStream::Null;
  o.output = ProcessStream::Null;
  o.errors = ProcessStream::Capture;
  o.timeoutMs = 30000;
  const ProcessResult shot = runProcess(argv, o);
  if (!shot.started()) {
    r.error = "grim is not installed";
    return r;
  }
  PathStatus st;
  // A clean exit is not enough: a missing or empty file also counts as failure, and whatever was
  // written is removed.
  if (!shot.succeeded() || !statPath(outputPath, st) || st.size == 0) {
    removeFile(outputPath);
    r.error = "grim failed: " + shot.errors;
    while (!r.error.empty() && r.error.back() == '\n') r.error.pop_back();
    return r;
  }
  r.status = ScreenshotStatus::Taken;
  return r;
}

namespace {

// ---- the desktop portal ----

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// Filled by onPortalResponse and polled by the wait loop. It lives on the stack of
// screenshotThroughPortal, so the match slot must be released before that returns.
struct PortalWait {
  bool answered = false;
  std::uint32_t response = 2;
  std::string uri;
};

int onPortalResponse(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* wait = static_cast<PortalWait*>(data);
  std::uint32_t response = 2;
  if (sd_bus_message_read(m, "u", &response) < 0) return 0;
  // Set before the results are read, so a reply with an unreadable dictionary still ends the wait,
  // with an empty uri.
  wait->answered = true;
  wait->response = response;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) break;
    const char* uri = nullptr;
    if (key && std::strcmp(key, "uri") == 0 && sd_bus_message_read(m, "v", "s", &uri) >= 0 && uri) {
      // The string belongs to the message, so it is copied here.
      wait->uri = uri;
    } else {
      // An entry can only be left once its value is consumed; other keys are skipped whole.
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  return 0;
}

// "file:///a%20b.png" -> "/a b.png"; "" for anything but a local file.
std::string localPathOfUri(const std::string& uri) {
  static constexpr char kScheme[] = "file://";
  if (uri.rfind(kScheme, 0) != 0) return {};
  std::string path;
  for (std::size_t i = sizeof kScheme - 1; i < uri.size(); ++i) {
    // An escape needs two more characters; a cut-off one such as "%2" at the end is kept
    // literally.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      path += static_cast<char>(std::strtol(uri.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return !path.empty() && path[0] == '/' ? path : std::string();
}

}  // namespace

ScreenshotResult screenshotThroughPortal(const std::string& outputPath, bool region, bool& noPortal) {
  ScreenshotResult r;
  r.how = "portal";
  // Stays true until the portal accepts the call; later failures and refusals report false.
  noPortal = true;
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) {
    r.error = "no session bus";
    return r;
  }
  const char* unique = nullptr;
  sd_bus_get_unique_name(bus, &unique);
  // The request path is built from the bus name: ":1.42" loses its colon and becomes "1_42".
  std::string sender = unique ? unique + 1 : "";
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string token = "ferrovox" + std::to_string(::getpid());
  const std::string requestPath = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  PortalWait wait;
  sd_bus_slot* slot = nullptr;
  // Subscribed before the call is sent, since a Response arriving before the match exists would be
  // lost.
  sd_bus_match_signal(bus, &slot, kPortal, requestPath.c_str(), "org.freedesktop.portal.Request", "Response",
                      onPortalResponse, &wait);
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int rc = sd_bus_message_new_method_call(bus, &m, kPortal, kPortalPath, "org.freedesktop.portal.Screenshot",
                                          "Screenshot");
  if (rc >= 0)
    rc = sd_bus_message_append(m, "sa{sv}", "", 3, "handle_token", "s", token.c_str(), "interactive", "b",
                               region ? 1 : 0, "modal", "b", 1);
  if (rc >= 0) {
    // The portal looks at /proc/<our pid> before it answers the call.
    const ShownToPeers shown;
    rc = sd_bus_call(bus, m, 10'000'000, &error, &reply);
  }
  sd_bus_message_unref(m);
  sd_bus_message_unref(reply);
  if (rc < 0) {
    r.error = std::string("the portal did not answer: ") + (error.message ? error.message : "no reply");
    sd_bus_error_free(&error);
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
    return r;
  }
  noPortal = false;
  // The user may take a while to pick a rectangle or to allow it.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (!wait.answered) {
    const int p = sd_bus_process(bus, nullptr);
    if (p < 0) break;
    // A positive result means something was handled and more may be queued, so the bus is drained
    // before sleeping.
    if (p > 0) continue;
    // The wait gets only the time left, so unrelated bus traffic cannot extend the five minutes.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0 || sd_bus_wait(bus, static_cast<std::uint64_t>(left)) < 0) break;
  }
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
  if (!wait.answered) {
    r.error = "the portal gave no answer";
    return r;
  }
  if (wait.response == 1) {
    r.status = ScreenshotStatus::Cancelled;
    r.error = "the screenshot was cancelled";
    return r;
  }
  if (wait.response != 0) {
    r.status = ScreenshotStatus::Cancelled;
    r.error = "the portal refused the screenshot";
    return r;
  }
  const std::string taken = localPathOfUri(wait.uri);
  PathStatus st;
  if (taken.empty() || !statPath(taken, st) || !st.isRegular || st.size == 0) {
    r.error = "the portal's picture is not there: " + wait.uri;
    return r;
  }
  // The portal saved it under a name of its own: it moves to ours.
  if (std::rename(taken.c_str(), outputPath.c_str()) != 0) {
    // A rename cannot cross file systems, so the fallback copies and then deletes the source.
    bool exists = false;
    if (!copyFileWithoutReplacing(taken, outputPath, exists)) {
      r.error = "cannot copy the portal's picture to " + outputPath;
      return r;
    }
    removeFile(taken);
  }
  r.status = ScreenshotStatus::Taken;
  return r;
}


}  // namespace fv
