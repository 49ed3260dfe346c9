/*
 * Draws a list of foldable sections of rows and turns window messages into scrolling, selection
 * and notifications to the owner. Rows live in sections, and one pixel offset maps content to the
 * view, so layout, hit testing, key movement and painting walk the sections in the same order and
 * must agree on heights. Mouse and timer messages pass through handleMessage to the shared
 * KineticScroller, which writes the offset back through the ScrollClient methods and asks for
 * repaints. Taps, long presses and arrow keys change the selection and then report a code through
 * the callback. create must come first, because it sets the owner, resets the scroller and empties
 * the list.
 */
#include "controls/ListView.h"

#include "controls/DrawingTools.h"

namespace fv {

// Attaches without a host, so the scroller has a client to call even before create; its timer
// calls are skipped while the host is null.
ListView::ListView() { scroller.attach(KineticScroller::Mode::List, nullptr, this); }

void ListView::create(ControlHost* host, int id, Callback sink) {
  owner = host;
  controlId = id;
  callback = std::move(sink);
  // Assigning a fresh scroller drops any drag or flick but also clears its mode, host and client,
  // so attach has to follow at once.
  scroller = KineticScroller{};
  scroller.attach(KineticScroller::Mode::List, host, this);
  heldFired = false;
  sections.clear();
  selection = RowHit{};
  pressedHit = RowHit{};
  offset = 0;
  pathText.clear();
  visible = true;
  sectioned = true;
  showSeparators = true;
  if (owner) {
    // Just the right and bottom edges follow the owner; left and top keep what was set before.
    rect.right = owner->clientWidth();
    rect.bottom = owner->clientHeight();
  }
  clampOffset();
}

const ScrollTuning& ListView::scrollTuning() const {
  // The pointer is read at each use, so changed settings apply from the next tick or release.
  return tuning ? *tuning : ScrollTuning::defaults();
}

void ListView::notify(int code) {
  if (callback) callback(code, controlId);
}

// ============================================================================
// [SECTION] Data operations
// ============================================================================

void ListView::addSection(std::u16string_view title) {
  ListSection s;
  s.title = clipListText(title);
  s.expanded = true;
  sections.push_back(std::move(s));
}

void ListView::insertItem(int section, int position, std::u16string_view text,
                          std::u16string_view subText, int iconIndex, int progress,
                          bool ensureVisible) {
  // An unknown section makes the call do nothing; the caller gets no signal.
  if (sections.empty() || section < 0 || section > static_cast<int>(sections.size()) - 1) return;
  ListSection& s = sections[section];
  ListItem row;
  row.iconIndex = iconIndex;
  row.text = clipListText(text);
  row.subText = clipListText(subText);
  row.progress = progress;
  if (position < 0) {
    // No such place: appended, and measured as the row it became.
    s.items.push_back(std::move(row));
    position = s.count() - 1;
  } else if (position >= s.count())
    s.items.push_back(std::move(row));
  else
    s.items.insert(s.items.begin() + position, std::move(row));
  // The section is opened before measuring, because rowBottom finds no row in a folded section.
  s.expanded = true;
  if (ensureVisible) {
    int bottom = rowBottom(section, position);
    // v is the view y of the row's top less one header height. With rows of 40, headers of 25 and
    // offset 0, the third row of the first section has bottom 25 + 120 = 145 and v = 80. When v is
    // out of range, the offset becomes 40 - 145 = -105, which puts the row's top (105) at view y
    // 0.
    int v = bottom - headerHeight() - rowHeight() + offset;
    if (v < 0 || v > rect.bottom) offset = rowHeight() - bottom;
  }
}

void ListView::appendItem(int section, std::u16string_view text, std::u16string_view subText,
                          int iconIndex, int progress, bool ensureVisible) {
  // The current count is also the index the new row will have, so insertItem can measure it after
  // appending. A bad section gives 0 here and is then refused by insertItem.
  int position = (section >= 0 && section < static_cast<int>(sections.size()))
                     ? sections[section].count()
                     : 0;
  insertItem(section, position, text, subText, iconIndex, progress, ensureVisible);
}

void ListView::removeItem(int section, int index) {
  if (sections.empty() || section < 0 || section >= static_cast<int>(sections.size())) return;
  ListSection& s = sections[section];
  if (index < 0 || index >= s.count()) return;
  s.items.erase(s.items.begin() + index);
  // Rows behind the removed one move down an index, so a kept selection could point to a different
  // row.
  clearSelection();
}

void ListView::clearSelection() {
  // Section -1 is what the other methods read as "nothing selected"; the old rectangle stays and
  // must not be used then.
  selection.section = -1;
  selection.item = -1;
  selection.isHeader = false;
}

// Gives null for a header, a folded section or an index that no longer exists. The pointer leads
// into the section's vector, so inserting or removing rows can leave it dangling.
ListItem* ListView::selectedItem() {
  if (selection.section < 0 || selection.isHeader) return nullptr;
  if (selection.section >= static_cast<int>(sections.size())) return nullptr;
  ListSection& s = sections[selection.section];
  if (!isExpanded(s)) return nullptr;
  if (selection.item < 0 || selection.item >= s.count()) return nullptr;
  return &s.items[selection.item];
}

ListItem* ListView::itemAt(int section, int index) {
  if (section < 0 || section > static_cast<int>(sections.size()) - 1) return nullptr;
  ListSection& s = sections[section];
  if (index < 0 || index > s.count() - 1) return nullptr;
  return &s.items[index];
}

ListItem* ListView::findByData(int section, std::uintptr_t data) {
  // An index of 0 or more also proves that the section exists, so the direct access below needs no
  // further test. When several rows share a value, the first one wins.
  int index = indexOfData(section, data);
  return index < 0 ? nullptr : &sections[section].items[index];
}

int ListView::indexOfData(int section, std::uintptr_t data) const {
  if (section < 0 || section >= static_cast<int>(sections.size())) return -1;
  const ListSection& s = sections[section];
  for (int i = 0; i < s.count(); ++i)
    if (s.items[i].data == data) return i;
  return -1;
}

int ListView::totalItemCount() const {
  int total = 0;
  for (const ListSection& s : sections) total += s.count();
  return total;
}

// ============================================================================
// [SECTION] Layout
// ============================================================================
// Every measurement walks the sections in order: a header of Hh (sectioned
// lists only), then R per row when the section is expanded or the list has
// no headers. Content y starts at 0; view y = content y + offset.

int ListView::rowHeight() const { return scaling().S(40); }

int ListView::iconSize() const { return scaling().D(32); }

// Zero without headers lets the layout walks add it for each section without asking which kind of
// list this is.
int ListView::headerHeight() const { return sectioned ? scaling().S(25) : 0; }

int ListView::contentHeight() const {
  int R = rowHeight(), Hh = headerHeight();
  int h = 0;
  for (const ListSection& s : sections) {
    h += Hh;
    if (isExpanded(s)) h += R * s.count();
  }
  return h;
}

// Content y of the bottom edge of a row, or of a header when item is -1. With rows of 40 and
// headers of 25, row 0 of the second section after an open one of three rows ends at 25 + 120 + 25
// + 40 = 210. A place that isn't found gives the full content height.
int ListView::rowBottom(int section, int item) const {
  int R = rowHeight(), Hh = headerHeight();
  int y = 0;
  for (int si = 0; si < static_cast<int>(sections.size()); ++si) {
    const ListSection& s = sections[si];
    y += Hh;
    // Tested before the folded check, so that the header of a folded section can still be
    // measured.
    if (si == section && item == -1) return y;
    if (!isExpanded(s)) continue;
    if (si == section && item >= 0 && item < s.count()) return y + R * (item + 1);
    y += R * s.count();
  }
  return y;
}

RowHit ListView::hitTest(int y) const {
  int R = rowHeight(), Hh = headerHeight(), W = viewWidth();
  // Turns the owner's y into content y, the scale in which the walk adds up heights. The rectangle
  // returned is converted back with the offset and is relative to the list, not to the owner.
  int target = y - rect.top - offset;
  int bottom = 0;
  RowHit hit;
  for (int si = 0; si < static_cast<int>(sections.size()); ++si) {
    const ListSection& s = sections[si];
    if (sectioned) {
      bottom += Hh;
      // Bottom edges belong to the entry above them. A target above the content also lands here,
      // so a gap over the first section counts as its header.
      if (bottom >= target) {
        hit.isHeader = true;
        hit.section = si;
        hit.item = -1;
        hit.rect = Rect{0, bottom - Hh + offset, W, bottom + offset};
        return hit;
      }
    }
    if (!isExpanded(s)) continue;
    // Skips a whole section when the target lies beyond its last row. Otherwise the row is a
    // division rounded up: with bottom 25 and rows of 40, target 66 gives (41 + 39) / 40 - 1 = 1,
    // the second row, while 65 is still the first.
    if (s.count() > 0 && bottom + R * s.count() >= target) {
      // The first row whose bottom reaches the target.
      int k = target <= bottom + R ? 0 : (target - bottom + R - 1) / R - 1;
      if (k < 0) k = 0;
      int rowBottomY = bottom + R * (k + 1);
      hit.isHeader = false;
      hit.section = si;
      hit.item = k;
      hit.rect = Rect{0, rowBottomY - R + offset, W, rowBottomY + offset};
      return hit;
    }
    bottom += R * s.count();
  }
  return hit;
}

bool ListView::rowRect(int section, int item, Rect& out) const {
  int R = rowHeight(), Hh = headerHeight(), W = viewWidth();
  int bottom = 0;
  for (int si = 0; si < static_cast<int>(sections.size()); ++si) {
    const ListSection& s = sections[si];
    if (sectioned) {
      bottom += Hh;
      // Whether the header is meant is read from the current selection, not from item, so
      // selection.isHeader must be set before this is called, as select does.
      if (selection.isHeader && si == section) {
        out = Rect{0, bottom - Hh + offset, W, bottom + offset};
        return true;
      }
    }
    if (!isExpanded(s)) continue;
    if (si == section && item >= 0 && item < s.count()) {
      int b = bottom + R * (item + 1);
      out = Rect{0, b - R + offset, W, b + offset};
      return true;
    }
    bottom += R * s.count();
  }
  // Nothing matched, for example a row in a folded section; out keeps its earlier value.
  return false;
}

int ListView::lastVisibleRow() const {
  int R = rowHeight(), Hh = headerHeight(), H = viewHeight();
  int last = 0;
  int t = offset;
  for (const ListSection& s : sections) {
    t += Hh;
    if (t >= H) break;
    if (isExpanded(s)) {
      for (int k = 0; k < s.count(); ++k) {
        int top = t + k * R;
        if (top > H) break;
        if (top + R < 0) continue;
        // The index counts within its own section, so the result alone does not tell which section
        // the row is in.
        last = k;
      }
      t += R * s.count();
    }
  }
  return last;
}

void ListView::clampOffset() {
  // With a view of 200 and content of 800 the offset stays within -600 to 0; content shorter than
  // the view is put back at 0.
  offset = KineticScroller::clamp(offset, viewHeight(), contentHeight());
}

void ListView::invalidate() {
  // During a drag or flick the scroller already repaints on each move or tick through
  // scrollRepaint, which goes round this test.
  if (!visible || scroller.dragging || scroller.moving || !owner) return;
  owner->invalidate(&rect, false);
}

void ListView::repaintRect() {
  if (owner) owner->invalidate(&rect, false);
}

void ListView::relayout() {
  if (owner) {
    rect.right = owner->clientWidth();
    rect.bottom = owner->clientHeight();
  }
  clampOffset();
  invalidate();
}

void ListView::stopFlick() {
  if (owner) owner->killTimer(kFlickTimer);
  scroller.moving = false;
  scroller.gliding = false;
  // Reported even when no flick was running.
  notify(ListScrollEnded);
}

void ListView::scrollRepaint(bool now) {
  repaintRect();
  // Ticks ask for an immediate paint so that each animation step is shown; drag moves pass false
  // and wait for the normal paint.
  if (now && owner) owner->updateWindow();
}

void ListView::scrollDragged() {
  clearSelection();
  notify(ListScrolling);
}

// ============================================================================
// [SECTION] Input
// ============================================================================

void ListView::handleMessage(std::uint32_t message, WParam wParam, LParam lParam) {
  if (!visible) {
    // Both lists share flick timer 6 on the owner window; a list hidden in
    // the middle of its own flick ends that flick here, so the timer does
    // not keep running for nothing.
    if (message == WM_TIMER && static_cast<int>(wParam) == kFlickTimer && scroller.moving &&
        owner)
      owner->killTimer(kFlickTimer);
    scroller.dragging = false;
    scroller.moving = false;
  scroller.gliding = false;
    return;
  }
  switch (message) {
    case WM_SIZE:
    case WM_WININICHANGE:
      relayout();
      break;
    case WM_TIMER:
      if (static_cast<int>(wParam) == kFlickTimer) {
        // Only the list whose flick it is follows the shared timer.
        if (scroller.moving && !scroller.pressed) scroller.tick();
      } else if (static_cast<int>(wParam) == kLongPressTimer) {
        longPress();
      }
      break;
    case WM_KEYDOWN:
      keyDown(static_cast<std::uint32_t>(wParam));
      break;
    case WM_KEYUP:
      // Closes the ListScrolling that keyDown sent when the key went down.
      notify(ListScrollEnded);
      break;
    case WM_MOUSEMOVE:
      move(pointY(lParam));
      break;
    case WM_LBUTTONDOWN:
      press(pointX(lParam), pointY(lParam));
      break;
    case WM_LBUTTONUP:
      release(pointY(lParam));
      break;
    // The product is formed before the division so that small turns are not rounded away: with
    // rows of 40, a turn of 30 gives 30 * 3 * 40 / 120 = 30 pixels, where dividing first would
    // give 0.
    case WM_MOUSEWHEEL:
      // A notch moves three rows; a touchpad's finer turns move their part.
      if (rect.contains(signedPointX(lParam), signedPointY(lParam)))
        scroller.glideBy(wheelDelta(wParam) * 3 * rowHeight() / WHEEL_DELTA);
      break;
    default:
      break;
  }
}

void ListView::press(int x, int y) {
  if (!visible || !rect.contains(x, y)) return;
  // Comes before the hit test and the repaint: it halts a running flick, so the offset is at rest,
  // and it clears moving, which would otherwise suppress invalidate.
  scroller.press(y);
  // Kept for longPress, which has to select the row first touched even if the finger has since
  // moved a little.
  pressedHit = hitTest(y);
  heldFired = false;
  if (owner) owner->setTimer(kLongPressTimer, kLongPressMs);
  invalidate();
}

void ListView::move(int y) {
  if (!scroller.pressed) return;
  scroller.move(y);
}

void ListView::release(int y) {
  if (!scroller.pressed) return;
  // Stopped before the tap is handled, so a long press cannot fire after the finger has left.
  if (owner) owner->killTimer(kLongPressTimer);
  // The scroller returns true just for a press that never became a drag; a drag ends there as a
  // flick or at rest and selects nothing.
  if (scroller.release(y)) tap();
  invalidate();
}

void ListView::tap() {
  // Uses the last tracked y, from the press or a later move, not the y of the release.
  RowHit hit = hitTest(scroller.lastY);
  if (sectioned && hit.section >= 0 && hit.isHeader) {
    selection = hit;
    sections[hit.section].expanded = !sections[hit.section].expanded;
    selection.item = -1;
  } else if (hit.item >= 0) {
    // A first tap selects and a second on the same row activates. After a long press the row is
    // already selected, so without heldFired lifting the finger would activate it.
    bool same = selection.section == hit.section && selection.item == hit.item && !heldFired;
    selection = hit;
    notify(same ? ListActivated : ListSelected);
  }
  // Folding a section shortens the content, which can leave the old offset past the new end.
  clampOffset();
}

void ListView::longPress() {
  // The timer would otherwise repeat and report the same hold again.
  if (owner) owner->killTimer(kLongPressTimer);
  if (scroller.dragging) return;
  heldFired = true;
  selection = pressedHit;
  notify(ListHeld);
  repaintRect();
}

void ListView::keyDown(std::uint32_t key) {
  // A key halts a flick at once, without the ListScrollEnded that stopFlick sends; that code
  // follows on WM_KEYUP.
  if (owner) owner->killTimer(kFlickTimer);
  scroller.moving = false;
  scroller.gliding = false;
  notify(ListScrolling);
  switch (key) {
    case VK_UP:
      selectPrevious();
      // Landing on a header gives item -1 and is not reported as a selection.
      if (selection.item != -1) notify(ListSelected);
      invalidate();
      break;
    case VK_DOWN:
      selectNext();
      if (selection.item != -1) notify(ListSelected);
      invalidate();
      break;
    case VK_TAB:
    case VK_RETURN:
    case VK_SPACE:
    case VK_EXECUTE:
      if (selection.isHeader && selection.section >= 0 &&
          selection.section < static_cast<int>(sections.size())) {
        sections[selection.section].expanded = !sections[selection.section].expanded;
        selection.item = -1;
      } else {
        // Also sent when nothing is selected, so the receiver has to allow for selectedItem
        // returning null.
        notify(ListActivated);
      }
      clampOffset();
      invalidate();
      break;
    default:
      break;
  }
}

void ListView::select(int section, int item, bool isHeader) {
  selection.section = section;
  selection.item = isHeader ? -1 : item;
  selection.isHeader = isHeader;
  // Must come last, since rowRect reads the isHeader just stored. Neither the range of the indices
  // nor the visibility of the row is checked here.
  rowRect(section, selection.item, selection.rect);
}

int ListView::selectionBottom() const {
  return rowBottom(selection.section, selection.isHeader ? -1 : selection.item) + offset;
}

int ListView::selectionTop() const {
  return selectionBottom() - (selection.isHeader ? headerHeight() : rowHeight());
}

void ListView::alignSelectionBottom() {
  // Scrolls just enough to show an entry that ends below the view: with a view of 200 and a row
  // bottom at 225, the offset becomes -25.
  if (selectionBottom() > viewHeight())
    offset = viewHeight() - rowBottom(selection.section, selection.isHeader ? -1 : selection.item);
  // The offset may have changed since select stored the rectangle, so it is worked out again.
  rowRect(selection.section, selection.item, selection.rect);
}

void ListView::checkSelectionTop() {
  // For a row cut off at the top, with height 40, bottom 145 and offset -120, the top is at -15;
  // the offset becomes 40 - 145 = -105 and the top lands at 0.
  if (selectionTop() < 0)
    offset = rowHeight() - rowBottom(selection.section, selection.isHeader ? -1 : selection.item);
  rowRect(selection.section, selection.item, selection.rect);
}

void ListView::selectTopRow() {
  selection = hitTest(rect.top);
  if (selection.section >= 0 && selection.rect.top < 0)
    offset = rowHeight() - rowBottom(selection.section, selection.item);
  if (selection.section >= 0) rowRect(selection.section, selection.item, selection.rect);
}

void ListView::selectNext() {
  int count = static_cast<int>(sections.size());
  // With no usable selection the key picks the entry at the top of the view instead of moving.
  // This also covers an empty list, so the code below can rely on at least one section.
  if (selection.section < 0 || selection.section >= count) {
    selectTopRow();
    return;
  }
  const ListSection& cur = sections[selection.section];
  // Treating a header as item -1 makes item + 1 the first row of its section.
  int item = selection.isHeader ? -1 : selection.item;
  if (sectioned) {
    if (item + 1 < cur.count() && cur.expanded) {
      select(selection.section, item + 1, false);
    } else if (selection.section + 1 < count) {
      select(selection.section + 1, -1, true);
    } else {
      // Past the last entry the selection wraps to the first header. The offset is reset first so
      // that select computes the rectangle at its new place.
      offset = 0;
      select(0, -1, true);
      return;
    }
  } else {
    if (item + 1 < cur.count()) {
      select(selection.section, item + 1, false);
    } else if (selection.section + 1 < count && sections[selection.section + 1].count() > 0) {
      select(selection.section + 1, 0, false);
    } else {
      offset = 0;
      if (sections[0].count() > 0)
        select(0, 0, false);
      else
        clearSelection();
      return;
    }
  }
  alignSelectionBottom();
}

void ListView::selectPrevious() {
  int count = static_cast<int>(sections.size());
  if (selection.section < 0 || selection.section >= count) {
    selectTopRow();
    return;
  }
  const ListSection& cur = sections[selection.section];
  int item = selection.isHeader ? -1 : selection.item;
  bool wrap = false;
  if (sectioned) {
    if (item - 1 >= 0 && cur.expanded) {
      select(selection.section, item - 1, false);
      checkSelectionTop();
    } else if (selection.isHeader && selection.section > 0) {
      // Going up from a header enters the section before it at its last row, for example row 2 of
      // three.
      const ListSection& prev = sections[selection.section - 1];
      // A folded or empty section is entered at its header; the header
      // carries item -1 so that it is measured and reported as a header.
      bool header = prev.count() == 0 || !prev.expanded;
      select(selection.section - 1, prev.count() - 1, header);
      checkSelectionTop();
    } else if (!selection.isHeader) {
      // From the first row, or from a row whose section has been folded, the step up goes to the
      // section's own header.
      select(selection.section, -1, true);
      // Uses the header's own height, so that its top edge lands exactly on the view's top.
      if (selectionTop() < 0) offset = headerHeight() - rowBottom(selection.section, -1);
      rowRect(selection.section, -1, selection.rect);
    } else {
      wrap = true;
    }
  } else {
    if (item - 1 >= 0) {
      select(selection.section, item - 1, false);
      checkSelectionTop();
    } else if (selection.section > 0 && cur.count() > 0 &&
               sections[selection.section - 1].count() > 0) {
      select(selection.section - 1, sections[selection.section - 1].count() - 1, false);
      checkSelectionTop();
    } else {
      wrap = true;
    }
  }
  if (!wrap) return;
  // The range check at the start guarantees at least one section, so count - 1 is a valid index.
  const ListSection& last = sections[count - 1];
  int lastItem = last.count() - 1;
  if (!sectioned) {
    if (lastItem < 0) {
      clearSelection();
      return;
    }
    select(count - 1, lastItem, false);
  } else {
    bool header = !last.expanded || lastItem == -1;
    // A folded or empty last section is entered at its header; select then replaces lastItem with
    // -1.
    select(count - 1, lastItem, header);
  }
  alignSelectionBottom();
}

// ============================================================================
// [SECTION] Painting
// ============================================================================

// One off-screen bitmap per paint, copied to the owner's canvas at the end,
// so the screen never shows a half-drawn list. Rows are walked in layout
// order; rows above the view are skipped and the walk stops at the first
// row below it.

const Font& ListView::cachedFont(FontSlot slot, int height, bool bold) {
  // Each slot keeps one font and rebuilds it when the height changes, as after a change of scale.
  // The weight is not compared, so a slot must be asked for with the same bold value each time.
  CachedFont& c = fonts_[static_cast<int>(slot)];
  if (c.font.isEmpty() || c.height != height) {
    c.font = Font::create(u"Tahoma", height, bold ? FW_BOLD : 0);
    c.height = height;
  }
  return c.font;
}

void ListView::fillEmpty(Canvas& c, const Rect& r) {
  const ImageObject& tile = drawing().pictures.image(kTileSlot);
  // The pattern needs both the setting and a loaded bitmap; otherwise the plain colour fills the
  // area.
  if (patternBackground && tile.hasBitmap && !tile.bitmap.isEmpty()) {
    PatternBrush brush(tile.bitmap);
    fillRect(c, r, brush);
  } else {
    fillRect(c, r, SolidBrush(drawing().palette.colour(Palette::kEmptyArea)));
  }
}

void ListView::paint(Canvas& hdc) {
  const Scaling& scale = scaling();
  if (!visible) return;
  const Palette& pal = drawing().palette;
  const int W = viewWidth(), H = viewHeight();
  if (W <= 0 || H <= 0) return;
  // The bitmap is kept between paints and made anew just when the view size changes.
  if (canvas_.width() != W || canvas_.height() != H) canvas_.reset(W, H);
  Canvas& c = canvas_.canvas();

  // Background.
  fillRect(c, {0, 0, W, H}, SolidBrush(pal.colour(Palette::kBackground)));

  // Fonts and text colour.
  const int R = rowHeight(), Hh = headerHeight();
  const Font& first = cachedFont(FontSlot::First, scale.S(14), true);
  const Font& second = cachedFont(FontSlot::Second, scale.S(12), false);
  const Colour text = pal.colour(Palette::kText);
  const unsigned format = DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_VCENTER;
  const int penWidth = scale.byDpi(1);
  const int textRight = W - 5;
  const int iconSize = this->iconSize();

  // Sections: header, rows, header lines.
  if (!sectioned)
    for (ListSection& s : sections) s.expanded = true;
  // t runs down the view as the top of the next block, while end remembers where the drawn content
  // stops and the empty area begins.
  int t = offset;
  int end = offset;
  for (const ListSection& s : sections) {
    t += Hh;
    end = t;
    if (sectioned) {
      twoBandGradient(c, {0, t - Hh, W, t}, pal.colour(Palette::kHeader));
      c.drawText(s.title, Rect{scale.byDpi(5), t - Hh, W, t}, format, first, text);
    }
    const Colour headerLine = Palette::mix(pal.colour(Palette::kHeader), 0, 0.3);
    // A fixed copy, because t moves past the rows before the lines are drawn. They come after the
    // rows so that row fills do not cover the lower line.
    const int headerBottom = t;
    auto headerLines = [&] {
      if (!sectioned) return;
      c.drawLine(0, headerBottom - Hh, W, headerBottom - Hh, headerLine, penWidth);
      c.drawLine(0, headerBottom, W, headerBottom, headerLine, penWidth);
    };
    if (t >= H) {
      headerLines();
      break;
    }
    // Testing the flag directly works for a list without headers because the loop above has just
    // set it on its sections.
    if (s.expanded) {
      for (int k = 0; k < s.count(); ++k) {
        int top = t + k * R;
        // Set before the break, so that a row starting below the view still marks the view as
        // filled and no empty area is painted over it.
        end = top + R;
        if (top > H) break;
        if (top + R < 0) continue;
        const ListItem& row = s.items[k];
        // k starts at 0 in each section, so the second, fourth and later even rows are tinted and
        // the pattern restarts under each header.
        if (k % 2 == 1) fillRect(c, {0, top, W, top + R}, SolidBrush(pal.colour(Palette::kOddRow)));
        if (row.progress >= 0) {
          Colour base = pal.colour(Palette::kProgress);
          // The bar lies under the texts as part of the row's background: with a width of 240 and
          // progress 50 it is 120 pixels wide.
          gradientFill(c, {0, top, W * row.progress / 100, top + R}, true,
                       Palette::mix(base, hexColour(0xFAFAFA), 0.2), Palette::mix(base, 0, 0.2));
        }
        if (showSeparators) c.drawLine(0, top, W, top, pal.colour(Palette::kSeparator), penWidth);
        // The icon column is as wide as a row is high. It is reserved whenever an index is set, so
        // the text does not shift when the bitmap is not available.
        int x = (row.iconIndex >= 0 ? R : 0) + scale.S(5);
        c.drawText(row.text, Rect{x, top, textRight, top + R / 2}, format, first, text);
        c.drawText(row.subText, Rect{x, top + R / 2, textRight, top + R}, format, second, text);
        if (row.iconIndex >= 0 && icons) {
          const Bitmap* icon = icons(row.iconIndex);
          if (icon && !icon->isEmpty()) {
            // Centres a square of iconSize in that column: rows of 40 and icons of 32 leave 4
            // pixels on each side. The bitmap is drawn at its own size from this corner.
            int ix = (R - iconSize) / 2, iy = top + (R - iconSize) / 2;
            c.alphaBlend({ix, iy, ix + icon->width, iy + icon->height}, *icon,
                         {0, 0, icon->width, icon->height}, 255, true);
          }
        }
      }
      t += R * s.count();
    }
    headerLines();
  }

  // The empty area below the content, with the shadow under the last row.
  const ImageObject& shadow = drawing().pictures.image(kShadowDownSlot);
  const int content = contentHeight();
  if (end < H) {
    fillEmpty(c, {0, end, W, H});
    // An empty list has no last row to cast a shadow.
    if (content > 0) drawImage(shadow, c, {0, end, W, end + shadow.height}, nullptr, 255);
  }
  // The gap above content pulled down past its top.
  if (!sections.empty() && offset > 0) fillEmpty(c, {0, 0, W, offset});

  // Selection.
  if (!scroller.dragging && selection.section >= 0) {
    // Scrolling or folding may have moved the row since it was selected, so the rectangle is
    // refreshed before it is drawn.
    rowRect(selection.section, selection.item, selection.rect);
    alphaFill(c, selection.rect, SolidBrush(pal.colour(Palette::kSelection)), 150);
  }

  // The shadow under the top edge.
  drawImage(shadow, c, {0, 0, W, shadow.height}, nullptr, 255);

  // Scroll indicator.
  if (content > H) {
    // The length is to the view as the view is to the content. With a view of 200 and content of
    // 800 it is 50; at offset -300 the share is -300 / -600 = 0.5 and the indicator starts at 0.5
    // * 150 = 75. The content > H test also keeps the divisor from being 0.
    int L = H * H / content;
    // Very long content would shrink the indicator to nothing, so it keeps a minimum length.
    if (L < scale.S(4) / 2) L = scale.S(4) / 2;
    double share = static_cast<double>(offset) / static_cast<double>(H - content);
    int y = static_cast<int>(share * static_cast<double>(H - L));
    alphaFill(c, {W - scale.S(3) - scale.S(4), y, W - scale.S(3), y + L},
              SolidBrush(pal.colour(Palette::kIndicator)), 150);
  }

  // Path bar.
  if (!pathText.empty()) {
    if (selection.section >= 0) rowRect(selection.section, selection.item, selection.rect);
    const int barHeight = scale.S(14);
    // The bar moves to the top when it would cover the selected row at the bottom edge or the end
    // of the content. alignSelectionBottom puts a row's bottom exactly at H, which is why equality
    // is enough after stepping down with the keys.
    bool atTop = (selection.section != -1 && selection.rect.bottom == H) || offset == H - content;
    Rect bar = atTop ? Rect{0, 0, W, barHeight} : Rect{0, H - barHeight, W, H};
    alphaFill(c, bar, SolidBrush(pal.colour(Palette::kIndicator)), 150);
    const Font& pathFont = cachedFont(FontSlot::Path, scale.S(14), false);
    Rect textRect = bar;
    textRect.left += 5 * scale.f();
    unsigned pathFormat =
        pathRightAligned ? (DT_NOPREFIX | DT_RIGHT | DT_VCENTER) : format;
    c.drawText(pathText, textRect, pathFormat, pathFont, pal.colour(Palette::kSeparator));
  }

  // One copy to the screen.
  hdc.bitBlt(rect.left, rect.top, W, H, canvas_.bitmap(), 0, 0);
}

}  // namespace fv
