// The one application object: where the data files are, the version text and
// the command line of this process. Created once by the entry point, which
// owns it and hands it to the main window; it lives until the process ends.
#pragma once

#include <cstdint>
#include <string>

#include "controls/ScrollTuning.h"
#include "desktop/Haptics.h"
#include "stores/Settings.h"

namespace fv {

// Names of the data files inside the data folder.
inline constexpr char16_t kSettingsFile[] = u"settings.xml";
inline constexpr char16_t kServersFile[] = u"servers.xml";
inline constexpr char16_t kUploadsFile[] = u"uploads.xml";
inline constexpr char16_t kFoldersFile[] = u"folders.xml";
inline constexpr char16_t kConfigFile[] = u"config.xml";
// The window's size on a desktop (not one of the system's data files).
inline constexpr char16_t kWindowStateFile[] = u"window.xml";

inline constexpr char16_t kWindowClass[] = u"CFerrovox_WndMain";
inline constexpr char16_t kWindowTitle[] = u"Ferrovox";
inline constexpr std::uint32_t kCommandTextTag = 72;

class App {
 public:
  // Builds the paths and creates the missing data files. executablePath is
  // the program's own file (for the portable rule of the data folder);
  // startDpi the screen density as far as it is known before the display
  // is opened (the main window replaces it with the window's before it
  // reads the settings, whose defaults depend on it).
  // readOnly (the listings of the command line) only works out the paths:
  // no folder or file is created and nothing is removed.
  App(std::u16string commandLine, const std::string& executablePath, int startDpi = 96, bool readOnly = false);

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::u16string commandLine;
  std::u16string executablePath;  // the program's own file
  std::u16string appFolder;   // the executable's folder, ending with "/"
  std::u16string dataFolder;  // where the data files live, ending with "/"
  std::u16string settingsPath;
  std::u16string serversPath;
  std::u16string uploadsPath;
  std::u16string foldersPath;
  std::u16string configPath;
  std::u16string versionText = u"0.0.2b1";
  int startDpi = 96;
  Settings settingsRecord;  // defaults until Settings::load at start-up
  // The lights and vibration motors, scanned at start-up, and the one the
  // pulses use (an index into the table).
  NotificationDevices notificationDevices;
  std::int32_t hapticDevice = -1;
};

// The scrolling numbers of the settings, for the lists and menus.
ScrollTuning scrollTuningOf(const Settings& settings);

// The folder of a file path: everything up to and including the last "/";
// the whole text when it holds no "/".
std::u16string folderOfPath(std::u16string_view path);

// A file of this name beside the executable asks for a portable install.
inline constexpr char16_t kPortableMarker[] = u"portable";

// The data folder: $FERROVOX_HOME; else the executable's folder when it is a
// portable install (a "portable" file or an earlier run's data files lie
// there) that is writable and not a system folder (/usr, /opt, ...: an
// installed program never writes its data there, even as root); else
// $XDG_CONFIG_HOME/ferrovox/ (default ~/.config/ferrovox/), created with
// mode 0700 unless create is false. Always ends with "/".
std::u16string chooseDataFolder(const std::u16string& executableFolder, bool create = true);

// Whether a folder (ending with "/") is under one of the system's program
// folders.
bool isSystemFolder(const std::u16string& folder);

// Creates an empty file when none exists (an existing file is left as it is).
void createIfMissing(const std::u16string& path, unsigned mode);

}  // namespace fv
