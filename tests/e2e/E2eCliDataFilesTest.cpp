// The command line and the data files: the listings only read (no file made,
// moved, copied or narrowed), and an upload whose queue or history cannot be
// written says so and exits 3 instead of printing a link it cannot keep.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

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

// Everything in a folder: each entry's kind and mode, its inode (a file the
// program rewrites gets a new one) and, for files, its bytes.
struct Entry {
  mode_t mode = 0;
  ino_t inode = 0;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> snapshot(const std::string& folder) {
  std::map<std::string, Entry> out;
  for (const std::string& name : test::TempDir::namesIn(folder, "")) {
    struct stat st {};
    if (::lstat((folder + "/" + name).c_str(), &st) != 0) continue;
    Entry e{st.st_mode, st.st_ino, {}};
    if (S_ISREG(st.st_mode)) e.bytes = readFile(folder + "/" + name);
    out[name] = e;
  }
  return out;
}
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}
std::string namesOf(const std::map<std::string, Entry>& entries) {
  std::string out;
  for (const auto& [name, e] : entries) out += name + " ";
  return out;
}

class E2eCliDataFiles : public ::testing::Test {
 protected:
  Env env() const {
    Env e = box.env();
    e["DISPLAY"] = "";
    e["WAYLAND_DISPLAY"] = "";
    return e;
  }
  // Runs the program with args, standard error to a file of its own; prefix
  // goes before it (a wrapper such as unshare), script before its exec.
  Result run(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
             const std::string& script = "", Env extra = {}) const {
    const std::string errPath = box.dir.path + "/stderr-" + std::to_string(++runs_);
    std::vector<std::string> argv = prefix;
    for (const std::string& a : {std::string("/bin/sh"), std::string("-c"),
                                 script + "exec \"$0\" \"$@\" 2>\"$FV_TEST_ERR\"", programPath()})
      argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    Env e = env();
    for (auto& [k, v] : extra) e[k] = v;
    e["FV_TEST_ERR"] = errPath;
    Result r;
    r.status = runTool(argv, e, &r.out, 60000);
    r.err = readFile(errPath);
    return r;
  }

  Sandbox box;
  mutable int runs_ = 0;
};

const std::vector<std::vector<std::string>> kListings = {
    {"history"}, {"history", "--json"}, {"queue"}, {"queue", "--json"}, {"servers"}, {"servers", "--json"}};

// A data folder with only config.xml (mode 0644, as an older run left it):
// every listing prints, exits 0 and leaves the folder exactly as it was;
// a data folder that does not exist yet is not made.
TEST_F(E2eCliDataFiles, ListingsCreateMoveAndNarrowNothing) {
  writeConfig(box, 2121);
  ASSERT_EQ(::chmod(box.file("config.xml").c_str(), 0644), 0);
  const auto before = snapshot(box.home);
  ASSERT_EQ(before.size(), 1u);
  for (const auto& args : kListings) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto after = snapshot(box.home);
    EXPECT_TRUE(after == before) << "now: " << namesOf(after);
  }
  EXPECT_NE(run({"servers"}).out.find("default_0\tftp\tftp.e2e.example:2121\t"), std::string::npos);

  const std::string missing = box.dir.path + "/not-yet";
  for (const auto& args : kListings) {
    const Result r = run(args, {}, "", {{"FERROVOX_HOME", missing}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(missing)) << args[0];
  }
}

// A damaged uploads.xml is listed as far as it reads, with the message,
// and neither moved nor copied aside; a file that cannot be read at all (a
// FIFO servers.xml) fails the listing that needs it with exit 3 and stays.
TEST_F(E2eCliDataFiles, DamagedAndUnreadableFilesAreListedOrRefusedButLeftAlone) {
  writeConfig(box, 2121);
  writeUploads(box.file("uploads.xml"), {{"default_0", "/p/queued.bin", 4096, 9000}},
               {{"/p/done.jpg", webOf(0) + "/done.jpg", 1000}, {"/p/older.jpg", webOf(0) + "/older.jpg", 2000}});
  // Cut inside the last history entry's link.
  const std::string whole = readFile(box.file("uploads.xml"));
  const std::string marker = std::string("o\0l\0d\0e\0r\0.\0j\0p\0g\0<\0/\0L\0", 24);
  const std::size_t cut = whole.rfind(marker);
  ASSERT_NE(cut, std::string::npos);
  writeFile(box.file("uploads.xml"), whole.substr(0, cut));
  const auto before = snapshot(box.home);

  const Result queue = run({"queue"});
  EXPECT_EQ(queue.status, 0) << queue.err;
  EXPECT_EQ(queue.out, "1\tqueued.bin\t4096/9000\tdefault_0\t/p/queued.bin\n");
  EXPECT_NE(queue.err.find("uploads.xml"), std::string::npos) << queue.err;
  const Result history = run({"history"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(history.out, "done.jpg\t1000B\tdefault_0\t" + webOf(0) + "/done.jpg\n");
  EXPECT_TRUE(snapshot(box.home) == before) << "now: " << namesOf(snapshot(box.home));

  ASSERT_EQ(::mkfifo(box.file("servers.xml").c_str(), 0600), 0);
  const auto withFifo = snapshot(box.home);
  for (const std::string& listing : {"servers", "history"}) {
    const Result r = run({listing});
    EXPECT_EQ(r.status, 3) << listing;
    EXPECT_NE(r.err.find("cannot read " + box.file("servers.xml")), std::string::npos) << r.err;
    EXPECT_TRUE(snapshot(box.home) == withFifo) << "now: " << namesOf(snapshot(box.home));
  }
}

// uploads.xml that cannot be written (0400 in a 0555 folder; as root, who
// may write anyway, the data folder is a read-only bind mount in a mount
// namespace of the command's own): exit 3 with a message before anything is
// sent, no link, the file as it was.
TEST_F(E2eCliDataFiles, AnUploadWhoseQueueCannotBeWrittenExitsThreeAndSendsNothing) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  writeUploads(box.file("uploads.xml"), {}, {{"/p/old.jpg", webOf(0) + "/old.jpg", 10}});
  const std::string file = box.files + "/a.txt";
  writeFile(file, makeBytes(3000, 1));
  std::vector<std::string> prefix;
  std::string script;
  if (::geteuid() == 0) {
    prefix = {"unshare", "-m", "--propagation", "private"};
    script = "mount --bind \"$FERROVOX_HOME\" \"$FERROVOX_HOME\" && mount -o remount,bind,ro \"$FERROVOX_HOME\" && ";
    // The same mounts on a scratch folder first: a machine that allows no
    // mount namespace (or no bind mount in one) skips the case.
    std::vector<std::string> probe = prefix;
    for (const std::string& a : {std::string("/bin/sh"), std::string("-c"), script + "test ! -w \"$FERROVOX_HOME/.\" || "
                                 "! touch \"$FERROVOX_HOME/probe\" 2>/dev/null"})
      probe.push_back(a);
    if (runTool(probe, {{"FERROVOX_HOME", box.files}}) != 0) GTEST_SKIP() << "no read-only bind mount in a mount namespace here";
  } else {
    ASSERT_EQ(::chmod(box.file("uploads.xml").c_str(), 0400), 0);
    ASSERT_EQ(::chmod(box.home.c_str(), 0555), 0);
  }
  const auto before = snapshot(box.home);
  const Result up = run({"upload", "--quiet", file}, prefix, script);
  ::chmod(box.home.c_str(), 0755);
  EXPECT_EQ(up.status, 3) << up.err;
  EXPECT_EQ(up.out, "");
  EXPECT_NE(up.err.find("cannot write " + box.file("uploads.xml")), std::string::npos) << up.err;
  EXPECT_FALSE(exists(ftp.fileOf(0, "a.txt")));
  EXPECT_TRUE(snapshot(box.home) == before) << "now: " << namesOf(snapshot(box.home));
}

// A save that fails during the run (folders.xml, where the upload's folder
// is remembered, is a folder of the user's): the link is printed and kept in
// the history, but the command says what was lost and exits 3.
TEST_F(E2eCliDataFiles, ASaveThatFailsDuringTheRunIsAnError) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  ASSERT_EQ(::mkdir(box.file("folders.xml").c_str(), 0700), 0);
  const std::string file = box.files + "/b.txt";
  writeFile(file, makeBytes(3000, 2));
  const Result up = run({"upload", "--quiet", file});
  EXPECT_EQ(up.status, 3) << up.err;
  EXPECT_EQ(up.out, webOf(0) + "/b.txt\n");
  EXPECT_NE(up.err.find("cannot write " + box.file("folders.xml")), std::string::npos) << up.err;
  EXPECT_EQ(readFile(ftp.fileOf(0, "b.txt")), readFile(file));
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].link, webOf(0) + "/b.txt");
  EXPECT_TRUE(test::TempDir::namesIn(box.file("folders.xml"), "").empty());
}

// What the engine's stores say when the command opens them (servers.xml too
// large to read, set aside) is the command's own message on standard error,
// said once, and the upload goes on.
TEST_F(E2eCliDataFiles, AStoreMessageOfAnUploadRunIsPrintedOnceAndTheUploadGoesOn) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  writeFile(box.file("servers.xml"), "not ours");
  // Beyond the 256 MiB that are read (sparse: no disk blocks).
  ASSERT_EQ(::truncate(box.file("servers.xml").c_str(), 256ll * 1024 * 1024 + 2), 0);
  const std::string file = box.files + "/c.txt";
  writeFile(file, makeBytes(3000, 3));
  const Result up = run({"upload", "--quiet", file});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, webOf(0) + "/c.txt\n");
  const std::vector<std::string> aside = test::TempDir::namesIn(box.home, "servers.xml.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(up.err, "ferrovox: Файл servers.xml больше 256 МБ и не прочитан; он отложен как " + aside[0] +
                        ", начат новый.\n");
  EXPECT_EQ(readFile(ftp.fileOf(0, "c.txt")), readFile(file));
}

}  // namespace
}  // namespace fv::e2e
