// The custom-drawn sectioned list: the uploads list (sections "Незавершенные"
// and "История") and the file browser list (one section, icons, path bar).
//
// Index
//   [SECTION] Records and codes      notification codes, timers
//   [SECTION] Data operations        sections and rows, lookups
//   [SECTION] Layout                 the layout walk, hitTest, rowRect
//   [SECTION] Input                  taps, long press, keys, selectNext/Previous
//   [SECTION] Painting               paint
//
// The list is not a window: it occupies `rect` of the owner's client area;
// the owner forwards its messages to handleMessage and calls paint from its
// paint handler. Owners may write ListItem fields directly and then call
// invalidate(). Every lookup that finds nothing returns nullptr (none) or
// -1; insertions and removals out of range do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/ControlHost.h"
#include "controls/KineticScroller.h"
#include "controls/RowHit.h"
#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "window/Messages.h"
#include "records/ListItem.h"
#include "records/ListSection.h"

namespace fv {

// ============================================================================
// [SECTION] Records and codes
// ============================================================================

inline constexpr int ListSelected = 0;     // a tap or Up/Down selected a row
inline constexpr int ListActivated = 1;    // a second tap or an activation key
inline constexpr int ListHeld = 4;         // the long press fired
inline constexpr int ListScrolling = 5;    // drag move, flick tick, key press
inline constexpr int ListScrollEnded = 6;  // drag or flick ended, key release

class ListView : public ScrollClient {
 public:
  static constexpr int kFlickTimer = 6;
  static constexpr int kLongPressTimer = 8;
  static constexpr std::uint32_t kLongPressMs = 500;

  using Callback = std::function<void(int code, int controlId)>;
  // The icon table: the picture of an iconIndex, or nullptr.
  using IconTable = std::function<const Bitmap*(int iconIndex)>;

  ControlHost* owner = nullptr;
  KineticScroller scroller;
  bool heldFired = false;             // the long press fired during this press
  std::vector<ListSection> sections;  // the content
  RowHit selection;                   // section -1 = nothing selected
  int offset = 0;                     // content offset (0 = top, negative = scrolled)
  RowHit pressedHit;                  // the row under the finger at the press
  IconTable icons;                    // file browser icons, by iconIndex
  std::u16string pathText;            // path bar text; empty = no path bar
  bool showSeparators = true;         // a line above every row
  bool patternBackground = false;     // tiled background in empty areas
  bool pathRightAligned = false;      // path bar text right-aligned, no ellipsis
  bool visible = true;
  bool sectioned = true;              // headers shown; otherwise all sections expanded
  Rect rect;                          // in the owner's client coordinates
  int controlId = 0;
  Callback callback;
  // The scroll tuning, owned by the shell; read at the moment of use (null:
  // the defaults).
  const ScrollTuning* tuning = nullptr;

  ListView();
  ListView(const ListView&) = delete;
  ListView& operator=(const ListView&) = delete;

  // Empty, nothing selected, offset 0; lays itself out against the owner's
  // client size without asking for a repaint.
  void create(ControlHost* host, int id, Callback sink);

  // ==========================================================================
  // [SECTION] Data operations
  // ==========================================================================

  void addSection(std::u16string_view title);
  // Inserts a row before `position` (a position past the end, or negative,
  // appends); kind and data 0; the section unfolds. With ensureVisible a row
  // outside the view is brought to the top of the view.
  void insertItem(int section, int position, std::u16string_view text,
                  std::u16string_view subText, int iconIndex, int progress, bool ensureVisible);
  void appendItem(int section, std::u16string_view text, std::u16string_view subText,
                  int iconIndex, int progress, bool ensureVisible);
  // Removes a row; always leaves nothing selected.
  void removeItem(int section, int index);
  // The selected row; nullptr when nothing is selected, the selection is a
  // header or its section is folded.
  ListItem* selectedItem();
  ListItem* itemAt(int section, int index);
  ListItem* findByData(int section, std::uintptr_t data);
  int indexOfData(int section, std::uintptr_t data) const;
  int totalItemCount() const;
  void clearSelection();

  // ==========================================================================
  // [SECTION] Layout
  // ==========================================================================

  int rowHeight() const;     // R = S(40)
  int iconSize() const;      // D(32): icons are drawn that size, square
  int headerHeight() const;  // Hh = S(25) when sectioned, else 0
  int viewHeight() const { return rect.bottom - rect.top; }
  int viewWidth() const { return rect.right - rect.left; }
  int contentHeight() const;
  // Content y of the bottom of a row (item -1: the section's header); the
  // whole content height when there is no such row.
  int rowBottom(int section, int item) const;
  // The header or row at owner client y; section -1 when nothing is hit.
  RowHit hitTest(int y) const;
  // The rectangle of a row (or of a header when the selection is that
  // section's header); false, out untouched, when nothing matches.
  bool rowRect(int section, int item, Rect& out) const;
  // Item index of the last row at least partly inside the view; 0 for none.
  int lastVisibleRow() const;
  // Clamps offset to [view height - content height, 0].
  void clampOffset();

  // A repaint of rect, unless hidden or scrolling (the scroller paints then).
  void invalidate();
  // Takes the owner's client size, clamps the offset and repaints.
  void relayout();
  void stopFlick();

  // ==========================================================================
  // [SECTION] Input
  // ==========================================================================

  void handleMessage(std::uint32_t message, WParam wParam, LParam lParam);
  void selectNext();
  void selectPrevious();

  // ==========================================================================
  // [SECTION] Painting
  // ==========================================================================

  void paint(Canvas& hdc);

  // ScrollClient
  int scrollViewHeight() const override { return viewHeight(); }
  int scrollContentHeight() const override { return contentHeight(); }
  int& scrollOffset() override { return offset; }
  const ScrollTuning& scrollTuning() const override;
  void scrollRepaint(bool now) override;
  void scrollDragged() override;
  void scrollNotify(int code) override { notify(code); }

 private:
  // The owner window's scaling, palette and pictures.
  const DrawingResources& drawing() const { return owner->drawing(); }
  const Scaling& scaling() const { return owner->drawing().scaling; }
  void notify(int code);
  bool isExpanded(const ListSection& s) const { return s.expanded || !sectioned; }
  void press(int x, int y);
  void move(int y);
  void release(int y);
  void tap();
  void longPress();
  void keyDown(std::uint32_t key);
  // Selects (section, item) as a row or header and refreshes its rectangle.
  void select(int section, int item, bool isHeader);
  int selectionTop() const;     // view y of the selection's top
  int selectionBottom() const;  // view y of the selection's bottom
  void alignSelectionBottom();  // bring a row below the view to its bottom edge
  void checkSelectionTop();     // bring a row above the view to its top edge
  void selectTopRow();          // nothing selected: the row at the top of the view
  void repaintRect();

  enum class FontSlot { First, Second, Path };
  struct CachedFont {
    Font font;
    int height = 0;
  };
  const Font& cachedFont(FontSlot slot, int height, bool bold);
  void fillEmpty(Canvas& c, const Rect& r);

  MemoryCanvas canvas_;   // the off-screen bitmap of the last paint
  CachedFont fonts_[3];   // fonts by use, made again when their size changes
};

}  // namespace fv
