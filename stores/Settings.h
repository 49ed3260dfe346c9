// The user settings record and its file settings.xml.
#pragma once

#include <cstdint>
#include <string>

namespace fv {

struct Settings {
  std::uint8_t kinesis_Enabled = 1;
  std::int32_t kinesis_RefreshInterval = 10;
  std::int32_t kinesis_InitialSpeed = 40;
  std::int32_t kinesis_Deacceleration = 6;
  std::int32_t kinesis_MinGesture = 10;
  std::int32_t userScale = 100;
  std::uint8_t list_background = 0;
  std::uint8_t BlackTheme = 0;
  std::uint8_t autocopyimlink = 1;

  // Not in the file: false when load found an unreadable settings.xml that
  // could not be moved aside, so that save leaves it as it is in this run.
  bool fileWritable = true;

  // Every field to its default (kinesis_MinGesture from the screen density).
  static void setDefaults(Settings& record, int dpi = 96);
  // Reads settings.xml; returns 0 when the settings element had to be made
  // anew, 1 otherwise. Writes the file back. dpi: the density of the
  // defaults that missing keys take.
  static int load(Settings& record, const std::u16string& path, int dpi = 96);
  static void save(const Settings& record, const std::u16string& path);
};

}  // namespace fv
