/*
 * Runs a message-driven window in the Win32 manner on top of an exchangeable backend. Backend
 * events pass through handleInput, which turns them into queued messages; getMessage takes these
 * out and dispatchMessage gives them to the window procedure. Paint and timer messages are made up
 * from paintRect_ and timers_ when the queue is empty, so they come after input and posted work. A
 * paint ends in present, which joins the client picture and the bar into one frame. Queue, quit
 * state and dropped files are shared under queueMutex_.
 */
#include "window/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/Clock.h"
#include "window/HeadlessWindow.h"
#include "system/Message.h"
#include "system/ScreenDensity.h"
#include "window/SoftKeyBar.h"
#include "window/WindowBackend.h"

namespace fv {

// ============================================================================
// Sizing
// ============================================================================

Size phoneWindowSize(int dpi, Size available) {
  if (dpi <= 0) dpi = 96;
  // 480 x 800 at 192 dpi: a 2.5 x 4.17 inch portrait screen.
  double w = 480.0 * dpi / 192.0;
  double h = 800.0 * dpi / 192.0;
  // The smaller ratio scales both sides, which keeps the shape: 480 x 800 in an area of 1920 x 600
  // gives 0.75 and so 360 x 600. An unknown area (zero sides) leaves the size alone.
  if (available.width > 0 && available.height > 0 && (w > available.width || h > available.height)) {
    const double scale = std::min(available.width / w, available.height / h);
    w *= scale;
    h *= scale;
  }
  Size s{static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))};
  if (available.width > 0 && s.width > available.width) s.width = available.width;
  if (available.height > 0 && s.height > available.height) s.height = available.height;
  // The minimum is applied last and so wins over the available size: an area 100 pixels wide still
  // gives a width of 120.
  s.width = std::max(s.width, 120);
  s.height = std::max(s.height, 200);
  return s;
}

bool isDesktopScreen(int dpi, Size available) {
  // An unknown area counts as no desktop. Otherwise both sides must exceed the phone size: at 192
  // dpi 1920 x 1080 does, 480 x 800 itself does not.
  if (available.width <= 0 || available.height <= 0) return false;
  const Size phone = phoneWindowSize(dpi, {});
  return available.width > phone.width && available.height > phone.height;
}

Size openingWindowSize(int dpi, Size available, Size remembered) {
  if (remembered.width <= 0 || remembered.height <= 0 || !isDesktopScreen(dpi, available))
    return phoneWindowSize(dpi, available);
  // std::clamp needs its lower bound not above its upper one. isDesktopScreen has just ensured
  // that: the area is larger than the phone size, which is at least 120 x 200.
  return {std::clamp(remembered.width, 120, available.width), std::clamp(remembered.height, 200, available.height)};
}

int chooseScreenDpi(double displayDpi) {
  // The variable wins when it is a whole number from 48 to 960. A value such as "120x" or "30" is
  // passed over, and the display's own density is tried next.
  if (const char* env = std::getenv("FERROVOX_DPI"); env && *env) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (end && *end == '\0' && v >= 48 && v <= 960) return static_cast<int>(v);
  }
  if (displayDpi >= 48.0 && displayDpi <= 960.0) return static_cast<int>(std::lround(displayDpi));
  return 96;
}

int softKeyBarHeight(int dpi) { return dpiScaled(26, dpi); }

namespace {

bool parseSize(const char* text, int& w, int& h) {
  if (!text || !*text) return false;
  int a = 0, b = 0;
  char x = 0, rest = 0;
  // The fourth conversion is there to catch trailing text: "800x600" converts three items and
  // passes, "800x600a" converts four and is refused. On failure w and h keep their values.
  if (std::sscanf(text, "%d%c%d%c", &a, &x, &b, &rest) != 3 || (x != 'x' && x != 'X')) return false;
  if (a < 64 || b < 64 || a > 16384 || b > 16384) return false;
  w = a;
  h = b;
  return true;
}

Rect unite(const Rect& a, const Rect& b) {
  // An empty rectangle must not take part, or its corner would stretch the result. Two real ones
  // give their bounding box: 10..20 and 50..60 become 10..60.
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

LParam keyParam(bool up, bool repeat) {
  // Repeat count 1; bit 30: the key was down before; bit 31: released.
  std::uint32_t v = 1;
  // A first press gives 0x00000001, a repeat 0x40000001 and a release 0xC0000001.
  if (up || repeat) v |= 1u << 30;
  if (up) v |= 1u << 31;
  return static_cast<LParam>(v);
}

}  // namespace

// ============================================================================
// Backends
// ============================================================================

const std::vector<WindowBackendEntry>& windowBackends() {
  // create tries the entries in this order. The flag marks a backend that has to be asked for by
  // name, so a failed display does not end in a headless window.
  static const std::vector<WindowBackendEntry> table = {
      {"sdl", false, &makeSdlBackend},
      {"headless", true, &makeHeadlessBackend},
  };
  return table;
}

// ============================================================================
// Window
// ============================================================================

Window::Window(WindowProc& proc, std::unique_ptr<WindowBackend> backend, std::string backendName)
    : proc_(proc), backend_(std::move(backend)), backendName_(std::move(backendName)),
      bar_(std::make_unique<SoftKeyBar>()), uiThread_(std::this_thread::get_id()) {}

Window::~Window() {
  // The box handlers capture this and must go before the object does. destroy clears
  // boxRegistered_, so after it nothing is reset twice. The backend, though, gets a second close
  // then and has to accept it.
  if (boxRegistered_) {
    setMessageBoxBackend({});
    setQuestionBoxBackend({});
  }
  if (backend_) backend_->close();
}

std::unique_ptr<Window> Window::create(WindowProc& proc, const WindowOptions& options) {
  std::string wanted = options.backend;
  if (wanted.empty()) {
    if (const char* env = std::getenv("FERROVOX_VIDEO")) wanted = env;
  }
  bool known = wanted.empty();
  for (const auto& entry : windowBackends()) {
    // Without a name the on-request backends are skipped; with one, all others are.
    if (wanted.empty() ? entry.onlyOnRequest : wanted != entry.name) continue;
    known = true;
    std::unique_ptr<Window> window(new Window(proc, entry.make(), entry.name));
    // Leaving the iteration deletes the window, whose destructor closes the backend before the
    // next entry is tried.
    if (!window->open(options)) continue;
    // WM_CREATE: -1 refuses the window, as CreateWindowExW then fails.
    window->created_ = true;
    // This call goes straight to the procedure, before create has returned, so the window pointer
    // travels in lParam. With created_ already set, a refusal still brings WM_DESTROY through
    // destroy.
    if (window->proc_.handleMessage(WM_CREATE, 0, reinterpret_cast<LParam>(window.get())) == -1) {
      window->destroy();
      return nullptr;
    }
    // The first size waits in the queue and thus reaches the procedure before the first WM_PAINT,
    // which is made up once the queue is empty.
    window->queueInput(WM_SIZE, SIZE_RESTORED,
                       pointParam(window->clientWidth(), window->clientHeight()));
    window->invalidate();
    return window;
  }
  if (!known) std::fprintf(stderr, "ferrovox: unknown video backend \"%s\"\n", wanted.c_str());
  return nullptr;
}

bool Window::open(const WindowOptions& options) {
  backend_->setAppId(options.appId);
  tickSource_ = options.tickSource;
  baseDpi_ = chooseScreenDpi(backend_->displayDpi());
  const char* fixed = std::getenv("FERROVOX_DPI");
  dpiFixed_ = fixed && *fixed;
  // A scaling compositor gives the window scale x its size in pixels: the
  // window draws all of them, at the density that scale means (FERROVOX_DPI
  // still rules), so that the settings and sizes derived from the density
  // are those of the screen's real pixels.
  pixelScale_ = std::max(1, backend_->pixelScale());
  // densityAtScale reads baseDpi_ and dpiFixed_, so both must be set by now; the sizes below in
  // turn depend on dpi_.
  dpi_ = densityAtScale(pixelScale_);
  const Size available = backend_->availableSize();
  desktopScreen_ = isDesktopScreen(dpi_, available);
  int w = options.width, h = options.height;
  // The size is taken from the options, then from FERROVOX_WINDOW_SIZE, then from the remembered
  // or the phone size.
  if (w <= 0 || h <= 0) {
    if (!parseSize(std::getenv("FERROVOX_WINDOW_SIZE"), w, h)) {
      const Size s = openingWindowSize(dpi_, available, options.rememberedSize);
      w = s.width;
      h = s.height;
    }
  }
  if (!backend_->open(options.title, w, h)) return false;
  barHeight_ = softKeyBarHeight(dpi_);
  width_ = w;
  height_ = h;
  // In a very low window the bar takes at most half, so that the client area keeps some height.
  if (barHeight_ > height_ / 2) barHeight_ = height_ / 2;
  screen_ = Bitmap(width_, clientHeight(), 0xFF000000u);
  frame_ = Bitmap(width_, height_, 0xFF000000u);
  drawSoftKeyBar();
  // The SDL backend shows messages: in this window from its own thread,
  // in SDL's box from any other. Headless runs show none.
  const char* noBox = std::getenv("FERROVOX_NO_MESSAGE_BOX");
  if (backendName_ == "sdl" && !(noBox && *noBox && std::strcmp(noBox, "0") != 0)) {
    setMessageBoxBackend([this](std::u16string_view text) {
      if (isUiThread() && !destroyed_)
        showModalMessage(text);
      else
        showSdlMessageBox(text);
    });
    setQuestionBoxBackend([this](std::u16string_view text) {
      // From another thread or after destroy no question is shown, and the answer is no.
      return isUiThread() && !destroyed_ && askModalQuestion(text);
    });
    boxRegistered_ = true;
  }
  return true;
}

HeadlessBackend* Window::headless() const { return dynamic_cast<HeadlessBackend*>(backend_.get()); }

// ---- painting ----

void Window::invalidate(const Rect* rect, bool /*erase*/) {
  if (destroyed_) return;
  // Clipping keeps paintRect_ inside the client area. Separate calls are merged into one bounding
  // rectangle and answered by a single WM_PAINT.
  const Rect r = rect ? rect->intersected(clientRect()) : clientRect();
  if (r.isEmpty()) return;
  paintRect_ = unite(paintRect_, r);
}

void Window::updateWindow() {
  // Paints at once, ahead of whatever is still queued; with nothing invalid it does nothing.
  if (destroyed_ || paintRect_.isEmpty()) return;
  Message m;
  m.message = WM_PAINT;
  dispatchMessage(m);
}

void Window::present() {
  if (destroyed_ || frame_.isEmpty()) return;
  const int ch = std::min(screen_.height, frame_.height);
  const int w = std::min(screen_.width, frame_.width);
  for (int y = 0; y < ch; ++y) std::memcpy(frame_.row(y), screen_.row(y), sizeof(std::uint32_t) * w);
  for (int y = 0; y < barPixels_.height && ch + y < frame_.height; ++y)
    std::memcpy(frame_.row(ch + y), barPixels_.row(y),
                sizeof(std::uint32_t) * std::min(barPixels_.width, frame_.width));
  // The box is drawn into the composed frame and not into screen_, so a later present can show the
  // client picture without it.
  if (!modal_.empty()) drawModal(frame_);
  backend_->present(frame_);
  ++presented_;
}

void Window::drawSoftKeyBar() {
  barPixels_ = Bitmap(width_, height_ - clientHeight(), 0xFF000000u);
  bar_->draw(barPixels_, dpi_);
}

// ---- soft keys ----

void Window::setSoftKeyText(int index, std::u16string_view text) {
  // An unchanged text costs no drawing, so the program may set its texts as often as it likes.
  if (bar_->text(index) == text) return;
  bar_->setText(index, text);
  drawSoftKeyBar();
  // Before the first frame the bar is shown with it, not over an unpainted window.
  if (created_ && presented_ > 0) present();
}

std::u16string Window::softKeyText(int index) const { return bar_->text(index); }

// ---- timers ----

void Window::setTimer(int id, std::uint32_t periodMs) {
  if (destroyed_) return;
  // Periods under 10 ms are raised to 10, so that a zero period cannot keep the loop busy. Setting
  // an id again replaces its timer and starts the period anew.
  const std::uint32_t period = std::max<std::uint32_t>(periodMs, 10);
  timers_[id] = Timer{period, tickCount() + period};
}

void Window::killTimer(int id) { timers_.erase(id); }

int Window::msUntilNextTimer() const {
  // With no timer the result is -1, which lets the loop wait without a time limit.
  if (timers_.empty()) return -1;
  const std::uint32_t now = tickCount();
  std::int64_t best = -1;
  for (const auto& [id, t] : timers_) {
    // The signed difference survives the wrap of the 32-bit tick count: due 5 at now 0xFFFFFFFB
    // gives 10 ms left. An overdue timer counts as 0.
    std::int64_t left = static_cast<std::int32_t>(t.due - now);
    if (left < 0) left = 0;
    if (best < 0 || left < best) best = left;
  }
  return static_cast<int>(best);
}

// ---- messages ----

LResult Window::sendMessage(std::uint32_t message, WParam wParam, LParam lParam) {
  // Calls the procedure directly on the calling thread, past the queue and ahead of messages
  // waiting there.
  if (destroyed_) return 0;
  return proc_.handleMessage(message, wParam, lParam);
}

void Window::postMessage(std::uint32_t message, WParam wParam, LParam lParam) {
  Message m;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = tickCount();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(m));
  }
  // The wake comes after the lock is released, so that the woken loop can take the mutex at once.
  // Without it a loop with no timers could sleep on over the new message.
  backend_->wake();
}

void Window::post(std::function<void()> callback) {
  if (!callback) return;
  Message m;
  m.callback = std::move(callback);
  m.time = tickCount();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(m));
  }
  backend_->wake();
}

void Window::postQuitMessage(int exitCode) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Quitting is a flag and not a queue entry: messages already queued, and those posted before
    // the queue runs empty, are still delivered first.
    quit_ = true;
    exitCode_ = exitCode;
  }
  backend_->wake();
}

bool Window::quitPosted() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return quit_;
}

void Window::queueInput(std::uint32_t message, WParam wParam, LParam lParam) {
  Message m;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = tickCount();
  // No wake is needed here, unlike in postMessage: input is queued on the UI thread, which looks
  // at the queue before it waits again.
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.push_back(std::move(m));
}

bool Window::takeMessage(Message& out, bool& quit) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // quit is reported even when a message is returned; it counts for getMessage once the queue is
    // empty.
    quit = quit_;
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return true;
    }
  }
  if (quit) return false;
  // paintRect_ is left as it is until dispatchMessage clears it, so a paint message that is taken
  // but not dispatched comes again.
  if (!destroyed_ && !paintRect_.isEmpty()) {
    out = Message{};
    out.message = WM_PAINT;
    out.time = tickCount();
    return true;
  }
  if (!timers_.empty()) {
    const std::uint32_t now = tickCount();
    auto due = timers_.end();
    std::int32_t mostLate = -1;
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      const auto late = static_cast<std::int32_t>(now - it->second.due);
      // The timer that is most overdue goes first, 40 ms late before 5 ms late, so a short period
      // cannot starve the others. The next due time counts from now: a 100 ms timer due at 1000
      // and taken at 1350 is due next at 1450.
      if (late >= 0 && late > mostLate) {
        mostLate = late;
        due = it;
      }
    }
    if (due != timers_.end()) {
      // One WM_TIMER per due timer, however late: ticks do not pile up.
      due->second.due = now + due->second.period;
      out = Message{};
      out.message = WM_TIMER;
      out.wParam = static_cast<WParam>(due->first);
      out.time = now;
      return true;
    }
  }
  return false;
}

void Window::collectEvents(int timeoutMs) {
  // The hook runs before the wait, and its period shortens a longer or unlimited wait so that it
  // gets its next turn in time. A timeout of 0 stays 0.
  if (idleHook) {
    idleHook();
    if (idleHookPeriodMs > 0 && (timeoutMs < 0 || timeoutMs > idleHookPeriodMs)) timeoutMs = idleHookPeriodMs;
  }
  std::vector<InputEvent> events;
  backend_->waitEvents(timeoutMs, events);
  for (const auto& e : events) handleInput(e);
}

void Window::tap(int x, int y) {
  // Both events are handled at once, but the messages they cause still wait in the queue for the
  // loop.
  handleInput(InputEvent::pointer(InputEvent::Type::PointerDown, x, y));
  handleInput(InputEvent::pointer(InputEvent::Type::PointerUp, x, y));
}

std::u16string Window::modalMessageText() const { return modal_.empty() ? std::u16string() : modal_.back()->text; }
bool Window::modalMessageAsks() const { return !modal_.empty() && modal_.back()->question; }

void Window::answerModalMessage(bool yes) {
  if (modal_.empty()) return;
  ModalBox& m = *modal_.back();
  // A plain message cannot be answered with yes. The box is merely marked as done here and stays
  // in modal_.
  m.yes = m.question && yes;
  m.done = true;
}

void Window::pumpEvents(int timeoutMs) { collectEvents(timeoutMs); }

bool Window::getMessage(Message& out) {
  for (;;) {
    // Waiting input is collected without blocking first, so that it is queued ahead of any paint
    // or timer.
    collectEvents(0);
    bool quit = false;
    if (takeMessage(out, quit)) return true;
    if (quit) {
      std::lock_guard<std::mutex> lock(queueMutex_);
      out = Message{};
      out.message = WM_QUIT;
      out.wParam = static_cast<WParam>(exitCode_);
      return false;
    }
    // Sleeps until an event, a wake or the next timer, then looks again. A post that falls between
    // takeMessage and this wait relies on the backend not losing its wake.
    collectEvents(msUntilNextTimer());
  }
}

bool Window::peekMessage(Message& out) {
  // The message returned is removed from the queue. A posted quit is not reported here; quitPosted
  // tells of it.
  collectEvents(0);
  bool quit = false;
  return takeMessage(out, quit);
}

void Window::dispatchMessage(const Message& message) {
  // Callbacks run even after the window is destroyed, so work posted from other threads is not
  // lost; what they capture must still be alive then.
  if (message.callback) {
    message.callback();
    return;
  }
  if (destroyed_) return;
  if (message.message == WM_PAINT) {
    // The region is moved aside before the procedure runs, so that an invalidate during painting
    // asks for a further paint instead of being wiped out. A WM_PAINT with no invalid region
    // covers the whole client area.
    paintingRect_ = paintRect_.isEmpty() ? clientRect() : paintRect_;
    paintRect_ = Rect{};
    painting_ = true;
    proc_.handleMessage(WM_PAINT, 0, 0);
    painting_ = false;
    present();
    return;
  }
  proc_.handleMessage(message.message, message.wParam, message.lParam);
}

int Window::run() {
  Message m;
  while (getMessage(m)) dispatchMessage(m);
  // The way back through the signed type keeps a negative exit code: -1 stored in wParam comes out
  // as -1.
  return static_cast<int>(static_cast<std::intptr_t>(m.wParam));
}

LResult Window::defaultProc(std::uint32_t message, WParam /*wParam*/, LParam /*lParam*/) {
  if (message == WM_CLOSE) destroy();
  return 0;
}

void Window::destroy() {
  if (destroyed_) return;
  timers_.clear();
  paintRect_ = Rect{};
  // destroyed_ is still false during WM_DESTROY, so the procedure can use the window one last
  // time. Nothing here posts a quit: run goes on until postQuitMessage is called.
  if (created_) proc_.handleMessage(WM_DESTROY, 0, 0);
  destroyed_ = true;
  press_ = Press::None;
  if (boxRegistered_) {
    setMessageBoxBackend({});
    setQuestionBoxBackend({});
    boxRegistered_ = false;
  }
  backend_->close();
}

SelectionHooks Window::selectionHooks() { return destroyed_ ? SelectionHooks{} : backend_->selectionHooks(); }

bool Window::setDisplayPower(int state) { return !destroyed_ && backend_->setDisplayPower(state); }

void Window::resetIdleTimer() {
  if (!destroyed_) backend_->resetIdleTimer();
}

void Window::setShown(bool shown) {
  if (destroyed_) return;
  backend_->setShown(shown);
  if (shown) present();
}

void Window::raise() {
  if (!destroyed_) backend_->raise();
}

void Window::setIcon(const Bitmap& icon) {
  if (!destroyed_) backend_->setIcon(icon);
}

void Window::setTextInput(bool on) {
  if (!destroyed_) backend_->setTextInput(on);
}

void Window::setWaitCursor(bool on) {
  if (!destroyed_) backend_->setWaitCursor(on);
}

// ---- input ----

std::vector<std::string> Window::takeDroppedFiles() {
  // Swapping empties the list in one step. Several drops may be collected by the first
  // WM_DROPFILES, so the procedure has to expect an empty list on the later ones.
  std::lock_guard<std::mutex> lock(queueMutex_);
  std::vector<std::string> files;
  files.swap(dropped_);
  return files;
}

int Window::densityAtScale(int scale) const {
  // A density set by FERROVOX_DPI holds at any scale. Otherwise scale 2 means 192 dpi.
  if (dpiFixed_ || scale <= 1) return baseDpi_;
  return chooseScreenDpi(96.0 * scale);
}

void Window::resize(int width, int height) {
  if (width <= 0 || height <= 0 || (width == width_ && height == height_)) return;
  width_ = width;
  height_ = height;
  barHeight_ = std::min(softKeyBarHeight(dpi_), height_ / 2);
  screen_ = Bitmap(width_, clientHeight(), 0xFF000000u);
  frame_ = Bitmap(width_, height_, 0xFF000000u);
  drawSoftKeyBar();
  queueInput(WM_SIZE, SIZE_RESTORED, pointParam(clientWidth(), clientHeight()));
  // The old region belongs to the former size and the new bitmaps are black, so the whole client
  // area is painted again, after the queued WM_SIZE.
  paintRect_ = Rect{};
  invalidate();
}

void Window::handleInput(const InputEvent& e) {
  using T = InputEvent::Type;
  if (destroyed_ && e.type != T::Repaint) return;
  // An event that the modal box takes goes no further, so the program beneath does not see it.
  if (handleModalInput(e)) return;
  const bool onBar = e.y >= clientHeight() && e.y < height_ && e.x >= 0 && e.x < width_;
  switch (e.type) {
    case T::PointerDown:
      if (press_ != Press::None) break;  // one finger, one button
      if (onBar) {
        press_ = Press::Bar;
        barButton_ = SoftKeyBar::buttonAt(e.x, width_);
        bar_->setPressed(barButton_);
        drawSoftKeyBar();
        present();
      } else if (e.x >= 0 && e.x < width_ && e.y >= 0) {
        press_ = Press::Client;
        queueInput(WM_LBUTTONDOWN, MK_LBUTTON, pointParam(e.x, e.y));
      }
      break;
    case T::PointerMove:
      // A press that began in the client area keeps sending its moves and its release from outside
      // it too, as with a captured mouse.
      if (press_ == Press::Client) {
        queueInput(WM_MOUSEMOVE, MK_LBUTTON, pointParam(e.x, e.y));
      } else if (press_ == Press::Bar) {
        // Lit only while over the button it went down on, as a toolbar does.
        const int lit = onBar && SoftKeyBar::buttonAt(e.x, width_) == barButton_ ? barButton_ : -1;
        if (lit != bar_->pressed()) {
          bar_->setPressed(lit);
          drawSoftKeyBar();
          present();
        }
      }
      // Without a press there is no hover on a touch screen: nothing.
      break;
    case T::PointerUp:
      if (press_ == Press::Client) {
        queueInput(WM_LBUTTONUP, 0, pointParam(e.x, e.y));
      } else if (press_ == Press::Bar) {
        // The command is sent on release over the button first pressed; sliding off and letting go
        // cancels it.
        if (onBar && SoftKeyBar::buttonAt(e.x, width_) == barButton_)
          queueInput(WM_COMMAND, wordParam(SoftKeyBar::commandOf(barButton_), 0), 0);
        bar_->setPressed(-1);
        drawSoftKeyBar();
        present();
      }
      press_ = Press::None;
      break;
    case T::KeyDown:
      if (e.vk == VK_F1 || e.vk == VK_F2) {
        // Holding F1 or F2 sends one command, as one tap does.
        if (!e.repeat) queueInput(WM_COMMAND, wordParam(e.vk == VK_F1 ? 1300 : 1301, 0), 0);
        break;
      }
      queueInput(WM_KEYDOWN, e.vk, keyParam(false, e.repeat));
      // TranslateMessage: the keys with a control character of their own.
      if (e.vk == VK_RETURN || e.vk == VK_TAB || e.vk == VK_BACK || e.vk == VK_ESCAPE)
        queueInput(WM_CHAR, e.vk == VK_RETURN ? 0x0D : e.vk, keyParam(false, e.repeat));
      break;
    case T::KeyUp:
      if (e.vk == VK_F1 || e.vk == VK_F2) break;
      queueInput(WM_KEYUP, e.vk, keyParam(true, false));
      break;
    case T::Char:
      // Control characters are dropped here because KeyDown already made the WM_CHAR for Enter,
      // Tab, Backspace and Escape; otherwise they could arrive twice.
      if (e.ch >= 0x20 && e.ch != 0x7F) queueInput(WM_CHAR, e.ch, 1);
      break;
    case T::Resize:
      // A window moved to an output of another scale: the new density first,
      // then the new size, so the program lays itself out once at both.
      if (const int scale = std::max(1, backend_->pixelScale()); scale != pixelScale_) {
        pixelScale_ = scale;
        if (const int dpi = densityAtScale(scale); dpi != dpi_) {
          dpi_ = dpi;
          queueInput(WM_DPICHANGED, static_cast<WParam>(dpi_), 0);
          width_ = 0;  // lay out again even at the same size
        }
      }
      resize(e.width, e.height);
      break;
    case T::Activate:
      queueInput(WM_ACTIVATE, e.active ? WA_ACTIVE : WA_INACTIVE, 0);
      break;
    case T::Close:
      queueInput(WM_CLOSE, 0, 0);
      break;
    case T::Repaint:
      if (!destroyed_) present();
      break;
    case T::Wheel:
      // The wheel counts over the client area alone; its signed step goes into the high word.
      if (e.wheel != 0 && e.x >= 0 && e.x < width_ && e.y >= 0 && e.y < clientHeight())
        queueInput(WM_MOUSEWHEEL, wordParam(0, e.wheel), pointParam(e.x, e.y));
      break;
    case T::DropFile:
      if (e.text.empty()) break;
      {
        // The inner block releases the mutex before queueInput locks it again, which would
        // otherwise deadlock. The path is stored first, so that it is there when the message
        // arrives.
        std::lock_guard<std::mutex> lock(queueMutex_);
        dropped_.push_back(e.text);
      }
      queueInput(WM_DROPFILES, 0, 0);
      break;
  }
}

}  // namespace fv
