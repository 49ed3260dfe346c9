// The SDL2 window backend (x11 and wayland, whichever SDL picks or
// SDL_VIDEODRIVER names). Frames go to the window surface where the driver
// has one of its own (X11: shared memory, one copy per frame, no GL); where
// it has none (Wayland), to a streaming texture of an SDL renderer. The
// choice is made at run time when the window opens.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "system/Clock.h"
#include "window/DisplayPower.h"
#include "system/Message.h"
#include "window/SdlEvents.h"
#include "window/WindowBackend.h"
#include "window/XResources.h"
#include "text/Text.h"

// Last: Xlib's macros (Expose, None, ...) must not reach our headers.
#include <SDL_syswm.h>

// In sanitizer builds the leak checker is told to look away while SDL sets
// itself up: its X11 and D-Bus libraries keep a little memory until exit,
// some of it in modules SDL has unloaded by then, which no suppression can
// name. Our own allocations are checked as everywhere else.
#if defined(__SANITIZE_ADDRESS__)
#define FV_SDL_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FV_SDL_LSAN 1
#endif
#endif
#ifdef FV_SDL_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace fv {

namespace {

// Leaks made in a scope are not reported (sanitizer builds only).
struct SdlLeaksIgnored {
#ifdef FV_SDL_LSAN
  SdlLeaksIgnored() { __lsan_disable(); }
  ~SdlLeaksIgnored() { __lsan_enable(); }
#endif
};

// How long after the last keep-awake tick the screen saver is allowed
// again where SDL can only inhibit it (wayland).
constexpr std::uint32_t kInhibitHoldMs = 15000;

class SdlBackend : public WindowBackend {
 public:
  ~SdlBackend() override {
    close();
    if (waitCursor_) SDL_FreeCursor(waitCursor_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }

  double displayDpi() override {
    if (!init()) return 0.0;
    // On X11 the desktop's own setting comes first: SDL2 never reads it.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "x11") == 0)
      if (const double xft = x11ResourceDpi(); xft > 0.0) return xft;
    float ddpi = 0.0f;
    if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) != 0) return 0.0;
    return ddpi;
  }

  Size availableSize() override {
    if (!init()) return {};
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) return {};
    // Room for the window manager's frame and title bar.
    const int k = pixelScale();
    return {r.w * 95 / 100 * k, r.h * 90 / 100 * k};
  }

  void setAppId(const std::string& appId) override { appId_ = appId; }

  bool open(std::u16string_view title, int width, int height) override {
    if (!init()) return false;
    [[maybe_unused]] SdlLeaksIgnored ignored;
    // Under a Wayland compositor that scales its outputs, the window gets a
    // buffer of the output's real pixels (not one pixel-doubled by the
    // compositor). X11 has no such scaling: the density says it all there.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool wayland = driver && std::strcmp(driver, "wayland") == 0;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN;
    if (wayland) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    const int k = pixelScale();
    window_ = SDL_CreateWindow(toUtf8(title).c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               std::max(1, width / k), std::max(1, height / k), flags);
    if (!window_) {
      std::fprintf(stderr, "ferrovox: cannot open the window: %s\n", SDL_GetError());
      return false;
    }
    SDL_SetWindowMinimumSize(window_, 120 / k, 200 / k);
    windowId_ = SDL_GetWindowID(window_);
    width_ = width;
    height_ = height;
    if (!SDL_GetWindowSurface(window_) && !openRenderer()) {
      std::fprintf(stderr, "ferrovox: cannot show the window: %s\n", SDL_GetError());
      SDL_DestroyWindow(window_);
      window_ = nullptr;
      return false;
    }
    findX11Display();
    return true;
  }

  int pixelScale() override {
    if (!window_ && !scaleKnown_) {
      scaleKnown_ = true;
      pointer_.pixelScale = predictedScale();
    }
    return pointer_.pixelScale;
  }

  void waitEvents(int timeoutMs, std::vector<InputEvent>& out) override {
    if (!initialised_) return;
    if (inhibited_ && static_cast<std::uint32_t>(tickCount() - inhibitedAt_) > kInhibitHoldMs) {
      SDL_EnableScreenSaver();
      inhibited_ = false;
    }
    SDL_Event e;
    bool got;
    if (timeoutMs == 0)
      got = SDL_PollEvent(&e) != 0;
    else if (timeoutMs < 0)
      got = SDL_WaitEvent(&e) != 0;
    else
      got = SDL_WaitEventTimeout(&e, timeoutMs) != 0;
    while (got) {
      handle(e, out);
      got = SDL_PollEvent(&e) != 0;
    }
  }

  void wake() override {
    if (wakeType_ == 0) return;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = wakeType_;
    SDL_PushEvent(&e);
  }

  void present(const Bitmap& frame) override {
    if (!window_ || frame.isEmpty()) return;
    if (renderer_) {
      presentTexture(frame);
      return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    const int w = std::min(frame.width, surface->w);
    const int h = std::min(frame.height, surface->h);
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, frame.pixels.data(),
                      frame.width * static_cast<int>(sizeof(std::uint32_t)), surface->format->format,
                      surface->pixels, surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window_);
  }

  void raise() override {
    if (!window_) return;
    SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
  }

  // Only on X11, where the root window is what a screenshot reads: on
  // Wayland the screenshot goes through the compositor (portal, grim), and
  // sway 1.7 crashes when a floating window is unmapped and mapped again.
  void setShown(bool shown) override {
    if (!window_ || !isX11()) return;
    if (shown) {
      SDL_ShowWindow(window_);
      SDL_RaiseWindow(window_);
    } else {
      SDL_HideWindow(window_);
    }
    // The request reaches the display server now, not with the next frame.
    SDL_PumpEvents();
  }

  void setIcon(const Bitmap& icon) override {
    if (!window_ || icon.isEmpty()) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint32_t*>(icon.pixels.data()), icon.width, icon.height, 32, icon.width * 4,
        SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
  }

  // Where a screen keyboard exists, text input follows the input panel;
  // elsewhere it stays on, since the menus' type-ahead reads typed letters.
  void setTextInput(bool on) override {
    if (!initialised_) return;
    if (on)
      SDL_StartTextInput();
    else if (SDL_HasScreenKeyboardSupport())
      SDL_StopTextInput();
  }

  void setWaitCursor(bool on) override {
    if (!initialised_) return;
    if (on) {
      if (!waitCursor_) waitCursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
      if (waitCursor_) SDL_SetCursor(waitCursor_);
    } else {
      SDL_SetCursor(SDL_GetDefaultCursor());
    }
  }

  void close() override {
    if (!window_) return;
    releaseServices();
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    if (renderer_) SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }

 private:
  // The renderer path: SDL's first renderer that works here (on Wayland
  // OpenGL ES or OpenGL through EGL, Mesa's software rasteriser without a
  // GPU); presents do not wait for the display's refresh.
  bool openRenderer() {
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) return false;
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer_, &info) == 0 && std::getenv("FERROVOX_DEBUG_VIDEO"))
      std::fprintf(stderr, "ferrovox: frames through the %s renderer\n", info.name);
    return true;
  }

  void presentTexture(const Bitmap& frame) {
    if (!texture_ || textureW_ != frame.width || textureH_ != frame.height) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, frame.width,
                                   frame.height);
      if (!texture_) return;
      textureW_ = frame.width;
      textureH_ = frame.height;
    }
    SDL_UpdateTexture(texture_, nullptr, frame.pixels.data(), frame.width * static_cast<int>(sizeof(std::uint32_t)));
    // The frame is the window's size in pixels; no scaling, no blending.
    SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
    const SDL_Rect dst{0, 0, frame.width, frame.height};
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }

  bool init() {
    if (initialised_) return true;
    if (tried_) return false;
    tried_ = true;
    // A touch screen is handled through its finger events; no mouse copies.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    // The first tap on an inactive window is a tap, as on a touch screen.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The screen saver works as usual; the keep-awake ticks hold it off.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The window surface is the driver's own framebuffer (XShm on X11), not
    // a GL texture: one copy per frame, no GL stack loaded.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SDL's drivers read the X11 WM_CLASS and the Wayland app_id from these
    // as they start; one the user has set stays.
    if (!appId_.empty()) {
      setenv("SDL_VIDEO_X11_WMCLASS", appId_.c_str(), 0);
      setenv("SDL_VIDEO_WAYLAND_WMCLASS", appId_.c_str(), 0);
    }
    // Files dropped on the window arrive as events.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    [[maybe_unused]] SdlLeaksIgnored ignored;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      std::fprintf(stderr, "ferrovox: no display: %s\n", SDL_GetError());
      return false;
    }
    // With no X server and no Wayland compositor SDL falls back to a driver
    // that shows nothing (offscreen); the program would run unseen and take
    // every later start's command. Only when SDL_VIDEODRIVER names such a
    // driver is it what the user wants.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
        !(asked && std::strstr(asked, driver))) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      std::fprintf(stderr,
                   "ferrovox: no display found: neither an X server (DISPLAY) nor a Wayland compositor "
                   "(WAYLAND_DISPLAY) answers; FERROVOX_VIDEO=headless runs without a window\n");
      return false;
    }
    initialised_ = true;
    wakeType_ = SDL_RegisterEvents(1);
    if (wakeType_ == static_cast<std::uint32_t>(-1)) wakeType_ = 0;
    return true;
  }

  // The scale of the first output before a window shows on it. SDL's
  // Wayland driver lists the output's own mode first and gives the scaled
  // desktop as the desktop mode: their ratio is the output's scale (with a
  // fractional scale, the next whole number, which is the buffer scale SDL
  // gives the window). 1 on every other driver.
  int predictedScale() {
    if (!init()) return 1;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "wayland") != 0) return 1;
    SDL_DisplayMode native, desktop;
    if (SDL_GetDisplayMode(0, 0, &native) != 0 || SDL_GetDesktopDisplayMode(0, &desktop) != 0 || desktop.w <= 0)
      return 1;
    const int scale = (native.w + desktop.w - 1) / desktop.w;
    return std::clamp(scale, 1, 8);
  }

  // Pixels per window unit as the window has them now (1 where the
  // driver does not scale).
  int measuredScale() const {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (renderer_)
      SDL_GetRendererOutputSize(renderer_, &pw, &ph);
    else
      SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    if (w <= 0 || pw <= w) return 1;
    return std::max(1, (pw + w / 2) / w);
  }

  void handle(const SDL_Event& e, std::vector<InputEvent>& out) {
    if (e.type == wakeType_) return;
    if (e.type == SDL_WINDOWEVENT && e.window.windowID == windowId_ &&
        e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      // A window moved to an output of another scale gets a buffer of that
      // output's pixels; its size in pixels follows.
      pointer_.pixelScale = measuredScale();
      width_ = e.window.data1 * pointer_.pixelScale;
      height_ = e.window.data2 * pointer_.pixelScale;
    }
    translateSdlEvent(e, windowId_, width_, height_, pointer_, out);
    if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) SDL_free(e.drop.file);
  }

  static bool isX11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0;
  }

  // The X11 display for DPMS; null on Wayland and elsewhere.
  void findX11Display() {
    x11Display_ = nullptr;
    const char* driver = SDL_GetCurrentVideoDriver();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (driver && std::strcmp(driver, "x11") == 0 && SDL_GetWindowWMInfo(window_, &info) &&
        info.subsystem == SDL_SYSWM_X11)
      x11Display_ = info.info.x11.display;
  }

 public:
  SelectionHooks selectionHooks() override {
    SelectionHooks hooks;
    if (!window_) return hooks;
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string video = driver ? driver : "";
    if (video == "x11" || video == "wayland") hooks.session = video;
    hooks.setClipboard = [](const std::string& text) { return SDL_SetClipboardText(text.c_str()) == 0; };
    hooks.getClipboard = [] {
      char* t = SDL_GetClipboardText();
      std::string s = t ? t : "";
      SDL_free(t);
      return s;
    };
    if (!hooks.session.empty())
      hooks.setPrimary = [](const std::string& text) { return SDL_SetPrimarySelectionText(text.c_str()) == 0; };
    return hooks;
  }

  bool setDisplayPower(int state) override {
    if (!window_) return false;
    return x11Display_ && x11SetDisplayPower(x11Display_, state);
  }

  void resetIdleTimer() override {
    if (!window_) return;
    if (x11Display_) {
      x11ResetIdle(x11Display_);
      return;
    }
    // No power control here; the screen saver can only be inhibited, for a
    // while after each tick.
    SDL_DisableScreenSaver();
    inhibited_ = true;
    inhibitedAt_ = tickCount();
  }

 private:
  void releaseServices() {
    x11Display_ = nullptr;
    if (inhibited_) {
      SDL_EnableScreenSaver();
      inhibited_ = false;
    }
  }

  void* x11Display_ = nullptr;
  std::string appId_;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureW_ = 0;
  int textureH_ = 0;
  bool tried_ = false;
  bool initialised_ = false;
  bool scaleKnown_ = false;
  SDL_Cursor* waitCursor_ = nullptr;
  SDL_Window* window_ = nullptr;
  std::uint32_t windowId_ = 0;
  std::atomic<std::uint32_t> wakeType_{0};
  int width_ = 0;
  int height_ = 0;
  SdlPointerState pointer_;
  bool inhibited_ = false;
  std::uint32_t inhibitedAt_ = 0;
};

}  // namespace

std::unique_ptr<WindowBackend> makeSdlBackend() { return std::make_unique<SdlBackend>(); }

void showSdlMessageBox(std::u16string_view text) {
  // No owner, empty caption, information icon; modal.
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "", toUtf8(text).c_str(), nullptr);
}

}  // namespace fv
