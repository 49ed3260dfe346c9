// The modal loop of the window's drawn dialogs (the server dialog, a custom
// uploader's question box): the dialog takes the window's input and its two
// soft keys ("OK" / "Отмена") until it ends, the window goes on painting,
// running its timers and taking copied data meanwhile, and a close or a quit
// asked for while it is open is passed on once it is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shell/ServerDialog.h"
#include "system/Catalogue.h"
#include "text/Text.h"
#include "window/Window.h"

namespace fv {

// What the dialog takes while it is open: keys, characters, the pointer,
// the wheel and the soft keys' commands.
inline bool isModalDialogInput(std::uint32_t m) {
  switch (m) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_COMMAND:
      return true;
    default:
      return false;
  }
}

// Runs dialog (laid out, then opened() called) until it ends or the window
// goes; true when it ended. Dialog has the members the server dialog has:
// invalidate, clipboardText, inputPanel, layout, handleMessage, paint,
// paintCount, ended.
template <class Dialog>
bool runModalDialog(Window& window, Dialog& dialog, const std::function<void()>& opened = {}) {
  const std::u16string oldTexts[2] = {window.softKeyText(0), window.softKeyText(1)};
  dialog.invalidate = [&window] { window.invalidate(); };
  // Pasting reads the window's own clipboard (the helper programs only
  // place text).
  dialog.clipboardText = [hooks = window.selectionHooks()] {
    return hooks.getClipboard ? fromUtf8(hooks.getClipboard()) : std::u16string();
  };
  dialog.inputPanel = [&window](bool on) { window.setTextInput(on); };
  dialog.layout(window.clientRect(), window.dpi());
  if (opened) opened();
  window.raise();  // SetForegroundWindow
  window.setSoftKeyText(0, serverdialog::kOkText);
  window.setSoftKeyText(1, tr(serverdialog::kCancelText));
  window.invalidate();

  bool quit = false;
  int quitCode = 0;
  bool closeAsked = false;
  std::uint32_t lastKey = 0;
  Message m;
  while (!dialog.ended()) {
    if (!window.getMessage(m)) {
      quit = true;
      quitCode = static_cast<int>(static_cast<std::intptr_t>(m.wParam));
      break;
    }
    if (m.callback) {
      window.dispatchMessage(m);
      continue;
    }
    switch (m.message) {
      case WM_PAINT: {
        // The window's own paint clears its invalid area; a main window that
        // knows the dialog paints it there, otherwise it is painted over the
        // main window's frame now.
        const std::uint64_t before = dialog.paintCount();
        window.dispatchMessage(m);
        if (!window.isDestroyed() && dialog.paintCount() == before) {
          Canvas canvas(window.screen());
          dialog.paint(canvas);
          window.present();
        }
        break;
      }
      case WM_SIZE:
        window.dispatchMessage(m);
        dialog.layout(window.clientRect(), window.dpi());
        break;
      case WM_CLOSE:
        // Closing the window cancels the dialog first; the close goes on
        // once it is gone, so that what opened it finishes before the
        // window's stores close.
        closeAsked = true;
        dialog.handleMessage(WM_COMMAND, static_cast<WParam>(IDCANCEL), 0);
        break;
      default:
        if (isModalDialogInput(m.message)) {
          WParam wParam = m.wParam;
          if (m.message == WM_COMMAND) {
            // The shell's bar sends its two button commands; while the dialog
            // is open its buttons are the dialog's "OK" and "Отмена".
            if (commandId(wParam) == kSoftKeyLeftCommand)
              wParam = static_cast<WParam>(serverdialog::kMenuBarOk);
            else if (commandId(wParam) == kSoftKeyRightCommand)
              wParam = static_cast<WParam>(serverdialog::kMenuBarCancel);
          }
          lastKey = m.message == WM_KEYDOWN ? static_cast<std::uint32_t>(wParam) : 0;
          dialog.handleMessage(m.message, wParam, m.lParam);
        } else {
          window.dispatchMessage(m);  // timers, activation, copied data, drops, ...
        }
        break;
    }
    if (window.isDestroyed()) break;
  }

  // Enter and Escape come with a character of their own; when their key
  // closed the dialog, that character belongs to the dialog as well and
  // must not reach the main window.
  if (dialog.ended() && !window.isDestroyed() && (lastKey == VK_RETURN || lastKey == VK_ESCAPE)) {
    Message next;
    if (window.peekMessage(next) &&
        !(next.message == WM_CHAR && !next.callback && (next.wParam == 0x0D || next.wParam == 0x1B)))
      window.dispatchMessage(next);
  }
  dialog.invalidate = nullptr;
  dialog.inputPanel = nullptr;
  if (!window.isDestroyed()) {
    window.setTextInput(false);
    window.setSoftKeyText(0, oldTexts[0]);
    window.setSoftKeyText(1, oldTexts[1]);
    window.invalidate();
    if (closeAsked) window.postMessage(WM_CLOSE);
  }
  if (quit) window.postQuitMessage(quitCode);
  return dialog.ended();
}

}  // namespace fv
