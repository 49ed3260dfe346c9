// The command line: the real program run as `ferrovox upload|history|queue|
// resume|servers` against the test's FTP server, with no display, its
// standard output, standard error, exit status and data files read back.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <sstream>

#include "shell/CliProgress.h"
#include "stores/ServerStore.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/upload/DavFixtures.h"

namespace fv::e2e {
namespace {

using test::makeBytes;
using test::readFile;
using test::writeFile;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class E2eCli : public ::testing::Test {
 protected:
  // The sandbox's environment with no display at all (or the one given).
  Env env() const {
    Env e = box.env();
    e["DISPLAY"] = display;
    e["WAYLAND_DISPLAY"] = "";
    return e;
  }
  // Runs the program with args; standard error goes to a file of its own.
  Result run(const std::vector<std::string>& args, int timeoutMs = 60000) const {
    const std::string errPath = box.dir.path + "/stderr-" + std::to_string(++runs_);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$FV_TEST_ERR\"", programPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    Env e = env();
    e["FV_TEST_ERR"] = errPath;
    Result r;
    r.status = runTool(argv, e, &r.out, timeoutMs);
    r.err = readFile(errPath);
    return r;
  }
  std::string makeFile(const std::string& name, size_t size, std::uint32_t seed) const {
    const std::string path = box.files + "/" + name;
    writeFile(path, makeBytes(size, seed));
    return path;
  }

  // Runs script with sh -c ("$0" is the program) and the sandbox's
  // environment; standard error to a file of its own.
  Result runScript(const std::string& script, Env extra = {}, int timeoutMs = 60000) const {
    const std::string errPath = box.dir.path + "/stderr-" + std::to_string(++runs_);
    Env e = env();
    e["FV_TEST_ERR"] = errPath;
    for (const auto& [k, v] : extra) e[k] = v;
    Result r;
    r.status = runTool({"/bin/sh", "-c", script, programPath()}, e, &r.out, timeoutMs);
    r.err = readFile(errPath);
    return r;
  }

  Sandbox box;
  std::string display;
  // Two commands may run at once from two threads (each names its own file).
  mutable std::atomic<int> runs_{0};
};

TEST_F(E2eCli, UploadPrintsEachLinkInOrderAndTheHistoryHasThem) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("a.txt", 3000, 1);
  const std::string b = makeFile("b.bin", 700 * 1024, 2);

  const Result up = run({"upload", "--quiet", a, b});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, webOf(0) + "/a.txt\n" + webOf(0) + "/b.bin\n");
  EXPECT_EQ(up.err, "");
  EXPECT_EQ(readFile(ftp.fileOf(0, "a.txt")), readFile(a));
  EXPECT_EQ(readFile(ftp.fileOf(0, "b.bin")), readFile(b));

  // The same history the window reads: newest first.
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].path, b);
  EXPECT_EQ(history[1].link, webOf(0) + "/a.txt");

  const Result list = run({"history", "--json", "--limit", "1"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "[\n  {\"title\": \"b.bin\", \"link\": \"" + webOf(0) + "/b.bin\", \"size\": " +
                          std::to_string(700 * 1024) + ", \"destination\": \"default_0\", \"path\": \"" + b +
                          "\"}\n]\n");
  const Result plain = run({"history"});
  EXPECT_EQ(plain.out, "b.bin\t700K\tdefault_0\t" + webOf(0) + "/b.bin\n" + "a.txt\t2K\tdefault_0\t" + webOf(0) +
                           "/a.txt\n");
}

// A WebDAV record of servers.xml: the command prints the link and the file
// lies in the collection; a refused login fails the command with the
// worker's text and leaves the file queued.
TEST_F(E2eCli, UploadToAWebDavServerPrintsItsLink) {
  test::DavServerOptions options;
  options.digest = true;
  test::DavServer server(test::DavKind::Apache, options);
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ok()) << server.log();
  server.makeFolder("photos");
  writeConfig(box, 2121, "\t<retryCount>0</retryCount>\n");
  ServerEntry e;
  e.name = u"cloud";
  e.host = u"127.0.0.1";
  e.port = server.port;
  e.user = fromUtf8(server.user);
  e.password = fromUtf8(server.password);
  e.websrv = u"http://cloud.example/p";
  e.folder = u"photos";
  e.protocol = u"dav";
  {
    ServerStore store;
    store.open(fromUtf8(box.file("servers.xml")));
    store.add(e);
    e.name = u"wrong";
    e.password = u"not-it";
    store.add(e);
    store.close();
  }
  const std::string a = makeFile("Снимок экрана.png", 300 * 1024, 9);
  const Result up = run({"upload", "--to", "cloud", "--quiet", a});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, "http://cloud.example/p/snimok_ehkrana.png\n");
  EXPECT_TRUE(server.file("photos/snimok_ehkrana.png") == readFile(a));
  const Result refused = run({"upload", "--to", "wrong", a});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("Ошибка подключения к серверу"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("401"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("not-it"), std::string::npos) << refused.err;
  EXPECT_NE(run({"queue"}).out.find("wrong"), std::string::npos);
}

// Entries of files over 2 GiB are listed with their sizes and offsets whole.
TEST_F(E2eCli, SizesOver2GiBAreListedWhole) {
  writeConfig(box, 2121);
  const std::string big = box.files + "/disk.img";
  writeUploads(box.file("uploads.xml"), {{"default_0", big, 2147487744L, 3221225472L}},
               {{big, webOf(0) + "/disk.img", 3221225472L}});
  const Result queued = run({"queue"});
  ASSERT_EQ(queued.status, 0) << queued.err;
  EXPECT_EQ(queued.out, "1\tdisk.img\t2147487744/3221225472\tdefault_0\t" + big + "\n");
  const Result plain = run({"history"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "disk.img\t3072M\tdefault_0\t" + webOf(0) + "/disk.img\n");
  const Result json = run({"history", "--json"});
  EXPECT_NE(json.out.find("\"size\": 3221225472,"), std::string::npos) << json.out;
}

TEST_F(E2eCli, ImTextAndTheSecondAccount) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("фото.jpg", 5000, 3);
  const Result up = run({"upload", "--to", "default_1", "--im", "--quiet", a});
  ASSERT_EQ(up.status, 0) << up.err;
  // The history title (the remote name and the size), then the link.
  EXPECT_EQ(up.out, "foto.jpg - 4K\n" + webOf(1) + "/foto.jpg\n");
  EXPECT_EQ(readFile(ftp.fileOf(1, "foto.jpg")), readFile(a));
}

TEST_F(E2eCli, BadUsageAndUnknownDestinationsExitTwoAndQueueNothing) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("a.txt", 100, 4);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* onStderr;
  };
  const Case cases[] = {
      {{"upload", "--to", "nowhere", a}, 2, "unknown destination \"nowhere\""},
      {{"upload"}, 2, "upload needs at least one file"},
      {{"--frobnicate"}, 2, "unknown option --frobnicate"},
      {{"history", "--limit", "zero"}, 2, "--limit"},
      {{"queue", "--im"}, 2, "unknown option --im for queue"},
      {{"resume", "3"}, 2, "no queued upload 3"},
      {{"upload", "--quiet", box.files + "/missing.txt"}, 1, "missing.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.onStderr), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(history.empty());
  EXPECT_FALSE(test::readFile(ftp.fileOf(0, "a.txt")).size() > 0) << "an unknown name uploaded to default_0";

  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"upload", "history", "queue", "resume", "servers"})
    EXPECT_NE(help.out.find(std::string("ferrovox ") + command), std::string::npos) << command;
}

TEST_F(E2eCli, AFailedUploadStaysQueuedAndResumeFinishesIt) {
  E2eFtp ftp(-1);  // ports chosen, no server yet
  ASSERT_TRUE(ftp.ok);
  // No automatic retry: the failure stands at once.
  writeConfig(box, ftp.port, "\t<retryCount>0</retryCount>\n");
  const std::string a = makeFile("late.bin", 200 * 1024, 5);

  const Result failed = run({"upload", a});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("late.bin: Ошибка подключения к серверу"), std::string::npos) << failed.err;
  const Result queued = run({"queue", "--json"});
  EXPECT_EQ(queued.out, "[\n  {\"number\": 1, \"title\": \"late.bin\", \"path\": \"" + a +
                            "\", \"destination\": \"default_0\", \"offset\": 0, \"size\": 204800}\n]\n");

  ASSERT_TRUE(ftp.start(0));
  const Result resumed = run({"resume", "1"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, webOf(0) + "/late.bin\n");
  EXPECT_EQ(readFile(ftp.fileOf(0, "late.bin")), readFile(a));
  EXPECT_EQ(run({"queue"}).out, "");
  EXPECT_EQ(run({"history", "--limit", "1"}).out, "late.bin\t200K\tdefault_0\t" + webOf(0) + "/late.bin\n");
}

TEST_F(E2eCli, ProgressIsStatusLinesOnAPipeAndABarOnATerminal) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("p.bin", 300 * 1024, 6);

  const Result piped = run({"upload", a});
  ASSERT_EQ(piped.status, 0) << piped.err;
  // Status texts of the upload's steps, one a line (a step overtaken by the
  // next before it was read may be missing), the last one the whole size.
  EXPECT_EQ(piped.err.rfind("p.bin: ", 0), 0u) << piped.err;
  const std::string last = "p.bin: Выгружено 307200 байт\n";
  ASSERT_GE(piped.err.size(), last.size());
  EXPECT_EQ(piped.err.substr(piped.err.size() - last.size()), last) << piped.err;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);
  // Steps whose texts share their first word are each printed.
  EXPECT_NE(piped.err.find("p.bin: Открытие соединения...\np.bin: Открытие подключения...\n"), std::string::npos)
      << piped.err;

  // On a pseudo-terminal (script(1) gives the program one): one line that
  // redraws itself and reaches 100 %.
  const std::string typescript = box.dir.path + "/typescript";
  Env e = env();
  std::string out;
  const int status = runTool({"script", "-qefc", programPath() + " upload --to default_1 " + a, typescript}, e, &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\r"), std::string::npos) << out;
  EXPECT_NE(out.find("100%"), std::string::npos) << out;
  EXPECT_NE(out.find(webOf(1) + "/p.bin"), std::string::npos) << out;
}

TEST_F(E2eCli, TwoCommandsAtOnceBothLandInTheHistory) {
  E2eFtp ftp(400 * 1024);  // slow enough that the two runs overlap
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("one.bin", 400 * 1024, 7);
  const std::string b = makeFile("two.bin", 400 * 1024, 8);
  Result first, second;
  std::thread t([&] { first = run({"upload", "--quiet", a}); });
  second = run({"upload", "--quiet", "--to", "default_1", b});
  t.join();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_EQ(history.size(), 2u);
  EXPECT_EQ(readFile(ftp.fileOf(0, "one.bin")), readFile(a));
  EXPECT_EQ(readFile(ftp.fileOf(1, "two.bin")), readFile(b));
}

// Ctrl-C (and SIGTERM) during an upload: the upload is stopped, stays
// queued with the offset it reached, and resume finishes it.
TEST_F(E2eCli, AnInterruptedUploadStaysQueuedAndResumeFinishesIt) {
  E2eFtp ftp(200 * 1024);
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("big.bin", 1200 * 1024, 12);
  const std::string b = makeFile("next.bin", 1000, 13);
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::vector<std::string> env;
    for (const auto& [k, v] : this->env()) env.push_back(k + "=" + v);
    test::Child command;
    ASSERT_TRUE(command.spawn({programPath(), "upload", "--quiet", a, b}, env, box.dir.path + "/interrupted.log"));
    ASSERT_TRUE(waitUntil([&] { return ftp.sizeOf(0, "big.bin") > 200 * 1024; }, 20000));
    ::kill(command.pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(command.pid, &status, 0), command.pid);
    command.pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    // 128 + the signal's number, as shells expect (130 for Ctrl-C).
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    const std::string log = readFile(box.dir.path + "/interrupted.log");
    EXPECT_NE(log.find("big.bin: interrupted; the upload stays queued"), std::string::npos) << log;
    std::vector<QueuedEntry> queue;
    std::vector<HistoryEntryText> history;
    ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
    ASSERT_EQ(queue.size(), 1u) << "the second file is not started after the interruption";
    EXPECT_EQ(queue[0].path, a);
    EXPECT_GT(queue[0].partial, 0);
    EXPECT_LT(queue[0].partial, 1200 * 1024);
    const Result resumed = run({"resume", "--all", "--quiet"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, webOf(0) + "/big.bin\n");
    EXPECT_EQ(readFile(ftp.fileOf(0, "big.bin")), readFile(a));
    ::unlink(ftp.fileOf(0, "big.bin").c_str());
  }
}

// A connection cut twice during the upload: the command retries on its own,
// says so in the status lines, and ends with the whole file and its link.
TEST_F(E2eCli, ACutConnectionIsRetriedAndTheUploadEndsWhole) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port, "\t<retryDelay>1</retryDelay>\n");
  // A server of the user's that is reached through a relay on 127.0.0.2.
  writeUtf16File(box.file("servers.xml"),
                 "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<servers version=\"1.0\">\n\t<server>\n"
                 "\t\t<name>relayed</name>\n\t\t<ftp>127.0.0.2</ftp>\n\t\t<user>velmorant</user>\n"
                 "\t\t<password>pw0-e2e</password>\n\t\t<websrv>http://relayed.example</websrv>\n"
                 "\t\t<port>" + std::to_string(ftp.port) + "</port>\n\t</server>\n</servers>\n");
  std::vector<int> ports;
  for (int p = ftp.port; p <= ftp.port + 40; ++p) ports.push_back(p);
  test::Relay relay("127.0.0.2", ports);
  ASSERT_TRUE(relay.ok());
  const std::size_t size = 3 * 1024 * 1024;
  relay.planFaults({{size * 3 / 10}, {size * 4 / 10}});
  const std::string a = makeFile("cut.bin", size, 14);
  const Result up = run({"upload", "--to", "relayed", a}, 120000);
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(relay.faultsDone(), 2);
  EXPECT_EQ(up.out, "http://relayed.example/cut.bin\n");
  EXPECT_NE(up.err.find("cut.bin: Нет связи - повтор через "), std::string::npos) << up.err;
  EXPECT_EQ(readFile(ftp.fileOf(0, "cut.bin")), readFile(a));
}

// The program holds passwords in memory; the kernel must never write it to
// a core file. Seen from outside: the files of /proc/<pid> of a process
// marked so are owned by root whoever runs it. The program runs as an unprivileged
// account (as root everything there is root's anyway), at its FTP step, with
// config.xml and its passwords read; a plain process of the same account
// shows the difference.
TEST_F(E2eCli, TheProgramKeepsItsMemoryOutOfCoreDumps) {
  test::SilentListener silent;
  ASSERT_GT(silent.port, 0);
  writeConfig(box, silent.port);
  const std::string a = makeFile("a.txt", 100, 5);
  ASSERT_EQ(test::runToEnd({"chown", "-R", "65534:65534", box.dir.path}, "/dev/null"), 0);
  std::vector<std::string> environment;
  for (const auto& [name, value] : env()) environment.push_back(name + "=" + value);
  auto owner = [](pid_t pid) {
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &st) == 0 ? static_cast<int>(st.st_uid)
                                                                                   : -1;
  };
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

  test::Child plain;
  std::vector<std::string> sleeper = asNobody;
  sleeper.insert(sleeper.end(), {"sleep", "30"});
  ASSERT_TRUE(plain.spawn(sleeper, environment, box.dir.path + "/plain.log"));
  for (int i = 0; i < 100 && owner(plain.pid) != 65534; ++i) ::usleep(20000);
  EXPECT_EQ(owner(plain.pid), 65534) << "a plain process shows its own account";
  plain.kill();

  test::Child program;
  std::vector<std::string> argv = asNobody;
  argv.insert(argv.end(), {programPath(), "upload", "--quiet", a});
  ASSERT_TRUE(program.spawn(argv, environment, box.dir.path + "/program.log"));
  // Its connection to the FTP server waits in the listener's backlog.
  pollfd p{silent.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << readFile(box.dir.path + "/program.log");
  EXPECT_EQ(owner(program.pid), 0);
  program.kill();
}

TEST_F(E2eCli, ServersListsEveryDestinationAndNoPassword) {
  writeConfig(box, 2121);
  writeUtf16File(box.file("servers.xml"),
                 "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<servers version=\"1.0\">\n\t<server>\n"
                 "\t\t<name>Мой</name>\n\t\t<ftp>ftp.mine.example</ftp>\n\t\t<user>me</user>\n"
                 "\t\t<password>hunter2-secret</password>\n\t\t<websrv>http://mine.example/f</websrv>\n"
                 "\t\t<port>2100</port>\n\t</server>\n"
                 // Each with its protocol; a text naming none is listed as it is.
                 "\t<server>\n\t\t<name>tls</name>\n\t\t<ftp>t.example</ftp>\n\t\t<port>21</port>\n"
                 "\t\t<protocol>FTPS</protocol>\n\t</server>\n"
                 "\t<server>\n\t\t<name>ssh</name>\n\t\t<ftp>s.example</ftp>\n\t\t<port>22</port>\n"
                 "\t\t<protocol>sftp</protocol>\n\t</server>\n"
                 "\t<server>\n\t\t<name>cloud</name>\n\t\t<ftp>c.example</ftp>\n\t\t<port>443</port>\n"
                 "\t\t<protocol>DAVS</protocol>\n\t</server>\n"
                 "\t<server>\n\t\t<name>typo</name>\n\t\t<ftp>x.example</ftp>\n\t\t<port>21</port>\n"
                 "\t\t<protocol>ftpes</protocol>\n\t</server>\n</servers>\n");
  const Result plain = run({"servers"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.substr(plain.out.find("default_0")),
            "default_0\tftp\tftp.e2e.example:2121\t" + webOf(0) + "\ndefault_1\tftp\tftp.e2e.example:2121\t" +
                webOf(1) + "\nМой\tftp\tftp.mine.example:2100\thttp://mine.example/f\n" +
                "tls\tftps\tt.example:21\t\nssh\tsftp\ts.example:22\t\ncloud\tdavs\tc.example:443\t\n"
                "typo\tftpes\tx.example:21\t\n");
  EXPECT_EQ(plain.out.rfind("Tessarin\tweb\t", 0), 0u) << plain.out;
  const Result json = run({"servers", "--json"});
  EXPECT_NE(json.out.find("{\"name\": \"Мой\", \"kind\": \"ftp\", \"host\": \"ftp.mine.example\", \"port\": 2100, "
                          "\"user\": \"me\", \"web\": \"http://mine.example/f\"}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"name\": \"tls\", \"kind\": \"ftps\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"name\": \"ssh\", \"kind\": \"sftp\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"name\": \"cloud\", \"kind\": \"davs\""), std::string::npos) << json.out;
  for (const Result* r : {&plain, &json}) {
    EXPECT_EQ(r->out.find("hunter2"), std::string::npos);
    EXPECT_EQ(r->out.find("pw0-e2e"), std::string::npos);
  }
}

// With the window running, the command hands its files over: the window
// uploads them as if the user had, shows the rows, keeps them in its
// history, and the command prints the links it streams back.
TEST_F(E2eCli, WithTheWindowRunningTheWindowUploadsAndTheCommandPrintsItsLinks) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  display = x.display();
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  Program window(x, box);
  ASSERT_TRUE(window.start());
  ASSERT_TRUE(window.waitWindow()) << window.log();
  const std::string a = makeFile("w1.txt", 4000, 9);
  const std::string b = makeFile("w2.bin", 300 * 1024, 10);

  const Result up = run({"upload", "--im", a, b});
  ASSERT_EQ(up.status, 0) << up.err << window.log();
  EXPECT_EQ(up.out, "w1.txt - 3K\n" + webOf(0) + "/w1.txt\nw2.bin - 300K\n" + webOf(0) + "/w2.bin\n");
  // The window's own status texts, streamed back.
  EXPECT_NE(up.err.find("w2.bin: Выгружено 307200 байт\n"), std::string::npos) << up.err;
  EXPECT_EQ(readFile(ftp.fileOf(0, "w2.bin")), readFile(b));
  // The window copied the last IM text, as after an upload of the user's.
  EXPECT_TRUE(waitUntil([&] { return window.clipboard() == "w2.bin - 300K\r\n" + webOf(0) + "/w2.bin"; }, 10000))
      << window.clipboard();

  // An unknown name is refused by the window too, and nothing is queued.
  const Result unknown = run({"upload", "--to", "nowhere", a});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown destination \"nowhere\""), std::string::npos) << unknown.err;

  // A file that cannot be read fails in the command; the window is not
  // stopped by a message about it.
  const Result failed = run({"upload", "--quiet", box.files + "/missing.txt", a});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("missing.txt: Файл недоступен - 1..."), std::string::npos) << failed.err;
  EXPECT_EQ(failed.out, webOf(0) + "/w1.txt\n");
  EXPECT_FALSE(window.messageBoxShown());

  window.tapRightSoftKey();
  ASSERT_EQ(window.waitExit(30000), 0) << window.log();
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[1].link, webOf(0) + "/w2.bin");
  EXPECT_EQ(history[2].link, webOf(0) + "/w1.txt");
  EXPECT_TRUE(queue.empty());
}

// With a display but no window, the command puts the last IM text on the
// clipboard itself, where it stays after the command has ended.
TEST_F(E2eCli, WithADisplayAndNoWindowTheLastImTextStaysOnTheClipboard) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  display = x.display();
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("c1.txt", 2000, 15);
  const std::string b = makeFile("c2.txt", 3000, 16);
  const Result up = run({"upload", "--quiet", a, b});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.err, "");
  const std::string expected = "c2.txt - 2K\r\n" + webOf(0) + "/c2.txt";
  std::string held;
  EXPECT_TRUE(waitUntil([&] {
    held.clear();
    x.tool({"xclip", "-o", "-selection", "clipboard"}, &held);
    return held == expected;
  }, 10000)) << held;
}

// A window started while a command uploads waits for it and then shows
// what the command did.
TEST_F(E2eCli, AWindowStartedDuringACommandWaitsForItAndThenShowsItsUpload) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  E2eFtp ftp(300 * 1024);
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("slow.bin", 900 * 1024, 11);
  Result up;
  std::thread command([&] { up = run({"upload", "--quiet", a}); });
  // The command holds the data folder once it has queued the file.
  ASSERT_TRUE(waitUntil([&] { return readFile(box.file("uploads.xml")).size() > 0 &&
                                     readFile(box.file("folders.xml")).find('s') != std::string::npos; },
                        10000));
  Program window(x, box);
  ASSERT_TRUE(window.start());
  EXPECT_TRUE(window.waitLog("waiting for the other run", 10000)) << window.log();
  // A command started while the window waits is not handed to a window that
  // cannot take it yet: it waits for the lock as well, and its upload lands.
  const std::string b = makeFile("later.txt", 1000, 12);
  const Result later = run({"upload", "--quiet", b});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(later.out, webOf(0) + "/later.txt\n");
  command.join();
  EXPECT_EQ(up.status, 0) << up.err;
  ASSERT_TRUE(window.waitWindow()) << window.log();
  window.tapRightSoftKey();
  ASSERT_EQ(window.waitExit(30000), 0) << window.log();
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].link, webOf(0) + "/slow.bin");
  EXPECT_TRUE(queue.empty());
}

// "-" uploads standard input under --name (default "stdin"); its private
// copy goes when the command ends, and a failed one leaves no queue entry
// that nothing could resume.
TEST_F(E2eCli, StandardInputIsUploadedUnderItsNameAndItsCopyGoes) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string tmp = box.dir.path + "/tmp";
  ASSERT_TRUE(std::filesystem::create_directory(tmp));
  const Env withTmp = {{"TMPDIR", tmp}};
  const Result named =
      runScript("printf 'line one\\nline two\\n' | \"$0\" upload --name report.txt - 2>\"$FV_TEST_ERR\"", withTmp);
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, webOf(0) + "/report.txt\n");
  EXPECT_EQ(readFile(ftp.fileOf(0, "report.txt")), "line one\nline two\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "standard input's copy stayed";

  const Result plain = runScript("printf 'abc' | \"$0\" -q upload - 2>\"$FV_TEST_ERR\"", withTmp);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, webOf(0) + "/stdin\n");
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(readFile(ftp.fileOf(0, "stdin")), "abc");

  // A server that is not there: the upload fails at once and leaves the
  // queue, since its data is gone with the command.
  E2eFtp closed(-1);
  writeConfig(box, closed.port, "\t<retryCount>0</retryCount>\n");
  const Result failed = runScript("printf 'lost' | \"$0\" upload --quiet - 2>\"$FV_TEST_ERR\"", withTmp);
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(failed.err.find("stdin: "), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("standard input is not kept"), std::string::npos) << failed.err;
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(history.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// The bar in a phone-sized terminal (tmux, 40 columns): one line that never
// wraps nor piles up; a wider terminal (SIGWINCH) gets the speed back.
TEST_F(E2eCli, TheBarFitsANarrowTerminalAndFollowsItsWidth) {
  E2eFtp ftp(150 * 1024);
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string a = makeFile("a-file-with-a-rather-long-name.bin", 900 * 1024, 31);
  // The command in a script of its own, with the sandbox's environment.
  std::string script = "#!/bin/sh\n";
  for (const auto& [k, v] : env()) script += "export " + k + "='" + v + "'\n";
  script += "'" + programPath() + "' upload '" + a + "'\necho EXIT=$?\nsleep 60\n";
  const std::string scriptPath = box.dir.path + "/run.sh";
  writeFile(scriptPath, script);
  const std::string socket = box.dir.path + "/tmux.sock";
  const Env tmuxEnv = {{"TMUX", ""}, {"TERM", "xterm"}};
  ASSERT_EQ(runTool({"tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "40", "-y", "12",
                     "sh " + scriptPath},
                    tmuxEnv),
            0);
  auto capture = [&] {
    std::string out;
    runTool({"tmux", "-S", socket, "capture-pane", "-p", "-t", "t"}, tmuxEnv, &out);
    return out;
  };
  // Rows of the pane that hold a bar, and the widest row.
  auto bars = [](const std::string& pane, int* widest) {
    std::istringstream rows(pane);
    std::vector<std::string> found;
    *widest = 0;
    for (std::string row; std::getline(rows, row);) {
      *widest = std::max(*widest, CliProgress::displayWidth(row));
      if (row.find('[') != std::string::npos || row.find('%') != std::string::npos) found.push_back(row);
    }
    return found;
  };
  std::string pane;
  int widest = 0;
  int seen = 0;
  // While the upload runs: never more than one bar row, never wider than 40.
  ASSERT_TRUE(waitUntil([&] {
    pane = capture();
    const auto rows = bars(pane, &widest);
    EXPECT_LE(rows.size(), 1u) << pane;
    EXPECT_LE(widest, 40) << pane;
    if (!rows.empty() && rows[0].find("100%") == std::string::npos) ++seen;
    return seen >= 5;
  }, 30000, 150)) << pane;
  EXPECT_EQ(pane.find(" left"), std::string::npos) << "the time left did not go first:\n" << pane;
  // Wider: the speed is back at the next redraw.
  runTool({"tmux", "-S", socket, "resize-window", "-t", "t", "-x", "100"}, tmuxEnv);
  EXPECT_TRUE(waitUntil([&] {
    pane = capture();
    return pane.find("/s") != std::string::npos || pane.find("EXIT=") != std::string::npos;
  }, 10000, 100)) << pane;
  EXPECT_NE(pane.find("/s"), std::string::npos) << pane;
  ASSERT_TRUE(waitUntil([&] { return capture().find("EXIT=") != std::string::npos; }, 60000, 200)) << capture();
  pane = capture();
  EXPECT_NE(pane.find("EXIT=0"), std::string::npos) << pane;
  EXPECT_EQ(bars(pane, &widest).size(), 1u) << pane;
  runTool({"tmux", "-S", socket, "kill-server"}, tmuxEnv);
  EXPECT_EQ(readFile(ftp.fileOf(0, "afilewitharatherlongname.bin")), readFile(a));
}

}  // namespace
}  // namespace fv::e2e
