// A single-line edit field drawn by the program, as the server dialog needs
// it: the six fields of that dialog are EditFields, and so is the field of a
// custom uploader's question, which offers its default text selected.
//
// The field keeps its text in 16-bit units (as the dialog reads it back),
// a caret between units and the first unit shown at the left edge (the
// horizontal scroll). Typing and pasting never split a surrogate pair, never
// let a line break or a NUL in (the text is one line, and a NUL would cut it
// short when it is read back), and never grow the text past maxLength units.
//
// Styles, with the numbers the edit control gives them:
//   ES_NUMBER     only the digits 0-9 can be typed or pasted
//   ES_PASSWORD   every unit is drawn as '*'; the real text never reaches
//                 the canvas, not even to be measured
//   ES_AUTOHSCROLL the text scrolls sideways to keep the caret in view (every
//                 field of the dialog has it; without it the text still
//                 scrolls, so nothing typed is ever invisible)
//
// Painting needs a font; measuring goes through `measure`, which setFont
// points at the font and tests may replace with a fixed-width rule.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "gfx/Canvas.h"
#include "gfx/Font.h"

namespace fv {

inline constexpr unsigned ES_PASSWORD = 0x0020;
inline constexpr unsigned ES_AUTOHSCROLL = 0x0080;
inline constexpr unsigned ES_NUMBER = 0x2000;

// The keys an edit field acts on (virtual-key codes).
namespace editkey {
inline constexpr std::uint32_t Back = 0x08;
inline constexpr std::uint32_t End = 0x23;
inline constexpr std::uint32_t Home = 0x24;
inline constexpr std::uint32_t Left = 0x25;
inline constexpr std::uint32_t Right = 0x27;
inline constexpr std::uint32_t Delete = 0x2E;
}  // namespace editkey

// Colours of a field (COLORREF values); the dialog sets them.
struct EditColours {
  Colour background = hexColour(0xFFFFFF);
  Colour disabledBackground = hexColour(0xECECEC);
  Colour text = hexColour(0x000000);
  Colour disabledText = hexColour(0x808080);
  Colour border = hexColour(0x7F9DB9);
  Colour focusBorder = hexColour(0x316AC5);
  Colour caret = hexColour(0x000000);
  Colour selection = hexColour(0x316AC5);      // behind selected text
  Colour selectionText = hexColour(0xFFFFFF);  // selected text
};

class EditField {
 public:
  static constexpr int kDefaultMaxLength = 259;
  static constexpr char16_t kPasswordChar = u'*';

  using Measure = std::function<int(std::u16string_view)>;

  EditField() = default;
  EditField(int id, Rect rect, unsigned style) : id_(id), rect_(rect), style_(style) {}

  int id() const { return id_; }
  unsigned style() const { return style_; }
  const Rect& rect() const { return rect_; }
  void setRect(const Rect& r);

  // Border and inner margin in pixels (1 and 2 by default).
  void setFrame(int border, int margin);
  void setFont(const Font& font);
  const Font& font() const { return font_; }
  // Width in pixels of a run of drawn units (the masked text for a password
  // field). setFont sets it to the font's own measure.
  void setMeasure(Measure measure);

  // ---- text ----
  const std::u16string& text() const { return text_; }
  int length() const { return static_cast<int>(text_.size()); }
  // WM_SETTEXT: the text up to its first NUL, otherwise as given (a number
  // field takes the sign SetDlgItemInt writes; a stored value longer than
  // maxLength or holding a line break comes back unchanged when read);
  // caret and scroll go to the start.
  void setText(std::u16string_view text);
  // What the field draws: the text, or one '*' per unit for a password.
  std::u16string displayText() const;
  int maxLength() const { return maxLength_; }
  void setMaxLength(int units);

  // ---- state ----
  int caret() const { return caret_; }
  int scroll() const { return scroll_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  bool focused() const { return focused_; }
  // Focus moves the caret to the end of the text, as a field entered with
  // Tab shows where typing continues.
  void setFocus(bool on);
  void setCaret(int position);
  // Selects the whole text (EM_SETSEL 0, -1), the caret at its end: what is
  // typed or pasted next replaces it, Backspace or Delete removes it; a
  // caret key or a tap ends the selection. Nothing is selected in an empty
  // field. Setting the text or losing the focus ends it too.
  void selectAll();
  bool allSelected() const { return selectedAll_; }

  // ---- editing (do nothing on a disabled field) ----
  // A character from the keyboard (WM_CHAR). Control characters (line
  // breaks, Tab, Backspace as a character, NUL) are not text and are
  // refused; so are non-digits in a number field. Returns whether the
  // text changed.
  bool typeChar(char16_t c);
  // Inserts text at the caret (typing through an input method, pasting).
  // Pasted text is taken up to its first line break or NUL; a number field
  // refuses text holding anything but digits; what does not fit maxLength
  // is left out at a whole character. Returns whether the text changed.
  bool insertText(std::u16string_view text);
  // Backspace, Delete, Left, Right, Home, End (editkey codes); returns
  // whether the key was one of those.
  bool pressKey(std::uint32_t key);
  // A tap at x (client coordinates of the owner): the caret goes to the
  // unit boundary nearest to x.
  void tapAt(int x);

  // ---- painting ----
  void paint(Canvas& canvas, const EditColours& colours) const;
  // The caret's rectangle in owner coordinates (empty when not focused).
  Rect caretRect() const;
  // Where the text is drawn: inside border and margin.
  Rect textRect() const;

 private:
  int measureDrawn(int from, int to) const;
  void keepCaretVisible();
  int previousBoundary(int pos) const;
  int nextBoundary(int pos) const;
  bool acceptable(char16_t c) const;

  int id_ = 0;
  Rect rect_;
  unsigned style_ = ES_AUTOHSCROLL;
  int border_ = 1;
  int margin_ = 2;
  Font font_;
  Measure measure_;
  std::u16string text_;
  int maxLength_ = kDefaultMaxLength;
  int caret_ = 0;
  int scroll_ = 0;
  bool enabled_ = true;
  bool focused_ = false;
  bool selectedAll_ = false;
  char16_t pendingHigh_ = 0;  // first half of a character typed as two units
};

// GetDlgItemInt with bSigned: leading spaces skipped, an optional sign, then
// decimal digits up to the first other character. No digits at all, or a
// value outside 32 bits, gives 0 and *ok false.
std::int32_t dialogItemInt(std::u16string_view text, bool* ok = nullptr);

}  // namespace fv
