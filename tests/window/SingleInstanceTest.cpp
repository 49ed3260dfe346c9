// One instance per user: a second start hands its command text to the first
// and waits for it; a crashed instance's socket does not block; a hung one
// does not hang the second start; peers of other users are refused.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
  EXPECT_LT(took, std::chrono::milliseconds(2900)) << "the sender waited for the hung handler";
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
      "    answer = s.recv(8)\n"
      "except OSError:\n"
      "    answer = b''\n"
      "print('answered' if len(answer) == 8 else 'refused')\n";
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

TEST(SingleInstancePath, FallsBackToAPrivateFolderInTmp) {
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

}  // namespace
