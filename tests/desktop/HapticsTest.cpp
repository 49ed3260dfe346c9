// The notification devices on a tree of our own: which LEDs and rumble
// devices are found, which one pulses, and every switch of a pulse train in
// its order and timing (a LED whose "brightness" is a FIFO we read).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/TestSupport.h"
#include "desktop/Haptics.h"
#include "shell/DeviceServices.h"

namespace {

using namespace fv;
using Clock = std::chrono::steady_clock;

struct Switch {
  bool on;
  Clock::time_point at;
};

// A vibration motor cannot run here: a stand-in behind the same interface.
class FakeMotor : public NotificationDevice {
 public:
  std::string name() const override { return "motor"; }
  bool isVibrator() const override { return true; }
  bool set(bool on) override {
    std::lock_guard<std::mutex> lock(mutex);
    switches.push_back({on, Clock::now()});
    return true;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    switches.clear();
  }
  std::vector<Switch> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return switches;
  }
  std::mutex mutex;
  std::vector<Switch> switches;
};

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}
std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reads every value written to a FIFO, with the time it arrived.
class FifoRecorder {
 public:
  explicit FifoRecorder(const std::string& path) {
    mkfifo(path.c_str(), 0600);
    // Read and write: the FIFO always has a writer, so no end of file
    // between the trains' separate opens.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    thread_ = std::thread([this] { loop(); });
  }
  ~FifoRecorder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // Waits until n switches came (or timeoutMs passed).
  std::vector<Switch> waitFor(size_t n, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (switches_.size() >= n) return switches_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return switches_;
  }
  std::vector<std::string> values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }

 private:
  void loop() {
    std::string pending;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      const auto now = Clock::now();
      pending.append(buf, static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        const std::string v = pending.substr(0, nl);
        values_.push_back(v);
        switches_.push_back({v != "0", now});
      }
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Switch> switches_;
  std::vector<std::string> values_;
};

long ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Checks a train: count times on then off, on for at least onMs, a pause of
// at least offMs between trains.
void expectTrain(const std::vector<Switch>& s, int count, long onMs, long offMs) {
  ASSERT_EQ(s.size(), static_cast<size_t>(2 * count));
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(s[2 * i].on) << "switch " << 2 * i;
    EXPECT_FALSE(s[2 * i + 1].on) << "switch " << 2 * i + 1;
    // Reading the FIFO may lag behind a write (7 ms seen under a sanitizer
    // with every core busy), which shortens the gap it measures next; never
    // by the period.
    constexpr long kReadLagMs = 10;
    EXPECT_GE(ms(s[2 * i + 1].at - s[2 * i].at), onMs - kReadLagMs) << "on time of pulse " << i;
    if (i > 0) {
      EXPECT_GE(ms(s[2 * i].at - s[2 * i - 1].at), offMs - kReadLagMs) << "off time before pulse " << i;
    }
  }
}

class HapticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    leds_ = dir_.file("leds");
    input_ = dir_.file("input");
    std::filesystem::create_directories(leds_);
    std::filesystem::create_directories(input_);
    setenv("FERROVOX_LEDS_ROOT", leds_.c_str(), 1);
    setenv("FERROVOX_INPUT_ROOT", input_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("FERROVOX_LEDS_ROOT");
    unsetenv("FERROVOX_INPUT_ROOT");
  }
  std::string led(const std::string& name, const char* max = nullptr, bool fifo = false) {
    const std::string folder = leds_ + "/" + name;
    std::filesystem::create_directories(folder);
    if (!fifo) writeFile(folder + "/brightness", "0\n");
    if (max) writeFile(folder + "/max_brightness", max);
    return folder;
  }
  fvtest::TempDir dir_;
  std::string leds_, input_;
};

TEST_F(HapticsTest, LedsByNameThenRumbleDevices) {
  led("phone:green", "255\n");
  led("charging");
  std::filesystem::create_directories(leds_ + "/not-a-led");  // no brightness file
  // Event nodes that cannot rumble (here: plain files) are no motors.
  writeFile(input_ + "/event3", "");
  writeFile(input_ + "/mouse0", "");
  const NotificationDevices devices = scanNotificationDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->name(), "charging");
  EXPECT_EQ(devices[1]->name(), "phone:green");
  EXPECT_FALSE(devices[0]->isVibrator());
  EXPECT_EQ(makeRumbleDevice(input_ + "/event3"), nullptr);
  // The roots given win over the environment's.
  EXPECT_TRUE(scanNotificationDevices(input_, input_).empty());

  // On is the LED's full brightness (1 when it gives none), off is 0.
  ASSERT_TRUE(devices[1]->set(true));
  EXPECT_EQ(readFile(leds_ + "/phone:green/brightness"), "255\n");
  ASSERT_TRUE(devices[0]->set(true));
  EXPECT_EQ(readFile(leds_ + "/charging/brightness"), "1\n");
  ASSERT_TRUE(devices[1]->set(false));
  EXPECT_EQ(readFile(leds_ + "/phone:green/brightness"), "0\n");
}

TEST_F(HapticsTest, ThePulsingDeviceIsTheLastMotorElseDeviceZero) {
  auto ledDev = makeLedDevice(led("a"));
  ASSERT_TRUE(ledDev);
  auto m1 = std::make_shared<FakeMotor>();
  auto m2 = std::make_shared<FakeMotor>();
  struct Case {
    const char* name;
    NotificationDevices devices;
    int expected;
  };
  const Case cases[] = {
      {"LED 0, motor 1", {ledDev, m1}, 1},
      {"only a LED", {ledDev}, 0},
      {"no device at all", {}, 0},
      {"two motors: the higher one", {m1, ledDev, m2, ledDev}, 2},
      {"motor first", {m1, ledDev}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(findHapticDevice(c.devices), c.expected) << c.name;
  // The real search on an empty tree finds nothing and falls back to 0.
  std::filesystem::remove_all(leds_ + "/a");
  const NotificationDevices none = scanNotificationDevices();
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(findHapticDevice(none), 0);
}

TEST_F(HapticsTest, APulseTrainSwitchesTheLedInOrderAndOnTime) {
  const std::string folder = led("notify", "7\n", true);
  FifoRecorder recorder(folder + "/brightness");
  const NotificationDevices devices = scanNotificationDevices();
  ASSERT_EQ(devices.size(), 1u);

  // The failure train: 50 ms on, 30 ms off, 5 times.
  const auto start = Clock::now();
  pulse(devices, 0, 50, 30, 5);
  EXPECT_LT(ms(Clock::now() - start), 30) << "pulse returns at once";
  const auto s = recorder.waitFor(10, 5000);
  expectTrain(s, 5, 50, 30);
  EXPECT_EQ(recorder.values().front(), "7");
  EXPECT_EQ(recorder.values().back(), "0");
  // Nothing after the last switch.
  EXPECT_EQ(recorder.waitFor(11, 200).size(), 10u);
}

TEST_F(HapticsTest, TrainsOnTheMotorAndTrainsThatSwitchNothing) {
  auto motor = std::make_shared<FakeMotor>();
  const std::string folder = led("idle", nullptr, true);
  FifoRecorder recorder(folder + "/brightness");
  NotificationDevices devices{makeLedDevice(folder), motor};

  pulse(devices, 1, 50, 0, 1);     // tab change
  pulse(devices, 1, 0, 0, 0);      // count 0
  pulse(devices, -1, 10, 10, 3);   // no device
  pulse(devices, 7, 10, 10, 3);    // beyond the table
  // The train holds its device: the owner's table may go meanwhile.
  devices.clear();
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (motor->taken().size() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  expectTrain(motor->taken(), 1, 50, 0);
  EXPECT_TRUE(recorder.values().empty()) << "the LED was not switched";

  // The finished-upload train: 200 on, 70 off, 4 times.
  motor->clear();
  pulse({nullptr, motor}, 1, 200, 70, 4);
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (motor->taken().size() < 8 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  expectTrain(motor->taken(), 4, 200, 70);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the thread has ended
}

}  // namespace
