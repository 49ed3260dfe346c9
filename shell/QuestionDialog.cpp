/*
 * Asks the user one question, either a line of text or a choice from a scrolling list, inside the
 * window's own drawing area. The dialog is built by one of two factories, then laid out, then fed
 * messages by the modal loop until it is marked as ended; result and answer are read after that.
 * Layout computes the rectangles that painting and hit testing share, so it comes before both and
 * runs again when the window's size changes. While the loop runs, the shared OpenQuestion points
 * at the dialog so that the window's own paint can draw it.
 */
#include "shell/QuestionDialog.h"

#include <algorithm>

#include "controls/Scaling.h"
#include "text/Text.h"
#include "text/WordWrap.h"
#include "shell/ModalDialog.h"
#include "window/Window.h"

namespace fv {

using namespace questiondialog;

// ============================================================================
// QuestionDialog
// ============================================================================

QuestionDialog QuestionDialog::text(std::u16string caption, std::u16string label, std::u16string defaultText) {
  QuestionDialog d;
  d.caption_ = std::move(caption);
  d.label_ = label.empty() ? std::u16string(tr(kTextLabel)) : std::move(label);
  d.field_.setText(defaultText);
  // The field is the one place for typing in a text question, so it has the focus from the start
  // and no code here moves it.
  d.field_.setFocus(true);
  d.field_.selectAll();
  return d;
}

QuestionDialog QuestionDialog::pick(std::u16string caption, std::vector<std::u16string> options) {
  QuestionDialog d;
  d.pick_ = true;
  d.caption_ = std::move(caption);
  d.label_ = tr(kChooseLabel);
  d.options_ = std::move(options);
  return d;
}

void QuestionDialog::layout(const Rect& area, int dpi) {
  area_ = area;
  dpi_ = dpi > 0 ? dpi : 96;
  font_ = dialogFont(dpi_);
  // Nine points in pixels: at 96 dpi 9 * 96 / 72 = 12. The minus sign asks for a character height,
  // as in GDI.
  captionFont_ = Font::create(u"Tahoma", -muldiv(9, dpi_, 72), FW_BOLD);
  units_ = DialogUnits::fromFont(font_);
  const Scaling scale(dpi_);
  const auto px = [&scale](int v) { return scale.D(v); };

  // The caption and its OK button, as the server dialog has them.
  captionHeight_ = std::min(px(26), std::max(0, area.height()));
  const int buttonWidth = px(36);
  const int inset = px(4);
  okButton_ = {area.right - inset - buttonWidth, area.top + inset, area.right - inset,
               area.top + captionHeight_ - inset};

  // The label, wrapped at spaces, at most a few lines.
  const int margin = units_.x(7);
  // In an area narrower than its margins the right edge stays at the left one, so the width
  // becomes 0 and not negative.
  const int left = area.left + margin, right = std::max(left, area.right - margin);
  const int top = area.top + captionHeight_ + units_.y(8);
  const int width = right - left;
  labelLines_ = wrapWords(label_, [&](std::u16string_view s) { return font_.measure(s).width <= width; });
  // Lines past the limit are dropped without a mark, which keeps room for the field or list below.
  if (static_cast<int>(labelLines_.size()) > kMaxLabelLines) labelLines_.resize(kMaxLabelLines);
  // paint() works out the same line height and clips to labelRect_; change both together or the
  // label's last line is cut.
  const int lineHeight = std::max(1, font_.isEmpty() ? 13 : font_.cellHeight());
  labelRect_ = {left, top, right, top + lineHeight * static_cast<int>(labelLines_.size())};
  const int below = labelRect_.bottom + units_.y(4);

  if (!pick_) {
    field_.setFrame(px(1), px(2));
    field_.setFont(font_);
    field_.setRect({left, below, right, below + units_.y(14)});
  } else {
    list_ = {left, below, right, std::max(below, area.bottom - units_.y(7))};
    // A new size or density changes how far the list can scroll, so the old offset is clamped
    // again, after list_ is set. Then the highlighted row is brought back into view.
    scrollTo(offset_);
    showRow(highlight_);
  }
  changed();
}

Rect QuestionDialog::captionRect() const { return {area_.left, area_.top, area_.right, area_.top + captionHeight_}; }

int QuestionDialog::rowHeight() const { return std::max(1, Scaling(dpi_).D(kRowHeight)); }

// Gives window coordinates, also for rows scrolled out of view. With the list's top at 100, rows
// of 20 and an offset of 30, row 2 begins at 100 - 30 + 40 = 110.
Rect QuestionDialog::rowRect(int i) const {
  const int top = list_.top - offset_ + i * rowHeight();
  return {list_.left, top, list_.right, top + rowHeight()};
}

int QuestionDialog::rowAt(int y) const {
  // This test must precede the division: it rounds towards zero, so a point just above the list
  // would otherwise count as row 0.
  if (y < list_.top || y >= list_.bottom) return -1;
  const int row = (y - list_.top + offset_) / rowHeight();
  return row >= 0 && row < optionCount() ? row : -1;
}

// Ten rows of 20 in a list 150 high can scroll by 50; rows that all fit give 0.
int QuestionDialog::maxOffset() const { return std::max(0, optionCount() * rowHeight() - list_.height()); }

void QuestionDialog::scrollTo(int offset) {
  const int clamped = std::clamp(offset, 0, maxOffset());
  if (clamped == offset_) return;
  offset_ = clamped;
  changed();
}

// Scrolls by the least distance that brings the row in: a row ending 12 pixels below the list
// moves the offset by 12. A row already in full view moves nothing.
void QuestionDialog::showRow(int i) {
  if (i < 0 || i >= optionCount()) return;
  const Rect r = rowRect(i);
  if (r.top < list_.top) scrollTo(offset_ - (list_.top - r.top));
  else if (r.bottom > list_.bottom) scrollTo(offset_ + (r.bottom - list_.bottom));
}

// Steps past either end stop at the first or last row, so callers may pass any sum, such as the
// current row plus a page.
void QuestionDialog::highlight(int option) {
  if (optionCount() == 0) return;
  highlight_ = std::clamp(option, 0, optionCount() - 1);
  showRow(highlight_);
  changed();
}

// The modal loop sets this callback before its layout and clears it when done, so the dialog must
// also work without one.
void QuestionDialog::changed() {
  if (invalidate) invalidate();
}

// The modal loop stops when it sees ended_, and handleMessage() takes nothing from then on, so a
// late message cannot alter the result.
void QuestionDialog::endDialog(int result) {
  ended_ = true;
  result_ = result;
  if (inputPanel) inputPanel(false);
  changed();
}

// An index outside the options leaves the dialog open. With an empty list OK therefore does
// nothing, and cancelling is the way out.
void QuestionDialog::take(int option) {
  if (option < 0 || option >= optionCount()) return;
  chosen_ = option;
  highlight_ = option;
  endDialog(IDOK);
}

// An empty string can mean a cancelled dialog or an empty text confirmed with OK; result() tells
// them apart.
std::u16string QuestionDialog::answer() const {
  if (result_ != IDOK) return {};
  if (!pick_) return field_.text();
  return chosen_ >= 0 && chosen_ < optionCount() ? options_[static_cast<std::size_t>(chosen_)] : std::u16string();
}

// Returns 1 for a message it used and 0 otherwise. Keys and the drawn button call back into it
// with WM_COMMAND, so all of them end the dialog by the same path.
LResult QuestionDialog::handleMessage(std::uint32_t message, WParam wParam, LParam lParam) {
  if (ended_) return 0;
  switch (message) {
    case WM_COMMAND:
      switch (commandId(wParam)) {
        case IDOK:
        case serverdialog::kMenuBarOk:
          if (pick_) take(highlight_);
          else endDialog(IDOK);
          return 1;
        case IDCANCEL:
        case serverdialog::kCloseCommand:
        case serverdialog::kMenuBarCancel:
          endDialog(IDCANCEL);
          return 1;
        default:
          return 0;
      }

    case WM_KEYDOWN: {
      // Ctrl may arrive as the general key or as its left or right one (0xA2, 0xA3). Its state is
      // kept here because Ctrl+V and the character filter below depend on it.
      if (wParam == VK_CONTROL || wParam == 0xA2 || wParam == 0xA3) {
        controlDown_ = true;
        return 0;
      }
      if (wParam == VK_RETURN) return handleMessage(WM_COMMAND, static_cast<WParam>(IDOK), 0);
      if (wParam == VK_ESCAPE) return handleMessage(WM_COMMAND, static_cast<WParam>(IDCANCEL), 0);
      if (pick_) {
        // A list 150 high with rows of 20 pages by 7. At least one row is moved, even when the
        // list is lower than a row.
        const int page = std::max(1, list_.height() / rowHeight());
        switch (wParam) {
          case VK_UP: highlight(highlight_ - 1); return 1;
          case VK_DOWN: highlight(highlight_ + 1); return 1;
          case VK_HOME: highlight(0); return 1;
          case VK_END: highlight(optionCount() - 1); return 1;
          case VK_PRIOR: highlight(highlight_ - page); return 1;
          case VK_NEXT: highlight(highlight_ + page); return 1;
          default: return 0;
        }
      }
      if (controlDown_ && wParam == 'V') return handleMessage(WM_PASTE, 0, 0);
      if (field_.pressKey(static_cast<std::uint32_t>(wParam))) {
        changed();
        return 1;
      }
      return 0;
    }

    case WM_KEYUP:
      if (wParam == VK_CONTROL || wParam == 0xA2 || wParam == 0xA3) controlDown_ = false;
      return 0;

    // Characters are ignored while Ctrl is down, so the one that accompanies Ctrl+V is not typed
    // beside the pasted text.
    case WM_CHAR:
      // Enter, Escape, Tab and Backspace come as characters too; the field
      // takes none of them as text.
      if (!pick_ && !controlDown_ && field_.typeChar(static_cast<char16_t>(wParam))) {
        changed();
        return 1;
      }
      return 0;

    // The modal loop does not hand this message over; it comes from the Ctrl+V branch above. The
    // clipboard is read for text questions alone.
    case WM_PASTE:
      if (!pick_ && clipboardText && field_.insertText(clipboardText())) {
        changed();
        return 1;
      }
      return 0;

    case WM_LBUTTONDOWN: {
      const int x = signedPointX(lParam), y = signedPointY(lParam);
      if (okButton_.contains(x, y)) {
        okPressed_ = true;
        okTracking_ = true;
        changed();
        return 1;
      }
      if (!pick_) {
        if (!field_.rect().contains(x, y)) return 0;
        field_.tapAt(x);
        if (inputPanel) inputPanel(true);
        changed();
        return 1;
      }
      if (!list_.contains(x, y)) return 0;
      pressing_ = true;
      pressRow_ = rowAt(y);
      pressY_ = y;
      pressOffset_ = offset_;
      dragging_ = false;
      // Set directly and not through highlight(), which could scroll a half-hidden row away from
      // under the finger. A press below the last row has no row but can still start a drag.
      if (pressRow_ >= 0) highlight_ = pressRow_;
      changed();
      return 1;
    }

    case WM_MOUSEMOVE: {
      const int x = signedPointX(lParam), y = signedPointY(lParam);
      if (okPressed_) {
        // The press stays with the button when the pointer leaves it; just its pressed look
        // follows the pointer, with a repaint at each crossing.
        const bool over = okButton_.contains(x, y);
        if (over != okTracking_) {
          okTracking_ = over;
          changed();
        }
        return 0;
      }
      if (pick_ && pressing_) {
        // Far enough from where the press began, the finger scrolls the rows
        // and no longer taps one.
        if (!dragging_ && std::abs(y - pressY_) >= Scaling(dpi_).D(8)) dragging_ = true;
        // Counted from where the press began, not from the last move, so clamping at an end adds
        // no drift. Pressed at 200 with offset 40 and moved to 170, the offset is 40 + 30 = 70.
        if (dragging_) scrollTo(pressOffset_ - (y - pressY_));
        return 1;
      }
      return 0;
    }

    case WM_LBUTTONUP: {
      const int x = signedPointX(lParam), y = signedPointY(lParam);
      if (okPressed_) {
        okPressed_ = false;
        okTracking_ = false;
        changed();
        // Letting go away from the button takes the press back and leaves the dialog open.
        if (okButton_.contains(x, y)) return handleMessage(WM_COMMAND, static_cast<WParam>(IDOK), 0);
        return 1;
      }
      if (!pick_ || !pressing_) return 0;
      const int row = pressRow_;
      // A tap needs press and release on the same row with no drag between. It is decided before
      // the press state below is reset.
      const bool tapped = !dragging_ && row >= 0 && rowAt(y) == row;
      pressing_ = false;
      pressRow_ = -1;
      dragging_ = false;
      if (tapped) take(row);
      return 1;
    }

    case WM_MOUSEWHEEL:
      if (!pick_) return 0;
      // One wheel notch is 120 and scrolls one row, upwards when positive. Multiplying first keeps
      // part notches: 60 with rows of 20 gives 10 pixels.
      scrollTo(offset_ - wheelDelta(wParam) * rowHeight() / 120);
      return 1;

    default:
      return 0;
  }
}

// ============================================================================
// Painting
// ============================================================================

void QuestionDialog::paint(Canvas& canvas) const {
  // The modal loop compares this count before and after the window's own paint; if it has not
  // changed, the loop paints the dialog itself.
  ++paints_;
  canvas.save();
  canvas.clipTo(area_);
  canvas.fillRect(area_, colours_.background);
  const Scaling scale(dpi_);
  const auto px = [&scale](int v) { return scale.D(v); };
  const int line = px(1);

  // The caption: the destination's name and the OK button.
  paintDialogCaption(canvas, captionRect(), okButton_, caption_, okPressed_ && okTracking_, captionFont_, colours_,
                     dpi_);

  // The label, line by line.
  const int lineHeight = std::max(1, font_.isEmpty() ? 13 : font_.cellHeight());
  int y = labelRect_.top;
  canvas.save();
  canvas.clipTo(labelRect_);
  for (const std::u16string& text : labelLines_) {
    const Rect r{labelRect_.left, y, labelRect_.right, y + lineHeight};
    canvas.drawText(text, r, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS, font_, colours_.text);
    y += lineHeight;
  }
  canvas.restore();

  if (!pick_) {
    field_.paint(canvas, colours_.edit);
    // Undoes the save at the top, since the text question leaves before the list's part.
    canvas.restore();
    return;
  }

  // The rows in the edit fields' colours, parted by their frame's line; the
  // highlighted one in the caption's colours, as the server dialog's chosen
  // protocol.
  const EditColours& e = colours_.edit;
  canvas.fillRect(list_, e.background);
  canvas.save();
  canvas.clipTo(list_);
  const int pad = px(6);
  for (int i = 0; i < optionCount(); ++i) {
    const Rect r = rowRect(i);
    if (r.bottom <= list_.top || r.top >= list_.bottom) continue;
    const bool lit = i == highlight_;
    if (lit) canvas.gradientFill(r, true, colours_.captionTop, colours_.captionBottom);
    const Rect text{r.left + pad, r.top, r.right - pad, r.bottom};
    canvas.drawText(options_[static_cast<std::size_t>(i)], text,
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS, font_,
                    lit ? colours_.captionText : e.text);
    if (i > 0) canvas.fillRect({r.left, r.top, r.right, r.top + line}, e.border);
  }
  canvas.restore();
  // The frame is drawn after the rows, whose fills would otherwise cover it.
  const Rect& l = list_;
  canvas.fillRect({l.left, l.top, l.right, l.top + line}, e.focusBorder);
  canvas.fillRect({l.left, l.bottom - line, l.right, l.bottom}, e.focusBorder);
  canvas.fillRect({l.left, l.top, l.left + line, l.bottom}, e.focusBorder);
  canvas.fillRect({l.right - line, l.top, l.right, l.bottom}, e.focusBorder);
  // A list longer than its area shows where its view is: a bar at the right.
  if (maxOffset() > 0 && l.height() > 0) {
    const int content = optionCount() * rowHeight();
    // The bar's share of the list is the visible share of the rows, with a minimum so that it
    // stays visible in a long list. A list 200 high with 400 of content gets a bar of 100, and
    // offset 100 of 200 puts it 50 below the top.
    const int barHeight = std::max(px(8), muldiv(l.height(), l.height(), content));
    const int barTop = l.top + muldiv(l.height() - barHeight, offset_, maxOffset());
    canvas.fillRect({l.right - px(4) - line, barTop, l.right - line, barTop + barHeight}, e.border);
  }
  canvas.restore();
}

// ============================================================================
// Running it
// ============================================================================

namespace {

// Makes the dialog the open one for as long as this object lives. Putting the previous pointer
// back, rather than null, lets one question open above another, and leaves no pointer to a
// finished dialog.
struct ActiveQuestion {
  ActiveQuestion(OpenQuestion& open, QuestionDialog& d) : open(open), previous(open.dialog) { open.dialog = &d; }
  ~ActiveQuestion() { open.dialog = previous; }
  OpenQuestion& open;
  QuestionDialog* previous;
};

}  // namespace

// False tells the caller that no question is open and nothing was drawn.
bool OpenQuestion::paint(Canvas& canvas) const {
  if (!dialog) return false;
  dialog->paint(canvas);
  return true;
}

int runQuestionDialog(Window& window, QuestionDialog& dialog, OpenQuestion& open) {
  if (window.isDestroyed()) return IDCANCEL;
  // Set before the loop starts, so that the first paint already finds the dialog.
  ActiveQuestion active(open, dialog);
  // A text question takes typing at once (and, on a touch screen, brings
  // the keyboard up).
  const bool ended = runModalDialog(window, dialog, [&] {
    if (!dialog.isPick()) window.setTextInput(true);
  });
  // The loop can also stop because the window went or a quit arrived; with the dialog not ended,
  // that counts as a cancel.
  return ended ? dialog.result() : IDCANCEL;
}

}  // namespace fv
