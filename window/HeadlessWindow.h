// The headless window backend: no display, a memory frame, input injected by
// tests. Chosen with FERROVOX_VIDEO=headless (or WindowOptions::backend).
//
// Its clipboard is a memory one (kept as long as the backend), its display
// power a recorded state (window/DisplayPower.h), and it shows no message
// boxes.
// With FERROVOX_FRAME_DUMP set to a folder, every presented frame is also
// written there as frame-000001.png, frame-000002.png, ...
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "window/DisplayPower.h"
#include "window/WindowBackend.h"

namespace fv {

class HeadlessBackend : public WindowBackend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- injected input, any thread; window coordinates ----
  void injectPointerDown(int x, int y);
  void injectPointerMove(int x, int y);
  void injectPointerUp(int x, int y);
  // A press and a release at one point.
  void injectTap(int x, int y);
  // A key press (and release unless keepDown); vk is a VK_ code.
  void injectKey(std::uint32_t vk, bool keepDown = false);
  void injectKeyUp(std::uint32_t vk);
  // Text typed: one WM_CHAR per UTF-16 unit.
  void injectText(std::u16string_view text);
  // A rotation: the window is now width x height.
  void injectResize(int width, int height);
  void injectActivate(bool active);
  void injectClose();
  void inject(const InputEvent& event);

  // ---- what was shown ----
  // The last presented frame (the whole window) and how many frames came.
  Bitmap lastFrame() const;
  std::uint64_t frameCount() const;
  bool raised() const;
  bool isOpen() const;
  // The display power state last set (kDisplayPowerOn until one is) and the
  // idle timer resets, while open.
  int recordedDisplayPower() const;
  int recordedIdleResets() const;

  // ---- WindowBackend ----
  double displayDpi() override { return 0.0; }
  Size availableSize() override { return {}; }
  bool open(std::u16string_view title, int width, int height) override;
  void waitEvents(int timeoutMs, std::vector<InputEvent>& out) override;
  void wake() override;
  void present(const Bitmap& frame) override;
  void raise() override;
  SelectionHooks selectionHooks() override;
  bool setDisplayPower(int state) override;
  void resetIdleTimer() override;
  void close() override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<InputEvent> events_;
  bool woken_ = false;
  bool open_ = false;
  bool raised_ = false;
  Bitmap last_;
  std::uint64_t frames_ = 0;
  std::string dumpFolder_;
  int displayPower_ = kDisplayPowerOn;
  int idleResets_ = 0;
  // The clipboard's text, shared with the hooks handed out.
  struct MemoryClipboard {
    std::mutex mutex;
    std::string text;
  };
  std::shared_ptr<MemoryClipboard> clipboard_ = std::make_shared<MemoryClipboard>();
};

// Writes a frame as an 8-bit RGBA PNG (premultiplied pixels are turned back
// into straight alpha). false when the file cannot be written.
bool writeFramePng(const Bitmap& frame, const std::string& path);

}  // namespace fv
