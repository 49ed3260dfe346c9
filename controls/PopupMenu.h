// The custom-drawn popup menu: a vertical list of one-line items, some with
// a check box, over a dimmed image of the screen. A long menu scrolls by
// drag and flick.
//
// Not a window: the owner forwards its messages to every menu and calls
// paint. While any menu is open the owner sends input only to the menus;
// the shared open flag (the owner's bool) tells it so. The menu never
// changes isChecked itself; the owner toggles it after MenuChosen.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "controls/ControlHost.h"
#include "controls/DrawingTools.h"
#include "controls/KineticScroller.h"
#include "controls/TabStrip.h"
#include "gfx/Canvas.h"
#include "window/Messages.h"
#include "records/MenuItem.h"

namespace fv {

inline constexpr int MenuChosen = 5;     // closed; list.selected holds the choice (maybe -1)
inline constexpr int MenuDismissed = 8;  // tapped outside, VK_LEFT or VK_ESCAPE

class PopupMenu : public ScrollClient {
 public:
  static constexpr int kFlickTimer = 67;

  using Callback = std::function<void(int code, int controlId)>;

  Rect rect;  // in the owner's client coordinates
  ControlHost* owner = nullptr;
  KineticScroller scroller;
  bool leftAligned = false;     // default layout hangs from the left soft key
  bool pressedOutside = false;  // the current press started outside
  bool* openFlag = nullptr;     // the owner's "a menu is open" flag
  MenuItemList list;
  bool isOpen = false;  // the menu is shown
  std::int32_t controlId = 0;
  Callback callback;
  CachedBitmap snapshot;  // the dimmed screen behind the menu
  // The scroll tuning (null: the defaults), read at the moment of use.
  const ScrollTuning* tuning = nullptr;

  PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  void create(ControlHost* host, int id, Callback sink, bool* sharedOpenFlag, bool left);
  void appendItem(std::u16string_view text, bool isCheckable, bool isChecked);
  void setItem(int index, std::u16string_view text, bool isCheckable, bool isChecked);
  template <typename Texts>
  void setItems(const Texts& texts) {
    list.setItems(texts);
  }
  int count() const { return list.count(); }
  int rowHeight() const;  // R = S(40)

  // Opens at the default place / next to a point (x = -1: the middle band
  // of the screen). Nothing when already open.
  void open();
  void openAt(int y, int x);
  void close();
  // On a size change: if open, lay out again for the new size and close.
  void closeIfOpen();

  void paint(Canvas& hdc);
  void handleMessage(std::uint32_t message, WParam wParam, LParam lParam);

  // The layouts, also used by open and openAt.
  Rect defaultLayout() const;
  Rect layoutAt(int y, int x) const;
  // Scrolls so that the selected item is inside the menu.
  void makeSelectedVisible();

  // ScrollClient
  int scrollViewHeight() const override { return rect.bottom - rect.top; }
  int scrollContentHeight() const override { return rowHeight() * count(); }
  int& scrollOffset() override { return list.offset; }
  const ScrollTuning& scrollTuning() const override;
  void scrollRepaint(bool now) override;

 private:
  // The owner window's scaling, palette and pictures.
  const DrawingResources& drawing() const { return owner->drawing(); }
  const Scaling& scaling() const { return owner->drawing().scaling; }
  void openWith(const Rect& r);
  void notify(int code);
  bool inside(int x, int y) const;
  int itemAtY(int y) const;
  void press(int x, int y);
  void release(int x, int y);
  void keyDown(std::uint32_t key);
  void typeAhead(char16_t c);
  void invalidateOwner();

  MemoryCanvas items_;  // the items of the last paint
  Font font_;           // the item font, made again when its size changes
  int fontHeight_ = 0;
};

}  // namespace fv
