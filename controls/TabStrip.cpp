#include "controls/TabStrip.h"

#include "controls/ListItem.h"
#include "controls/Scaling.h"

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
  if (index < 0 || index > count() - 1) return;
  changeSelection(index);
}

void TabStrip::changeSelection(int t) {
  slideStart = highlightX;
  selected = t;
  highlightCache.valid = false;
  if (owner) owner->setTimer(kSlideTimer, kSlideMs);
  notify(TabChanged);
}

void TabStrip::relayout() {
  if (owner) rect.right = owner->clientWidth();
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
      if (owner) owner->setTimer(kSlideTimer, kSlideMs);
      break;
    case WM_TIMER:
      if (static_cast<int>(wParam) == kSlideTimer) slideTick();
      break;
    case WM_KEYDOWN:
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
  double scale = (f() * 100) * 0.01;
  double right = rect.right != 0 ? static_cast<double>(rect.right) : 1.0;
  if (target < highlightX) {
    double total = static_cast<double>(slideStart) - target;
    int step = static_cast<int>(total / right * 100.0 * scale);
    if (total == 0.0 || step == 0) {
      // Nothing to ease over (the start is the target after a relayout, or
      // the distance is too small for a whole step): arrive now rather
      // than stall.
      highlightX = target;
    } else {
      double F = (highlightX - target) / total * 100.0 * (step * 0.01);
      highlightX = static_cast<int>(highlightX - F);
      if (highlightX < target) highlightX = target;
    }
  } else if (highlightX < target) {
    double total = static_cast<double>(target) - slideStart;
    int step = static_cast<int>(total / right * 100.0 * scale);
    if (total == 0.0) {
      highlightX = target;
    } else {
      double F = step * 0.01 * ((target - highlightX) / total * 100.0) + 1.0;
      highlightX = static_cast<int>(highlightX + F);
      if (highlightX > target) highlightX = target;
    }
  }
  if (highlightX == target && owner) owner->killTimer(kSlideTimer);
  invalidateStrip();
}

void TabStrip::paint(Canvas& hdc) {
  if (!visible) return;
}

}  // namespace fv
