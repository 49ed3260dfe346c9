// The program's one top-level window: its message loop, timers, painting and
// the shell's soft-key bar.
//
// Index
//   [SECTION] Window procedure    what the main window implements
//   [SECTION] Messages            one queued message
//   [SECTION] Options and sizing  how big the window opens
//   [SECTION] Window              the loop, timers, painting, soft keys,
//                                 the modal message box
//
// One Window, several backends (window/WindowBackend.h): SDL2 (x11 and
// wayland) and headless (a memory screen with injected input, for tests).
// The backend is picked from an ordered table; FERROVOX_VIDEO names one.
//
// Threads: everything here runs on the thread that created the window (the
// UI thread), except post, postMessage and postQuitMessage, which any thread
// may call; they wake the loop.
//
// Environment: FERROVOX_VIDEO (backend), FERROVOX_DPI (density),
// FERROVOX_WINDOW_SIZE ("WxH"), FERROVOX_NO_MESSAGE_BOX=1 (no boxes, the
// messages still reach standard error and the sink), FERROVOX_FRAME_DUMP
// (headless: a folder for a PNG of every frame).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "system/Clock.h"
#include "window/Messages.h"
#include "window/WindowBackend.h"  // SelectionHooks

namespace fv {

class WindowBackend;
class HeadlessBackend;
class SoftKeyBar;
struct InputEvent;

// ============================================================================
// [SECTION] Window procedure
// ============================================================================

// The window procedure. Every message of the window reaches handleMessage on
// the UI thread; the answer is the message's result (WM_CREATE: -1 refuses
// the creation; WM_COPYDATA: what the sender receives). Messages the
// procedure does not handle go to Window::defaultProc, as DefWindowProcW.
class WindowProc {
 public:
  virtual ~WindowProc() = default;
  virtual LResult handleMessage(std::uint32_t message, WParam wParam, LParam lParam) = 0;
};

// ============================================================================
// [SECTION] Messages
// ============================================================================

struct Message {
  std::uint32_t message = WM_NULL;
  WParam wParam = 0;
  LParam lParam = 0;
  std::uint32_t time = 0;          // tickCount() when it was queued
  std::function<void()> callback;  // a posted callback (message is WM_NULL)
};

// ============================================================================
// [SECTION] Options and sizing
// ============================================================================

struct WindowOptions {
  std::u16string title = u"Ferrovox";
  std::u16string windowClass = u"CFerrovox_WndMain";
  // The desktop's name for the program: the X11 WM_CLASS and the Wayland
  // app_id, the name of its desktop entry (docks match the two).
  std::string appId = "ferrovox";
  // Whole window (client area + soft-key bar). 0 x 0: FERROVOX_WINDOW_SIZE
  // ("WxH") when set, else a phone screen at the screen density.
  int width = 0;
  int height = 0;
  // Backend name ("sdl", "headless"); empty: FERROVOX_VIDEO, else the first
  // of the table that opens.
  std::string backend;
  // The clock the timers and message times run on; empty: fv::tickCount.
  // Tests give a fake one.
  std::function<std::uint32_t()> tickSource;
  // The size the user last gave the window (0 x 0: none). Used on a desktop
  // screen when no size is set above or in FERROVOX_WINDOW_SIZE; a phone's
  // screen is filled as without it.
  Size rememberedSize;
};

// A portrait phone screen at dpi (480 x 800 at 192 dpi), scaled down with
// its proportions kept until it fits into `available` (a desktop's usable
// area; 0 x 0 = no limit).
Size phoneWindowSize(int dpi, Size available);

// Whether a screen with this usable area is a desktop's: it has room for
// more than the phone window (which a phone's screen is filled with).
bool isDesktopScreen(int dpi, Size available);
// The size to open at on a screen of this area: the remembered size on a
// desktop, shrunk to fit; otherwise the phone window.
Size openingWindowSize(int dpi, Size available, Size remembered);

// The screen density to use: FERROVOX_DPI when it holds a number in 48..960,
// else displayDpi rounded, else 96.
int chooseScreenDpi(double displayDpi);

// The height of the soft-key bar at a density (26 pixels at 96 dpi).
int softKeyBarHeight(int dpi);

// ============================================================================
// [SECTION] Window
// ============================================================================

class Window {
 public:
  // Opens the window with the chosen backend at the screen density (see
  // dpi), sends WM_CREATE (lParam = this Window) and then WM_SIZE. nullptr when no backend opens or WM_CREATE answers -1.
  static std::unique_ptr<Window> create(WindowProc& proc, const WindowOptions& options = {});
  // The Window a WM_CREATE's lParam carries.
  static Window* fromCreateParam(LParam lParam) { return reinterpret_cast<Window*>(lParam); }

  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& backendName() const { return backendName_; }
  // The headless backend for injecting input and reading frames; nullptr
  // for every other backend.
  HeadlessBackend* headless() const;

  // ---- geometry ----
  // Client rectangle: (0, 0, width, height above the soft-key bar).
  Rect clientRect() const { return {0, 0, width_, clientHeight()}; }
  int clientWidth() const { return width_; }
  int clientHeight() const { return height_ - barHeight_ > 0 ? height_ - barHeight_ : 0; }
  // The soft-key bar in window coordinates (below the client area).
  Rect softKeyBarRect() const { return {0, clientHeight(), width_, height_}; }
  int windowWidth() const { return width_; }
  int windowHeight() const { return height_; }
  // The screen is a desktop's (see isDesktopScreen), where the window's
  // size is worth remembering.
  bool onDesktopScreen() const { return desktopScreen_; }

  // ---- painting ----
  // The client area's pixels, which WM_PAINT paints; resized at WM_SIZE
  // (new pixels opaque black).
  Bitmap& screen() { return screen_; }
  const Bitmap& screen() const { return screen_; }
  // InvalidateRect: rect == nullptr is the whole client area. A WM_PAINT
  // follows once no other message waits. `erase` is accepted for the
  // callers' sake; the screen keeps its pixels either way.
  void invalidate(const Rect* rect = nullptr, bool erase = false);
  // UpdateWindow: the WM_PAINT now, if anything is invalid.
  void updateWindow();
  // What the coming (or running) WM_PAINT must repaint; empty when valid.
  // During WM_PAINT: what that WM_PAINT repaints.
  Rect invalidRect() const { return painting_ ? paintingRect_ : paintRect_; }
  // Shows the screen and the soft-key bar now (done after every WM_PAINT).
  void present();
  // Frames shown so far.
  std::uint64_t presentedFrames() const { return presented_; }

  // ---- soft keys ----
  // The texts of the two buttons: 0 left (command 1300), 1 right (1301).
  void setSoftKeyText(int index, std::u16string_view text);
  std::u16string softKeyText(int index) const;

  // The screen density the window was opened at (the display's, or
  // FERROVOX_DPI); everything the window shows is sized for it.
  int dpi() const { return dpi_; }

  // The window's clock (WindowOptions::tickSource, else fv::tickCount).
  std::uint32_t tickCount() const { return tickSource_ ? tickSource_() : fv::tickCount(); }

  // ---- timers (by identifier, run by the loop on tickCount()) ----
  // SetTimer: a timer with the same id is replaced and starts over. A period
  // of 0 ticks every 10 ms.
  void setTimer(int id, std::uint32_t periodMs);
  // KillTimer: a timer that does not run is ignored.
  void killTimer(int id);
  bool hasTimer(int id) const { return timers_.count(id) != 0; }

  // ---- messages ----
  // SendMessageW: the window procedure now, on this thread. 0 once the
  // window is destroyed.
  LResult sendMessage(std::uint32_t message, WParam wParam = 0, LParam lParam = 0);
  // PostMessageW from any thread; dropped once the window is destroyed.
  void postMessage(std::uint32_t message, WParam wParam = 0, LParam lParam = 0);
  // Runs callback on the UI thread, in order with posted messages; from any
  // thread. Callbacks still run after the window is destroyed, until the
  // loop ends.
  void post(std::function<void()> callback);
  // PostQuitMessage: getMessage returns false once the messages queued
  // before it are done; run returns exitCode.
  void postQuitMessage(int exitCode);

  // GetMessageW: the next message, waiting for one. Order: queued messages
  // (input, posted messages and callbacks, in arrival order), then the quit,
  // then WM_PAINT, then due timers. false on the quit (message = WM_QUIT,
  // wParam = the exit code).
  bool getMessage(Message& out);
  // PeekMessageW (PM_REMOVE): as getMessage without waiting; false when
  // nothing is there (or on the quit, which then stays pending).
  bool peekMessage(Message& out);
  // DispatchMessageW: a callback runs; a message goes to the window
  // procedure; after a WM_PAINT the screen is presented.
  void dispatchMessage(const Message& message);
  // The loop: getMessage and dispatchMessage until the quit; the exit code.
  int run();
  // Waits up to timeoutMs for the backend's events and queues them (tests
  // that drive the loop with peekMessage use it).
  void pumpEvents(int timeoutMs);
  bool quitPosted() const;

  // DefWindowProcW: WM_CLOSE destroys the window; everything else 0.
  LResult defaultProc(std::uint32_t message, WParam wParam, LParam lParam);
  // DestroyWindow: timers stop, WM_DESTROY is sent, the window closes.
  void destroy();
  bool isDestroyed() const { return destroyed_; }

  // SetForegroundWindow: raises the window and gives it the focus.
  void raise();
  // ShowWindow: off the screen (SW_HIDE) or back on it (SW_SHOW), for a
  // screenshot that must not show the window.
  void setShown(bool shown);
  // The window's icon: the application icon, ARGB with straight alpha.
  void setIcon(const Bitmap& icon);
  // The input panel: text input on (a phone's on-screen keyboard) or off.
  void setTextInput(bool on);
  // The wait cursor on or off.
  void setWaitCursor(bool on);

  // ---- dropped files ----
  // The files dropped on the window since the last call, in the order they
  // came (their paths' bytes, as the file system has them). Every drop also
  // queues a WM_DROPFILES; the first that finds files takes them all.
  std::vector<std::string> takeDroppedFiles();

  // ---- the message box ----
  // A modal box over the window: the text (wrapped) and one button, "OK".
  // Returns when the user taps the button or presses Return, Space, Escape,
  // F1 or F2. Meanwhile posted messages, callbacks, timers and WM_PAINT go on
  // as usual, other input goes to the box alone, and a quit ends the box
  // (and stays posted). UI thread only. On the SDL backend this is the box
  // of showMessage for calls from the UI thread (FERROVOX_NO_MESSAGE_BOX=1
  // turns the boxes off).
  void showModalMessage(std::u16string_view text);
  // The same box with two buttons, "Да" and "Нет"; true for "Да". Keys:
  // Left / Right (and Tab) move between the buttons, Return and Space take
  // the lit one ("Нет" at first), F1 is "Да", F2 and Escape are "Нет".
  bool askModalQuestion(std::u16string_view text);
  bool modalMessageShown() const { return !modal_.empty(); }
  // The message box shown now: its text and whether it asks yes or no
  // ("" and false when none is shown).
  std::u16string modalMessageText() const;
  bool modalMessageAsks() const;
  // Ends the message box shown now as its button (or "Да" / "Нет") would.
  void answerModalMessage(bool yes);

  // A tap at client (x, y) (the soft-key bar below the client area
  // included), through the same steps as the pointer's.
  void tap(int x, int y);

  // Run after every round of input and before every wait, on the UI thread,
  // in every loop (the message boxes' and dialogs' too); while it is set
  // a wait lasts at most idleHookPeriodMs.
  std::function<void()> idleHook;
  int idleHookPeriodMs = 0;
  // The question box's "Нет" button in window coordinates (empty without one).
  Rect modalNoButtonRect() const;
  // The box's button in window coordinates (empty without a box).
  Rect modalButtonRect() const;
  bool isUiThread() const;

  WindowBackend& backend() { return *backend_; }

  // The display's services, while the window lives (none once it is
  // destroyed): its clipboard and primary selection, for the owner of the
  // clipboard; display power and the idle timer (window/DisplayPower.h).
  SelectionHooks selectionHooks();
  bool setDisplayPower(int state);
  void resetIdleTimer();

 private:
  Window(WindowProc& proc, std::unique_ptr<WindowBackend> backend, std::string backendName);
  bool open(const WindowOptions& options);

  // Turns one input event into messages (soft keys handled here).
  void handleInput(const InputEvent& event);
  void queueInput(std::uint32_t message, WParam wParam, LParam lParam);
  void resize(int width, int height);
  // The density at a scale: the base one at 1, else 96 dpi per scale step,
  // unless FERROVOX_DPI fixed it.
  int densityAtScale(int scale) const;
  void drawSoftKeyBar();
  struct ModalBox;
  void layoutModal(ModalBox& box) const;
  void drawModal(Bitmap& frame) const;
  bool handleModalInput(const InputEvent& event);
  void runModal(ModalBox* box);
  // Takes the next message without waiting; false when there is none
  // (quit then tells whether the quit is due).
  bool takeMessage(Message& out, bool& quit);
  // Milliseconds until the next timer is due (-1: no timer).
  int msUntilNextTimer() const;
  void collectEvents(int timeoutMs);

  WindowProc& proc_;
  std::unique_ptr<WindowBackend> backend_;
  std::string backendName_;
  int width_ = 0;
  int height_ = 0;
  int barHeight_ = 0;
  int dpi_ = 96;
  // The density at scale 1 and the scale now (pixels per window unit); the
  // density follows the scale unless FERROVOX_DPI fixed it.
  int baseDpi_ = 96;
  int pixelScale_ = 1;
  bool dpiFixed_ = false;
  std::function<std::uint32_t()> tickSource_;
  bool desktopScreen_ = false;
  Bitmap screen_;
  Bitmap frame_;  // the whole window as last presented
  std::unique_ptr<SoftKeyBar> bar_;
  Rect paintRect_;
  Rect paintingRect_;
  bool painting_ = false;
  Bitmap barPixels_;
  bool destroyed_ = false;
  bool created_ = false;
  std::uint64_t presented_ = 0;

  struct Timer {
    std::uint32_t period = 0;
    std::uint32_t due = 0;
  };
  std::map<int, Timer> timers_;

  // Mouse capture: a press in the client area keeps the moves and the
  // release until the button goes up; a press on the bar belongs to it.
  enum class Press { None, Client, Bar } press_ = Press::None;
  int barButton_ = -1;  // the soft key a bar press went down on

  // Input, posted messages and callbacks in arrival order; posted from any
  // thread, hence the lock.
  mutable std::mutex queueMutex_;
  std::deque<Message> queue_;
  std::vector<std::string> dropped_;
  bool quit_ = false;
  int exitCode_ = 0;

  struct ModalBox {
    std::u16string text;
    std::vector<std::u16string> lines;
    Rect box;
    Rect button;    // "OK", or "Да" in a question
    Rect noButton;  // "Нет" in a question, else empty
    bool question = false;
    int pressedButton = -1;  // 0: button, 1: noButton
    int focus = 1;           // the lit button of a question
    bool yes = false;
    bool pressed = false;
    bool done = false;
    int laidOutFor = 0;  // width * 65536 + height the layout fits
  };
  std::vector<std::unique_ptr<ModalBox>> modal_;  // the top one is shown
  std::thread::id uiThread_;
  bool boxRegistered_ = false;
  bool lastQuestionAnswer_ = false;  // of the question box that ended last
};

}  // namespace fv
