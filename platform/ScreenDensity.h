// The screen density in dots per inch. The window backend sets it from the
// display (or FERROVOX_DPI) before anything is sized; 96 until then.
#pragma once

namespace fv {

int screenDpi();
void setScreenDpi(int dpi);

}  // namespace fv
