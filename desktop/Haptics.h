// The notification devices: lights and vibration motors that pulses switch
// on and off (NLedGetDeviceInfo / NLedSetDevice on the device).
//
// On Linux the LEDs under /sys/class/leds (each a folder with a
// "brightness" file) come first, by name, then the force-feedback input
// devices under /dev/input that can rumble (FF_RUMBLE), in event number
// order; the rumble devices are the vibration motors. Both roots can be
// moved with FERROVOX_LEDS_ROOT and FERROVOX_INPUT_ROOT, so tests use a
// tree of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fv {

class NotificationDevice {
 public:
  virtual ~NotificationDevice() = default;
  virtual std::string name() const = 0;
  // A vibration motor rather than a light.
  virtual bool isVibrator() const = 0;
  // Switches the device on or off; false when the device refused. Any
  // thread; two trains may switch one device side by side.
  virtual bool set(bool on) = 0;
};

using NotificationDevices = std::vector<std::shared_ptr<NotificationDevice>>;

// The devices under the two roots (empty root: the default or its
// environment variable); an index into the table is the device number the
// pulses use. The program scans once at start-up and keeps the table
// (shell/App).
NotificationDevices scanNotificationDevices(const std::string& ledsRoot = {},
                                            const std::string& inputRoot = {});

// A LED folder (holding "brightness" and, usually, "max_brightness").
std::shared_ptr<NotificationDevice> makeLedDevice(const std::string& folder);
// An evdev device node; nullptr when it cannot rumble.
std::shared_ptr<NotificationDevice> makeRumbleDevice(const std::string& node);

}  // namespace fv
