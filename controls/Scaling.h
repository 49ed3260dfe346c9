// Display scaling: every drawn size is derived from the screen density and
// the user's zoom ("userScale", a percentage) through these functions.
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

// Window creation: the palette for the colour scheme, then the picture
// table (the picture set chosen by D(1)). dpi is normally
// fv::screenDpi(), userScale the setting. Can be called again (tests).
void buildTables(int dpi, int userScale, bool blackTheme);

}  // namespace fv
