/*
 * Keeps a row of tabs, turns presses and arrow keys into selection changes, and slides a highlight
 * to the selected tab. The owner calls create, adds tabs, then calls relayout, which derives
 * tabWidth from rect and marks both caches for redrawing. Each selection change goes through
 * changeSelection, which starts a timer; slideTick then moves highlightX towards tabWidth *
 * selected until it arrives and stops the timer. Painting combines the cached strip and the cached
 * highlight at highlightX in an off-screen frame.
 */
#include "controls/TabStrip.h"

#include "controls/DrawingTools.h"
#include "records/ListItem.h"

namespace fv {


void TabStrip::create(ControlHost* host, int id, Callback sink) {
  owner = host;
  controlId = id;
  callback = std::move(sink);
  tabs.clear();
  selected = 0;
  highlightX = 0;
  slideStart = 0;
  showLabels = true;
  visible = true;
  stripCache.valid = false;
  highlightCache.valid = false;
}

void TabStrip::appendTab(std::u16string_view label, int imageIndex) {
  Tab tab;
  tab.imageIndex = imageIndex;
  tab.label = clipText(label, kTabLabelMax);
  tabs.push_back(std::move(tab));
}

void TabStrip::notify(int code) {
  if (callback) callback(code, controlId);
}

void TabStrip::invalidateStrip() {
  if (visible && owner) owner->invalidate(&rect, false);
}

void TabStrip::selectTab(int index) {
  // With no tabs, count() - 1 is -1, so every index is refused.
  if (index < 0 || index > count() - 1) return;
  changeSelection(index);
}

void TabStrip::changeSelection(int t) {
  // Starting from the present highlightX, not from the old tab's place, lets a change during a
  // slide carry on without a jump.
  slideStart = highlightX;
  selected = t;
  // Only the highlight shows the selected tab's own look; the strip cache holds all tabs in their
  // normal state and stays valid.
  highlightCache.valid = false;
  if (owner) owner->setTimer(kSlideTimer, kSlideMs);
  notify(TabChanged);
}

void TabStrip::relayout() {
  if (owner) rect.right = owner->clientWidth();
  // Whole pixels only: 480 pixels over 7 tabs give 68 each, with 4 left over at the right. Until
  // this runs after create and appendTab, tabWidth does not match the tabs.
  if (!tabs.empty()) tabWidth = (rect.right - rect.left) / count();
  stripCache.valid = false;
  highlightCache.valid = false;
  invalidateStrip();
}

void TabStrip::handleMessage(std::uint32_t message, WParam wParam, LParam lParam) {
  if (!visible || tabs.empty()) return;
  switch (message) {
    case WM_SIZE:
    case WM_WININICHANGE:
      // After a size change the highlight may no longer stand at tabWidth * selected, so the timer
      // is started to slide it there. The new tabWidth itself comes from relayout.
      if (owner) owner->setTimer(kSlideTimer, kSlideMs);
      break;
    case WM_TIMER:
      if (static_cast<int>(wParam) == kSlideTimer) slideTick();
      break;
    case WM_KEYDOWN:
      // Both arrow keys wrap around at the ends. With a single tab they select it again and still
      // send TabChanged.
      if (wParam == VK_RIGHT)
        changeSelection(selected + 1 > count() - 1 ? 0 : selected + 1);
      else if (wParam == VK_LEFT)
        changeSelection(selected - 1 < 0 ? count() - 1 : selected - 1);
      break;
    case WM_LBUTTONDOWN: {
      int x = pointX(lParam), y = pointY(lParam);
      if (!rect.contains(x, y)) {
        notify(TabPressedOutside);
        break;
      }
      notify(TabPressedInside);
      int t = tabWidth > 0 ? (x - rect.left) / tabWidth : 0;
      // The few pixels right of the last tab, left over when the width is
      // not a multiple of the tab count, belong to the last tab.
      if (t > count() - 1) t = count() - 1;
      if (t == selected)
        notify(TabReselected);
      else
        changeSelection(t);
      break;
    }
    default:
      break;
  }
}

void TabStrip::slideTick() {
  int target = tabWidth * selected;
  double scale = (scaling().f() * 100) * 0.01;
  double right = rect.right != 0 ? static_cast<double>(rect.right) : 1.0;
  if (target < highlightX) {
    double total = static_cast<double>(slideStart) - target;
    // The step grows with the distance relative to the strip's right edge, and each tick covers
    // that percentage of what remains. With rect.right = 480, scale 1 and a slide from 240 to 0,
    // step is 50: the first tick moves 50 to 190, the next about 39.6 to 150.
    int step = static_cast<int>(total / right * 100.0 * scale);
    if (total == 0.0 || step == 0) {
      // Nothing to ease over (the start is the target after a relayout, or
      // the distance is too small for a whole step): arrive now rather
      // than stall.
      highlightX = target;
    } else {
      double F = (highlightX - target) / total * 100.0 * (step * 0.01);
      // Truncation rounds towards the target here, so even a fraction of a pixel makes progress.
      highlightX = static_cast<int>(highlightX - F);
      if (highlightX < target) highlightX = target;
    }
  } else if (highlightX < target) {
    double total = static_cast<double>(target) - slideStart;
    int step = static_cast<int>(total / right * 100.0 * scale);
    if (total == 0.0) {
      highlightX = target;
    } else {
      // Truncation works against a move to the right, so the added 1 guarantees at least a pixel
      // per tick, even when step is 0. From 0 to 240 with step 50, the first tick moves 50 + 1 to
      // 51.
      double F = step * 0.01 * ((target - highlightX) / total * 100.0) + 1.0;
      highlightX = static_cast<int>(highlightX + F);
      if (highlightX > target) highlightX = target;
    }
  }
  if (highlightX == target && owner) owner->killTimer(kSlideTimer);
  invalidateStrip();
}

// Where tab i's picture goes: centred in the tab above the label band when
// it fits, squeezed into the tab otherwise. L is the tab's left edge in the
// cache being drawn.
Rect TabStrip::picturePlace(int L, int fw, int ih, int Hs) const {
  int band = showLabels ? scaling().S(12) - 2 * scaling().f() : 0;
  int avail = Hs - band;
  Rect r;
  if (avail > ih) {
    // Centres the picture in the height left above the label band: Hs = 60, ih = 32 and band = 10
    // give top = 9 and bottom = 41.
    r.top = (Hs - ih - band) / 2;
    r.bottom = r.top + ih;
  } else {
    r.top = 0;
    r.bottom = avail;
  }
  if (tabWidth > fw) {
    r.left = L + (tabWidth - fw) / 2;
    r.right = r.left + fw;
  } else {
    r.left = L;
    r.right = L + tabWidth;
  }
  return r;
}

void TabStrip::paint(Canvas& hdc) {
  const Scaling& scale = scaling();
  if (!visible) return;
  const int W = rect.right - rect.left, Hs = rect.bottom - rect.top;
  if (W <= 0 || Hs <= 0) return;
  const Colour labelColour = drawing().palette.colour(Palette::kTabLabel);
  const unsigned format = DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_VCENTER | DT_CENTER;
  const int labelTop = Hs - 2 * scale.f() - scale.S(12);

  // The background with every tab, rendered once.
  if (!stripCache.valid) {
    stripCache.release();
    stripCache.create(W, Hs, 16);
    stripCache.valid = true;
    Canvas& c = stripCache.canvas();
    gradientFill(c, {0, 0, W, Hs / 2}, true, hexColour(0xA0A0A0), hexColour(0x464646));
    gradientFill(c, {0, Hs / 2, W, Hs}, true, hexColour(0x282828), hexColour(0x464646));
    if (!tabs.empty()) {
      if (showLabels) {
        Font font = Font::create(u"Tahoma", scale.S(12), 0);
        for (int i = 0; i < count(); ++i)
          c.drawText(tabs[i].label, Rect{tabWidth * i, labelTop, tabWidth * (i + 1), Hs}, format,
                     font, labelColour);
      }
      for (int i = 0; i < count(); ++i) {
        const ImageObject& picture = drawing().pictures.image(tabs[i].imageIndex);
        int fw = picture.width / 2, ih = picture.height;
        // The left half of the picture is the normal frame; the highlight below takes the right
        // half.
        Rect src{0, 0, fw, ih};
        drawImage(picture, c, picturePlace(tabWidth * i, fw, ih, Hs), &src, 255);
      }
    }
  }

  // Into the frame.
  if (frame_.width() != W || frame_.height() != Hs) frame_.reset(W, Hs);
  Canvas& c = frame_.canvas();
  // Copying the whole strip first wipes the highlight from its previous position.
  c.bitBlt(0, 0, W, Hs, stripCache.bitmap(), 0, 0);

  // The highlight over the selected tab, with its shadows.
  if (!tabs.empty() && tabWidth > 0 && selected >= 0 && selected < count()) {
    if (!highlightCache.valid) {
      highlightCache.release();
      highlightCache.create(tabWidth, Hs, 16);
      highlightCache.valid = true;
      Canvas& h = highlightCache.canvas();
      gradientFill(h, {0, 0, tabWidth, Hs / 2}, true, hexColour(0xDEDEDE), hexColour(0x585858));
      gradientFill(h, {0, Hs / 2, tabWidth, Hs}, true, hexColour(0x3C3C3C), hexColour(0x5A5A5A));
      const Tab& tab = tabs[selected];
      if (showLabels) {
        Font bold = Font::create(u"Tahoma", scale.S(12), FW_BOLD);
        h.drawText(tab.label, Rect{0, labelTop, tabWidth, Hs}, format, bold, labelColour);
      }
      const ImageObject& picture = drawing().pictures.image(tab.imageIndex);
      int fw = picture.width / 2, ih = picture.height;
      Rect src{fw, 0, 2 * fw, ih};
      drawImage(picture, h, picturePlace(0, fw, ih, Hs), &src, 255);
    }
    c.bitBlt(highlightX, 0, tabWidth, Hs, highlightCache.bitmap(), 0, 0);
    // The shadows lie just outside the highlight, over the neighbouring tabs, and so must be drawn
    // after the strip. Each is stretched to the full height Hs.
    const ImageObject& right = drawing().pictures.image(kShadowRightSlot);
    drawImage(right, c, {highlightX + tabWidth, 0, highlightX + tabWidth + right.width, Hs}, nullptr,
              255);
    const ImageObject& left = drawing().pictures.image(kShadowLeftSlot);
    drawImage(left, c, {highlightX - left.width, 0, highlightX, Hs}, nullptr, 255);
  }

  // One copy to the screen.
  hdc.bitBlt(rect.left, rect.top, W, Hs, frame_.bitmap(), 0, 0);
}

}  // namespace fv
