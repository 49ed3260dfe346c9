// The window's upload engine, built by the window over its data folder and
// opened at WM_CREATE on the headless backend: what the stores have to say
// then (a data file too large to read, set aside) reaches the window's own
// UploadUi::tell, which shows it in the message box as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/App.h"
#include "shell/MainWindow.h"
#include "stores/StoreFile.h"
#include "system/Message.h"
#include "system/Process.h"
#include "tests/TempDir.h"
#include "text/Text.h"
#include "window/Messages.h"
#include "window/Window.h"

namespace fv::test {
namespace {

// Sets an environment variable (or unsets it: nullopt) for the scope.
class EnvFor {
 public:
  EnvFor(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvFor() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The window with every message it tells recorded on the way to the box.
struct RecordingWindow : MainWindow {
  using MainWindow::MainWindow;
  void tell(const std::u16string& message) override {
    told.push_back(message);
    MainWindow::tell(message);
  }
  std::vector<std::u16string> told;
};

TEST(WindowEngine, AStoreMessageAtTheStartGoesThroughTheWindowsTell) {
  TempDir home;
  ASSERT_FALSE(home.path.empty());
  const EnvFor data("FERROVOX_HOME", home.path);
  const EnvFor noBox("FERROVOX_NO_MESSAGE_BOX", "1");
  const EnvFor noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  const EnvFor noAtspi("AT_SPI_BUS_ADDRESS", std::nullopt);
  setMessagesToStderr(false);
  takeShownMessages();
  // folders.xml beyond what is read (sparse: no disk blocks).
  const std::string folders = home.file("folders.xml");
  {
    const int fd = ::open(folders.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kDataFileMaxBytes + 2)), 0);
    ::close(fd);
  }

  App app(u"", executablePath("window_engine_tests"), 96);
  auto main = std::make_unique<RecordingWindow>(app);
  WindowOptions options;
  options.backend = "headless";
  options.width = 480;
  options.height = 800;
  std::unique_ptr<Window> window = Window::create(*main, options);
  ASSERT_TRUE(window);

  const std::vector<std::string> aside = home.names("folders.xml.bad-");
  ASSERT_EQ(aside.size(), 1u);
  const std::u16string expected = u"Файл folders.xml больше 256 МБ и не прочитан; он отложен как " +
                                  fromUtf8(aside[0]) + u", начат новый.";
  EXPECT_EQ(main->told, std::vector<std::u16string>{expected});
  // The window shows it as it always did: once, in its message box.
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{expected});

  window->postMessage(WM_CLOSE);
  window->run();
  main->engine().stopWorkers();
  window.reset();
  main.reset();
}

}  // namespace
}  // namespace fv::test
