// The small drawn pictures that stand in for a shell icon when no icon theme
// has one: a page, a folder, a drive.
#pragma once

#include "gfx/Bitmap.h"

namespace fv {

enum class IconKind {
  File,        // a file; its type comes from its name (a .desktop file: its Icon key)
  PlainFile,   // a file of no particular type (one picture for all of them)
  Folder,
  MountPoint,  // the root of another file system: a removable drive
};

// The stand-in for kind at size x size pixels (premultiplied ARGB), drawn on
// a 16-unit grid.
Bitmap drawStandInIcon(IconKind kind, int size);

}  // namespace fv
