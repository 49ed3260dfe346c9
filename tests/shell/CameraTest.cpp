/*
 * Runs camera capture, desktop Exec quoting and shortcut creation against real child processes and
 * real files in temporary folders. The capture tests let ordinary programs such as cp and false
 * act as the camera, then compare the returned path, the file on disk and the messages shown to
 * the user. Those messages collect in a process-wide queue that takeShownMessages empties, so it
 * is drained before a test and read after a call. The shortcut tests steer the target folder
 * through environment variables, which are process-wide too and have to be put back after the
 * call.
 */
#include "shell/Camera.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "system/Message.h"
#include "text/Text.h"

namespace fv {
namespace {

namespace fs = std::filesystem;

fs::path freshFolder(const std::string& name) {
  // The process id keeps parallel runs apart, and remove_all clears what an earlier process with
  // the same id may have left; a missing folder is no error for it.
  const fs::path p = fs::temp_directory_path() / ("fv-camera-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    takeShownMessages();
    folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fixture = folder / "fixture.jpg";
    // The unnamed stream is destroyed at the end of the statement, so the eight bytes are flushed
    // and closed before a child process copies them.
    std::ofstream(fixture) << "JPEGDATA";
    output = fromUtf8((folder / "out.jpg").string());
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder, fixture;
  std::u16string output;
};

TEST_F(CaptureTest, CommandThatWritesTheFileCaptures) {
  // %o in an argument is replaced by the output path, so this runs cp with the fixture as source
  // and out.jpg as target. The size check below counts the 8 letters of JPEGDATA.
  const auto path = captureWithCamera(1, {"cp", fixture.string(), "%o"}, output);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, output);
  EXPECT_EQ(fs::file_size(toUtf8(output)), 8u);
  EXPECT_TRUE(takeShownMessages().empty());
}

TEST_F(CaptureTest, ExitZeroWithoutFileIsACancel) {
  // Exit status 0 is not enough for a capture: without an output file the result is empty, and no
  // message appears because the user is taken to have cancelled.
  EXPECT_FALSE(captureWithCamera(1, {"true", "%o"}, output));
  EXPECT_TRUE(takeShownMessages().empty());
}

TEST_F(CaptureTest, FailuresShowTheCameraMessage) {
  // Three kinds of failure: exit status 1, a program that cannot be started, and another non-zero
  // status. They share one message.
  const std::vector<std::vector<std::string>> failing = {
      {"false"}, {"/nonexistent/camera-program", "%o"}, {"sh", "-c", "exit 3"}};
  for (const auto& command : failing) {
    EXPECT_FALSE(captureWithCamera(0, command, output)) << command[0];
    // Taking the messages also empties the queue, so a message from one command cannot satisfy the
    // check for the next.
    EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{u"Возможно, камера отключена в реестре..."})
        << command[0];
  }
  EXPECT_FALSE(fs::exists(toUtf8(output)));
  // An empty command has no program to run; it is refused with a different message from a failed
  // one.
  EXPECT_FALSE(captureWithCamera(0, {}, output));
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{u"An invalid argument was specified. "});
}

TEST_F(CaptureTest, OutputPathIsOneArgumentWhateverItHolds) {
  const std::u16string odd = fromUtf8((folder / "a b;$(touch x)'.jpg").string());
  ASSERT_TRUE(captureWithCamera(1, {"cp", fixture.string(), "%o"}, odd));
  EXPECT_TRUE(fs::exists(toUtf8(odd)));
  EXPECT_FALSE(fs::exists(folder / "x"));
}

TEST_F(CaptureTest, FileNamesAreDatedAndFresh) {
  const std::u16string folderText = fromUtf8(folder.string() + "/");
  const std::u16string photo = captureFileName(folderText, 1);
  const std::u16string video = captureFileName(folderText, 0);
  EXPECT_EQ(photo.substr(photo.size() - 4), u".jpg");
  EXPECT_EQ(video.substr(video.size() - 4), u".mp4");
  // 8 date digits, an underscore and 6 time digits make 15 characters, and the extension adds 4.
  EXPECT_EQ(photo.size(), folderText.size() + 15 + 4);  // YYYYMMDD_HHMMSS.jpg
  // Occupies the first name. A second call within the same second would give that name again
  // unless it looks at the disk; if the clock has moved on, the names differ anyway.
  std::ofstream(toUtf8(photo)) << "x";
  const std::u16string next = captureFileName(folderText, 1);
  EXPECT_NE(next, photo);
}

// A plain argument stays bare, while one with a space, $, " or % is quoted. In the last case the
// four backslashes of the C++ literal are two in the result, so $ becomes \\$ there and 100%
// becomes "100%%".
TEST(DesktopExec, QuotesByTheDesktopEntryRules) {
  EXPECT_EQ(desktopExecLine({"/usr/bin/ferrovox", "cmd-camera-1-default_0"}),
            "/usr/bin/ferrovox cmd-camera-1-default_0");
  EXPECT_EQ(desktopExecLine({"/opt/My Apps/ferrovox", "x"}), "\"/opt/My Apps/ferrovox\" x");
  // $ and " are escaped inside the quotes, and the backslash of that escape is
  // doubled by the string rule; % is a field code and is doubled.
  EXPECT_EQ(desktopExecLine({"/a$b/\"q\"", "100%"}), "\"/a\\\\$b/\\\\\"q\\\\\"\" \"100%%\"");
}

TEST(CameraShortcuts, TwoValidEntries) {
  const fs::path data = freshFolder("shortcuts");
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::unsetenv("FERROVOX_HOME");
  const ShortcutResult made = createCameraShortcuts("/opt/Ferrovox app/ferrovox");
  ::unsetenv("XDG_DATA_HOME");
  // The variable is unset before this line because a failing ASSERT leaves the test at once and
  // would pass the setting on to later tests.
  ASSERT_TRUE(made.ok);
  const fs::path photo = data / "applications" / "Ferrovox - фото.desktop";
  const fs::path video = data / "applications" / "Ferrovox - видео.desktop";
  EXPECT_EQ(made.created, (std::vector<std::string>{photo.string(), video.string()}));
  // The user is told where they are.
  EXPECT_EQ(shortcutMessage(made), u"Ярлыки камеры созданы:\n" + fromUtf8(photo.string()) + u"\n" +
                                       fromUtf8(video.string()));
  ASSERT_TRUE(fs::exists(photo));
  ASSERT_TRUE(fs::exists(video));
  std::ifstream in(photo);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("Exec=\"/opt/Ferrovox app/ferrovox\" cmd-camera-1-default_0\n"), std::string::npos);
  EXPECT_NE(content.find("Icon=camera-photo\n"), std::string::npos);
  if (::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    for (const auto& f : {photo, video}) {
      // The command goes through a shell, and the file names hold spaces, so the path needs its
      // quotes.
      const std::string cmd = "desktop-file-validate '" + f.string() + "'";
      EXPECT_EQ(::system(cmd.c_str()), 0) << f;
    }
  } else {
    ADD_FAILURE() << "desktop-file-validate is missing (desktop-file-utils)";
  }
  fs::remove_all(data);
}

// A relative XDG_DATA_HOME is ignored: the entries go below $HOME, not below
// the current folder.
TEST(CameraShortcuts, RelativeDataHomeIsIgnored) {
  const fs::path home = freshFolder("shortcuts-relative");
  // An empty folder serves as the current one, so an entry written relative to it would show up in
  // the is_empty check.
  const fs::path cwd = home / "cwd";
  fs::create_directories(cwd);
  const char* oldHome = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer from getenv. Later oldHome is merely tested
  // for null, which tells an unset HOME from an empty one.
  const std::string keptHome = oldHome ? oldHome : "";
  const fs::path keptCwd = fs::current_path();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", "share", 1);
  ::unsetenv("FERROVOX_HOME");
  fs::current_path(cwd);
  const ShortcutResult made = createCameraShortcuts("/usr/bin/ferrovox");
  fs::current_path(keptCwd);
  ::unsetenv("XDG_DATA_HOME");
  if (oldHome) ::setenv("HOME", keptHome.c_str(), 1);
  else ::unsetenv("HOME");
  ASSERT_TRUE(made.ok);
  EXPECT_EQ(made.folder, (home / ".local" / "share" / "applications").string());
  EXPECT_TRUE(fs::exists(home / ".local" / "share" / "applications" / "Ferrovox - фото.desktop"));
  EXPECT_TRUE(fs::is_empty(cwd));
  fs::remove_all(home);
}

// A program run with its own data folder writes shortcuts that run it with
// the same one; a folder that cannot take the entries says so.
TEST(CameraShortcuts, CarryTheDataFolderAndReportFailures) {
  const fs::path data = freshFolder("shortcuts-home");
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("FERROVOX_HOME", "/home/anna/Ferrovox data", 1);
  const ShortcutResult made = createCameraShortcuts("/usr/bin/ferrovox");
  ::unsetenv("FERROVOX_HOME");
  ASSERT_TRUE(made.ok);
  std::ifstream in(data / "applications" / "Ferrovox - видео.desktop");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole assignment is quoted because its value contains a space; env then sets the variable
  // before it starts the program.
  EXPECT_NE(content.find("Exec=env \"FERROVOX_HOME=/home/anna/Ferrovox data\" /usr/bin/ferrovox "
                         "cmd-camera-0-default_0\n"),
            std::string::npos)
      << content;
  if (::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    const std::string cmd = "desktop-file-validate '" + (data / "applications" / "Ferrovox - видео.desktop").string() + "'";
    EXPECT_EQ(::system(cmd.c_str()), 0);
  }
  fs::remove_all(data);

  // applications/ is a file: nothing can be written below it.
  const fs::path blocked = freshFolder("shortcuts-blocked");
  std::ofstream(blocked / "applications") << "not a folder";
  ::setenv("XDG_DATA_HOME", blocked.c_str(), 1);
  const ShortcutResult failed = createCameraShortcuts("/usr/bin/ferrovox");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.created.empty());
  EXPECT_EQ(shortcutMessage(failed), u"Не удалось создать ярлыки в " + fromUtf8((blocked / "applications").string()));
  fs::remove_all(blocked);
}

}  // namespace
}  // namespace fv
