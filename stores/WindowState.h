// window.xml in the data folder: the size the user last gave the window on
// a desktop, so the next start opens it at that size. Kept apart from
// settings.xml, whose bytes stay as they are.
//
//   <window version="1.0"><width>480</width><height>720</height></window>
//
// It also holds the desktop's own preferences, which the file's owner edits
// by hand: <notifications>0</notifications> turns the desktop notifications
// of finished and failed uploads off (they are on without the element).
#pragma once

#include <string>

namespace fv {

struct WindowState {
  int width = 0;  // 0 x 0: nothing remembered
  int height = 0;
  bool notifications = true;  // <notifications>: 0 turns them off
  bool isEmpty() const { return width <= 0 || height <= 0; }
  // Not in the file: false when load found a file it could neither read nor
  // move aside, which save then leaves as it is.
  bool fileWritable = true;

  // The remembered size; empty when the file is missing, damaged or holds
  // a size out of 64..16384. The file follows the rules of every data file
  // (see StoreFile: kept aside when unreadable or over 256 MiB, mode 0600).
  static WindowState load(const std::u16string& path);
  // Writes the size and the preferences with mode 0600 (an empty size, or a
  // state whose file must be left alone, writes nothing).
  static void save(const WindowState& state, const std::u16string& path);
};

}  // namespace fv
