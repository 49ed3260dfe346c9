// Display scaling: every drawn size is derived from the screen density and
// the user's zoom ("userScale", a percentage) through these functions, and
// the sizes the controls read come from one table built at window creation.
//
//   muldiv(a, b, c) = sign(a) * ((|a| * b + c / 2) / c)       rounded a*b/c
//   f               = (dpi + 48) / 96                          1 at 96, 2 at 192
//   D(x)            = max(1, muldiv(x, dpi, 96))               density only
//   S(x)            = max(1, trunc(double(muldiv(x, dpi, 96)) * 0.01 * userScale))
//
// S multiplies in exactly that order: 0.01 is not exact in binary, so some
// products fall just below a whole number and lose a pixel (S(29) = 28 at
// 96 dpi and 100 %). That is the program's long-standing behaviour and the
// layouts are tuned to it, so it stays.
//
// UI thread only.
#pragma once

#include <functional>

namespace fv {

int muldiv(int a, int b, int c);

// The density the tables were built for: the value given to buildTables, or
// before that fv::screenDpi(), read the first time it is needed.
int scalingDpi();
int f();
int D(int x);
// userScale is read at every call (see setUserScaleSource).
int S(int x);

// Where S reads userScale from: by default the value given to buildTables;
// the shell may point it at its settings record instead (an empty function
// goes back to the default).
void setUserScaleSource(std::function<int()> source);
int userScale();

// The main window's client size, set at every WM_SIZE.
void setClientSize(int width, int height);
int clientWidth();
int clientHeight();

// The size table.
inline constexpr int kMetricCount = 19;
inline constexpr int kMetricRowHeight = 3;          // S(40): rows of lists and menus
inline constexpr int kMetricHeaderHeight = 4;       // S(25): list section headers
inline constexpr int kMetricFirstLineFont = 6;      // S(14): list first line, path bar
inline constexpr int kMetricSecondLineFont = 7;     // S(12): list second line
inline constexpr int kMetricFirstLineBold = 8;      // 1
inline constexpr int kMetricMenuFontBold = 9;       // 1
inline constexpr int kMetricMenuFont = 10;          // S(14)
inline constexpr int kMetricScrollWidth = 11;       // S(4): scroll indicator width
inline constexpr int kMetricMenuFrame = 12;         // D(1): menu frame pen
inline constexpr int kMetricScrollMargin = 13;      // S(3): indicator to the right edge
inline constexpr int kMetricPathBarHeight = 14;     // S(14)
inline constexpr int kMetricTabFont = 16;           // S(12)
inline constexpr int kMetricBlendAlpha = 17;        // 150
inline constexpr int kMetricTabHeight = 18;         // S(50): tab strip; lists start below

// An entry of the size table; 0 for a slot outside 0..18.
int metric(int slot);

// Window creation: the palette for the colour scheme, then the size table,
// then the picture table (the picture set chosen by D(1)). dpi is normally
// fv::screenDpi(), userScale the setting. Can be called again (tests).
void buildTables(int dpi, int userScale, bool blackTheme);

}  // namespace fv
