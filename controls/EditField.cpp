#include "controls/EditField.h"

#include <algorithm>
#include <climits>

namespace fv {

namespace {

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool endsLine(char16_t c) { return c == u'\r' || c == u'\n' || c == 0; }

// The longest prefix of text of at most n units that does not end inside a
// surrogate pair.
size_t fitUnits(std::u16string_view text, size_t n) {
  if (text.size() <= n) return text.size();
  if (n > 0 && isHighSurrogate(text[n - 1]) && isLowSurrogate(text[n])) return n - 1;
  return n;
}

}  // namespace

// ---- geometry and fonts ----

void EditField::setRect(const Rect& r) {
  rect_ = r;
  keepCaretVisible();
}

void EditField::setFrame(int border, int margin) {
  border_ = std::max(0, border);
  margin_ = std::max(0, margin);
  keepCaretVisible();
}

void EditField::setFont(const Font& font) {
  font_ = font;
  measure_ = [font](std::u16string_view t) { return font.measure(t).width; };
  keepCaretVisible();
}

void EditField::setMeasure(Measure measure) {
  measure_ = std::move(measure);
  keepCaretVisible();
}

Rect EditField::textRect() const {
  const int inset = border_ + margin_;
  Rect r{rect_.left + inset, rect_.top + border_, rect_.right - inset, rect_.bottom - border_};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Measures the drawn form only: for a password field a run of '*' of the
// same length, so the secret never goes near the font code.
int EditField::measureDrawn(int from, int to) const {
  if (to <= from) return 0;
  if (style_ & ES_PASSWORD) {
    const std::u16string mask(static_cast<size_t>(to - from), kPasswordChar);
    return measure_ ? measure_(mask) : Font::defaultFont().measure(mask).width;
  }
  std::u16string_view run(text_.data() + from, static_cast<size_t>(to - from));
  return measure_ ? measure_(run) : Font::defaultFont().measure(run).width;
}

// ---- text ----

void EditField::setText(std::u16string_view text) {
  // The field's text is NUL-terminated where it is read back, so a NUL ends
  // it here already. Line breaks set by the program are kept as they are
  // (a stored value must come back unchanged when only another field is
  // edited); they just cannot be typed or pasted.
  // A value longer than the typing limit (a hand-edited servers.xml) is kept
  // whole as well: cutting it would rewrite it shorter on OK although the
  // user never touched it. Only typing and pasting stop at maxLength.
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  text_.assign(text);
  pendingHigh_ = 0;
  selectedAll_ = false;
  caret_ = 0;
  scroll_ = 0;
}

std::u16string EditField::displayText() const {
  if (style_ & ES_PASSWORD) return std::u16string(text_.size(), kPasswordChar);
  return text_;
}

void EditField::setMaxLength(int units) { maxLength_ = std::max(0, units); }

// ---- state ----

void EditField::setEnabled(bool on) {
  enabled_ = on;
  if (!on) focused_ = false;
}

void EditField::setFocus(bool on) {
  focused_ = on && enabled_;
  pendingHigh_ = 0;
  if (!focused_) selectedAll_ = false;
  if (focused_) {
    caret_ = length();
    keepCaretVisible();
  }
}

void EditField::setCaret(int position) {
  position = std::clamp(position, 0, length());
  if (position > 0 && position < length() && isLowSurrogate(text_[position]) &&
      isHighSurrogate(text_[position - 1]))
    --position;
  caret_ = position;
  keepCaretVisible();
}

void EditField::selectAll() {
  selectedAll_ = !text_.empty();
  caret_ = length();
  keepCaretVisible();
}

int EditField::previousBoundary(int pos) const {
  if (pos <= 0) return 0;
  --pos;
  if (pos > 0 && isLowSurrogate(text_[pos]) && isHighSurrogate(text_[pos - 1])) --pos;
  return pos;
}

int EditField::nextBoundary(int pos) const {
  if (pos >= length()) return length();
  ++pos;
  if (pos < length() && isLowSurrogate(text_[pos]) && isHighSurrogate(text_[pos - 1])) ++pos;
  return pos;
}

// Keeps the caret inside the visible width, and when the text after the
// first shown unit leaves room at the right, brings hidden text back in
// from the left.
void EditField::keepCaretVisible() {
  caret_ = std::clamp(caret_, 0, length());
  scroll_ = std::clamp(scroll_, 0, caret_);
  const int room = textRect().width() - 1;  // one pixel for the caret
  while (scroll_ < caret_ && measureDrawn(scroll_, caret_) > room) scroll_ = nextBoundary(scroll_);
  while (scroll_ > 0) {
    const int p = previousBoundary(scroll_);
    if (measureDrawn(p, length()) > room) break;
    scroll_ = p;
  }
}

// ---- editing ----

bool EditField::acceptable(char16_t c) const {
  if (c < 0x20 || c == 0x7F) return false;
  if ((style_ & ES_NUMBER) && !isDigit(c)) return false;
  return true;
}

bool EditField::typeChar(char16_t c) {
  if (!enabled_) return false;
  // A character outside the first plane arrives as two WM_CHARs, the high
  // surrogate first; it is inserted as one character or not at all.
  if (isHighSurrogate(c)) {
    pendingHigh_ = (style_ & ES_NUMBER) ? 0 : c;
    return false;
  }
  if (isLowSurrogate(c)) {
    if (!pendingHigh_) return false;
    const char16_t pair[2] = {pendingHigh_, c};
    pendingHigh_ = 0;
    return insertText(std::u16string_view(pair, 2));
  }
  pendingHigh_ = 0;
  if (!acceptable(c)) return false;
  return insertText(std::u16string_view(&c, 1));
}

bool EditField::insertText(std::u16string_view text) {
  if (!enabled_) return false;
  // One line only: what follows a line break (or a NUL) is not taken.
  size_t end = 0;
  while (end < text.size() && !endsLine(text[end])) ++end;
  text = text.substr(0, end);

  std::u16string clean;
  clean.reserve(text.size());
  for (char16_t c : text) {
    if (style_ & ES_NUMBER) {
      if (!isDigit(c)) return false;  // a number field takes digits or nothing
    } else if (c < 0x20 || c == 0x7F) {
      continue;  // other control characters are not text either
    }
    clean.push_back(c);
  }
  // The selection gives way to what comes in its place.
  if (!clean.empty() && selectedAll_) {
    text_.clear();
    caret_ = 0;
    scroll_ = 0;
    selectedAll_ = false;
  }
  const size_t room = maxLength_ > length() ? static_cast<size_t>(maxLength_ - length()) : 0;
  clean.resize(fitUnits(clean, room));
  if (clean.empty()) return false;
  text_.insert(static_cast<size_t>(caret_), clean);
  caret_ += static_cast<int>(clean.size());
  keepCaretVisible();
  return true;
}

bool EditField::pressKey(std::uint32_t key) {
  if (!enabled_) return false;
  if (selectedAll_) {
    switch (key) {
      case editkey::Back:
      case editkey::Delete:
        text_.clear();
        caret_ = 0;
        break;
      case editkey::Left:
      case editkey::Home: caret_ = 0; break;
      case editkey::Right:
      case editkey::End: caret_ = length(); break;
      default: return false;
    }
    selectedAll_ = false;
    pendingHigh_ = 0;
    keepCaretVisible();
    return true;
  }
  switch (key) {
    case editkey::Back:
      if (caret_ > 0) {
        const int from = previousBoundary(caret_);
        text_.erase(static_cast<size_t>(from), static_cast<size_t>(caret_ - from));
        caret_ = from;
      }
      break;
    case editkey::Delete:
      if (caret_ < length()) {
        const int to = nextBoundary(caret_);
        text_.erase(static_cast<size_t>(caret_), static_cast<size_t>(to - caret_));
      }
      break;
    case editkey::Left: caret_ = previousBoundary(caret_); break;
    case editkey::Right: caret_ = nextBoundary(caret_); break;
    case editkey::Home: caret_ = 0; break;
    case editkey::End: caret_ = length(); break;
    default: return false;
  }
  pendingHigh_ = 0;
  keepCaretVisible();
  return true;
}

void EditField::tapAt(int x) {
  if (!enabled_) return;
  const int local = x - textRect().left;
  int best = scroll_;
  int bestDistance = INT_MAX;
  for (int p = scroll_;; p = nextBoundary(p)) {
    const int distance = std::abs(measureDrawn(scroll_, p) - local);
    if (distance < bestDistance) {
      best = p;
      bestDistance = distance;
    }
    if (p >= length()) break;
  }
  caret_ = best;
  pendingHigh_ = 0;
  selectedAll_ = false;
  keepCaretVisible();
}

// ---- painting ----

Rect EditField::caretRect() const {
  if (!focused_) return {};
  const Rect t = textRect();
  const int h = font_.isEmpty() ? t.height() : std::min(t.height(), font_.cellHeight());
  const int top = t.top + (t.height() - h) / 2;
  const int x = t.left + measureDrawn(scroll_, caret_);
  return {x, top, x + std::max(1, border_), top + h};
}

void EditField::paint(Canvas& canvas, const EditColours& colours) const {
  canvas.fillRect(rect_, enabled_ ? colours.background : colours.disabledBackground);
  if (border_ > 0) {
    const Colour c = focused_ ? colours.focusBorder : colours.border;
    canvas.fillRect({rect_.left, rect_.top, rect_.right, rect_.top + border_}, c);
    canvas.fillRect({rect_.left, rect_.bottom - border_, rect_.right, rect_.bottom}, c);
    canvas.fillRect({rect_.left, rect_.top, rect_.left + border_, rect_.bottom}, c);
    canvas.fillRect({rect_.right - border_, rect_.top, rect_.right, rect_.bottom}, c);
  }
  const Rect t = textRect();
  if (t.isEmpty()) return;
  canvas.save();
  canvas.clipTo(t);
  // Only the visible part is handed over; for a password that is asterisks.
  const std::u16string shown = displayText().substr(static_cast<size_t>(scroll_));
  Rect line{t.left, t.top, t.left + std::max(t.width(), measureDrawn(scroll_, length()) + 1),
            t.bottom};
  // The selection: the shown text on the highlight, the caret after it.
  const bool highlighted = focused_ && selectedAll_;
  if (highlighted) {
    const int h = font_.isEmpty() ? t.height() : std::min(t.height(), font_.cellHeight());
    const int top = t.top + (t.height() - h) / 2;
    canvas.fillRect({t.left, top, t.left + measureDrawn(scroll_, length()), top + h}, colours.selection);
  }
  canvas.drawText(shown, line, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                  font_.isEmpty() ? Font::defaultFont() : font_,
                  highlighted ? colours.selectionText : enabled_ ? colours.text : colours.disabledText);
  if (focused_) canvas.fillRect(caretRect(), colours.caret);
  canvas.restore();
}

// ---- GetDlgItemInt ----

std::int32_t dialogItemInt(std::u16string_view text, bool* ok) {
  if (ok) *ok = false;
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i >= text.size() || !isDigit(text[i])) return 0;
  std::int64_t value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > static_cast<std::int64_t>(INT32_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  if (ok) *ok = true;
  return static_cast<std::int32_t>(value);
}

}  // namespace fv
