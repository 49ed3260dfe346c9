#include "desktop/Haptics.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "text/PathParts.h"

namespace fv {

namespace {

std::string rootOr(const std::string& given, const char* env, const char* fallback) {
  if (!given.empty()) return given;
  if (const char* v = std::getenv(env); v && *v) return v;
  return fallback;
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  return names;
}

bool readSmallFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n < 0) return false;
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

// ---- LEDs ----

class LedDevice : public NotificationDevice {
 public:
  explicit LedDevice(std::string folder) : folder_(std::move(folder)) {
    name_ = afterLastSlash(std::string_view(folder_));
  }
  std::string name() const override { return name_; }
  bool isVibrator() const override { return false; }
  bool set(bool on) override {
    std::string value = "0";
    if (on) {
      // Full brightness; a LED without max_brightness takes 1.
      std::string max;
      long m = 0;
      if (readSmallFile(folder_ + "/max_brightness", max)) m = std::strtol(max.c_str(), nullptr, 10);
      value = std::to_string(m > 0 ? m : 1);
    }
    value += '\n';
    // Non-blocking so that a brightness node nobody reads never hangs a train.
    const int fd = ::open((folder_ + "/brightness").c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_TRUNC);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, value.data(), value.size());
    ::close(fd);
    return n == static_cast<ssize_t>(value.size());
  }

 private:
  std::string folder_;
  std::string name_;
};

// ---- force feedback ----

constexpr size_t kBitsPerLong = sizeof(unsigned long) * 8;
bool testBit(const unsigned long* bits, int bit) {
  return (bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1UL;
}

class RumbleDevice : public NotificationDevice {
 public:
  RumbleDevice(std::string node, int fd) : node_(std::move(node)), fd_(fd) {
    name_ = afterLastSlash(std::string_view(node_));
  }
  ~RumbleDevice() override {
    if (effect_ >= 0) ioctl(fd_, EVIOCRMFF, effect_);
    ::close(fd_);
  }
  std::string name() const override { return name_; }
  bool isVibrator() const override { return true; }
  bool set(bool on) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (effect_ < 0) {
      ff_effect effect;
      std::memset(&effect, 0, sizeof effect);
      effect.type = FF_RUMBLE;
      effect.id = -1;
      effect.u.rumble.strong_magnitude = 0xC000;
      effect.u.rumble.weak_magnitude = 0xC000;
      effect.replay.length = 0x7FFF;  // ms; stopped by the off switch long before
      if (ioctl(fd_, EVIOCSFF, &effect) < 0) return false;
      effect_ = effect.id;
    }
    input_event play;
    std::memset(&play, 0, sizeof play);
    play.type = EV_FF;
    play.code = static_cast<__u16>(effect_);
    play.value = on ? 1 : 0;
    return ::write(fd_, &play, sizeof play) == static_cast<ssize_t>(sizeof play);
  }

 private:
  std::string node_;
  std::string name_;
  int fd_;
  std::mutex mutex_;
  int effect_ = -1;
};

}  // namespace

std::shared_ptr<NotificationDevice> makeLedDevice(const std::string& folder) {
  struct stat st;
  if (stat((folder + "/brightness").c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  return std::make_shared<LedDevice>(folder);
}

std::shared_ptr<NotificationDevice> makeRumbleDevice(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  unsigned long ff[(FF_MAX + kBitsPerLong) / kBitsPerLong] = {};
  if (ioctl(fd, EVIOCGBIT(EV_FF, sizeof ff), ff) < 0 || !testBit(ff, FF_RUMBLE)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<RumbleDevice>(node, fd);
}

NotificationDevices scanNotificationDevices(const std::string& ledsRootIn, const std::string& inputRootIn) {
  NotificationDevices found;
  const std::string ledsRoot = rootOr(ledsRootIn, "FERROVOX_LEDS_ROOT", "/sys/class/leds");
  const std::string inputRoot = rootOr(inputRootIn, "FERROVOX_INPUT_ROOT", "/dev/input");

  auto leds = entriesOf(ledsRoot);
  std::sort(leds.begin(), leds.end());
  for (const auto& name : leds)
    if (auto d = makeLedDevice(ledsRoot + "/" + name)) found.push_back(std::move(d));

  std::vector<std::pair<long, std::string>> events;
  for (const auto& name : entriesOf(inputRoot)) {
    if (name.rfind("event", 0) != 0 || name.size() == 5) continue;
    char* end = nullptr;
    const long n = std::strtol(name.c_str() + 5, &end, 10);
    if (end && *end == '\0') events.emplace_back(n, name);
  }
  std::sort(events.begin(), events.end());
  for (const auto& [n, name] : events)
    if (auto d = makeRumbleDevice(inputRoot + "/" + name)) found.push_back(std::move(d));
  return found;
}

}  // namespace fv
