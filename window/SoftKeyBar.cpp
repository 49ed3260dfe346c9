/*
 * Paints the two-button strip into the caller's bitmap and keeps the two texts. Drawing goes from
 * back to front: the gradients, the dividers over them, then the texts. The font is made on the
 * first draw that has a text to show and again when the density changes, which is why it can
 * change inside a const draw.
 */
#include "window/SoftKeyBar.h"

#include "gfx/Canvas.h"
#include "gfx/Font.h"
#include "system/ScreenDensity.h"

namespace fv {

namespace {

// The bar's look: a dark blue-grey ramp, a lit ramp under a held button, a
// thin divider between the two, white bold text.
constexpr Colour kTop = rgb(0x4A, 0x5A, 0x74);
constexpr Colour kBottom = rgb(0x1C, 0x24, 0x32);
constexpr Colour kLitTop = rgb(0x7C, 0x9C, 0xCC);
constexpr Colour kLitBottom = rgb(0x34, 0x54, 0x86);
constexpr Colour kDivider = rgb(0x8A, 0x96, 0xA8);
constexpr Colour kText = rgb(0xFF, 0xFF, 0xFF);

}  // namespace

void SoftKeyBar::setText(int index, std::u16string_view text) {
  if (index == 0 || index == 1) texts_[index] = std::u16string(text);
}

std::u16string SoftKeyBar::text(int index) const {
  return index == 0 || index == 1 ? texts_[index] : std::u16string();
}

void SoftKeyBar::draw(Bitmap& target, int dpi) const {
  if (target.isEmpty()) return;
  Canvas canvas(target);
  const int w = target.width;
  const int h = target.height;
  // With an odd width the right button gets the extra pixel: 481 gives 0 to 240 and 240 to 481.
  // buttonAt halves the width the same way, so taps match the picture.
  const int half = w / 2;
  const Rect buttons[2] = {{0, 0, half, h}, {half, 0, w, h}};
  for (int i = 0; i < 2; ++i) {
    if (i == pressed_)
      canvas.gradientFill(buttons[i], true, kLitTop, kLitBottom);
    else
      canvas.gradientFill(buttons[i], true, kTop, kBottom);
  }
  const int inset = h / 5;
  canvas.fillRect({half, inset, half + 1, h - inset}, kDivider);
  canvas.fillRect({0, 0, w, 1}, kDivider);

  bool any = false;
  for (const auto& t : texts_) any = any || !t.empty();
  if (!any) return;
  if (font_.isEmpty() || fontDpi_ != dpi) {
    font_ = Font::create(u"Tahoma", -dpiScaled(12, dpi), FW_BOLD);
    fontDpi_ = dpi;
  }
  const Font& font = font_;
  for (int i = 0; i < 2; ++i) {
    if (texts_[i].empty()) continue;
    canvas.drawText(texts_[i], buttons[i], DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS,
                    font, kText);
  }
}

}  // namespace fv
