/*
 * Runs a touch and keyboard menu drawn inside its owner's client area. The owner forwards messages
 * to handleMessage and calls paint. Opening fixes rect and prepares the snapshot; input then works
 * on list.selected and list.offset, which paint turns into pixels. KineticScroller moves
 * list.offset through the ScrollClient overrides. The outcome reaches the owner through the
 * callback: MenuChosen, with the choice in list.selected, or MenuDismissed.
 */
#include "controls/PopupMenu.h"

#include "controls/DrawingTools.h"
#include "text/Text.h"

namespace fv {

PopupMenu::PopupMenu() { scroller.attach(KineticScroller::Mode::Menu, nullptr, this); }

void PopupMenu::create(ControlHost* host, int id, Callback sink, bool* sharedOpenFlag,
                       bool left) {
  owner = host;
  controlId = id;
  callback = std::move(sink);
  // The flag belongs to the caller and is written at each opening and closing, so it must outlive
  // its use here; null is allowed.
  openFlag = sharedOpenFlag;
  leftAligned = left;
  // A fresh scroller has a null client, so attach has to follow before any press or tick. It keeps
  // a raw pointer to this menu, which therefore has to stay at its address.
  scroller = KineticScroller{};
  scroller.attach(KineticScroller::Mode::Menu, host, this);
  list = MenuItemList{};
  isOpen = false;
  pressedOutside = false;
  snapshot.valid = false;
}

const ScrollTuning& PopupMenu::scrollTuning() const {
  return tuning ? *tuning : ScrollTuning::defaults();
}

int PopupMenu::rowHeight() const { return scaling().S(40); }

void PopupMenu::notify(int code) {
  if (callback) callback(code, controlId);
}

void PopupMenu::invalidateOwner() {
  if (owner) owner->invalidate(nullptr, false);
}

void PopupMenu::scrollRepaint(bool now) {
  invalidateOwner();
  if (now && owner) owner->updateWindow();
}

void PopupMenu::appendItem(std::u16string_view text, bool isCheckable, bool isChecked) {
  MenuItem item;
  item.text = clipText(text, kMenuTextMax);
  item.isCheckable = isCheckable;
  item.isChecked = isChecked;
  list.items.push_back(std::move(item));
}

void PopupMenu::setItem(int index, std::u16string_view text, bool isCheckable, bool isChecked) {
  // An index outside the list is ignored. Neither this method nor appendItem asks for a repaint or
  // recomputes rect, so changes to an open menu appear at the next paint, within the old
  // rectangle.
  if (list.items.empty() || index < 0 || index >= count()) return;
  MenuItem& item = list.items[index];
  item.text = clipText(text, kMenuTextMax);
  item.isCheckable = isCheckable;
  item.isChecked = isChecked;
}

// ---- layout ----

Rect PopupMenu::defaultLayout() const {
  int W = owner ? owner->clientWidth() : 0;
  int H = owner ? owner->clientHeight() : 0;
  int fx = scaling().f();
  Rect r;
  if (leftAligned) {
    r.left = 5 * fx;
    r.right = W - W / 5;
  } else {
    r.left = W / 5;
    r.right = W - 5 * fx;
  }
  r.bottom = H - 5 * fx;
  r.top = r.bottom - rowHeight() * count();
  // The menu grows upward from the bottom margin, and one that is too tall scrolls instead. With H
  // 320, f() 1 and 9 rows of 40, bottom is 315 and top would be -45, so top becomes 16.
  if (r.top < 0) r.top = H / 20;
  return r;
}

// Note the order: y comes first. An x of -1 centres the menu at three fifths of the width; any
// other x gives half the width, shifted left when it would pass the right edge.
Rect PopupMenu::layoutAt(int y, int x) const {
  const Scaling& scale = scaling();
  int W = owner ? owner->clientWidth() : 0;
  int H = owner ? owner->clientHeight() : 0;
  int R = rowHeight();
  Rect r;
  if (x == -1) {
    r.left = W / 5;
    r.right = W - W / 5;
  } else {
    r.left = x;
    if (x + W / 2 > W) r.left = W - scale.byDpi(4) - W / 2;
    r.right = r.left + W / 2;
  }
  int h = R * count();
  int B = H - scale.D(5);
  // With B 315 and R 40: at y 100, 4 rows end at 260 and fit whole; 8 rows would end at 420, so
  // the menu is cut to 100..315 and scrolls. At y 250 just 65 pixels remain, less than three rows,
  // so those 8 rows get 195..315, above the requested point.
  if (y + h < B) {
    r.top = y;
    r.bottom = y + h;
  } else if (B - y >= 3 * R) {
    r.top = y;
    r.bottom = B;
  } else {
    r.bottom = B;
    r.top = B - (h > 3 * R ? 3 * R : h);
  }
  if (r.top < 0) r.top = scale.D(5);
  return r;
}

// ---- opening and closing ----

void PopupMenu::openWith(const Rect& r) {
  if (owner) owner->killTimer(kFlickTimer);
  list.selected = -1;
  list.offset = 0;
  isOpen = true;
  rect = r;
  int W = owner ? owner->clientWidth() : 0;
  int H = owner ? owner->clientHeight() : 0;
  snapshot.release();
  // Sized to the whole client area, because paint keeps the dimmed screen in it as well as the
  // menu.
  snapshot.create(W, H, 16);
  if (openFlag) *openFlag = true;
  invalidateOwner();
}

void PopupMenu::open() {
  if (isOpen) return;
  openWith(defaultLayout());
}

void PopupMenu::openAt(int y, int x) {
  if (isOpen) return;
  openWith(layoutAt(y, x));
}

void PopupMenu::close() {
  isOpen = false;
  snapshot.release();
  // Killing a timer does not remove a WM_TIMER already queued. With moving false, handleMessage
  // ignores such a late tick even if the menu has been opened again by then.
  scroller.moving = false;
  scroller.pressed = false;
  scroller.dragging = false;
  if (openFlag) *openFlag = false;
  if (owner) owner->killTimer(kFlickTimer);
  invalidateOwner();
}

void PopupMenu::closeIfOpen() {
  if (!isOpen) return;
  rect = defaultLayout();
  close();
}

// ---- input ----

bool PopupMenu::inside(int x, int y) const {
  // All four edges count as inside, so a point on the bottom edge passes here and itemAtY may
  // still find no item: with 3 rows of 40 at offset 0, 120 pixels down gives index 3, hence -1.
  return !(x < rect.left || x > rect.right || y < rect.top || y > rect.bottom);
}

int PopupMenu::itemAtY(int y) const {
  int index = (y - list.offset - rect.top) / rowHeight();
  // A release well above the menu would give an index below -1, which no
  // owner can use: it counts as no item, like one below the last.
  if (index < 0) return -1;
  return index >= count() ? -1 : index;
}

void PopupMenu::handleMessage(std::uint32_t message, WParam wParam, LParam lParam) {
  if (!isOpen) {
    scroller.moving = false;
    scroller.dragging = false;
    return;
  }
  switch (message) {
    case WM_LBUTTONDOWN:
      press(pointX(lParam), pointY(lParam));
      break;
    case WM_MOUSEMOVE:
      scroller.move(pointY(lParam));
      break;
    case WM_LBUTTONUP:
      release(pointX(lParam), pointY(lParam));
      break;
    case WM_KEYDOWN:
      keyDown(static_cast<std::uint32_t>(wParam));
      break;
    case WM_CHAR:
      typeAhead(static_cast<char16_t>(wParam));
      break;
    case WM_COMMAND: {
      int id = commandId(wParam);
      // The soft keys close the menu without any callback; the owner sees it through openFlag or
      // isOpen.
      if (id == kSoftKeyLeftCommand || id == kSoftKeyRightCommand) close();
      break;
    }
    case WM_TIMER:
      if (static_cast<int>(wParam) == kFlickTimer && scroller.moving) scroller.tick();
      break;
    default:
      break;
  }
}

void PopupMenu::press(int x, int y) {
  if (!inside(x, y)) {
    // The menu is not dismissed yet: release decides, and lifting the finger inside the menu
    // cancels the dismissal. The scroller is not told of this press, so moves that follow do not
    // scroll.
    pressedOutside = true;
    return;
  }
  pressedOutside = false;
  scroller.press(y);
  list.selected = itemAtY(y);
  invalidateOwner();
}

void PopupMenu::release(int x, int y) {
  if (inside(x, y)) pressedOutside = false;
  if (pressedOutside) {
    pressedOutside = false;
    // Here the callback runs while the menu is still open, whereas a choice closes the menu first,
    // so a handler of MenuChosen may open it again without close undoing that.
    notify(MenuDismissed);
    close();
    return;
  }
  if (!scroller.pressed) return;
  // dragging has to be tested before scroller.release, which clears it.
  if (!scroller.dragging) {
    scroller.release(y);
    // The item under the release counts, not the one pressed, as the finger may slide up to the
    // drag threshold. Sliding off the rows gives -1, so MenuChosen can arrive with no item
    // selected.
    list.selected = itemAtY(y);
    close();
    notify(MenuChosen);
    return;
  }
  // May start the flick timer, whose ticks then arrive through handleMessage. The row highlighted
  // at the press stays selected during the scroll.
  scroller.release(y);
  invalidateOwner();
}

void PopupMenu::keyDown(std::uint32_t key) {
  switch (key) {
    case VK_LEFT:
    case VK_ESCAPE:  // a desktop's key for closing a menu
      notify(MenuDismissed);
      close();
      break;
    case VK_UP:
      // Up and Down wrap around the ends. From -1, Up goes to the last item and Down to the first;
      // in an empty menu both leave -1.
      list.selected = list.selected - 1 < 0 ? count() - 1 : list.selected - 1;
      makeSelectedVisible();
      invalidateOwner();
      break;
    case VK_DOWN:
      list.selected = list.selected + 1 >= count() ? (count() > 0 ? 0 : -1) : list.selected + 1;
      makeSelectedVisible();
      invalidateOwner();
      break;
    case VK_TAB:
    case VK_RETURN:
    case VK_SPACE:
    case VK_EXECUTE:
      // The selection survives close, so the callback can read it. It is -1 if no item was
      // selected beforehand.
      close();
      invalidateOwner();
      notify(MenuChosen);
      break;
    default:
      break;
  }
}

void PopupMenu::typeAhead(char16_t c) {
  int n = count();
  if (n == 0) return;
  char16_t wanted = toLower(c);
  // With 5 items and item 2 selected, start is 3 and limit 4, so items 3, 4, 0 and 1 are tried.
  // Repeating a letter thus steps through the items that begin with it.
  int start = list.selected < 0 ? 0 : list.selected + 1;
  // After the selected item to the end, then from the first item up to the
  // one before the selected; the selected item itself never matches.
  int limit = list.selected < 0 ? n : n - 1;
  for (int step = 0; step < limit; ++step) {
    int i = (start + step) % n;
    if (i == list.selected) break;
    const std::u16string& text = list.items[i].text;
    if (!text.empty() && toLower(text[0]) == wanted) {
      list.selected = i;
      makeSelectedVisible();
      invalidateOwner();
      return;
    }
  }
}

void PopupMenu::makeSelectedVisible() {
  int R = rowHeight();
  int m = scaling().D(1);
  int h = rect.bottom - rect.top;
  int& offset = list.offset;
  int sel = list.selected;
  if (sel >= 0) {
    // The first test brings a row above the view down to the top edge, the second a row below it
    // up to the bottom edge, each with a margin of m. With R 40, m 1, h 120, item 5 and offset 0,
    // the second gives -121, so the row spans 79..119.
    if (offset < m - sel * R) offset = m - sel * R;
    if (offset > h - (sel + 1) * R - m) offset = h - (sel + 1) * R - m;
  }
  // Removes the margin at the ends of the content: item 0 asks for offset m, which becomes 0.
  offset = KineticScroller::clamp(offset, h, R * count());
}

// The screen behind the menu is captured and dimmed once per opening, at
// the first paint; later paints redraw only the items and copy the
// snapshot, so scrolling a long menu never repaints the lists behind it.
void PopupMenu::paint(Canvas& hdc) {
  const Scaling& scale = scaling();
  if (!isOpen) return;
  const Palette& pal = drawing().palette;
  if (!snapshot.exists()) return;
  const int W = snapshot.width, H = snapshot.height;
  if (W <= 0 || H <= 0) return;

  // The dimmed screen with the frame and the menu's background.
  if (!snapshot.valid) {
    snapshot.valid = true;
    Canvas& s = snapshot.canvas();
    // Copies what hdc holds at this moment, so the owner has to paint everything behind the menu
    // before this call.
    s.bitBlt(0, 0, W, H, hdc.bitmap(), 0, 0);
    alphaFill(s, {0, 0, W, H}, SolidBrush(pal.colour(Palette::kIndicator)), 100);
    int m = scale.D(1);
    // The frame is a filled rectangle larger by m on each side; the background drawn over it
    // leaves just the border visible.
    fillRect(s, {rect.left - m, rect.top - m, rect.right + m, rect.bottom + m},
             SolidBrush(pal.colour(Palette::kMenuFrame)));
    fillRect(s, rect, SolidBrush(pal.colour(Palette::kBackground)));
  }

  // The items, in a bitmap of the menu's size.
  const int mw = rect.right - rect.left, mh = rect.bottom - rect.top;
  if (mw > 0 && mh > 0) {
    // The bitmap is reused between paints and made again when the menu's size changes.
    if (items_.width() != mw || items_.height() != mh) items_.reset(mw, mh);
    Canvas& c = items_.canvas();
    fillRect(c, {0, 0, mw, mh}, SolidBrush(pal.colour(Palette::kBackground)));
    const int R = rowHeight();
    const int penWidth = scale.D(1);
    const int fx = scale.f();
    if (font_.isEmpty() || fontHeight_ != scale.S(14)) {
      fontHeight_ = scale.S(14);
      font_ = plainFont(fontHeight_, 700);
    }
    const unsigned format = DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_VCENTER;
    const ImageObject& box = drawing().pictures.image(kCheckBoxSlot);

    // Item by item.
    for (int j = 0; j < count(); ++j) {
      int y = list.offset + j * R;
      // Rows run downward, so the first one below the view ends the loop, while rows above it are
      // merely skipped.
      if (y > mh) break;
      if (y + R < 0) continue;
      const MenuItem& item = list.items[j];
      c.drawLine(0, y + R, mw, y + R, pal.colour(Palette::kSeparator), penWidth);
      Colour text = pal.colour(Palette::kText);
      if (j == list.selected) {
        // Starts one pixel lower so that the separator of the row above, drawn at y, stays
        // visible; the first row has none above it.
        twoBandGradient(c, {0, j > 0 ? y + 1 : y, mw, y + R}, pal.colour(Palette::kSelection));
        text = pal.colour(Palette::kSelectedText);
      }
      Rect textRect{10 * fx, y, mw - 10 * fx, y + R};
      if (item.isCheckable) {
        // The picture holds two frames side by side, so one box is half its width. The text then
        // ends 5 * fx before the box.
        int fw = box.width / 2;
        drawCheckBox(c, drawing().pictures, mw - 5 * fx - fw, y + (R - box.height) / 2, item.isChecked);
        textRect.right = mw - 10 * fx - fw;
      }
      c.drawText(item.text, textRect, format, font_, text);
    }

    // Scroll indicator of a menu taller than the screen allows.
    const int content = R * count();
    if (mh < content) {
      int length = mh * mh / content;
      if (length < scale.S(4) / 2) length = scale.S(4) / 2;
      // Both operands are zero or negative, so share runs from 0 at the top to 1 at the end, and
      // the divisor cannot be 0 as mh < content. With mh 200, content 400 and offset -100, length
      // is 100, share 0.5 and top 50.
      double share = static_cast<double>(list.offset) / static_cast<double>(mh - content);
      int top = static_cast<int>(share * static_cast<double>(mh - length));
      alphaFill(c, {mw - scale.S(3) - scale.S(4), top, mw - scale.S(3), top + length},
                SolidBrush(Palette::mix(pal.colour(Palette::kIndicator), hexColour(0xFFFFFF), 0.05)),
                150);
    }

    // Items into the snapshot.
    snapshot.canvas().bitBlt(rect.left, rect.top, mw, mh, items_.bitmap(), 0, 0);
  }
  hdc.bitBlt(0, 0, W, H, snapshot.bitmap(), 0, 0);
}

}  // namespace fv
