#include "shell/UploadNotifications.h"

#include <chrono>

#include "desktop/Clipboard.h"
#include "desktop/DesktopClipboard.h"
#include "desktop/DesktopNotifications.h"
#include "desktop/OpenFile.h"
#include "system/Process.h"
#include "system/Terminal.h"
#include "shell/DeviceServices.h"
#include "system/Catalogue.h"
#include "text/Text.h"

namespace fv {

namespace {

constexpr char kCopyAction[] = "copy";
constexpr char kOpenAction[] = "open";

// What an action of the notification does, in the helper.
void runAction(const std::string& action, const std::string& link) {
  if (action == kCopyAction) {
    // The session's clipboard holder keeps the link after the helper ends.
    if (!displayIsAvailable()) return;
    const Clipboard clipboard(desktopClipboardBackend(
        displayIsWayland() ? DesktopSession::Wayland : DesktopSession::X11, ClipboardBackend(), {}));
    clipboard.setText(fromUtf8(link));
  } else if (action == kOpenAction && isWebLink(fromUtf8(link))) {
    openWithDefaultApp(link);
  }
}

}  // namespace

void notifyUploadEnded(const std::u16string& fileName, const std::u16string& link, const std::u16string& failure) {
  if (!sessionBusAvailable()) return;
  const std::string self = executablePath("");
  if (self.empty()) return;
  ProcessOptions options;
  options.input = ProcessStream::Null;
  options.output = ProcessStream::Null;
  options.errors = ProcessStream::Null;
  options.detached = true;
  // The helper leaves a child to serve the notification and ends at once.
  options.timeoutMs = 5000;
  options.killOnTimeout = false;
  runProcess({self, kNotificationHelperOption, toUtf8(fileName), toUtf8(failure.empty() ? link : failure),
              failure.empty() ? toUtf8(link) : std::string()},
             options);
}

int runNotificationHelper(const std::vector<std::string>& arguments) {
  if (arguments.size() != 3) return 2;
  // The child serves the notification; the helper's starter does not wait
  // for it. The bus is opened only in the child (sd-bus connections do not
  // cross a fork).
  bool isChild = false;
  if (!continueInBackground(isChild) || !isChild) return 0;
  NotificationContent content;
  content.summary = arguments[0];
  content.body = arguments[1];
  const std::string& link = arguments[2];
  if (!link.empty()) content.actions = {{kCopyAction, trc("Копировать ссылку")}, {kOpenAction, trc("Открыть ссылку")}};
  Notification notification;
  if (!notification.show(content) || !notification.actionsOffered()) exitNow(0);
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(kNotificationLifetimeMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    const std::string action = notification.waitForAction(static_cast<int>(left));
    if (action.empty()) break;
    runAction(action, link);
    // A resident notification stays after its action: the next one may follow.
    notification.clearAction();
  }
  exitNow(0);
}

}  // namespace fv
