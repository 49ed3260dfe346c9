// Which window a command reaches: one instance per data folder (two windows
// on two folders run side by side and never take each other's commands),
// and every command either reaches the window of its folder, or takes the
// folder's lock, or says within a few seconds why it cannot and fails: a
// hung window, a refused hand-over, a window started with another runtime
// folder, a runtime folder another user made.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace fv::e2e {
namespace {

using test::readFile;
using test::writeFile;
using Clock = std::chrono::steady_clock;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
  long ms = 0;  // how long it ran
};

// Runs the program (through sh -c script when given: "$@" is the program and
// args) with the sandbox's environment and no display; stderr to a file.
Result runCommand(const Sandbox& box, const std::vector<std::string>& args, Env extra = {},
                  const std::string& script = "exec \"$@\"", int timeoutMs = 60000) {
  static int runs = 0;
  const std::string errPath = box.dir.path + "/stderr-" + std::to_string(++runs);
  std::vector<std::string> argv = {"/bin/sh", "-c", script + " 2>\"$FV_TEST_ERR\"", "sh", programPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  Env e = box.env();
  e["DISPLAY"] = "";
  e["WAYLAND_DISPLAY"] = "";
  e["FV_TEST_ERR"] = errPath;
  for (const auto& [k, v] : extra) e[k] = v;
  Result r;
  const auto start = Clock::now();
  r.status = runTool(argv, e, &r.out, timeoutMs);
  r.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  r.err = readFile(errPath);
  return r;
}

// A server of the user's in servers.xml: the test's FTP server under
// account user, its links under web.
void writeServer(const Sandbox& box, const std::string& name, int port, const std::string& user,
                 const std::string& password, const std::string& web) {
  writeUtf16File(box.file("servers.xml"),
                 "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<servers version=\"1.0\">\n\t<server>\n"
                 "\t\t<name>" + name + "</name>\n\t\t<ftp>127.0.0.1</ftp>\n\t\t<user>" + user +
                 "</user>\n\t\t<password>" + password + "</password>\n\t\t<websrv>" + web +
                 "</websrv>\n\t\t<port>" + std::to_string(port) + "</port>\n\t</server>\n</servers>\n");
}

std::vector<HistoryEntryText> historyOf(const Sandbox& box) {
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  EXPECT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history)) << box.file("uploads.xml");
  return history;
}

// Closes a window as a logout does (SIGTERM: the data files are saved).
int closeWindow(Program& window) {
  ::kill(window.pid(), SIGTERM);
  return window.waitExit(30000);
}

// A socket where the window of a data folder would listen, whose owner takes
// each connection and then never reads nor answers (a hung window).
class HungInstance {
 public:
  explicit HungInstance(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ok = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
    if (ok) thread_ = std::thread([this] {
      for (;;) {
        const int peer = ::accept(fd_, nullptr, nullptr);
        if (peer < 0 || stop_) break;
        peers_.push_back(peer);
      }
    });
  }
  ~HungInstance() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (int p : peers_) ::close(p);
    ::close(fd_);
  }
  bool ok = false;

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<int> peers_;
  std::thread thread_;
};

// ---- one instance per data folder -------------------------------------------------------

TEST(E2eInstance, TwoWindowsOnTwoDataFoldersRunSideBySideAndNeverCross) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  Sandbox a, b;
  // One runtime folder for both, as for one user's session.
  writeConfig(a, ftp.port);
  writeConfig(b, ftp.port);
  // A server called "srv" in each folder, each another account.
  writeServer(a, "srv", ftp.port, "velmorant", "pw0-e2e", "http://a.example");
  writeServer(b, "srv", ftp.port, "ferrovox-public", "pw1-e2e", "http://b.example");
  Program windowA(x, a), windowB(x, b);
  windowB.extraEnv["XDG_RUNTIME_DIR"] = a.run;
  ASSERT_TRUE(windowA.start());
  ASSERT_TRUE(windowA.waitWindow()) << windowA.log();
  ASSERT_TRUE(windowB.start());
  // The second window opens beside the first instead of handing over.
  ASSERT_TRUE(waitUntil([&] { return x.mappedWindows().size() >= 2 || !windowB.running(); }, 20000));
  ASSERT_TRUE(windowB.running()) << windowB.log();
  EXPECT_NE(a.instanceSocket(), a.run + "/" + std::filesystem::path(b.instanceSocket()).filename().string());

  writeFile(a.files + "/fora.txt", "bytes for A");
  writeFile(b.files + "/forb.txt", "bytes for B");
  const Result upA = runCommand(a, {"upload", "--quiet", "--to", "srv", a.files + "/fora.txt"});
  const Result upB = runCommand(b, {"upload", "--quiet", "--to", "srv", b.files + "/forb.txt"},
                                {{"XDG_RUNTIME_DIR", a.run}});
  EXPECT_EQ(upA.status, 0) << upA.err << windowA.log();
  EXPECT_EQ(upB.status, 0) << upB.err << windowB.log();
  EXPECT_EQ(upA.out, "http://a.example/fora.txt\n");
  EXPECT_EQ(upB.out, "http://b.example/forb.txt\n");
  EXPECT_EQ(readFile(ftp.fileOf(0, "fora.txt")), "bytes for A");
  EXPECT_EQ(readFile(ftp.fileOf(1, "forb.txt")), "bytes for B");
  EXPECT_EQ(ftp.sizeOf(1, "fora.txt"), -1) << "A's file went to B's server";
  EXPECT_EQ(ftp.sizeOf(0, "forb.txt"), -1) << "B's file went to A's server";

  EXPECT_EQ(closeWindow(windowA), 0) << windowA.log();
  EXPECT_EQ(closeWindow(windowB), 0) << windowB.log();
  const auto historyA = historyOf(a), historyB = historyOf(b);
  ASSERT_EQ(historyA.size(), 1u);
  ASSERT_EQ(historyB.size(), 1u);
  EXPECT_EQ(historyA[0].link, "http://a.example/fora.txt");
  EXPECT_EQ(historyB[0].link, "http://b.example/forb.txt");
}

// ---- commands that must not hang ----------------------------------------------------------

TEST(E2eInstance, AHungWindowIsGivenUpOnWithinSecondsAndNothingIsQueued) {
  Sandbox box;
  HungInstance hung(box.instanceSocket());
  ASSERT_TRUE(hung.ok);
  writeFile(box.files + "/f.txt", "x");
  const Result up = runCommand(box, {"upload", box.files + "/f.txt"});
  EXPECT_EQ(up.status, 1) << up.err;
  EXPECT_NE(up.err.find("did not answer within 3 s; nothing was handed to it"), std::string::npos) << up.err;
  EXPECT_GE(up.ms, 2500);
  EXPECT_LT(up.ms, 8000);
  const Result text = runCommand(box, {"cmd-camera-1-default_0"}, {{"FERROVOX_VIDEO", "headless"}});
  EXPECT_EQ(text.status, 1) << text.err;
  EXPECT_NE(text.err.find("the running instance did not take the command text within 3 s"), std::string::npos)
      << text.err;
  EXPECT_GE(text.ms, 2500);
  EXPECT_LT(text.ms, 8000) << "a second start waited for a window that never answers";
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  if (std::filesystem::exists(box.file("uploads.xml")) && std::filesystem::file_size(box.file("uploads.xml")) > 0) {
    ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
    EXPECT_TRUE(queue.empty());
  }
}

TEST(E2eInstance, AHandOverTheWindowRefusesIsAnsweredAndClosedAtOnce) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  Sandbox box;
  Program window(x, box);
  ASSERT_TRUE(window.start());
  ASSERT_TRUE(window.waitWindow()) << window.log();
  // More files than one hand-over may name: refused, the reply ends and the
  // connection closes, without waiting for the window's next event.
  const std::string peer =
      "import socket, struct, sys, time\n"
      "body = 'ferrovox-upload 1\\nto default_0\\n' + 'file /f\\n' * 4097\n"
      "data = body.encode()\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "s.settimeout(5)\n"
      "s.connect(sys.argv[1])\n"
      "s.sendall(b'FVX1' + struct.pack('=III', 2, 73, len(data)) + data)\n"
      "start = time.monotonic()\n"
      "got = b''\n"
      "try:\n"
      "    while True:\n"
      "        chunk = s.recv(4096)\n"
      "        if not chunk: break\n"
      "        got += chunk\n"
      "except socket.timeout:\n"
      "    got += b'(still open)\\n'\n"
      "sys.stdout.write(got.decode())\n"
      "print('closed in %.1f s' % (time.monotonic() - start))\n";
  std::string out;
  EXPECT_EQ(runTool({"/usr/bin/python3", "-c", peer, box.instanceSocket()}, box.env(), &out), 0) << out;
  EXPECT_EQ(out.rfind("error refused: too many files\nend 2\nclosed in ", 0), 0u) << out;
  EXPECT_EQ(closeWindow(window), 0) << window.log();
}

TEST(E2eInstance, ResumeIsHandedToTheWindowLikeUpload) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  Sandbox box;
  writeConfig(box, ftp.port);
  const std::string path = box.files + "/queued.bin";
  writeFile(path, test::makeBytes(200 * 1024, 21));
  writeUploads(box.file("uploads.xml"), {{"default_0", path, 0, 200 * 1024}});
  Program window(x, box);
  ASSERT_TRUE(window.start());
  ASSERT_TRUE(window.waitWindow()) << window.log();
  const Result none = runCommand(box, {"resume", "2"});
  EXPECT_EQ(none.status, 2) << none.err;
  EXPECT_NE(none.err.find("no queued upload 2"), std::string::npos) << none.err;
  const Result resumed = runCommand(box, {"resume", "1"}, {}, "exec \"$@\"", 30000);
  ASSERT_EQ(resumed.status, 0) << resumed.err << window.log();
  EXPECT_EQ(resumed.out, webOf(0) + "/queued.bin\n");
  // The window's own status texts came back, named after the queued file.
  EXPECT_NE(resumed.err.find("queued.bin: Выгружено 204800 байт"), std::string::npos) << resumed.err;
  EXPECT_EQ(readFile(ftp.fileOf(0, "queued.bin")), readFile(path));
  EXPECT_EQ(closeWindow(window), 0) << window.log();
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].link, webOf(0) + "/queued.bin");
}

// ---- runtime folders, in a private mount namespace -------------------------------------

// This test process's own mount namespace, with an empty tmpfs on /run/user
// (no /run/user/<uid> unless the test makes one); false when it cannot be had.
bool privateRunUser() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  ::mkdir("/run/user", 0755);
  return ::mount("tmpfs", "/run/user", "tmpfs", 0, "mode=0755") == 0;
}

// A command run from cron or ssh, without the desktop's XDG_RUNTIME_DIR,
// still finds the window that listens in /run/user/<uid>.
TEST(E2eInstance, ACommandWithoutTheSessionsRuntimeFolderFindsTheWindow) {
  if (geteuid() != 0 || !privateRunUser()) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string runUser = "/run/user/" + std::to_string(geteuid());
  ASSERT_EQ(::mkdir(runUser.c_str(), 0700), 0);
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  Sandbox box;
  writeConfig(box, ftp.port);
  Program window(x, box);
  window.extraEnv["XDG_RUNTIME_DIR"] = runUser;
  ASSERT_TRUE(window.start());
  ASSERT_TRUE(window.waitWindow()) << window.log();
  writeFile(box.files + "/cron.txt", "from cron");
  const Result up = runCommand(box, {"upload", "--quiet", box.files + "/cron.txt"}, {{"XDG_RUNTIME_DIR", ""}});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, webOf(0) + "/cron.txt\n");
  EXPECT_EQ(closeWindow(window), 0) << window.log();
  const auto history = historyOf(box);
  ASSERT_EQ(history.size(), 1u) << "the window did the upload";
}

// Runtime folders nobody may trust (another user's /tmp/ferrovox-<user>, an
// XDG_RUNTIME_DIR of another user): the window runs without a socket, and
// a command says at once that it cannot reach it instead of waiting on the
// lock the window holds.
TEST(E2eInstance, RuntimeFoldersOfAnotherUserAreNeverUsedAndTheCommandSaysWhy) {
  Sandbox box;
  if (geteuid() != 0 || !privateRunUser()) GTEST_SKIP() << "needs root for a private mount namespace";
  // A fresh /tmp in which the sandbox (and the build and source trees,
  // where a checkout lies under /tmp) are bound back in their places, and a
  // /tmp/ferrovox-root that another user made.
  const std::string keep = "/run/user/keep";
  ASSERT_EQ(::mkdir(keep.c_str(), 0700), 0);
  ASSERT_EQ(::mount("/tmp", keep.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0);
  ASSERT_EQ(::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0);
  for (const std::string& place : {box.dir.path, std::string(FV_BINARY_DIR), std::string(FV_SOURCE_DIR)}) {
    if (place.rfind("/tmp/", 0) != 0) continue;
    std::filesystem::create_directories(place);
    ASSERT_EQ(::mount((keep + place.substr(4)).c_str(), place.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
        << place;
  }
  const std::string hijacked = "/tmp/ferrovox-root";
  ASSERT_EQ(::mkdir(hijacked.c_str(), 0700), 0);
  ASSERT_EQ(::chown(hijacked.c_str(), 65534, 65534), 0);
  const std::string foreign = box.dir.path + "/foreign-run";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const Env noTrust = {{"XDG_RUNTIME_DIR", foreign}, {"FERROVOX_VIDEO", "headless"}};

  test::Child headless;
  std::vector<std::string> env;
  Env e = box.env();
  for (const auto& [k, v] : noTrust) e[k] = v;
  for (const auto& [k, v] : e) env.push_back(k + "=" + v);
  ASSERT_TRUE(headless.spawn({programPath()}, env, box.dir.path + "/window.log"));
  // The window holds the data folder once it has written its files.
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(box.file("settings.xml")); }, 20000))
      << readFile(box.dir.path + "/window.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  writeFile(box.files + "/f.txt", "x");
  const Result up = runCommand(box, {"upload", box.files + "/f.txt"}, noTrust, "exec \"$@\"", 20000);
  EXPECT_EQ(up.status, 3) << up.err;
  EXPECT_NE(up.err.find("a Ferrovox window uses " + box.home + "/ and cannot be reached"), std::string::npos)
      << up.err;
  EXPECT_LT(up.ms, 5000);
  // A second window on the folder cannot hand over either: it says so and
  // ends instead of waiting for the first one's lock.
  const Result second = runCommand(box, {}, noTrust, "exec \"$@\"", 20000);
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("another Ferrovox window uses " + box.home + "/"), std::string::npos) << second.err;
  EXPECT_LT(second.ms, 5000);
  // No socket of ours went into the folders of the other user.
  EXPECT_TRUE(std::filesystem::is_empty(hijacked));
  EXPECT_TRUE(std::filesystem::is_empty(foreign));
  ::kill(headless.pid, SIGTERM);
}

}  // namespace
}  // namespace fv::e2e
