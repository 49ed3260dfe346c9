// The command line's progress: a line that fits the terminal's width at any
// width (dropping the time left and the speed first), at most ten redraws a
// second, and on a pipe every step's status text once.
#include <gtest/gtest.h>

#include <string>

#include "shell/CliProgress.h"

namespace fv {
namespace {

TEST(CliProgress, TheLineFitsEveryWidthAndDropsTimeLeftAndSpeedFirst) {
  const std::u16string names[] = {u"holiday-video-2026-12-30-final.mp4", u"фото.jpg", u"照片照片照片照片照片.jpg", u"a"};
  for (const std::u16string& name : names) {
    for (int columns = 8; columns <= 120; ++columns) {
      int width = columns;
      CliProgress p(CliProgress::Mode::Quiet, [&width] { return width; });
      p.begin(name, 52428800, 0);
      p.update(u"", 35, 10000);
      const std::string line = p.barText(10000);
      EXPECT_LT(CliProgress::displayWidth(line), columns) << columns << " " << line;
      EXPECT_NE(line.find("35%"), std::string::npos) << columns << " " << line;
      // What goes first: the time left, then the speed.
      const bool hasLeft = line.find(" left") != std::string::npos;
      const bool hasSpeed = line.find("/s") != std::string::npos;
      const bool hasBytes = line.find(" / ") != std::string::npos;
      EXPECT_TRUE(!hasLeft || hasSpeed) << line;
      EXPECT_TRUE(!hasSpeed || hasBytes) << line;
      EXPECT_TRUE(columns < 100 || hasLeft) << columns << " " << line;
    }
  }
  // At a phone terminal's 40 columns the name and a bar are still there.
  CliProgress p(CliProgress::Mode::Quiet, 40);
  p.begin(u"report.pdf", 1000000, 0);
  p.update(u"", 50, 1000);
  const std::string line = p.barText(1000);
  EXPECT_EQ(line.rfind("report.pdf [#####", 0), 0u) << line;
  EXPECT_EQ(line.find(" left"), std::string::npos) << line;
}

TEST(CliProgress, TheWidthIsAskedAgainForEveryLine) {
  int width = 120;
  CliProgress p(CliProgress::Mode::Quiet, [&width] { return width; });
  p.begin(u"a-rather-long-file-name.bin", 1 << 30, 0);
  p.update(u"", 10, 5000);
  EXPECT_NE(p.barText(5000).find(" left"), std::string::npos);
  width = 45;
  EXPECT_LT(CliProgress::displayWidth(p.barText(5000)), 45);
  EXPECT_EQ(p.barText(5000).find(" left"), std::string::npos);
}

TEST(CliProgress, AtMostTenRedrawsASecond) {
  CliProgress p(CliProgress::Mode::Bar, 80);
  testing::internal::CaptureStderr();
  p.begin(u"x.bin", 1 << 20, 0);
  // A report every millisecond for two seconds, with the step's count text
  // changing each time (as the uploaders report bytes sent).
  for (int ms = 0; ms < 1950; ++ms)
    p.update(u"Выгружено " + std::u16string(1, static_cast<char16_t>(u'0' + ms % 10)) + u" байт", ms / 20, ms);
  EXPECT_EQ(p.redraws(), 20) << "one redraw every 100 ms";
  // A change held back by the limit shows at the tick after its turn came.
  p.update(u"Завершение...", 99, 1950);
  p.tick(1990);
  EXPECT_EQ(p.redraws(), 20);
  p.tick(2000);
  EXPECT_EQ(p.redraws(), 21);
  p.tick(2300);  // nothing new: no redraw
  EXPECT_EQ(p.redraws(), 21);
  p.end(true, 2400);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.redraws(), 22);
  EXPECT_NE(out.find("100%"), std::string::npos);
}

TEST(CliProgress, OnAPipeEveryStepOnceAndARunningCountOnceASecond) {
  CliProgress p(CliProgress::Mode::Lines, 80);
  testing::internal::CaptureStderr();
  p.begin(u"f.txt", 3000, 0);
  p.update(u"Проверка соединения...", 0, 0);
  p.update(u"Открытие соединения...", 0, 1);
  p.update(u"Открытие подключения...", 0, 2);
  p.update(u"Подключение к серверу...", 0, 3);
  p.update(u"Выгружено 1000 байт", 30, 10);
  p.update(u"Выгружено 2000 байт", 60, 20);   // the same step a moment later: held
  p.update(u"Выгружено 3000 байт", 100, 1200); // a second on: printed
  p.end(true, 1300);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "f.txt: Проверка соединения...\n"
            "f.txt: Открытие соединения...\n"
            "f.txt: Открытие подключения...\n"
            "f.txt: Подключение к серверу...\n"
            "f.txt: Выгружено 1000 байт\n"
            "f.txt: Выгружено 3000 байт\n");
}

}  // namespace
}  // namespace fv
