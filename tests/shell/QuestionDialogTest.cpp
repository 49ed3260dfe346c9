#include "shell/QuestionDialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/Bitmap.h"
#include "text/Text.h"

namespace fv {
namespace {

constexpr Rect kArea{0, 0, 480, 720};

void key(QuestionDialog& d, std::uint32_t vk, int times = 1) {
  for (int i = 0; i < times; ++i) d.handleMessage(WM_KEYDOWN, vk, 1);
}
void type(QuestionDialog& d, std::u16string_view text) {
  for (char16_t c : text) d.handleMessage(WM_CHAR, c, 1);
}
void press(QuestionDialog& d, int x, int y) { d.handleMessage(WM_LBUTTONDOWN, MK_LBUTTON, pointParam(x, y)); }
void move(QuestionDialog& d, int x, int y) { d.handleMessage(WM_MOUSEMOVE, MK_LBUTTON, pointParam(x, y)); }
void release(QuestionDialog& d, int x, int y) { d.handleMessage(WM_LBUTTONUP, 0, pointParam(x, y)); }
void tap(QuestionDialog& d, const Rect& r) {
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  press(d, x, y);
  release(d, x, y);
}

QuestionDialog textBox(std::u16string label = u"Альбом", std::u16string defaultText = u"holiday") {
  QuestionDialog d = QuestionDialog::text(u"Pixel Dock", std::move(label), std::move(defaultText));
  d.layout(kArea, 192);
  return d;
}

QuestionDialog pickBox(int count, std::u16string prefix = u"option ") {
  std::vector<std::u16string> options;
  for (int i = 0; i < count; ++i) options.push_back(prefix + fromUtf8(std::to_string(i + 1)));
  QuestionDialog d = QuestionDialog::pick(u"Pixel Dock", std::move(options));
  d.layout(kArea, 192);
  return d;
}

// The default text is offered selected: what is typed replaces it, and the
// box ends with the text on Enter, the caption's OK or the OK soft key.
TEST(QuestionDialog, ATextQuestionOffersItsDefaultSelectedAndEndsWithWhatIsTyped) {
  struct Case {
    const char* what;
    std::function<void(QuestionDialog&)> steps;
    int result;
    std::u16string answer;
  } cases[] = {
      {"Enter takes the default", [](QuestionDialog& d) { key(d, VK_RETURN); }, IDOK, u"holiday"},
      {"typing replaces it", [](QuestionDialog& d) { type(d, u"зима"); key(d, VK_RETURN); }, IDOK, u"зима"},
      {"End keeps it and types after it",
       [](QuestionDialog& d) { key(d, VK_END); type(d, u"-2"); key(d, VK_RETURN); }, IDOK, u"holiday-2"},
      {"Backspace empties it", [](QuestionDialog& d) { key(d, VK_BACK); key(d, VK_RETURN); }, IDOK, u""},
      {"the caption's OK", [](QuestionDialog& d) { type(d, u"x"); tap(d, d.okButtonRect()); }, IDOK, u"x"},
      {"the OK soft key",
       [](QuestionDialog& d) { d.handleMessage(WM_COMMAND, serverdialog::kMenuBarOk, 0); }, IDOK, u"holiday"},
      {"Escape gives up", [](QuestionDialog& d) { type(d, u"x"); key(d, VK_ESCAPE); }, IDCANCEL, u""},
      {"the cancel soft key",
       [](QuestionDialog& d) { d.handleMessage(WM_COMMAND, serverdialog::kMenuBarCancel, 0); }, IDCANCEL, u""},
  };
  for (const auto& c : cases) {
    QuestionDialog d = textBox();
    EXPECT_TRUE(d.field().allSelected()) << c.what;
    EXPECT_EQ(d.label(), u"Альбом");
    c.steps(d);
    EXPECT_TRUE(d.ended()) << c.what;
    EXPECT_EQ(d.result(), c.result) << c.what;
    EXPECT_EQ(d.answer(), c.answer) << c.what;
  }
  // A question without a title still says what it asks.
  QuestionDialog untitled = textBox(u"", u"");
  EXPECT_EQ(untitled.label(), tr(questiondialog::kTextLabel));
  EXPECT_FALSE(untitled.field().allSelected());
}

TEST(QuestionDialog, ATapOnTheFieldPlacesTheCaretAndAsksForTheKeyboard) {
  QuestionDialog d = textBox();
  std::vector<bool> panel;
  d.inputPanel = [&panel](bool on) { panel.push_back(on); };
  const Rect f = d.field().rect();
  ASSERT_GT(f.top, d.labelRect().bottom) << "the field below its label";
  press(d, f.left + 2, (f.top + f.bottom) / 2);
  release(d, f.left + 2, (f.top + f.bottom) / 2);
  EXPECT_FALSE(d.field().allSelected());
  EXPECT_EQ(d.field().caret(), 0);
  type(d, u"my-");
  key(d, VK_RETURN);
  EXPECT_EQ(d.answer(), u"my-holiday");
  EXPECT_EQ(panel, (std::vector<bool>{true, false}));
}

TEST(QuestionDialog, APickTakesTheTappedOptionOrTheHighlightedOneByKeys) {
  {
    QuestionDialog d = pickBox(3);
    EXPECT_EQ(d.label(), tr(questiondialog::kChooseLabel));
    EXPECT_EQ(d.highlighted(), 0);
    tap(d, d.rowRect(1));
    EXPECT_TRUE(d.ended());
    EXPECT_EQ(d.result(), IDOK);
    EXPECT_EQ(d.answer(), u"option 2");
  }
  {
    QuestionDialog d = pickBox(3);
    key(d, VK_DOWN, 5);  // stops at the last
    EXPECT_EQ(d.highlighted(), 2);
    key(d, VK_UP);
    key(d, VK_RETURN);
    EXPECT_EQ(d.answer(), u"option 2");
  }
  {
    // A press that slides off its row takes nothing; Escape gives up.
    QuestionDialog d = pickBox(3);
    const Rect r = d.rowRect(0);
    press(d, r.left + 10, r.top + 5);
    release(d, r.left + 10, d.rowRect(2).top + 5);
    EXPECT_FALSE(d.ended());
    key(d, VK_ESCAPE);
    EXPECT_EQ(d.result(), IDCANCEL);
    EXPECT_EQ(d.answer(), u"");
  }
  {
    // Below the last row is no option.
    QuestionDialog d = pickBox(2);
    tap(d, {d.listRect().left, d.rowRect(1).bottom + 10, d.listRect().right, d.rowRect(1).bottom + 20});
    EXPECT_FALSE(d.ended());
  }
}

// Forty options do not fit: a drag scrolls them (and takes none), the wheel
// and the keys too, and the last one can be tapped once scrolled to.
TEST(QuestionDialog, ALongPickScrollsByDragWheelAndKeys) {
  QuestionDialog d = pickBox(40);
  const Rect list = d.listRect();
  ASSERT_GT(d.rowRect(39).bottom, list.bottom) << "the rows do not fit";
  EXPECT_GE(list.bottom, kArea.bottom - 40);
  EXPECT_EQ(d.scrollOffset(), 0);
  const int x = (list.left + list.right) / 2;
  press(d, x, list.bottom - 20);
  for (int y = list.bottom - 20; y > list.top + 20; y -= 30) move(d, x, y);
  release(d, x, list.top + 20);
  EXPECT_FALSE(d.ended()) << "a drag takes no option";
  const int dragged = d.scrollOffset();
  EXPECT_GT(dragged, list.height() / 2);
  d.handleMessage(WM_MOUSEWHEEL, static_cast<WParam>(static_cast<std::uint32_t>(-120 * 100) << 16), 0);
  const Rect last = d.rowRect(39);
  EXPECT_EQ(last.bottom, list.bottom) << "scrolled to the end, no further";
  tap(d, last);
  EXPECT_EQ(d.answer(), u"option 40");

  QuestionDialog keys = pickBox(40);
  key(keys, VK_END);
  EXPECT_EQ(keys.highlighted(), 39);
  EXPECT_LE(keys.rowRect(39).bottom, keys.listRect().bottom);
  key(keys, VK_HOME);
  EXPECT_EQ(keys.scrollOffset(), 0);
  key(keys, VK_NEXT);
  EXPECT_GT(keys.highlighted(), 5);
}

// A box laid out again (a rotation) keeps its rows and its highlight in view.
TEST(QuestionDialog, ALayoutForAnotherSizeKeepsTheHighlightInView) {
  QuestionDialog d = pickBox(40);
  key(d, VK_END);
  d.layout({0, 0, 720, 480}, 192);
  EXPECT_LE(d.rowRect(39).bottom, d.listRect().bottom);
  EXPECT_GE(d.rowRect(39).top, d.listRect().top);
}

// Painted in the server dialog's look: its caption colours at the top, the
// highlighted row in them too; an option too long for its row is cut, the
// rest of the box stays as it is.
TEST(QuestionDialog, ItPaintsTheCaptionAndTheHighlightedRowAndCutsALongOption) {
  const std::u16string longOption(400, u'W');
  QuestionDialog d = QuestionDialog::pick(u"Pixel Dock", {u"short", longOption});
  d.layout(kArea, 192);
  Bitmap b(kArea.right, kArea.bottom, 0xFF000000u);
  Canvas canvas(b);
  d.paint(canvas);
  EXPECT_EQ(d.paintCount(), 1u);
  const DialogColours colours;
  EXPECT_EQ(colourOfPixel(b.at(2, 0)), colours.captionTop);
  // The highlight: the caption's gradient, from its top colour to its
  // bottom one (blue, darker downwards).
  const Rect first = d.rowRect(0);
  const Colour upper = colourOfPixel(b.at(first.left + 3, first.top + 4));
  const Colour lower = colourOfPixel(b.at(first.left + 3, first.bottom - 2));
  EXPECT_GT(blueOf(upper), redOf(upper) + 60) << "blue";
  EXPECT_GT(blueOf(upper), blueOf(lower)) << "darker downwards";
  const Rect second = d.rowRect(1);
  EXPECT_EQ(colourOfPixel(b.at(second.left + 3, (second.top + second.bottom) / 2)), colours.edit.background);
  // The long text ends before the row does.
  EXPECT_EQ(colourOfPixel(b.at(second.right - 3, (second.top + second.bottom) / 2)), colours.edit.background);
  EXPECT_EQ(colourOfPixel(b.at(kArea.right - 3, kArea.bottom - 3)), colours.background);
}

}  // namespace
}  // namespace fv
