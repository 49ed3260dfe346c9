/*
 * Stands in for a real window: input is injected by calls, and presented frames are kept in memory
 * and, on request, written as PNG files. Injected events go into a queue that waitEvents drains,
 * sleeping on a condition variable until an event or a wake arrives. One mutex guards the queue,
 * the flags and the last frame, so injecting, waiting and inspecting may happen on different
 * threads. While open, it also puts an in-memory clipboard and a recording display power backend
 * in place.
 */
#include "platform/HeadlessWindow.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/Clipboard.h"
#include "platform/DisplayPower.h"

namespace fv {

HeadlessBackend::HeadlessBackend() {
  if (const char* dump = std::getenv("FERROVOX_FRAME_DUMP"); dump && *dump) {
    dumpFolder_ = dump;
    // File names are appended directly, so the folder must end in a slash.
    if (dumpFolder_.back() != '/') dumpFolder_ += '/';
  }
}

HeadlessBackend::~HeadlessBackend() { close(); }

bool HeadlessBackend::open(std::u16string_view /*title*/, int /*width*/, int /*height*/) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  setClipboardBackend(memoryClipboardBackend());
  setDisplayPowerBackend(recordingDisplayPowerBackend());
  return true;
}

void HeadlessBackend::close() {
  bool wasOpen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wasOpen = open_;
    open_ = false;
  }
  // Only the close that finds the window open clears the backends. The destructor after an
  // explicit close thus leaves alone what was set in between.
  if (wasOpen) {
    setClipboardBackend({});
    setDisplayPowerBackend({});
  }
}

void HeadlessBackend::inject(const InputEvent& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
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
  // With keepDown the key stays pressed until injectKeyUp is called for it.
  inject(InputEvent::key(InputEvent::Type::KeyDown, vk));
  if (!keepDown) injectKeyUp(vk);
}
void HeadlessBackend::injectKeyUp(std::uint32_t vk) { inject(InputEvent::key(InputEvent::Type::KeyUp, vk)); }
void HeadlessBackend::injectText(std::u16string_view text) {
  // One event per UTF-16 unit: a character beyond U+FFFF arrives as two events, its surrogates in
  // order.
  for (char16_t c : text) inject(InputEvent::character(c));
}
void HeadlessBackend::injectResize(int width, int height) { inject(InputEvent::resize(width, height)); }
void HeadlessBackend::injectActivate(bool active) { inject(InputEvent::activate(active)); }
void HeadlessBackend::injectClose() { inject(InputEvent::of(InputEvent::Type::Close)); }

void HeadlessBackend::waitEvents(int timeoutMs, std::vector<InputEvent>& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition covers spurious wake-ups and also a wake or event that came before the wait
  // began.
  auto ready = [this] { return woken_ || !events_.empty(); };
  // Negative waits without limit, 0 only collects what is queued, and a positive value is the
  // longest wait.
  if (timeoutMs < 0)
    cv_.wait(lock, ready);
  else if (timeoutMs > 0)
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  // Several wakes before this point count as one. The events are appended to out, which is not
  // cleared first.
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
    // Numbered under the lock, so each frame gets a file name of its own; the slow PNG writing
    // happens outside it.
    n = ++frames_;
  }
  if (!dumpFolder_.empty()) {
    // Large enough for any count: 6 characters, up to 20 digits, ".png" and the terminator make
    // 31.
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
  if (frame.isEmpty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  // Built before setjmp, so a longjmp from libpng does not skip its construction or its
  // destructor.
  std::vector<unsigned char> row(static_cast<size_t>(frame.width) * 4);
  // Returns 0 at first; an error in a libpng call below jumps back here with another value. The
  // file is closed then, but what was written of it stays on disk.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < frame.height; ++y) {
    const std::uint32_t* src = frame.row(y);
    for (int x = 0; x < frame.width; ++x) {
      const std::uint32_t p = src[x];
      const unsigned a = p >> 24;
      unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      // The colours are divided by alpha with rounding, as PNG stores them unmultiplied: red 64 at
      // alpha 128 becomes (16320 + 64) / 128 = 128. Alpha 0 is left out to avoid a division by
      // zero, 255 because nothing would change, and min caps a colour greater than its alpha.
      if (a != 0 && a != 255) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
      unsigned char* d = &row[static_cast<size_t>(x) * 4];
      d[0] = static_cast<unsigned char>(r);
      d[1] = static_cast<unsigned char>(g);
      d[2] = static_cast<unsigned char>(b);
      d[3] = static_cast<unsigned char>(a);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // fclose flushes the buffered rest, so a full disk may show only here.
  return std::fclose(f) == 0;
}

}  // namespace fv
