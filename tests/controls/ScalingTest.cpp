/*
 * Checks the conversion of design sizes to pixels. muldiv supplies the rounding, and Scaling
 * combines the density with a zoom in percent: D and byDpi follow the density, while S applies the
 * zoom as well and truncates. The density and zoom given to set stay in force, except that a zoom
 * source, while installed, replaces the stored zoom.
 */
#include "controls/Scaling.h"

#include <gtest/gtest.h>

namespace fv {
namespace {

TEST(Muldiv, RoundsHalfAwayFromZero) {
  struct Case { int a, b, c, expected; } cases[] = {
      {40, 128, 96, 53},   // 53.33
      {25, 128, 96, 33},   // 33.33
      {3, 144, 96, 5},     // 4.5 rounds up
      {-3, 144, 96, -5},   // and away from zero when negative
      {1, 131, 96, 1},     // 1.36
      {0, 192, 96, 0},
      {7, 1, 2, 4},        // (7 + 1) / 2
  };
  for (const auto& c : cases) EXPECT_EQ(muldiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Scaling, FactorsAtEachDensity) {
  struct Case { int dpi, f, d1, d32, s40, s25, s50; } cases[] = {
      {96, 1, 1, 32, 40, 25, 50},
      {128, 1, 1, 43, 53, 33, 67},
      {131, 1, 1, 44, 55, 34, 68},
      {144, 2, 2, 48, 60, 38, 75},
      {192, 2, 2, 64, 80, 50, 100},
  };
  // At 131 dpi, S(40) is 40 * 131 / 96 = 54.58, rounded to 55 before the zoom of 100 is applied.
  for (const auto& c : cases) {
    Scaling scaling;
    scaling.set(c.dpi, 100);
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(scaling.dpi(), c.dpi);
    EXPECT_EQ(scaling.f(), c.f);
    EXPECT_EQ(scaling.D(1), c.d1);
    EXPECT_EQ(scaling.D(32), c.d32);
    EXPECT_EQ(scaling.S(40), c.s40);
    EXPECT_EQ(scaling.S(25), c.s25);
    EXPECT_EQ(scaling.S(50), c.s50);
  }
}

TEST(Scaling, DoubleProductLosesAPixelWhereTheDeviceDid) {
  const Scaling scaling(96, 100);
  // 0.29 * 100 as a double is slightly below 29, and truncation makes it 28.
  EXPECT_EQ(scaling.S(29), 28);
  EXPECT_EQ(scaling.S(58), 57);
  for (int x : {3, 4, 12, 14, 25, 40, 50}) EXPECT_EQ(scaling.S(x), x) << x;
}

TEST(Scaling, ZoomAndTheMinimumOfOne) {
  Scaling scaling;
  scaling.set(96, 50);
  EXPECT_EQ(scaling.S(3), 1);   // 1.5 truncated
  EXPECT_EQ(scaling.S(1), 1);   // 0.5 raised to the minimum
  EXPECT_EQ(scaling.S(40), 20);
  EXPECT_EQ(scaling.D(0), 1);
  // A source set by the shell is read at every call.
  int zoom = 200;
  // The lambda refers to the local zoom, so it must not be called after that variable is gone.
  scaling.setUserScaleSource([&] { return zoom; });
  EXPECT_EQ(scaling.S(40), 80);
  zoom = 150;
  EXPECT_EQ(scaling.S(40), 60);
  // Removing the source brings back the 50 percent given to set.
  scaling.setUserScaleSource(nullptr);
  EXPECT_EQ(scaling.S(40), 20);
}

TEST(Scaling, GdiRoundingAndADensityThatIsNotPositive) {
  struct Case { int dpi, x, expected; } cases[] = {
      {96, 10, 10}, {131, 10, 14}, {192, 10, 20}, {144, 1, 2}, {96, 5, 5}, {128, 4, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(Scaling(c.dpi).byDpi(c.x), c.expected) << c.dpi << " dpi, " << c.x;
  Scaling scaling;
  // A density of zero or less is replaced by 96.
  scaling.set(0, 100);
  EXPECT_EQ(scaling.dpi(), 96);
  scaling.set(-5, 100);
  EXPECT_EQ(scaling.dpi(), 96);
}

}  // namespace
}  // namespace fv
