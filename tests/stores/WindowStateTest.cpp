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

}  // namespace
}  // namespace fv
