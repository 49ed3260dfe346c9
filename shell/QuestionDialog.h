// The question box of a custom HTTP uploader: before such an upload starts,
// its request may ask the user for a text ({prompt:title|default},
// {inputbox:title|default}) or to pick one of a few options
// ({select:a|b|c}). The window asks it here.
//
// Index
//   [SECTION] Identifiers    texts and control ids
//   [SECTION] QuestionDialog the record: layout, messages, painting
//   [SECTION] Running it     the modal loop over the main window
//
// The box has the look of the server dialog (shell/ServerDialog): it covers
// the main window's client area, a caption with the destination's name and
// its own OK button at the top, the dialog font and colours, the soft keys
// "OK" / "Отмена" at the bottom. A text question shows its title as the
// label over one edit field that holds the default text, selected, so that
// typing replaces it. A pick shows the options as a list of rows, one
// highlighted: a tap on a row takes it, a long list scrolls by drag or the
// wheel, a long option is cut with an ellipsis. Enter is OK (the text, or
// the highlighted option), Escape and "Отмена" give the question up.
//
// Like the server dialog the record knows nothing of windows: it gets
// messages through handleMessage, paints onto a canvas and tells through
// ended() and result() how it closed, so all of it is tested without a
// display; runQuestionDialog drives it modally on the real window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/EditField.h"
#include "gfx/Canvas.h"
#include "gfx/Font.h"
#include "shell/ServerDialog.h"
#include "system/Catalogue.h"
#include "window/Messages.h"

namespace fv {

class Window;

// ============================================================================
// [SECTION] Identifiers
// ============================================================================

namespace questiondialog {

inline constexpr int kAnswerField = 1601;
// The label of a pick (a {select} has no title of its own).
inline constexpr char16_t kChooseLabel[] = N_(u"Выберите вариант:");
// The label of a text question whose title is empty.
inline constexpr char16_t kTextLabel[] = N_(u"Введите текст:");
// The row height of a pick, as a menu's row (40 pixels at 96 dpi).
inline constexpr int kRowHeight = 40;
// At most this many lines of the label are shown.
inline constexpr int kMaxLabelLines = 4;

}  // namespace questiondialog

// ============================================================================
// [SECTION] QuestionDialog
// ============================================================================

class QuestionDialog {
 public:
  // A text to type: label over a field that holds defaultText, selected.
  static QuestionDialog text(std::u16string caption, std::u16string label, std::u16string defaultText);
  // A pick of one of options (at least one), the first highlighted.
  static QuestionDialog pick(std::u16string caption, std::vector<std::u16string> options);

  // Lays the box out over area (the main window's client area) at a
  // density.
  void layout(const Rect& area, int dpi);

  // The dialog procedure (see ServerDialog::handleMessage for the answers):
  //   WM_COMMAND      IDOK and the OK soft key: the answer taken; IDCANCEL,
  //                   the close command and the cancel soft key: given up
  //   WM_KEYDOWN      Enter is IDOK, Escape IDCANCEL; a text question's
  //                   editing keys go to its field; a pick's Up / Down move
  //                   the highlight (Home / End, Page Up / Page Down too)
  //   WM_CHAR         typed text to the field
  //   WM_PASTE        the clipboard's text (clipboardText) into it
  //   WM_LBUTTONDOWN / WM_MOUSEMOVE / WM_LBUTTONUP  a tap on the field
  //                   puts the caret there (and asks for the input panel);
  //                   a tap on a row takes that option, a drag over the rows
  //                   scrolls them; a tap on the caption's OK is IDOK
  //   WM_MOUSEWHEEL   scrolls the rows
  LResult handleMessage(std::uint32_t message, WParam wParam, LParam lParam);

  void paint(Canvas& canvas) const;
  std::uint64_t paintCount() const { return paints_; }

  // How it ended: ended() once closed, result() IDOK or IDCANCEL.
  bool ended() const { return ended_; }
  int result() const { return result_; }
  // The answer after IDOK: the field's text, or the option taken.
  std::u16string answer() const;

  // ---- what the main window, the screen reader and tests look at ----
  bool isPick() const { return pick_; }
  const std::u16string& caption() const { return caption_; }
  const std::u16string& label() const { return label_; }
  EditField& field() { return field_; }
  const EditField& field() const { return field_; }
  int optionCount() const { return static_cast<int>(options_.size()); }
  const std::u16string& optionAt(int i) const { return options_[static_cast<std::size_t>(i)]; }
  int highlighted() const { return highlight_; }
  int chosen() const { return chosen_; }
  // The rows' area, and where row i is drawn now (it may lie outside the
  // area, scrolled away).
  Rect listRect() const { return list_; }
  Rect rowRect(int i) const;
  int scrollOffset() const { return offset_; }
  // Scrolls so that row i is in view.
  void showRow(int i);
  Rect captionRect() const;
  Rect okButtonRect() const { return okButton_; }
  Rect labelRect() const { return labelRect_; }

  // ---- hooks (optional) ----
  std::function<std::u16string()> clipboardText;
  std::function<void()> invalidate;
  // true when the field was tapped (the on-screen keyboard comes up), false
  // when the box ends.
  std::function<void(bool)> inputPanel;

 private:
  QuestionDialog() = default;
  void endDialog(int result);
  void changed();
  void take(int option);
  void highlight(int option);
  int rowHeight() const;
  int rowAt(int y) const;
  int maxOffset() const;
  void scrollTo(int offset);

  bool pick_ = false;
  std::u16string caption_;
  std::u16string label_;
  std::vector<std::u16string> options_;
  EditField field_{questiondialog::kAnswerField, {}, ES_AUTOHSCROLL};

  Rect area_;
  Rect okButton_;
  Rect labelRect_;
  std::vector<std::u16string> labelLines_;
  Rect list_;
  int captionHeight_ = 0;
  int dpi_ = 96;
  DialogUnits units_;
  Font font_;
  Font captionFont_;
  DialogColours colours_;

  int highlight_ = 0;
  int chosen_ = -1;
  int offset_ = 0;          // the rows' scroll, in pixels
  bool pressing_ = false;   // a press on the rows is under way
  int pressRow_ = -1;       // the row it began on (-1: none)
  int pressY_ = 0;          // where it began
  int pressOffset_ = 0;     // the scroll then
  bool dragging_ = false;   // the press moved far enough to scroll
  bool okPressed_ = false;  // a press began on the caption's OK
  bool okTracking_ = false;
  bool controlDown_ = false;
  bool ended_ = false;
  int result_ = 0;
  mutable std::uint64_t paints_ = 0;
};

// ============================================================================
// [SECTION] Running it
// ============================================================================

// Where runQuestionDialog shows the box it runs, for the owner window's
// WM_PAINT and the screen reader.
struct OpenQuestion {
  QuestionDialog* dialog = nullptr;  // nullptr when none is open
  bool paint(Canvas& canvas) const;
};

// Runs the box modally over window, as runServerDialog runs the server
// dialog: the soft keys read "OK" and "Отмена" meanwhile, input goes to the
// box, timers, posted callbacks and other messages still reach the main
// window. Returns IDOK when answered, else IDCANCEL. A close request or a
// quit arriving meanwhile gives the question up and is passed on to the main
// loop once the box is gone.
int runQuestionDialog(Window& window, QuestionDialog& dialog, OpenQuestion& open);

}  // namespace fv
