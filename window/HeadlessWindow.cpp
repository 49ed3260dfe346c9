/*
 * Stands in for a real window with state held in memory. Injected input goes through inject() into
 * a queue that waitEvents() drains, and wake() ends a wait without adding input. present() keeps
 * the newest frame and, with a dump folder set, also writes it out through writeFramePng(). One
 * mutex guards the queue, flags, counters and frame, so a test thread can inject and read while
 * another runs the window; the clipboard has its own lock.
 */
#include "window/HeadlessWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "window/DisplayPower.h"
#include "gfx/PngImage.h"

namespace fv {

HeadlessBackend::HeadlessBackend() {
  if (const char* dump = std::getenv("FERROVOX_FRAME_DUMP"); dump && *dump) {
    dumpFolder_ = dump;
    // File names are simply appended to the folder, so it has to end in a slash: frames becomes
    // frames/.
    if (dumpFolder_.back() != '/') dumpFolder_ += '/';
  }
}

HeadlessBackend::~HeadlessBackend() { close(); }

SelectionHooks HeadlessBackend::selectionHooks() {
  SelectionHooks hooks;
  // Each hook holds a shared pointer to the clipboard rather than this, so it stays usable after
  // the backend is gone.
  hooks.setClipboard = [memory = clipboard_](const std::string& text) {
    std::lock_guard<std::mutex> lock(memory->mutex);
    memory->text = text;
    return true;
  };
  hooks.getClipboard = [memory = clipboard_] {
    std::lock_guard<std::mutex> lock(memory->mutex);
    return memory->text;
  };
  return hooks;
}

bool HeadlessBackend::setDisplayPower(int state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return false;
  displayPower_ = state;
  return true;
}

void HeadlessBackend::resetIdleTimer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_) ++idleResets_;
}

int HeadlessBackend::recordedDisplayPower() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return displayPower_;
}

int HeadlessBackend::recordedIdleResets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idleResets_;
}

bool HeadlessBackend::open(std::u16string_view /*title*/, int /*width*/, int /*height*/) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  return true;
}

void HeadlessBackend::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
}

void HeadlessBackend::inject(const InputEvent& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  cv_.notify_all();
}

void HeadlessBackend::injectPointerDown(int x, int y) {
  inject(InputEvent::pointer(InputEvent::Type::PointerDown, x, y));
}
void HeadlessBackend::injectPointerMove(int x, int y) {
  inject(InputEvent::pointer(InputEvent::Type::PointerMove, x, y));
}
void HeadlessBackend::injectPointerUp(int x, int y) {
  inject(InputEvent::pointer(InputEvent::Type::PointerUp, x, y));
}
void HeadlessBackend::injectTap(int x, int y) {
  injectPointerDown(x, y);
  injectPointerUp(x, y);
}
void HeadlessBackend::injectKey(std::uint32_t vk, bool keepDown) {
  inject(InputEvent::key(InputEvent::Type::KeyDown, vk));
  if (!keepDown) injectKeyUp(vk);
}
void HeadlessBackend::injectKeyUp(std::uint32_t vk) { inject(InputEvent::key(InputEvent::Type::KeyUp, vk)); }
void HeadlessBackend::injectText(std::u16string_view text) {
  // A character outside the basic plane arrives as two events: U+1F600 gives 0xD83D, then 0xDE00.
  for (char16_t c : text) inject(InputEvent::character(c));
}
void HeadlessBackend::injectResize(int width, int height) { inject(InputEvent::resize(width, height)); }
void HeadlessBackend::injectActivate(bool active) { inject(InputEvent::activate(active)); }
void HeadlessBackend::injectClose() { inject(InputEvent::of(InputEvent::Type::Close)); }

void HeadlessBackend::waitEvents(int timeoutMs, std::vector<InputEvent>& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative timeout waits without limit, zero only collects what is queued. The predicate is
  // checked before sleeping, so a wake() or an event that came earlier is not lost.
  auto ready = [this] { return woken_ || !events_.empty(); };
  if (timeoutMs < 0)
    cv_.wait(lock, ready);
  else if (timeoutMs > 0)
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  // Several wakes before one wait count as one. Events are appended to out; what it already held
  // stays.
  woken_ = false;
  while (!events_.empty()) {
    out.push_back(events_.front());
    events_.pop_front();
  }
}

void HeadlessBackend::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

void HeadlessBackend::present(const Bitmap& frame) {
  std::uint64_t n;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = frame;
    // The number is taken under the lock, but the file is written after it is released, so a slow
    // disk does not hold up injecting threads.
    n = ++frames_;
  }
  if (!dumpFolder_.empty()) {
    // Room for the largest count: 6 letters, 20 digits, 4 for the ending and the final zero make
    // 31. Frame 7 becomes frame-000007.png.
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(n));
    if (!writeFramePng(frame, dumpFolder_ + name))
      std::fprintf(stderr, "ferrovox: cannot write %s%s\n", dumpFolder_.c_str(), name);
  }
}

void HeadlessBackend::raise() {
  std::lock_guard<std::mutex> lock(mutex_);
  raised_ = true;
}

Bitmap HeadlessBackend::lastFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}
std::uint64_t HeadlessBackend::frameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}
bool HeadlessBackend::raised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return raised_;
}
bool HeadlessBackend::isOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

std::unique_ptr<WindowBackend> makeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

// ---- PNG ----

bool writeFramePng(const Bitmap& frame, const std::string& path) {
  // The frame is premultiplied; a PNG viewer expects straight alpha.
  Bitmap straight = frame;
  unpremultiplyAlpha(straight);
  std::vector<unsigned char> bytes;
  if (!encodePng(straight, bytes)) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is called first so that the file is closed after a short write too; its result counts
  // because buffered bytes may fail only then.
  return std::fclose(f) == 0 && written;
}

}  // namespace fv
