// Desktop notifications: org.freedesktop.Notifications on the session bus
// (sd-bus). One Notification object is one connection: it shows one
// notification and waits for what the user does with it.
//
// Without a session bus, or without a notification server on it, nothing is
// shown and nothing is reported: the program carries on as if the desktop
// had no notifications.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fv {

// Whether a session bus can be reached at all: DBUS_SESSION_BUS_ADDRESS, or
// the bus socket in $XDG_RUNTIME_DIR ("bus"). A cheap test, made before any
// work is spent on a notification.
bool sessionBusAvailable();

struct NotificationContent {
  std::string appName = "Ferrovox";
  std::string icon = "ferrovox";          // an icon name of the theme, or a file:// URI
  std::string desktopEntry = "ferrovox";  // the hint that ties it to our desktop entry
  std::string summary;
  std::string body;
  // (key, label) pairs; offered only where the server supports actions.
  std::vector<std::pair<std::string, std::string>> actions;
};

class Notification {
 public:
  Notification();
  ~Notification();
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Connects and shows content; false when there is no bus or no server
  // (or it refused). The actions are left out when the server has no
  // "actions" capability.
  bool show(const NotificationContent& content);
  // Whether the server took the actions (after show).
  bool actionsOffered() const { return actionsOffered_; }
  // Waits up to timeoutMs for the user: the key of the action invoked, or
  // "" once the notification was closed, the bus went away or the time ran
  // out.
  std::string waitForAction(int timeoutMs);
  // Forgets the action taken, to wait for the next one.
  void clearAction();

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
  unsigned id_ = 0;
  bool actionsOffered_ = false;
};

}  // namespace fv
