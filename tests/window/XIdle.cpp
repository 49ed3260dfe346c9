// The X server's idle clock (the screen saver's), read through libXss; kept
// apart because Xlib's names clash with the program's.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

unsigned long xIdleMs() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  unsigned long idle = 0;
  if (info && XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) idle = info->idle;
  XFree(info);
  XCloseDisplay(d);
  return idle;
}
