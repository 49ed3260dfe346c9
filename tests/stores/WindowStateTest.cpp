// window.xml: the window's size on a desktop, read back as written; a file
// that holds no sane size remembers nothing.
#include "stores/WindowState.h"

#include <gtest/gtest.h>

#include "tests/stores/StoreTestSupport.h"
#include "text/Text.h"

namespace fv {
namespace {

TEST(WindowState, WrittenSizeReadsBackAndNonsenseReadsAsNothing) {
  test::TempDir dir;
  const std::u16string path = dir.wide("window.xml");
  EXPECT_TRUE(WindowState::load(path).isEmpty());  // no file
  WindowState::save({500, 700}, path);
  const WindowState back = WindowState::load(path);
  EXPECT_EQ(back.width, 500);
  EXPECT_EQ(back.height, 700);
  WindowState::save({}, path);  // nothing to write: the file stays
  EXPECT_EQ(WindowState::load(path).width, 500);

  const char* bad[] = {
      "<window version=\"1.0\"><width>20</width><height>700</height></window>",
      "<window version=\"1.0\"><width>500</width><height>99999</height></window>",
      "<window version=\"1.0\"><width>500</width></window>",
      "<window><width>abc</width><height>700</height></window>",
      "<settings><width>500</width><height>700</height></settings>",
      "not xml at all",
  };
  for (const char* text : bad) {
    test::writeBytes(dir.file("window.xml"), text);
    EXPECT_TRUE(WindowState::load(path).isEmpty()) << text;
  }
}

TEST(WindowState, NotificationsAreOnUnlessTheFileSaysZeroAndTheSettingOutlivesASave) {
  test::TempDir dir;
  const std::u16string path = dir.wide("window.xml");
  EXPECT_TRUE(WindowState::load(path).notifications);  // no file
  struct Case {
    const char* text;
    bool on;
  };
  const Case cases[] = {
      {"<window version=\"1.0\"><notifications>0</notifications></window>", false},
      {"<window version=\"1.0\"><width>500</width><height>700</height><notifications>0</notifications></window>",
       false},
      {"<window version=\"1.0\"><notifications>1</notifications></window>", true},
      {"<window version=\"1.0\"><notifications>off</notifications></window>", true},  // only 0 turns them off
      {"<window version=\"1.0\"><width>500</width><height>700</height></window>", true},
  };
  for (const Case& c : cases) {
    // As a hand-edited file is: with its declaration, in UTF-16.
    test::writeUtf16(dir.file("window.xml"), u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + fromUtf8(c.text));
    EXPECT_EQ(WindowState::load(path).notifications, c.on) << c.text;
  }
  // A window that is resized keeps the preference beside its new size.
  WindowState::save({640, 480, false}, path);
  const WindowState back = WindowState::load(path);
  EXPECT_EQ(back.width, 640);
  EXPECT_FALSE(back.notifications);
  WindowState::save({640, 480, true}, path);
  EXPECT_TRUE(WindowState::load(path).notifications);
  // The file is UTF-16LE: the element's name as its bytes there.
  std::string needle;
  for (char c : std::string("notifications")) needle += std::string{c, '\0'};
  const std::string bytes = test::readBytes(dir.file("window.xml"));
  EXPECT_EQ(bytes.find(needle), std::string::npos);
  WindowState::save({640, 480, false}, path);
  EXPECT_NE(test::readBytes(dir.file("window.xml")).find(needle), std::string::npos);
}

}  // namespace
}  // namespace fv
