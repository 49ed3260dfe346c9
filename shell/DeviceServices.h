// The small device services the program calls: the message box, the box
// with the system's text of the last error, the clipboard, opening a file
// with its program, display power, the keep-awake tick and the vibration
// pulses. Each is a thin layer over one platform piece.
#pragma once

#include "system/Catalogue.h"

#include <cstdint>
#include <string_view>

#include "desktop/Clipboard.h"
#include "desktop/Haptics.h"
#include "system/Message.h"  // showMessage: the one message box
#include "window/Window.h"

namespace fv {

// The system's text of the calling thread's last error (errno), shown as
// showMessage shows it.
void showSystemError();

// The clipboard of a window's display: on X11 and Wayland through the
// session's helper programs (desktop/DesktopClipboard.h) over the window's
// own selections, elsewhere (headless) the window's own. Made once per
// window: a missing helper is said on standard error each time.
ClipboardBackend windowClipboardBackend(Window& window);

// Copies text to the clipboard as Unicode text. An empty text does nothing.
// "Буфер обмена недоступен" when there is no clipboard to open,
// "ошибка: Буфер обмена недоступен" when it refuses the text.
void copyToClipboard(const Clipboard& clipboard, std::u16string_view text);

// What the user reads when no program could open a file.
inline constexpr char16_t kOpenFileFailed[] = N_(u"Не удалось открыть файл: нет программы для файлов этого типа");

// Opens the file at a full path with the desktop's program for its type. A
// launcher that fails at once gives one short message; its own output goes
// to standard error.
void openFile(std::u16string_view path);

// What the user reads when a link cannot be opened.
inline constexpr char16_t kOpenLinkFailed[] = N_(u"Не удалось открыть ссылку");

// Whether a link is a web or FTP address (http, https, ftp, ftps), the only
// kind handed to the browser: a history entry's text must not make the
// opener run a program or open a local file.
bool isWebLink(std::u16string_view link);

// Opens a link in the default browser (xdg-open with the link as its one
// argument, no shell); kOpenLinkFailed when it is no web link or no
// browser opens it.
void openLink(std::u16string_view link);

// Display power: 1 on, 4 off. A display without power control is left as
// it is.
inline constexpr int kPowerStateOn = 1;
inline constexpr int kPowerStateOff = 4;
// Without a window (nullptr) there is no display: nothing happens.
void setDisplayPower(Window* window, int state);

// The keep-awake tick (SystemIdleTimerReset): holds off the screen saver
// for another idle period.
void keepAwake(Window* window);

// The notification device pulses use: the highest-numbered vibration motor,
// else 0 (the first device, usually a light).
std::int32_t findHapticDevice(const NotificationDevices& devices);

// A pulse train on a device: count times on for onMs, off, and a pause of
// offMs when offMs > 0. Runs on a thread of its own with its own copy of
// the values and returns at once; a negative device or count <= 0 switches
// nothing.
void pulse(const NotificationDevices& devices, std::int32_t device, std::uint32_t onMs, std::uint32_t offMs,
           std::int32_t count);

}  // namespace fv
