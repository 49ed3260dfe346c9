// One instance per user: a second start hands its command text to the first
// and waits for it; a crashed instance's socket does not block; a hung one
// does not hang the second start; peers of other users are refused.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"
#include "window/SingleInstance.h"

namespace {

using fvtest::Child;
using fvtest::TempDir;

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The raise shows in the log a moment after the answer (the window notices
// it on its next timer tick).
bool logGets(const std::string& path, const std::string& what, int timeoutMs = 3000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (slurp(path).find(what) != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(runtime_.path.empty());
    env_ = {{"XDG_RUNTIME_DIR", runtime_.path}, {"FERROVOX_VIDEO", "headless"}};
    log_ = runtime_.file("received.log");
  }
  void TearDown() override {
    if (first_.pid > 0) {
      send({"quit"});
      if (fvtest::waitFor(first_, 5000) != 0) ADD_FAILURE() << "the first instance did not end cleanly";
    }
    if (first_.outFd >= 0) close(first_.outFd);
  }
  // Starts the first instance; the socket path it listens on.
  std::string startFirst(const char* mode = "serve") {
    first_ = fvtest::spawn({probe(), mode, log_}, env_);
    const std::string line = fvtest::readLine(first_, 10000);
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
    return line.size() > 6 ? line.substr(6) : std::string();
  }
  int send(const std::vector<std::string>& words, std::map<std::string, std::string> extra = {}) {
    std::vector<std::string> argv = {probe(), "send"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto env = env_;
    for (auto& [k, v] : extra) env[k] = v;
    return fvtest::run(argv, nullptr, 20000, env);
  }
  static std::string probe() { return fvtest::builtProgram("instance_probe"); }

  TempDir runtime_;
  std::map<std::string, std::string> env_;
  std::string log_;
  Child first_;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverItsCommandTextAndWaitsForIt) {
  const std::string socket = startFirst();
  EXPECT_EQ(socket, runtime_.file("CFerrovox_WndMain"));
  struct stat st;
  ASSERT_EQ(lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is for its user alone";

  EXPECT_EQ(send({"cmd-camera-1-default_0"}), 0);
  // The sender returned only after the window had handled the record.
  EXPECT_NE(slurp(log_).find("tag=72 bytes=46 terminated=1 text=cmd-camera-1-default_0\n"), std::string::npos)
      << slurp(log_);
  EXPECT_TRUE(logGets(log_, "raised\n"));

  // Text beyond ASCII goes as UTF-16: 4 characters + terminator = 10 bytes.
  EXPECT_EQ(send({"фото", "x"}), 0);
  EXPECT_NE(slurp(log_).find("tag=72 bytes=14 terminated=1 text=фото x\n"), std::string::npos);
}

TEST_F(SingleInstanceTest, AnEmptyCommandLineOnlyRaisesTheWindow) {
  startFirst();
  EXPECT_EQ(send({}), 0);
  EXPECT_TRUE(logGets(log_, "raised\n"));
  EXPECT_EQ(slurp(log_).find("tag="), std::string::npos) << "no WM_COPYDATA for an empty command line";
}

TEST_F(SingleInstanceTest, WithoutARunningInstanceNothingIsHandedOver) {
  EXPECT_EQ(send({"cmd-camera-1-default_0"}), 10);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceDoesNotBlockTheNextStart) {
  // A bound socket whose owner is gone: connecting to it is refused.
  const std::string path = runtime_.file("CFerrovox_WndMain");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);

  EXPECT_EQ(startFirst(), path);
  EXPECT_EQ(send({"after-crash"}), 0);
  EXPECT_NE(slurp(log_).find("text=after-crash\n"), std::string::npos);
}

TEST_F(SingleInstanceTest, AHungInstanceDoesNotHangTheSecondStart) {
  startFirst("serve-hung");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send({"slow"}, {{"FV_PROBE_TIMEOUT_MS", "500"}}), 4);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(2900)) << "the sender waited for the hung window";
  // When the window comes back, the text of the sender that gave up (and
  // said it was not taken) is not carried out after all.
  EXPECT_EQ(send({"after"}), 0);
  EXPECT_NE(slurp(log_).find("text=after\n"), std::string::npos);
  EXPECT_EQ(slurp(log_).find("text=slow\n"), std::string::npos) << slurp(log_);
}

// A window that took the request is waited for as long as it works on it
// (the time-out is for a sign of life, not for the handling).
TEST_F(SingleInstanceTest, AWindowAtWorkOnTheRequestIsWaitedFor) {
  startFirst("serve-slow");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send({"slow"}, {{"FV_PROBE_TIMEOUT_MS", "500"}}), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2900)) << "the sender gave up on a window at work";
  EXPECT_NE(slurp(log_).find("text=slow\n"), std::string::npos);
}

TEST_F(SingleInstanceTest, HalfOpenPeersStallNobodyAndAreDroppedSoon) {
  const std::string socket = startFirst();
  // Peers that connect and stop: before the header, inside it, and inside
  // the text (a request of 40 bytes that sends 6).
  struct Stall {
    const char* what;
    std::string bytes;
  };
  std::string header("FVX1", 4);
  const std::uint32_t fields[3] = {1, 72, 40};
  header.append(reinterpret_cast<const char*>(fields), sizeof fields);
  const Stall stalls[] = {{"nothing", ""}, {"half a header", header.substr(0, 6)},
                          {"part of the text", header + std::string("a\0b\0c\0", 6)}};
  std::vector<int> peers;
  for (int round = 0; round < 7; ++round) {
    for (const Stall& stall : stalls) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, socket.c_str());
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << stall.what;
      if (!stall.bytes.empty()) {
        ASSERT_EQ(write(fd, stall.bytes.data(), stall.bytes.size()), static_cast<ssize_t>(stall.bytes.size()));
      }
      peers.push_back(fd);
    }
  }

  // Twenty-one stalled peers ahead of it, a real start is still handled
  // (within the sender's 10 s, which a peer-by-peer wait would exceed) ...
  EXPECT_EQ(send({"after-the-stalled"}), 0);
  EXPECT_NE(slurp(log_).find("text=after-the-stalled\n"), std::string::npos) << slurp(log_);
  // ... and every stalled peer is dropped without an answer.
  for (size_t i = 0; i < peers.size(); ++i) {
    pollfd p{peers[i], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 15000), 1) << "peer " << i << " (" << stalls[i % 3].what << ") is still held";
    char byte = 0;
    EXPECT_EQ(read(peers[i], &byte, 1), 0) << "peer " << i << " got an answer";
    close(peers[i]);
  }
  // The instance goes on serving.
  EXPECT_EQ(send({"later"}), 0);
  EXPECT_NE(slurp(log_).find("text=later\n"), std::string::npos);
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // Open the folder and the socket to everyone so that only the user check
  // stands between the peer and the window.
  ASSERT_EQ(chmod(runtime_.path.c_str(), 0755), 0);
  const std::string socket = startFirst();
  ASSERT_EQ(chmod(socket.c_str(), 0666), 0);

  // The peer speaks the exchange itself (no checks of its own) and reports
  // whether an answer came.
  const std::string peer =
      "import socket, struct, sys\n"
      "data = 'from-nobody\\0'.encode('utf-16-le')\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "s.settimeout(10)\n"
      "s.connect(sys.argv[1])\n"
      "try:\n"
      "    s.sendall(b'FVX1' + struct.pack('=III', 1, 72, len(data)) + data)\n"
      "    answer = s.recv(12)\n"
      "except OSError:\n"
      "    answer = b''\n"
      "print('answered' if len(answer) > 0 else 'refused')\n";
  std::string out;
  const int code = fvtest::run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                "/usr/bin/python3", "-c", peer, socket},
                               &out, 20000, env_);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "refused\n");
  // The same request from our own user goes through.
  EXPECT_EQ(fvtest::run({probe(), "raw", socket, "from-root"}, nullptr, 20000, env_), 0);
  const std::string log = slurp(log_);
  EXPECT_EQ(log.find("from-nobody"), std::string::npos) << log;
  EXPECT_NE(log.find("text=from-root\n"), std::string::npos) << log;
}

// This test process's own mount namespace with an empty /run/user, so that
// no /run/user/<uid> of the machine takes part; false when it cannot be had
// (not root).
bool privateRunUser() {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", "/run/user", "tmpfs", 0, "mode=0755") == 0;
}

TEST(SingleInstancePath, FallsBackToAPrivateFolderInTmp) {
  if (!privateRunUser() && access(("/run/user/" + std::to_string(geteuid())).c_str(), F_OK) == 0)
    GTEST_SKIP() << "this machine's /run/user/<uid> comes first";
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  unsetenv("XDG_RUNTIME_DIR");
  const std::string path = fv::SingleInstance::socketPathFor(u"CFerrovox_WndMain");
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.rfind("/tmp/ferrovox-", 0), 0u) << path;
  const std::string folder = path.substr(0, path.find_last_of('/'));
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

// A runtime folder is used only when it is a real folder of ours that
// nobody else may write in; a sender looks in each such folder, in order.
TEST(SingleInstancePath, RuntimeFoldersAreTrustedOnlyWhenOursAndClosed) {
  if (!privateRunUser()) GTEST_SKIP() << "needs root for a private mount namespace";
  TempDir dir;
  const std::string runUser = "/run/user/" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(runUser.c_str(), 0700), 0);
  const std::string mine = dir.file("mine"), others = dir.file("others"), open = dir.file("open"),
                    link = dir.file("link");
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(others.c_str(), 0700), 0);
  ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  struct Case {
    const char* xdg;
    std::string first;  // where the socket goes
  };
  const Case cases[] = {
      {mine.c_str(), mine + "/n"},
      {others.c_str(), runUser + "/n"},  // another user's
      {open.c_str(), runUser + "/n"},    // others may write in it
      {link.c_str(), runUser + "/n"},    // a link, wherever it points
      {"relative/run", runUser + "/n"},
  };
  for (const Case& c : cases) {
    setenv("XDG_RUNTIME_DIR", c.xdg, 1);
    EXPECT_EQ(fv::SingleInstance::socketPathFor(u"n"), c.first) << c.xdg;
    const std::vector<std::string> all = fv::SingleInstance::socketPathsFor(u"n");
    ASSERT_FALSE(all.empty()) << c.xdg;
    EXPECT_EQ(all[0], c.first) << c.xdg;
    for (const std::string& p : all) {
      EXPECT_EQ(p.find(others), std::string::npos) << c.xdg;
      EXPECT_EQ(p.find(open), std::string::npos) << c.xdg;
    }
  }
  // With XDG_RUNTIME_DIR of ours, the session's /run/user/<uid> is still
  // among the places a sender looks.
  setenv("XDG_RUNTIME_DIR", mine.c_str(), 1);
  const std::vector<std::string> all = fv::SingleInstance::socketPathsFor(u"n");
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[1], runUser + "/n");
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

// The instance's name follows the data folder's real path: two spellings of
// one folder name one instance, two folders two.
TEST(SingleInstancePath, TheNameFollowsTheDataFoldersRealPath) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("b").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.file("a").c_str(), dir.file("to-a").c_str()), 0);
  const std::u16string a = fv::SingleInstance::instanceName(u"C", dir.file("a") + "/");
  EXPECT_EQ(a.rfind(u"C-", 0), 0u);
  EXPECT_EQ(a.size(), 2u + 16u);
  EXPECT_EQ(fv::SingleInstance::instanceName(u"C", dir.file("a")), a);
  EXPECT_EQ(fv::SingleInstance::instanceName(u"C", dir.file("to-a") + "/"), a);
  EXPECT_EQ(fv::SingleInstance::instanceName(u"C", dir.file("b/../a/")), a);
  EXPECT_NE(fv::SingleInstance::instanceName(u"C", dir.file("b") + "/"), a);
}

}  // namespace
