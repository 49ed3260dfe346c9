// The row of equal-width tabs across the top of the main window, with a
// raised highlight that slides to a newly selected tab.
//
// The strip is not a window: the owner forwards input, timer and size
// messages to handleMessage and calls paint. It reacts to presses, not to
// releases. The background with every tab's picture and the highlight are
// each rendered once into a cache; a slide tick only copies the two.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/ControlHost.h"
#include "controls/DrawingTools.h"
#include "window/Messages.h"
#include "gfx/Canvas.h"

namespace fv {

inline constexpr int TabChanged = 0;         // the selection changed
inline constexpr int TabReselected = 1;      // a tap on the selected tab
inline constexpr int TabPressedInside = 2;   // any press inside, before 0 or 1
inline constexpr int TabPressedOutside = 3;  // any press outside the strip

// Longest tab label.
inline constexpr std::size_t kTabLabelMax = 101;

struct Tab {
  std::int32_t imageIndex = 0;  // picture slot: normal and selected frames side by side
  std::u16string label;         // at most kTabLabelMax units
};

class TabStrip {
 public:
  static constexpr int kSlideTimer = 11;
  static constexpr std::uint32_t kSlideMs = 50;

  using Callback = std::function<void(int code, int controlId)>;

  std::vector<Tab> tabs;
  std::int32_t selected = 0;
  Rect rect;                    // in the owner's client coordinates
  CachedBitmap stripCache;      // background, labels and pictures of all tabs
  CachedBitmap highlightCache;  // the highlight with the selected tab
  bool showLabels = true;
  bool visible = true;
  std::int32_t highlightX = 0;  // left x of the highlight, relative to the strip
  std::int32_t slideStart = 0;  // highlightX when the selection last changed
  std::int32_t tabWidth = 0;    // strip width / tab count
  std::int32_t controlId = 0;
  ControlHost* owner = nullptr;
  Callback callback;

  TabStrip() = default;
  TabStrip(const TabStrip&) = delete;
  TabStrip& operator=(const TabStrip&) = delete;

  void create(ControlHost* host, int id, Callback sink);
  void appendTab(std::u16string_view label, int imageIndex);
  int selectedTab() const { return selected; }
  int count() const { return static_cast<int>(tabs.size()); }
  // Selects a tab (also the selected one again: the notification and the
  // slide timer follow all the same); out-of-range indexes are ignored.
  void selectTab(int index);
  void relayout();
  void paint(Canvas& hdc);
  void handleMessage(std::uint32_t message, WParam wParam, LParam lParam);

  // One step of the highlight's slide toward the selected tab.
  void slideTick();

 private:
  // The owner window's scaling, palette and pictures.
  const DrawingResources& drawing() const { return owner->drawing(); }
  const Scaling& scaling() const { return owner->drawing().scaling; }
  void changeSelection(int t);
  void notify(int code);
  void invalidateStrip();
  Rect picturePlace(int L, int fw, int ih, int Hs) const;

  MemoryCanvas frame_;  // the off-screen bitmap of a paint
};

}  // namespace fv
