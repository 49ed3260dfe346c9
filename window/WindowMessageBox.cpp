// The window's own message box: drawn over the frame by the platform layer
// (as the soft-key bar is), with a modal loop that keeps the window's
// messages flowing. It stands for MessageBoxW on the UI thread: no extra
// native window, nothing forked, and the same box on every backend.
#include <algorithm>

#include "system/Catalogue.h"
#include "system/Clock.h"
#include "gfx/Font.h"
#include "system/ScreenDensity.h"
#include "window/Window.h"
#include "window/WindowBackend.h"
#include "text/WordWrap.h"

namespace fv {

namespace {

constexpr Colour kBoxFill = rgb(0x3A, 0x3A, 0x3C);
constexpr Colour kBoxEdge = rgb(0x9A, 0x9A, 0xA0);
constexpr Colour kText = rgb(0xFF, 0xFF, 0xFF);
constexpr Colour kButton = rgb(0x5E, 0x5E, 0x62);
constexpr Colour kButtonLit = rgb(0x7C, 0x9C, 0xCC);

// The font is cached per thread and rebuilt only when the dpi differs from the last call, so
// layout and drawing measure with the same font. The returned reference is to that one cached
// object, which a later call with another dpi overwrites.
const Font& boxFont(int dpi) {
  static thread_local Font font;
  static thread_local int madeFor = 0;
  if (font.isEmpty() || madeFor != dpi) {
    font = Font::create(u"Tahoma", -dpiScaled(12, dpi), FW_NORMAL);
    madeFor = dpi;
  }
  return font;
}

}  // namespace

bool Window::isUiThread() const { return std::this_thread::get_id() == uiThread_; }

Rect Window::modalButtonRect() const { return modal_.empty() ? Rect{} : modal_.back()->button; }

// Fills the line list and rectangles of m, keyed on the window size. Both drawModal and
// handleModalInput call it first, so hit tests use the same rectangles as the drawing, even for
// input that arrives before the first paint.
void Window::layoutModal(ModalBox& m) const {
  const int key = width_ * 65536 + height_;
  if (m.laidOutFor == key) return;
  m.laidOutFor = key;
  const Font& font = boxFont(dpi_);
  const int margin = dpiScaled(12, dpi_);
  const int pad = dpiScaled(10, dpi_);
  const int boxW = std::max(width_ - 2 * margin, dpiScaled(80, dpi_));
  const int textW = boxW - 2 * pad;
  m.lines = wrapWords(m.text, [&](std::u16string_view s) { return font.measure(s).width <= textW; });
  const int lineH = std::max(font.cellHeight(), 1);
  const int buttonH = dpiScaled(24, dpi_);
  const int buttonW = dpiScaled(72, dpi_);
  // As many lines as the screen holds.
  const int room = height_ - 2 * margin - 3 * pad - buttonH;
  // With margin 12, pad 10, button height 24 and line height 15, a height of 300 leaves room 300 -
  // 24 - 30 - 24 = 222, so 14 lines. A tiny window can make room negative; one line is still kept.
  const int maxLines = std::max(1, room / lineH);
  if (static_cast<int>(m.lines.size()) > maxLines) m.lines.resize(static_cast<size_t>(maxLines));
  const int boxH = pad + static_cast<int>(m.lines.size()) * lineH + pad + buttonH + pad;
  const int top = std::max(margin, (clientHeight() - boxH) / 2);
  m.box = {(width_ - boxW) / 2, top, (width_ - boxW) / 2 + boxW, top + boxH};
  if (!m.question) {
    m.button = {(width_ - buttonW) / 2, m.box.bottom - pad - buttonH, (width_ - buttonW) / 2 + buttonW,
                m.box.bottom - pad};
    return;
  }
  // "Да" left of the centre, "Нет" right of it, as the soft keys lie.
  const int gap = pad;
  // The two buttons and the gap are centred as one group: width 400, buttons of 72 and gap 10 give
  // left 123, so the buttons span 123 to 195 and 205 to 277.
  const int left = (width_ - 2 * buttonW - gap) / 2;
  m.button = {left, m.box.bottom - pad - buttonH, left + buttonW, m.box.bottom - pad};
  m.noButton = {left + buttonW + gap, m.button.top, left + 2 * buttonW + gap, m.button.bottom};
}

Rect Window::modalNoButtonRect() const { return modal_.empty() ? Rect{} : modal_.back()->noButton; }

// Requires at least one open box, since back() on an empty list is undefined. With nested boxes
// only the newest is drawn.
void Window::drawModal(Bitmap& frame) const {
  ModalBox& m = *modal_.back();
  layoutModal(m);
  Canvas c(frame);
  c.alphaFill({0, 0, frame.width, frame.height}, rgb(0, 0, 0), 110);
  c.fillRect(m.box, kBoxEdge);
  c.fillRect({m.box.left + 1, m.box.top + 1, m.box.right - 1, m.box.bottom - 1}, kBoxFill);
  const Font& font = boxFont(dpi_);
  const int pad = dpiScaled(10, dpi_);
  const int lineH = std::max(font.cellHeight(), 1);
  int y = m.box.top + pad;
  for (const auto& line : m.lines) {
    c.drawText(line, Rect{m.box.left + pad, y, m.box.right - pad, y + lineH}, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX,
               font, kText);
    y += lineH;
  }
  auto drawButton = [&](const Rect& r, std::u16string_view label, bool lit) {
    c.fillRect(r, kBoxEdge);
    c.fillRect({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, lit ? kButtonLit : kButton);
    c.drawText(label, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, font, kText);
  };
  if (!m.question) {
    drawButton(m.button, u"OK", m.pressed);
    return;
  }
  // The lit button is the one a press is on, else the one the keys chose.
  const int lit = m.pressedButton >= 0 ? m.pressedButton : m.focus;
  drawButton(m.button, tr(u"Да"), lit == 0);
  drawButton(m.noButton, tr(u"Нет"), lit == 1);
}

// True means the box consumed the event, including presses outside its buttons, which keeps them
// from the window underneath. Only the newest box gets input.
bool Window::handleModalInput(const InputEvent& e) {
  if (modal_.empty()) return false;
  ModalBox& m = *modal_.back();
  layoutModal(m);
  using T = InputEvent::Type;
  if (m.question) {
    // Only records the answer. The box stays in modal_ until runModal sees done, so m remains
    // usable for the rest of the handler.
    auto finish = [&](bool yes) {
      m.yes = yes;
      m.done = true;
    };
    switch (e.type) {
      case T::PointerDown:
        // 0 is the yes button, 1 the no button, and -1 a press on neither, which the release then
        // ignores.
        m.pressedButton = m.button.contains(e.x, e.y) ? 0 : m.noButton.contains(e.x, e.y) ? 1 : -1;
        present();
        return true;
      case T::PointerUp:
        if (m.pressedButton >= 0) {
          const Rect& r = m.pressedButton == 0 ? m.button : m.noButton;
          // The answer counts only if the pointer is released over the button it went down on;
          // sliding off cancels the press.
          if (r.contains(e.x, e.y)) finish(m.pressedButton == 0);
          m.pressedButton = -1;
          present();
        }
        return true;
      case T::KeyDown:
        if (e.vk == VK_LEFT || e.vk == VK_RIGHT || e.vk == VK_TAB) {
          // Left and right pick a fixed button, while Tab toggles: 1 - 0 = 1, 1 - 1 = 0.
          m.focus = e.vk == VK_LEFT ? 0 : e.vk == VK_RIGHT ? 1 : 1 - m.focus;
          present();
        } else if (e.vk == VK_RETURN || e.vk == VK_SPACE) {
          finish(m.focus == 0);
        } else if (e.vk == VK_F1) {
          finish(true);
        } else if (e.vk == VK_F2 || e.vk == VK_ESCAPE) {
          finish(false);
        }
        return true;
      case T::PointerMove:
      case T::KeyUp:
      case T::Char:
        return true;
      default:
        return false;
    }
  }
  switch (e.type) {
    case T::PointerDown:
      if (m.button.contains(e.x, e.y)) {
        m.pressed = true;
        present();
      }
      return true;
    case T::PointerMove:
      return true;
    case T::PointerUp:
      if (m.pressed) {
        m.pressed = false;
        if (m.button.contains(e.x, e.y)) m.done = true;
        present();
      }
      return true;
    case T::KeyDown:
      if (e.vk == VK_RETURN || e.vk == VK_SPACE || e.vk == VK_ESCAPE || e.vk == VK_F1 || e.vk == VK_F2)
        m.done = true;
      return true;
    case T::KeyUp:
    case T::Char:
      return true;
    default:
      return false;  // resizes, activation, closing, repaints: as usual
  }
}

void Window::showModalMessage(std::u16string_view text) {
  if (destroyed_ || !isUiThread()) return;
  auto box = std::make_unique<ModalBox>();
  box->text = std::u16string(text);
  ModalBox* m = box.get();
  // modal_ owns the box from here; the raw pointer is good until runModal erases the entry.
  modal_.push_back(std::move(box));
  runModal(m);
}

bool Window::askModalQuestion(std::u16string_view text) {
  // A refused question reads the same as a "no", so callers cannot tell the two apart.
  if (destroyed_ || !isUiThread()) return false;
  auto box = std::make_unique<ModalBox>();
  box->text = std::u16string(text);
  box->question = true;
  ModalBox* m = box.get();
  modal_.push_back(std::move(box));
  runModal(m);
  // runModal has taken the box away; its answer was read before that.
  return lastQuestionAnswer_;
}

// Blocks until the box is answered, the window is destroyed or a quit arrives. The box m must
// already be in modal_.
void Window::runModal(ModalBox* m) {
  // A press that began before the box belongs to nobody now.
  press_ = Press::None;
  present();
  while (!m->done && !destroyed_) {
    collectEvents(0);
    // Collecting events may have answered the box; without this test another message would be
    // dispatched, or the loop would wait, after the answer.
    if (m->done) break;
    Message msg;
    bool quit = false;
    if (takeMessage(msg, quit)) {
      dispatchMessage(msg);
      continue;
    }
    // Leaves with done still false, so a question interrupted by quit yields false.
    if (quit) break;
    collectEvents(msUntilNextTimer());
  }
  // Must come before the erase, which destroys the box m points to.
  lastQuestionAnswer_ = m->done && m->yes;
  // The entry is found by address, not by its place in the list.
  modal_.erase(std::find_if(modal_.begin(), modal_.end(), [m](const auto& p) { return p.get() == m; }));
  present();
}

}  // namespace fv
