/*
 * Checks which data folder App picks when it is built and what it leaves there, along with two
 * path helpers and the mapping from settings to scroll tuning. The folder tests pass an executable
 * path, steer the choice through FERROVOX_HOME, XDG_CONFIG_HOME and HOME, then compare dataFolder
 * and the files on disk. These variables belong to the whole process, so they must be set before
 * the App is built and undone afterwards. Fixture tests keep their files below a temporary root.
 */
#include "shell/App.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "text/Text.h"

namespace fv {
namespace {

namespace fs = std::filesystem;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; the removal below clears what an earlier
    // process with the same id may have left.
    root = fs::temp_directory_path() / ("fv-app-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    ::unsetenv("FERROVOX_HOME");
  }
  void TearDown() override {
    ::unsetenv("FERROVOX_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    fs::permissions(root, fs::perms::owner_all);
    fs::remove_all(root);
  }
  fs::path root;
};

// The lists scroll by the user's kinesis settings; with none given they
// scroll as with fresh settings.
TEST(AppScrollTuning, TakesEveryKinesisSettingAndSharesTheDefaults) {
  auto fields = [](const ScrollTuning& t) {
    return std::vector<long>{t.enabled, t.refreshInterval, t.initialSpeed, t.deceleration, t.minGesture};
  };
  EXPECT_EQ(fields(scrollTuningOf(Settings{})), fields(ScrollTuning::defaults()));
  Settings s;
  s.kinesis_Enabled = 0;
  s.kinesis_RefreshInterval = 21;
  s.kinesis_InitialSpeed = 32;
  s.kinesis_Deacceleration = 43;
  s.kinesis_MinGesture = 54;
  // userScale has no place in the expected list; its distinct value would show if it were picked
  // by mistake, just as 21 to 54 would expose swapped fields.
  s.userScale = 65;
  EXPECT_EQ(fields(scrollTuningOf(s)), (std::vector<long>{0, 21, 32, 43, 54}));
}

TEST(AppPaths, FolderOfPath) {
  EXPECT_EQ(folderOfPath(u"/usr/bin/ferrovox"), u"/usr/bin/");
  EXPECT_EQ(folderOfPath(u"/ferrovox"), u"/");
  EXPECT_EQ(folderOfPath(u"ferrovox"), u"ferrovox");
}

TEST_F(AppTest, FerrovoxHomeWinsAndMissingFilesAreCreatedEmpty) {
  const fs::path home = root / "home";
  ::setenv("FERROVOX_HOME", home.c_str(), 1);
  App app(u"cmd-camera-1-default_0", (root / "bin" / "ferrovox").string());
  EXPECT_EQ(app.dataFolder, fromUtf8(home.string() + "/"));
  EXPECT_EQ(app.serversPath, fromUtf8(home.string() + "/servers.xml"));
  EXPECT_EQ(app.commandLine, u"cmd-camera-1-default_0");
  EXPECT_EQ(app.versionText, u"0.0.2b1");
  for (const char* name : {"servers.xml", "settings.xml", "uploads.xml"}) {
    ASSERT_TRUE(fs::exists(home / name)) << name;
    EXPECT_EQ(fs::file_size(home / name), 0u) << name;
  }
  EXPECT_FALSE(fs::exists(home / "folders.xml"));
  // A plain stream under the usual umask 022 would give 0644, but servers.xml must be readable by
  // its owner alone. The mask 0777 drops the file type bits.
  struct stat st {};
  ASSERT_EQ(::stat((home / "servers.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AppTest, ExistingFilesKeepTheirContent) {
  ::setenv("FERROVOX_HOME", root.c_str(), 1);
  // The unnamed stream is destroyed at the semicolon, which flushes and closes the file before App
  // looks at it.
  std::ofstream(root / "uploads.xml") << "keep me";
  App app(u"", (root / "ferrovox").string());
  std::ifstream in(root / "uploads.xml");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep me");
}

TEST_F(AppTest, ExecutableFolderOnlyForAPortableInstall) {
  // What lies beside the executable, and whether its folder holds the data.
  struct Case {
    const char* beside;  // a file beside the executable, or nullptr
    bool portable;
  };
  const Case cases[] = {
      {nullptr, false},        // a plain writable folder: the user's config folder
      {"portable", true},      // asked for
      {"settings.xml", true},  // an earlier portable run's data
      {"uploads.xml", true},
      {"config.xml", true},
      {"notes.txt", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh folder per case (bin0, bin1, ...) keeps the files of one case from making the next
    // look portable.
    const fs::path bin = root / ("bin" + std::to_string(n++));
    fs::create_directories(bin);
    if (c.beside) std::ofstream(bin / c.beside) << "";
    ::setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
    App app(u"", (bin / "ferrovox").string());
    SCOPED_TRACE(c.beside ? c.beside : "nothing");
    EXPECT_EQ(app.dataFolder, fromUtf8(c.portable ? bin.string() + "/"
                                                  : (root / "cfg" / "ferrovox").string() + "/"));
    EXPECT_EQ(fs::exists(bin / "servers.xml"), c.portable);
  }
}

TEST_F(AppTest, SystemFoldersNeverHoldTheData) {
  for (const char16_t* folder : {u"/usr/bin/", u"/usr/local/bin/", u"/opt/ferrovox/bin/",
                                 u"/bin/", u"/snap/ferrovox/1/bin/"})
    EXPECT_TRUE(isSystemFolder(folder)) << toUtf8(folder);
  // /usrlocal/ begins with the same letters as /usr/ but is another folder: the match must end at
  // a slash.
  for (const char16_t* folder : {u"/home/anna/ferrovox/", u"/media/usb/ferrovox/", u"/tmp/x/",
                                 u"/usrlocal/"})
    EXPECT_FALSE(isSystemFolder(folder)) << toUtf8(folder);
  // Even with the marker and as root, /usr/bin is not a data folder.
  if (fs::exists("/usr/bin/portable")) GTEST_SKIP() << "the machine has a /usr/bin/portable";
  ::setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  App app(u"", "/usr/bin/ferrovox");
  EXPECT_EQ(app.dataFolder, fromUtf8((root / "cfg" / "ferrovox").string() + "/"));
}

// A relative XDG_CONFIG_HOME is ignored: the data go below $HOME, never
// below the folder the program was started in.
TEST_F(AppTest, RelativeXdgConfigHomeIsIgnored) {
  const fs::path home = root / "home", cwd = root / "cwd";
  fs::create_directories(home);
  fs::create_directories(cwd);
  const char* oldHome = std::getenv("HOME");
  // Copied, since the setenv below may invalidate the pointer that getenv returned.
  const std::string keptHome = oldHome ? oldHome : "";
  const fs::path keptCwd = fs::current_path();
  ::setenv("HOME", home.c_str(), 1);
  fs::current_path(cwd);
  // All three spellings resolve to cwd/cfg, so a folder created from any of them would leave cwd
  // non-empty.
  for (const char* relative : {"cfg", "./cfg", "../cwd/cfg"}) {
    SCOPED_TRACE(relative);
    ::setenv("XDG_CONFIG_HOME", relative, 1);
    App app(u"", (root / "bin" / "ferrovox").string());
    EXPECT_EQ(app.dataFolder, fromUtf8((home / ".config" / "ferrovox").string() + "/"));
    EXPECT_TRUE(fs::is_empty(cwd));
  }
  // Leave cwd before TearDown deletes it; later tests in this process would otherwise start in a
  // removed folder.
  fs::current_path(keptCwd);
  if (oldHome) ::setenv("HOME", keptHome.c_str(), 1);
  else ::unsetenv("HOME");
}

TEST_F(AppTest, ReadOnlyExecutableFolderFallsBackToXdgConfig) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can write into any folder";
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "portable") << "";
  // Read and search rights let the marker be seen but no file be created, so the fallback comes
  // from the lack of write access and not from a missing marker.
  fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec);
  ::setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  App app(u"", (bin / "ferrovox").string());
  // Restored before the checks, so that a failing ASSERT below still leaves a tree TearDown can
  // delete.
  fs::permissions(bin, fs::perms::owner_all);
  EXPECT_EQ(app.dataFolder, fromUtf8((root / "cfg" / "ferrovox").string() + "/"));
  struct stat st {};
  ASSERT_EQ(::stat((root / "cfg" / "ferrovox").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace fv
