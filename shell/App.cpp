#include "shell/App.h"

#include <cstdlib>

#include "system/FileSystem.h"
#include "system/XdgFolders.h"
#include "shell/DeviceServices.h"
#include "stores/StoreFile.h"
#include "text/PathParts.h"
#include "text/Text.h"

namespace fv {

namespace {

std::u16string withSlash(std::u16string folder) {
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  return folder;
}

}  // namespace

ScrollTuning scrollTuningOf(const Settings& settings) {
  ScrollTuning tuning;
  tuning.enabled = settings.kinesis_Enabled;
  tuning.refreshInterval = settings.kinesis_RefreshInterval;
  tuning.initialSpeed = settings.kinesis_InitialSpeed;
  tuning.deceleration = settings.kinesis_Deacceleration;
  tuning.minGesture = settings.kinesis_MinGesture;
  return tuning;
}

std::u16string folderOfPath(std::u16string_view path) {
  const std::u16string_view folder = upToLastSlash(path);
  return std::u16string(folder.empty() ? path : folder);
}

bool isSystemFolder(const std::u16string& folder) {
  // A plain prefix test, so folder needs its closing slash: "/usr" alone does not match "/usr/".
  // "/lib" has no slash and so covers "/lib64/" as well as "/lib/".
  for (std::u16string_view root : {u"/usr/", u"/bin/", u"/sbin/", u"/lib", u"/opt/", u"/snap/",
                                   u"/app/", u"/nix/"})
    if (folder.compare(0, root.size(), root) == 0) return true;
  return false;
}

bool isPortableFolder(const std::u16string& folder) {
  if (folder.empty() || isSystemFolder(folder)) return false;
  if (pathExists(pathBytes(folder + kPortableMarker))) return true;
  // An earlier portable run left its data here: keep using it.
  for (const char16_t* name : {kSettingsFile, kServersFile, kUploadsFile, kFoldersFile, kConfigFile})
    if (pathExists(pathBytes(folder + name))) return true;
  return false;
}

std::u16string chooseDataFolder(const std::u16string& executableFolder, bool create) {
  if (const char* home = std::getenv("FERROVOX_HOME"); home && *home) {
    if (create) makeFolders(home, 0700);
    return withSlash(pathText(home));
  }
  const std::u16string beside = withSlash(executableFolder);
  if (!executableFolder.empty() && isPortableFolder(beside) && isWritable(pathBytes(beside)))
    return beside;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask (the data
  // would land below whatever folder the program was started in).
  std::string base = xdgConfigHome();
  if (base.empty()) base = "/tmp";
  const std::string folder = base + "/ferrovox";
  if (create) makeFolders(folder, 0700);
  return withSlash(pathText(folder));
}

void createIfMissing(const std::u16string& path, unsigned mode) {
  createFileIfMissing(pathBytes(path), mode);
}

App::App(std::u16string commandLineText, const std::string& executablePath, int dpi, bool readOnly)
    : commandLine(std::move(commandLineText)), startDpi(dpi) {
  this->executablePath = pathText(executablePath);
  appFolder = folderOfPath(this->executablePath);
  dataFolder = chooseDataFolder(appFolder, !readOnly);
  settingsPath = dataFolder + kSettingsFile;
  serversPath = dataFolder + kServersFile;
  uploadsPath = dataFolder + kUploadsFile;
  foldersPath = dataFolder + kFoldersFile;
  configPath = dataFolder + kConfigFile;
  Settings::setDefaults(settingsRecord, startDpi);
  if (!readOnly) {
    // What interrupted saves of an earlier run left behind.
    // (uploads.xml.journal: the upload store's journal, started anew by an
    // atomic save at each fold.)
    removeStaleTemporaries(dataFolder, {kSettingsFile, kServersFile, kUploadsFile, u"uploads.xml.journal",
                                        kFoldersFile, kConfigFile});
    // servers.xml holds passwords, the others the user's paths and links:
    // only their owner may read them.
    createIfMissing(serversPath, 0600);
    createIfMissing(settingsPath, kDataFileMode);
    createIfMissing(uploadsPath, kDataFileMode);
  }
  // The notification device for the vibration pulses.
  notificationDevices = scanNotificationDevices();
  hapticDevice = findHapticDevice(notificationDevices);
}


}  // namespace fv
