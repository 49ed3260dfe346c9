// The program's start-up and shut-down with the data files: run the real
// executable on a data folder of its own and look at what it leaves there.
#include <filesystem>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "tests/stores/StoreTestSupport.h"

extern char** environ;

namespace fv {
namespace {

using test::TempDir;

// Runs the program with FERROVOX_HOME=home; its exit status, or -1 when it
// did not end within the time limit (it is killed then).
int runProgram(const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    if (var.rfind("FERROVOX_", 0) != 0 && var.rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(var);
  }
  env.push_back("FERROVOX_HOME=" + home);
  // A memory screen instead of a display, quitting once everything is built;
  // the single-instance socket in a folder of its own.
  env.push_back("FERROVOX_VIDEO=headless");
  env.push_back("FERROVOX_QUIT_AFTER_START=1");
  char runtime[] = "/tmp/fv-run-XXXXXX";
  if (!::mkdtemp(runtime)) return -4;
  env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = FV_FERROVOX_PATH;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  const auto cleanUp = [&runtime] { std::filesystem::remove_all(runtime); };
  if (rc != 0) {
    cleanUp();
    return -2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      cleanUp();
      return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      cleanUp();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(ProgramStores, FirstRunCreatesEveryDataFile) {
  TempDir home;
  ASSERT_EQ(runProgram(home.path), 0);
  EXPECT_EQ(test::readBytes(home.file("settings.xml")), test::golden("settings_defaults_96dpi.xml"));
  EXPECT_EQ(test::readBytes(home.file("servers.xml")), test::golden("servers_empty.xml"));
  EXPECT_EQ(test::readBytes(home.file("folders.xml")), test::golden("folders_empty.xml"));
  EXPECT_EQ(test::readBytes(home.file("uploads.xml")), test::golden("uploads_fresh.xml"));
  EXPECT_EQ(test::modeOf(home.file("servers.xml")), 0600u);
}

// uploads.xml too is written only when something changed: its changes go
// to a journal, folded into the file at shut-down.
TEST(ProgramStores, ShutDownWritesSettingsAlwaysTheOthersWhenChanged) {
  TempDir home;
  const char* files[][2] = {{"settings.xml", "settings_defaults_96dpi.xml"},
                            {"servers.xml", "servers_one.xml"},
                            {"folders.xml", "folders_three.xml"},
                            {"uploads.xml", "uploads_two_one.xml"}};
  for (const auto& f : files) test::writeBytes(home.file(f[0]), test::golden(f[1]));
  ::chmod(home.file("servers.xml").c_str(), 0600);
  ino_t before[4];
  for (int i = 0; i < 4; ++i) before[i] = test::inodeOf(home.file(files[i][0]));

  ASSERT_EQ(runProgram(home.path), 0);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(files[i][0]);
    EXPECT_EQ(test::readBytes(home.file(files[i][0])), test::golden(files[i][1]));
    const bool rewritten = test::inodeOf(home.file(files[i][0])) != before[i];
    EXPECT_EQ(rewritten, i == 0);
  }
  // The four data files and config.xml (no journal after a clean exit).
  EXPECT_TRUE(home.names("").size() == 5u) << "nothing kept aside, no temporary files left";
}

}  // namespace
}  // namespace fv
