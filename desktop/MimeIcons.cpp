#include "desktop/MimeIcons.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/IconThemeSearch.h"
#include "system/InputFile.h"
#include "gfx/PngImage.h"
#include "system/XdgFolders.h"
#include "text/PathParts.h"

namespace fv {

// Index
//   [SECTION] State            the one lock and what it guards
//   [SECTION] Pictures         decoding, scaling, drawn stand-ins
//   [SECTION] Shell icons      what a path is shown with
// The readers themselves live in MimeDatabase, IniText and IconThemeIndex,
// the theme search in IconThemeSearch, the stand-ins in StandInIcons.

// ============================================================================
// [SECTION] State
// ============================================================================
// Everything below is read lazily and kept for the object's life; all of it
// is guarded by the object's mutex, so the public functions lock once and
// call the unlocked helpers (named ...Locked), which get the state.

struct MimeIcons::State {
  bool dirsChosen = false;
  std::vector<std::string> dataDirs;
  bool mimeLoaded = false;
  MimeDatabase mime;
  std::optional<IconThemeSearch> themes;
  std::map<std::pair<std::string, int>, IconPicture> pictures;
  std::map<std::pair<int, int>, IconPicture> drawn;
  int decoded = 0;
};

namespace {

using State = MimeIcons::State;

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

void chooseDirsLocked(State& s) {
  if (s.dirsChosen) return;
  s.dirsChosen = true;
  std::vector<std::string> iconBases;
  if (s.dataDirs.empty()) {
    std::string home = envOr("HOME", "");
    // Relative XDG values are ignored (see XdgFolders.h).
    std::string dataHome = xdgDataHome();
    if (!dataHome.empty()) s.dataDirs.push_back(dataHome);
    for (auto& d : xdgDataDirs()) s.dataDirs.push_back(d);
    if (!home.empty()) iconBases.push_back(home + "/.icons");
  }
  for (auto& d : s.dataDirs) iconBases.push_back(d + "/icons");
  s.themes.emplace(std::move(iconBases), s.dataDirs);
}

const MimeDatabase& mimeLocked(State& s) {
  if (!s.mimeLoaded) {
    s.mimeLoaded = true;
    chooseDirsLocked(s);
    loadMimeDatabase(s.dataDirs, s.mime);
  }
  return s.mime;
}

std::string findIconLocked(State& s, const std::string& name, int size) {
  chooseDirsLocked(s);
  return s.themes->find(name, size);
}

// ============================================================================
// [SECTION] Pictures
// ============================================================================

// Area-weighted resampling of premultiplied pixels: every target pixel is
// the average of the source area it covers, which keeps thin lines of a
// large icon visible when it is shrunk and stays exact at 1:1.
Bitmap resample(const Bitmap& src, int size) {
  if (src.width == size && src.height == size) return src;
  Bitmap out(size, size);
  const double sx = static_cast<double>(src.width) / size;
  const double sy = static_cast<double>(src.height) / size;
  for (int y = 0; y < size; ++y) {
    double y0 = y * sy, y1 = (y + 1) * sy;
    for (int x = 0; x < size; ++x) {
      double x0 = x * sx, x1 = (x + 1) * sx;
      double acc[4] = {0, 0, 0, 0};
      double total = 0;
      for (int j = static_cast<int>(y0); j < src.height && j < y1; ++j) {
        double wy = std::min<double>(j + 1, y1) - std::max<double>(j, y0);
        if (wy <= 0) continue;
        const std::uint32_t* row = src.row(j);
        for (int i = static_cast<int>(x0); i < src.width && i < x1; ++i) {
          double wx = std::min<double>(i + 1, x1) - std::max<double>(i, x0);
          if (wx <= 0) continue;
          double w = wx * wy;
          std::uint32_t p = row[i];
          acc[0] += w * ((p >> 24) & 0xFF);
          acc[1] += w * ((p >> 16) & 0xFF);
          acc[2] += w * ((p >> 8) & 0xFF);
          acc[3] += w * (p & 0xFF);
          total += w;
        }
      }
      if (total <= 0) continue;
      auto ch = [&](int k) {
        int v = static_cast<int>(acc[k] / total + 0.5);
        return static_cast<std::uint32_t>(std::clamp(v, 0, 255));
      };
      std::uint32_t a = ch(0);
      auto capped = [&](std::uint32_t c) { return c > a ? a : c; };
      out.row(y)[x] = (a << 24) | (capped(ch(1)) << 16) | (capped(ch(2)) << 8) | capped(ch(3));
    }
  }
  return out;
}

// Icon files are small; anything larger than this is not an icon and is not
// decoded (a hand-made .desktop file may point anywhere).
constexpr int kMaxIconSide = 2048;

IconPicture loadPictureLocked(State& s, const std::string& file, int size) {
  if (file.empty() || size <= 0) return nullptr;
  auto key = std::make_pair(file, size);
  if (auto it = s.pictures.find(key); it != s.pictures.end()) return it->second;
  Bitmap decoded;
  IconPicture picture;
  if (decodePngFile(file, decoded, kMaxIconSide)) {
    premultiplyAlphaRounded(decoded);
    ++s.decoded;
    picture = std::make_shared<const Bitmap>(resample(decoded, size));
  }
  s.pictures.emplace(key, picture);
  return picture;
}

IconPicture drawnLocked(State& s, IconKind kind, int size) {
  auto key = std::make_pair(static_cast<int>(kind), size);
  auto& slot = s.drawn[key];
  if (!slot) slot = std::make_shared<const Bitmap>(drawStandInIcon(kind, size));
  return slot;
}

// ============================================================================
// [SECTION] Shell icons
// ============================================================================

IconPicture firstFoundLocked(State& s, const std::vector<std::string>& names, int size) {
  for (const auto& name : names) {
    std::string file = findIconLocked(s, name, size);
    if (file.empty()) continue;
    if (IconPicture p = loadPictureLocked(s, file, size)) return p;
  }
  return nullptr;
}

bool endsWithNoCase(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && lowerAscii(s.substr(s.size() - tail.size())) == tail;
}

// The Icon key of a desktop entry's [Desktop Entry] group: an absolute PNG
// path or a theme icon name (a trailing picture extension dropped).
IconPicture desktopEntryIconLocked(State& s, const std::string& path, int size) {
  std::string text;
  if (!readRegularFile(path, text, 64 * 1024)) return nullptr;
  std::string value = desktopEntryIconKey(text);
  if (value.empty()) return nullptr;
  if (value[0] == '/') return endsWithNoCase(value, ".png") ? loadPictureLocked(s, value, size) : nullptr;
  for (const char* ext : {".png", ".svg", ".xpm"})
    if (endsWithNoCase(value, ext)) value.resize(value.size() - 4);
  return firstFoundLocked(s, {value}, size);
}

IconPicture shellIconLocked(State& s, const std::string& path, IconKind kind, int size) {
  IconPicture picture;
  switch (kind) {
    case IconKind::Folder:
      picture = firstFoundLocked(s, {"folder", "inode-directory"}, size);
      break;
    case IconKind::MountPoint:
      picture = firstFoundLocked(s, {"drive-removable-media", "media-removable", "drive-harddisk"}, size);
      break;
    case IconKind::PlainFile:
      picture = firstFoundLocked(s, {"application-x-generic", "text-x-generic"}, size);
      break;
    case IconKind::File: {
      std::string name(afterLastSlash(std::string_view(path)));
      if (endsWithNoCase(name, ".desktop")) picture = desktopEntryIconLocked(s, path, size);
      if (picture) break;
      std::string mime = mimeTypeIn(mimeLocked(s), name);
      std::vector<std::string> names;
      if (!mime.empty()) names = mimeIconNamesIn(mimeLocked(s), mime);
      if (endsWithNoCase(name, ".desktop")) names.insert(names.begin(), "application-x-executable");
      names.push_back("application-x-generic");
      names.push_back("text-x-generic");
      picture = firstFoundLocked(s, names, size);
      break;
    }
  }
  return picture ? picture : drawnLocked(s, kind, size);
}

}  // namespace

MimeIcons::MimeIcons(std::vector<std::string> dataDirs) : state_(std::make_unique<State>()) {
  state_->dataDirs = std::move(dataDirs);
}

MimeIcons::~MimeIcons() = default;

std::string MimeIcons::mimeTypeForName(std::string_view fileName) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mimeTypeIn(mimeLocked(*state_), fileName);
}

std::vector<std::string> MimeIcons::mimeIconNames(const std::string& mime) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mimeIconNamesIn(mimeLocked(*state_), mime);
}

std::string MimeIcons::findIconFile(std::string_view iconName, int size) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return findIconLocked(*state_, std::string(iconName), size);
}

IconPicture MimeIcons::loadIconPicture(const std::string& file, int size) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadPictureLocked(*state_, file, size);
}

IconPicture MimeIcons::shellIcon(const std::string& path, IconKind kind, int size) const {
  if (size <= 0) size = 1;
  std::lock_guard<std::mutex> lock(mutex_);
  return shellIconLocked(*state_, path, kind, size);
}

IconPicture MimeIcons::drawnIcon(IconKind kind, int size) const {
  if (size <= 0) size = 1;
  std::lock_guard<std::mutex> lock(mutex_);
  return drawnLocked(*state_, kind, size);
}

int MimeIcons::decodedIconCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->decoded;
}

}  // namespace fv
