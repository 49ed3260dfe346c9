/*
 * Checks that embedded PNG pictures decode to the expected pixels, that the right set is picked
 * for the screen density, and that drawing them copies the right part or reports a failure.
 * Pictures are loaded either one at a time by resource id, through loadPng, or as a whole set,
 * through a PictureTable addressed by slot. Expected pixels are worked out here from a few source
 * values or by blending half of a picture directly on a second canvas. Shown messages are state
 * shared between tests, so the fixture silences and empties them before each test.
 */
#include "controls/DrawingTools.h"
#include "controls/Pictures.h"
#include "controls/DrawingResources.h"
#include "system/Message.h"
#include "gfx/PngImage.h"
#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <vector>

namespace fv {
namespace {

struct GreyAlpha { int grey, alpha; };

// The pixel a (grey, alpha) source pixel must become: colour * alpha >> 8.
std::uint32_t premultiplied(GreyAlpha p) {
  // For grey 0x0A and alpha 0x9F this is 10 * 159 = 1590, and 1590 >> 8 = 6, so the pixel becomes
  // 0x9F060606. The shift divides by 256 rather than 255, so even opaque greys above zero lose one
  // step.
  const std::uint32_t c = static_cast<std::uint32_t>(p.grey * p.alpha) >> 8;
  return (std::uint32_t(p.alpha) << 24) | (c << 16) | (c << 8) | c;
}

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    // Drops messages left by an earlier test; otherwise the exact count of one in
    // FailingBlendShowsTheSystemText could be wrong.
    takeShownMessages();
  }
};

TEST_F(Pictures, SmallPicturesDecodePixelForPixel) {
  // These pictures vary along one axis only, so one line of source pixels describes the whole
  // picture. With horizontal set, line runs along x and across is the height; otherwise line runs
  // along y and across is the width.
  struct Case { int id; bool horizontal; int across; std::vector<GreyAlpha> line; } cases[] = {
      {1310, true, 5, {{0x00, 0xC7}, {0x0A, 0x9F}, {0x13, 0x77}, {0x1D, 0x4F}, {0x27, 0x27}}},
      {1311, true, 5, {{0x00, 0xC7}, {0x04, 0xB3}, {0x0A, 0x9F}, {0x0F, 0x8B}, {0x13, 0x77},
                       {0x17, 0x63}, {0x1D, 0x4F}, {0x23, 0x3B}, {0x27, 0x27}, {0x28, 0x13}}},
      {1312, true, 5, {{0x20, 0x28}, {0x1A, 0x50}, {0x11, 0x78}, {0x0A, 0xA0}, {0x00, 0xC8}}},
      {1313, true, 5, {{0x1A, 0x14}, {0x20, 0x28}, {0x1E, 0x3C}, {0x1A, 0x50}, {0x14, 0x64},
                       {0x11, 0x78}, {0x0F, 0x8C}, {0x0A, 0xA0}, {0x03, 0xB4}, {0x00, 0xC8}}},
      {1331, false, 5, {{0x41, 0xF7}, {0x4D, 0xD6}, {0x59, 0xB4}, {0x65, 0x93}, {0x71, 0x71},
                        {0x7C, 0x50}, {0x85, 0x2E}, {0x95, 0x0C}, {0, 0}, {0, 0}}},
      {1330, false, 10, {{0x41, 0xF7}, {0x48, 0xE7}, {0x4D, 0xD6}, {0x53, 0xC5}, {0x59, 0xB4},
                         {0x5F, 0xA4}, {0x65, 0x93}, {0x6A, 0x82}, {0x71, 0x71}, {0x78, 0x60},
                         {0x7C, 0x50}, {0x82, 0x3F}, {0x85, 0x2E}, {0x8D, 0x1D}, {0x95, 0x0C},
                         {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {1328, true, 5, {{0xA2, 255}, {0xA2, 255}, {0xCC, 255}, {0xCC, 255}, {0xA2, 255}, {0xA2, 255}}},
      {1329, true, 5, {{0xA2, 255}, {0xA2, 255}, {0xA2, 255}, {0xA2, 255}, {0xCC, 255}, {0xCC, 255},
                       {0xCC, 255}, {0xCC, 255}, {0xA2, 255}, {0xA2, 255}, {0xA2, 255}, {0xA2, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ImageObject o;
    ASSERT_TRUE(loadPng(o, c.id, true));
    ASSERT_TRUE(o.loaded);
    const int along = static_cast<int>(c.line.size());
    EXPECT_EQ(o.width, c.horizontal ? along : c.across);
    EXPECT_EQ(o.height, c.horizontal ? c.across : along);
    EXPECT_EQ(o.rect, (Rect{0, 0, o.width, o.height}));
    for (int y = 0; y < o.height; ++y)
      for (int x = 0; x < o.width; ++x)
        ASSERT_EQ(o.bitmap.at(x, y), premultiplied(c.line[c.horizontal ? x : y])) << x << "," << y;
  }
  // Opaque 0xCC stays 0xCB after the shift: 0xCC * 0xFF >> 8.
  ImageObject tile;
  ASSERT_TRUE(loadPng(tile, 1328, true));
  // Column 2 is the first 0xCC column in the 1328 line above: 204 * 255 = 52020, and 52020 >> 8 =
  // 203.
  EXPECT_EQ(tile.bitmap.at(2, 0), 0xFFCBCBCBu);
  // Without premultiplying the stored values come through as they are.
  ASSERT_TRUE(loadPng(tile, 1328, false));
  EXPECT_EQ(tile.bitmap.at(2, 0), 0xFFCCCCCCu);
}

TEST_F(Pictures, DrawnPicturesHaveTheirSizesAndTwoDistinctFrames) {
  struct Case { int id, w, h; } cases[] = {
      {1304, 74, 34}, {1305, 150, 69}, {1326, 74, 34}, {1322, 150, 69},
      {1327, 74, 34}, {1323, 150, 69}, {kAppIconId, 64, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ImageObject o;
    ASSERT_TRUE(loadPng(o, c.id, true));
    EXPECT_EQ(o.width, c.w);
    EXPECT_EQ(o.height, c.h);
    int opaque = 0, clear = 0;
    for (auto p : o.bitmap.pixels) {
      // The comparison adds 0 or 1, so the two counters hold the numbers of fully opaque and fully
      // clear pixels; partly transparent ones count in neither.
      opaque += (p >> 24) == 0xFF;
      clear += (p >> 24) == 0;
      // premultiplied: no colour byte above alpha
      ASSERT_LE((p >> 16) & 0xFF, p >> 24);
    }
    // More than a tenth must be solid, for example over 251 of the 2516 pixels of a 74 x 34
    // picture, which catches a picture that decodes to nothing.
    EXPECT_GT(opaque, c.w * c.h / 10);
    // The icon is a single picture, so it is exempt from both the clear-area and the two-frame
    // checks.
    if (c.id != kAppIconId) {
      EXPECT_GT(clear, c.w * c.h / 10);
      // The two frames differ (unticked / ticked, normal / selected).
      bool differ = false;
      // Compares each pixel of the left half with the one half a width to its right; a single
      // difference is enough.
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w / 2; ++x) differ |= o.bitmap.at(x, y) != o.bitmap.at(x + c.w / 2, y);
      EXPECT_TRUE(differ);
    }
  }
}

TEST_F(Pictures, SetChosenByDensity) {
  // The switch to the large set lies above 131 and at or below 144 dpi. The check box width and
  // shadow height tell the sets apart.
  struct Case { int dpi; bool high; int checkWidth, shadowHeight; } cases[] = {
      {96, false, 74, 10}, {131, false, 74, 10}, {144, true, 150, 20}, {192, true, 150, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    DrawingResources drawing;
    drawing.build(c.dpi, 100, false);
    const PictureTable& pictures = drawing.pictures;
    EXPECT_EQ(pictures.highDensity(), c.high);
    EXPECT_EQ(pictures.image(kCheckBoxSlot).width, c.checkWidth);
    EXPECT_EQ(pictures.image(kShadowDownSlot).height, c.shadowHeight);
    // These slots have no picture in either set, and slot 11 lies past the last one checked;
    // asking for them yields an image without a bitmap.
    for (int slot : {1, 4, 6, 9}) EXPECT_FALSE(pictures.image(slot).hasBitmap) << slot;
    for (int slot : {0, 2, 3, 5, 7, 8, 10}) EXPECT_TRUE(pictures.image(slot).loaded) << slot;
    EXPECT_FALSE(pictures.image(11).hasBitmap);
  }
  EXPECT_EQ(pictureResourceId(kFolderSlot, false), 1326);
  EXPECT_EQ(pictureResourceId(kFolderSlot, true), 1322);
  EXPECT_EQ(pictureResourceId(kArrowSlot, true), 1323);
}

TEST_F(Pictures, MissingOrBrokenResourcesLeaveTheSlotEmpty) {
  ImageObject o;
  EXPECT_FALSE(loadPng(o, 4242, true));
  EXPECT_FALSE(o.loaded);
  EXPECT_FALSE(o.hasBitmap);
  const unsigned char junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
  // The odd pixel value 7 shows that a failed decode leaves the caller's bitmap as it was.
  Bitmap b(1, 1, 7);
  EXPECT_FALSE(decodePng(junk, sizeof junk, b));
  EXPECT_EQ(b.at(0, 0), 7u);
  // A real PNG cut short does not decode either.
  const ResourceBytes full = findPngResource(1305);
  ASSERT_NE(full.data, nullptr);
  EXPECT_FALSE(decodePng(full.data, full.size / 2, b));
  // Drawing an empty slot draws nothing and says nothing.
  Bitmap target(4, 4, 0xFF112233u);
  Canvas c(target);
  PictureTable pictures;
  pictures.build(false);
  drawImage(pictures.image(1), c, Rect{0, 0, 4, 4}, nullptr, 255);
  for (auto p : target.pixels) EXPECT_EQ(p, 0xFF112233u);
  EXPECT_TRUE(takeShownMessages().empty());
}

TEST_F(Pictures, PngRoundTrip) {
  Bitmap b(3, 2);
  // 0x80FF0000 and 0x400000FF have colour above alpha, so the trip must keep straight alpha:
  // premultiplying would turn the first into 0x807F0000. Pure red, green and blue also expose
  // swapped channels.
  b.pixels = {0xFF000000u, 0x80FF0000u, 0x00000000u, 0xFF00FF00u, 0x400000FFu, 0xFFFFFFFFu};
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(encodePng(b, bytes));
  Bitmap back;
  ASSERT_TRUE(decodePng(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.pixels, b.pixels);
}

TEST_F(Pictures, CheckBoxShowsOneFrame) {
  PictureTable pictures;
  pictures.build(false);  // 96 dpi
  const ImageObject& box = pictures.image(kCheckBoxSlot);
  ASSERT_TRUE(box.loaded);
  const int frame = box.width / 2;
  for (bool checked : {false, true}) {
    // The spare 4 columns and 2 rows leave a white border round a frame drawn at (2, 1). With a 37
    // px frame the target is 41 wide and the box covers columns 2 to 38.
    Bitmap target(frame + 4, box.height + 2, 0xFFFFFFFFu);
    Canvas c(target);
    drawCheckBox(c, pictures, 2, 1, checked);
    // The drawn frame equals that half of the picture over white.
    Bitmap expected(frame + 4, box.height + 2, 0xFFFFFFFFu);
    Canvas e(expected);
    const Rect half = checked ? Rect{frame, 0, 2 * frame, box.height} : Rect{0, 0, frame, box.height};
    e.alphaBlend(Rect{2, 1, 2 + frame, 1 + box.height}, box.bitmap, half, 255, true);
    EXPECT_EQ(target.pixels, expected.pixels) << checked;
    // Nothing outside the frame's rectangle.
    for (int y = 0; y < target.height; ++y) {
      EXPECT_EQ(target.at(0, y), 0xFFFFFFFFu);
      EXPECT_EQ(target.at(frame + 3, y), 0xFFFFFFFFu);
    }
  }
  // The ticked frame has blue ink, the unticked one none.
  auto blueInk = [&](bool checked) {
    Bitmap t(frame, box.height, 0xFFFFFFFFu);
    Canvas c(t);
    drawCheckBox(c, pictures, 0, 0, checked);
    int n = 0;
    // A pixel counts as blue when its blue byte exceeds its red byte by more than 60, so greys and
    // white count as zero.
    for (auto p : t.pixels) n += (p & 0xFF) > ((p >> 16) & 0xFF) + 60;
    return n;
  };
  EXPECT_EQ(blueInk(false), 0);
  EXPECT_GT(blueInk(true), 20);
}

TEST_F(Pictures, FailingBlendShowsTheSystemText) {
  PictureTable pictures;
  pictures.build(false);
  Bitmap target(4, 4);
  Canvas c(target);
  // The source rectangle is far larger than the 74 x 34 picture, which makes the blend fail;
  // exactly one non-empty message must come of it.
  const Rect outside{0, 0, 500, 500};
  drawImage(pictures.image(kCheckBoxSlot), c, Rect{0, 0, 4, 4}, &outside, 255);
  const auto shown = takeShownMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown[0].empty());
}

}  // namespace
}  // namespace fv
