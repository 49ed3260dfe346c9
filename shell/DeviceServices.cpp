#include "shell/DeviceServices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "system/Catalogue.h"
#include "system/FileSystem.h"
#include "desktop/DesktopClipboard.h"
#include "system/Clock.h"
#include "desktop/Haptics.h"
#include "desktop/OpenFile.h"
#include "text/Text.h"

namespace fv {

void showSystemError() {
  const int error = errno;
  char buffer[256];
  // GNU strerror_r: the text may or may not land in buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  showMessage(fromUtf8(text ? text : ""));
}

ClipboardBackend windowClipboardBackend(Window& window) {
  SelectionHooks hooks = window.selectionHooks();
  ClipboardBackend own;
  own.setText = std::move(hooks.setClipboard);
  own.getText = std::move(hooks.getClipboard);
  if (hooks.session != "x11" && hooks.session != "wayland") return own;
  return desktopClipboardBackend(hooks.session == "x11" ? DesktopSession::X11 : DesktopSession::Wayland,
                                 std::move(own), std::move(hooks.setPrimary));
}

void copyToClipboard(const Clipboard& clipboard, std::u16string_view text) {
  if (text.empty()) return;
  switch (clipboard.setText(text)) {
    case ClipboardResult::Copied:
      break;
    case ClipboardResult::Unavailable:
      showMessage(tr(u"Буфер обмена недоступен"));
      break;
    case ClipboardResult::Failed:
      showMessage(tr(u"ошибка: Буфер обмена недоступен"));
      break;
  }
}

void openFile(std::u16string_view path) {
  // The lossless text form of a path gives back its real bytes.
  const OpenFileResult r = openWithDefaultApp(pathBytes(path));
  if (!r.started) {
    // The opener's own words are English and many lines long: they go to
    // standard error, the user gets one line.
    std::fprintf(stderr, "ferrovox: open %s: %s\n", pathBytes(path).c_str(), r.error.c_str());
    showMessage(tr(kOpenFileFailed));
  }
}

bool isWebLink(std::u16string_view link) {
  for (std::u16string_view scheme : {u"http://", u"https://", u"ftp://", u"ftps://"}) {
    if (link.size() <= scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) same = toLower(link[i]) == scheme[i];
    if (!same) continue;
    // One line of text: no control character.
    for (char16_t c : link)
      if (c < u' ' || c == 0x7F) return false;
    return true;
  }
  return false;
}

void openLink(std::u16string_view link) {
  if (!isWebLink(link)) {
    std::fprintf(stderr, "ferrovox: not a web link, not opened: %s\n", toUtf8(link).c_str());
    showMessage(tr(kOpenLinkFailed));
    return;
  }
  const OpenFileResult r = openWithDefaultApp(toUtf8(link));
  if (!r.started) {
    std::fprintf(stderr, "ferrovox: open %s: %s\n", toUtf8(link).c_str(), r.error.c_str());
    showMessage(tr(kOpenLinkFailed));
  }
}

void setDisplayPower(Window* window, int state) {
  if (window) window->setDisplayPower(state);
}

void keepAwake(Window* window) {
  if (window) window->resetIdleTimer();
}

std::int32_t findHapticDevice(const NotificationDevices& devices) {
  for (int d = static_cast<int>(devices.size()) - 1; d >= 0; --d) {
    const auto& device = devices[static_cast<std::size_t>(d)];
    if (device && device->isVibrator()) return d;
  }
  return 0;
}

void pulse(const NotificationDevices& devices, std::int32_t device, std::uint32_t onMs, std::uint32_t offMs,
           std::int32_t count) {
  if (device < 0 || count <= 0 || device >= static_cast<std::int32_t>(devices.size())) return;
  // The device is held for the whole train, whatever happens to the table.
  std::shared_ptr<NotificationDevice> target = devices[static_cast<std::size_t>(device)];
  if (!target) return;
  std::thread([target = std::move(target), onMs, offMs, count] {
    for (std::int32_t i = 0; i < count; ++i) {
      target->set(true);
      sleepMs(onMs);
      target->set(false);
      if (offMs > 0) sleepMs(offMs);
    }
  }).detach();
}

}  // namespace fv
