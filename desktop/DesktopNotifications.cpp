#include "desktop/DesktopNotifications.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace fv {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

}  // namespace

bool sessionBusAvailable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return false;
  return ::access((std::string(run) + "/bus").c_str(), F_OK) == 0;
}

struct Notification::Bus {
  sd_bus* bus = nullptr;
  sd_bus_slot* invoked = nullptr;
  sd_bus_slot* closed = nullptr;
  std::string action;
  bool ended = false;
  ~Bus() {
    sd_bus_slot_unref(invoked);
    sd_bus_slot_unref(closed);
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

Notification::Notification() = default;
Notification::~Notification() = default;

bool Notification::show(const NotificationContent& content) {
  bus_.reset();
  if (!sessionBusAvailable()) return false;
  auto b = std::make_unique<Bus>();
  if (sd_bus_open_user(&b->bus) < 0) return false;

  // The server's capabilities: actions only where it draws them.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  bool actions = false;
  if (sd_bus_call_method(b->bus, kService, kPath, kInterface, "GetCapabilities", &error, &reply, "") < 0) {
    sd_bus_error_free(&error);
    return false;
  }
  char** caps = nullptr;
  if (sd_bus_message_read_strv(reply, &caps) >= 0 && caps) {
    for (char** c = caps; *c; ++c) {
      if (std::strcmp(*c, "actions") == 0) actions = true;
      std::free(*c);
    }
    std::free(caps);
  }
  sd_bus_message_unref(reply);
  reply = nullptr;

  // Signals first, so that an action taken at once is not missed.
  auto onInvoked = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
    auto* self = static_cast<Notification*>(data);
    std::uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) >= 0 && id == self->id_ && key && self->bus_->action.empty())
      self->bus_->action = key;
    return 0;
  };
  auto onClosed = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
    auto* self = static_cast<Notification*>(data);
    std::uint32_t id = 0, reason = 0;
    if (sd_bus_message_read(m, "uu", &id, &reason) >= 0 && id == self->id_) self->bus_->ended = true;
    return 0;
  };
  if (sd_bus_match_signal(b->bus, &b->invoked, nullptr, kPath, kInterface, "ActionInvoked", onInvoked, this) < 0 ||
      sd_bus_match_signal(b->bus, &b->closed, nullptr, kPath, kInterface, "NotificationClosed", onClosed, this) < 0)
    return false;

  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(b->bus, &m, kService, kPath, kInterface, "Notify");
  if (r >= 0)
    r = sd_bus_message_append(m, "susss", content.appName.c_str(), 0u, content.icon.c_str(), content.summary.c_str(),
                              content.body.c_str());
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
  if (actions)
    for (const auto& [key, label] : content.actions) {
      if (r >= 0) r = sd_bus_message_append(m, "ss", key.c_str(), label.c_str());
    }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0 && !content.desktopEntry.empty())
    r = sd_bus_message_append(m, "{sv}", "desktop-entry", "s", content.desktopEntry.c_str());
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "i", -1);
  if (r >= 0) r = sd_bus_call(b->bus, m, kCallTimeoutUs, &error, &reply);
  sd_bus_message_unref(m);
  std::uint32_t id = 0;
  if (r >= 0) r = sd_bus_message_read(reply, "u", &id);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (r < 0) return false;
  id_ = id;
  actionsOffered_ = actions && !content.actions.empty();
  bus_ = std::move(b);
  return true;
}

void Notification::clearAction() {
  if (bus_) bus_->action.clear();
}

std::string Notification::waitForAction(int timeoutMs) {
  if (!bus_) return {};
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (bus_->action.empty() && !bus_->ended) {
    const int r = sd_bus_process(bus_->bus, nullptr);
    if (r < 0) break;  // the bus went away
    if (r > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (sd_bus_wait(bus_->bus, static_cast<std::uint64_t>(left)) < 0) break;
  }
  return bus_->action;
}

}  // namespace fv
