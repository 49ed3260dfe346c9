// Custom HTTP uploaders through the whole program: `ferrovox import`, the
// destination in `servers`, `upload --to`, `--choose`, the history's
// thumbnail and deletion links, `import --remove`; and in the window: a
// .sxcu file opened with the program (as a file manager's double-click
// does), an upload to it, and "Копировать ссылку удаления".
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/upload/SxcuHost.h"

namespace fv::e2e {
namespace {

using test::makeBytes;
using test::readFile;
using test::writeFile;

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class E2eSxcu : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host.ok()) GTEST_SKIP() << "the test host did not start";
    writeConfig(box, 2121);
  }
  Result run(const std::vector<std::string>& args, Env extra = {}) const {
    const std::string errPath = box.dir.path + "/stderr-" + std::to_string(++runs_);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$FV_TEST_ERR\"", programPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    Env e = box.env();
    e["DISPLAY"] = "";
    e["WAYLAND_DISPLAY"] = "";
    for (const auto& [k, v] : extra) e[k] = v;
    e["FV_TEST_ERR"] = errPath;
    Result r;
    r.status = runTool(argv, e, &r.out, 60000);
    r.err = readFile(errPath);
    return r;
  }
  std::string sample(const std::string& name) const {
    const std::string path = box.files + "/" + name;
    writeFile(path, test::sxcuSample(name, host.address()));
    return path;
  }
  // An uploader of the test's own on the host's multipart endpoint, whose
  // form fields are arguments (a JSON object's members), imported.
  void importUploader(const std::string& name, const std::string& arguments) const {
    const std::string path = box.files + "/" + name + ".sxcu";
    writeFile(path, "{\"Version\":\"15.0.0\",\"Name\":\"" + name + "\",\"RequestURL\":\"http://" + host.address() +
                        "/multipart\",\"Body\":\"MultipartFormData\",\"FileFormName\":\"file\",\"Arguments\":{" +
                        arguments + "},\"URL\":\"{json:files[0].url}\"}");
    ASSERT_EQ(run({"import", path}).status, 0);
  }
  // How many requests reached the host's multipart endpoint.
  int multipartRequests() const {
    int n = 0;
    for (const auto& q : host.requests()) n += q["path"] == "/multipart";
    return n;
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  test::SxcuHost host;
  Sandbox box;
  mutable int runs_ = 0;
};

// The question box over the window: the caption's colour (the server
// dialog's) across the window's top row, where the tab strip is otherwise.
bool questionShown(const Image& s) { return !s.empty() && s.at(2, 0) == 0x2B5BB7 && s.at(s.width - 3, 0) == 0x2B5BB7; }

// The highlighted row of a pick list: the first band of the caption's blue
// below the caption itself, as [top, bottom) rows of column x.
std::optional<std::pair<int, int>> highlightedRow(const Image& s, int x) {
  auto blue = [&](int y) {
    const std::uint32_t c = s.at(x, y);
    return (c & 0xFF) > ((c >> 16) & 0xFF) + 60;
  };
  int y = 0;
  while (y < s.height && blue(y)) ++y;  // the caption
  while (y < s.height && !blue(y)) ++y;
  const int top = y;
  while (y < s.height && blue(y)) ++y;
  if (top >= s.height || y - top < 10) return std::nullopt;
  return std::make_pair(top, y);
}

TEST_F(E2eSxcu, ImportListUploadHistoryAndRemoveOnTheCommandLine) {
  // Import: the name on standard output, the private copy with narrow modes.
  Result r = run({"import", sample("new-multipart.sxcu")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Pixel Dock\n");
  EXPECT_EQ(modeOf(box.file("uploaders")), 0700u);
  EXPECT_EQ(modeOf(box.file("uploaders/Pixel Dock.sxcu")), 0600u);
  r = run({"import", sample("new-multipart.sxcu")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("replaced the earlier uploader \"Pixel Dock\""), std::string::npos) << r.err;

  // Files that cannot be used: exit 2, the reason, nothing written.
  for (const char* bad : {"text-uploader.sxcu", "too-old.sxcu"}) {
    r = run({"import", sample(bad)});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(std::string(bad) == "too-old.sxcu" ? "too old" : "not a file uploader"), std::string::npos)
        << r.err;
  }
  EXPECT_FALSE(fileExists(box.file("uploaders/Paste.sxcu")));
  EXPECT_FALSE(fileExists(box.file("uploaders/Ancient.sxcu")));
  r = run({"import"});
  EXPECT_EQ(r.status, 2);

  // Listed after the FTP servers, kind "http", no secret.
  r = run({"servers", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("{\"name\": \"Pixel Dock\", \"kind\": \"http\", \"host\": \"127.0.0.1\", \"port\": " +
                       std::to_string(host.port) + ", \"user\": \"\", \"web\": \"\"}"),
            std::string::npos)
      << r.out;
  r = run({"servers"});
  EXPECT_NE(r.out.find("Pixel Dock\thttp\t127.0.0.1:" + std::to_string(host.port) + "\t\n"), std::string::npos) << r.out;
  for (const char* secret : {"SECRET", "pa55", "Bearer"}) EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;

  // The upload: the exact link on standard output, the bytes on the host.
  const std::string file = box.files + "/photo.png";
  const std::string bytes = makeBytes(150000, 21);
  writeFile(file, bytes);
  r = run({"upload", "--to", "Pixel Dock", "--quiet", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "https://files.test/f/photo.png\n");
  EXPECT_EQ(host.received("photo.png"), bytes);
  EXPECT_EQ(host.last("/multipart")["headers"]["authorization"], "Bearer SECRET-TOKEN-42");

  // The history keeps the thumbnail and the deletion link.
  r = run({"history", "--json"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"link\": \"https://files.test/f/photo.png\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"thumbnail\": \"https://files.test/t/photo.png\", \"deletion\": "
                       "\"https://files.test/d/photo.png?key=k1\"}"),
            std::string::npos)
      << r.out;
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(history.size(), 1u);

  // An old file asks to choose: refused without --choose, done with it.
  r = run({"import", sample("old-multipart.sxcu")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Old Dock\n");
  r = run({"upload", "--to", "Old Dock", "--quiet", file});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("photo, video"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--choose"), std::string::npos) << r.err;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_TRUE(queue.empty()) << "nothing queued";
  r = run({"upload", "--to", "Old Dock", "--choose", "video", "--quiet", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "https://files.test/f/photo.png\n");
  EXPECT_EQ(host.last("/multipart")["fields"]["type"], "video");

  // A host that refuses: exit 1, its reason on standard error, queued.
  r = run({"import", sample("fail.sxcu")});
  ASSERT_EQ(r.status, 0);
  r = run({"upload", "--to", "Fail Host", "--quiet", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("File too large for this plan"), std::string::npos) << r.err;
  r = run({"queue"});
  EXPECT_NE(r.out.find("Fail Host"), std::string::npos) << r.out;

  // Removed: gone from the list, and an unknown destination again.
  r = run({"import", "--remove", "Pixel Dock"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fileExists(box.file("uploaders/Pixel Dock.sxcu")));
  r = run({"import", "--remove", "Pixel Dock"});
  EXPECT_EQ(r.status, 2);
  r = run({"upload", "--to", "Pixel Dock", file});
  EXPECT_EQ(r.status, 2);
  r = run({"servers"});
  EXPECT_EQ(r.out.find("Pixel Dock"), std::string::npos);
}

TEST_F(E2eSxcu, OpenedWithTheProgramTheWindowAddsItUploadsAndCopiesTheDeletionLink) {
  XServer x{1024, 1100};
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  Program p(x, box);
  // Messages go to standard error, not into a box the test would close.
  p.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
  // What a file manager runs on a double-click.
  ASSERT_TRUE(p.start({sample("new-multipart.sxcu")}));
  ASSERT_TRUE(p.waitWindow()) << p.log();
  ASSERT_TRUE(p.waitLog("Назначение «Pixel Dock» добавлено", 10000)) << p.log();
  EXPECT_EQ(modeOf(box.file("uploaders/Pixel Dock.sxcu")), 0600u);

  // A second double-click hands the file to the running window.
  Result r = run({sample("xml.sxcu")}, x.env());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(p.waitLog("Назначение «Xml Host» добавлено", 10000)) << p.log();

  // An upload to it through the window (handed over by the command line).
  // Its {prompt} is asked in the window, the default offered: Enter takes
  // it.
  const std::string file = box.files + "/shot.png";
  const std::string bytes = makeBytes(64000, 22);
  writeFile(file, bytes);
  {
    Program command(x, box);
    ASSERT_TRUE(command.start({"upload", "--to", "Pixel Dock", "--quiet", file}));
    ASSERT_TRUE(p.waitShot(questionShown, 15000)) << command.log() << p.log();
    p.key("Return");
    ASSERT_EQ(command.waitExit(30000), 0) << command.log() << p.log();
    EXPECT_NE(command.log().find("https://files.test/f/shot.png\n"), std::string::npos) << command.log();
  }
  EXPECT_EQ(host.received("shot.png"), bytes);
  EXPECT_EQ(host.last("/multipart")["fields"]["title"], "Holiday {2026}");

  // `ferrovox import` while the window runs: no wait for the window, and the
  // window takes uploads to it at once.
  r = run({"import", sample("header.sxcu")}, x.env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Header Host\n");
  r = run({"upload", "--to", "Header Host", "--quiet", file}, x.env());
  ASSERT_EQ(r.status, 0) << r.err << p.log();
  EXPECT_EQ(r.out, "https://files.test/h/shot.png\n");
  EXPECT_EQ(host.last()["method"], "PATCH");

  // The history row's menu has the fifth item; it copies the deletion link
  // (the newest entry, Header Host's, has none: its menu keeps four).
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  ASSERT_EQ(history.size(), 2u);
  std::optional<Box> menu;
  const auto bands = [&] { return headerBands(p.shot()); };
  ASSERT_TRUE(waitUntil([&] { return bands().size() == 2; }, 10000));
  const int rowTop = bands()[1].second;
  auto openRow = [&](int row) {
    std::optional<Box> m;
    for (int attempt = 0; attempt < 6 && !m; ++attempt) {
      p.tap(p.width / 2, rowTop + 40 * row + 20);
      m = p.waitMenu(1500);
    }
    return m;
  };
  menu = openRow(0);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->height(), 6 * 40) << "six items";
  p.tapRightSoftKey();
  ASSERT_TRUE(p.waitNoMenu());
  menu = openRow(1);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->height(), 7 * 40) << "seven items";
  p.tapMenuItem(*menu, 7, 6);  // after "Открыть ссылку" and "QR-код ссылки"
  EXPECT_TRUE(waitUntil([&] { return p.clipboard() == "https://files.test/d/shot.png?key=k1"; }, 5000))
      << p.clipboard();
  ASSERT_TRUE(p.waitNoMenu());

  // "Удалить сервер" lists the uploaders (no FTP server here); the first
  // chosen goes, with its file.
  p.tapLeftSoftKey();
  menu = p.waitMenu();
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 4, 2);  // "Настройки"
  ASSERT_TRUE(p.waitShot(
      [&](const Image& s) {
        menu = findMenu(s);
        return menu && menu->height() == 6 * 40;
      },
      10000));
  p.tapMenuItem(*menu, 6, 2);  // "Удалить сервер"
  ASSERT_TRUE(p.waitShot(
      [&](const Image& s) {
        menu = findMenu(s);
        return menu && menu->height() == 3 * 40;
      },
      10000))
      << "Header Host, Pixel Dock and Xml Host";
  p.tapMenuItem(*menu, 3, 1);
  EXPECT_TRUE(waitUntil([&] { return !fileExists(box.file("uploaders/Pixel Dock.sxcu")); }, 5000));
  EXPECT_TRUE(fileExists(box.file("uploaders/Xml Host.sxcu")));
  ASSERT_TRUE(p.waitNoMenu());
  p.tapRightSoftKey();
  EXPECT_EQ(p.waitExit(30000), 0) << p.log();
}

TEST_F(E2eSxcu, ANetworkFailureIsRetriedAndTheWholeFileGoesAgain) {
  writeConfig(box, 2121, "\t<retryDelay>1</retryDelay>\n");
  const std::string flaky = box.files + "/flaky.sxcu";
  writeFile(flaky, "{\"Version\":\"15.0.0\",\"Name\":\"Flaky\",\"RequestURL\":\"http://" + host.address() +
                       "/flaky\",\"Body\":\"MultipartFormData\",\"FileFormName\":\"f\",\"URL\":\"{response}\"}");
  ASSERT_EQ(run({"import", flaky}).status, 0);
  const std::string file = box.files + "/again.bin";
  const std::string bytes = makeBytes(300000, 23);
  writeFile(file, bytes);
  const Result r = run({"upload", "--to", "Flaky", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "https://files.test/k/again.bin\n");
  EXPECT_NE(r.err.find("Нет связи - повтор через"), std::string::npos) << r.err;
  int tries = 0;
  for (const auto& q : host.requests()) tries += q["path"] == "/flaky";
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(host.received("again.bin"), bytes);
}

// A {prompt} asked in the window: the default is offered selected, what the
// user types replaces it and reaches the host; a cancelled question sends
// nothing, queues nothing and leaves no history entry, and the command that
// handed the upload over hears why.
TEST_F(E2eSxcu, TheWindowAsksAPromptAndSendsTheTypedTextOrNothingWhenCancelled) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  importUploader("Ask Host", "\"album\":\"{prompt:Альбом|holiday}\"");
  Program p(x, box);
  p.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
  ASSERT_TRUE(p.start());
  ASSERT_TRUE(p.waitWindow()) << p.log();
  const std::string file = box.files + "/pic.png";
  const std::string bytes = makeBytes(40000, 31);
  writeFile(file, bytes);
  {
    Program command(x, box);
    ASSERT_TRUE(command.start({"upload", "--to", "Ask Host", "--quiet", file}));
    Image shot;
    ASSERT_TRUE(p.waitShot(questionShown, 15000, &shot)) << command.log() << p.log();
    for (const char* k : {"w", "i", "n", "t", "e", "r"}) p.key(k);
    p.key("Return");
    ASSERT_EQ(command.waitExit(30000), 0) << command.log() << p.log();
    EXPECT_NE(command.log().find("https://files.test/f/pic.png\n"), std::string::npos) << command.log();
  }
  EXPECT_EQ(host.last("/multipart")["fields"]["album"], "winter");
  EXPECT_EQ(host.received("pic.png"), bytes);
  ASSERT_TRUE(p.waitShot([](const Image& s) { return !questionShown(s); }, 10000));

  const int before = multipartRequests();
  {
    Program command(x, box);
    ASSERT_TRUE(command.start({"upload", "--to", "Ask Host", "--quiet", file}));
    ASSERT_TRUE(p.waitShot(questionShown, 15000)) << command.log() << p.log();
    p.key("x");
    p.key("Escape");
    EXPECT_EQ(command.waitExit(30000), 1) << command.log() << p.log();
    EXPECT_NE(command.log().find("«Ask Host»: выгрузка отменена"), std::string::npos) << command.log();
  }
  EXPECT_EQ(multipartRequests(), before) << "nothing sent";
  // The window closes as the user would; its files say what it kept.
  ASSERT_TRUE(p.waitShot([](const Image& s) { return !questionShown(s); }, 10000));
  p.tapRightSoftKey();
  EXPECT_EQ(p.waitExit(30000), 0) << p.log();
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(history.size(), 1u) << "only the answered upload";
  EXPECT_EQ(history[0].link, "https://files.test/f/pic.png");
}

// A {select} asked in the window: a list of its options, the first
// highlighted; a tap on the second sends that one. "Отмена" sends nothing.
TEST_F(E2eSxcu, TheWindowOffersASelectsOptionsAndSendsTheTappedOne) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  importUploader("Pick Host", "\"type\":\"{select:photo|video|audio}\"");
  Program p(x, box);
  p.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
  ASSERT_TRUE(p.start());
  ASSERT_TRUE(p.waitWindow()) << p.log();
  const std::string file = box.files + "/clip.mp4";
  writeFile(file, makeBytes(30000, 32));
  {
    Program command(x, box);
    ASSERT_TRUE(command.start({"upload", "--to", "Pick Host", "--quiet", file}));
    Image shot;
    ASSERT_TRUE(p.waitShot(questionShown, 15000, &shot)) << command.log() << p.log();
    const auto first = highlightedRow(shot, shot.width / 2);
    ASSERT_TRUE(first) << "the first option highlighted";
    const int height = first->second - first->first;
    p.tap(shot.width / 2, first->second + height / 2);
    ASSERT_EQ(command.waitExit(30000), 0) << command.log() << p.log();
    EXPECT_NE(command.log().find("https://files.test/f/clip.mp4\n"), std::string::npos) << command.log();
  }
  EXPECT_EQ(host.last("/multipart")["fields"]["type"], "video");

  const int before = multipartRequests();
  {
    Program command(x, box);
    ASSERT_TRUE(command.start({"upload", "--to", "Pick Host", "--quiet", file}));
    ASSERT_TRUE(p.waitShot(questionShown, 15000)) << command.log() << p.log();
    p.tapRightSoftKey();  // "Отмена"
    EXPECT_EQ(command.waitExit(30000), 1) << command.log() << p.log();
  }
  EXPECT_EQ(multipartRequests(), before) << "nothing sent";
  ASSERT_TRUE(p.waitShot([](const Image& s) { return !questionShown(s); }, 10000));
  p.tapRightSoftKey();
  EXPECT_EQ(p.waitExit(30000), 0) << p.log();
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(history.size(), 1u);
}

// `upload --choose` handed to the running window: the window takes the
// choice and asks nothing; a choice that is none of the options is refused
// as the command refuses it when it runs the upload itself.
TEST_F(E2eSxcu, AChoiceHandedToTheWindowIsTakenWithoutAsking) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  importUploader("Pick Host", "\"type\":\"{select:photo|video|audio}\"");
  Program p(x, box);
  p.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
  ASSERT_TRUE(p.start());
  ASSERT_TRUE(p.waitWindow()) << p.log();
  const std::string file = box.files + "/song.ogg";
  writeFile(file, makeBytes(20000, 33));
  // No one answers a box here: the command ends on its own.
  Result r = run({"upload", "--to", "Pick Host", "--choose", "audio", "--quiet", file}, x.env());
  ASSERT_EQ(r.status, 0) << r.err << p.log();
  EXPECT_EQ(r.out, "https://files.test/f/song.ogg\n");
  EXPECT_EQ(host.last("/multipart")["fields"]["type"], "audio");
  EXPECT_FALSE(questionShown(p.shot()));

  const int before = multipartRequests();
  r = run({"upload", "--to", "Pick Host", "--choose", "movie", "--quiet", file}, x.env());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string refusal = "«Pick Host» asks to choose one of: photo, video, audio; --choose \"movie\" is none of them";
  EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
  EXPECT_EQ(multipartRequests(), before);
  EXPECT_FALSE(questionShown(p.shot()));
  p.tapRightSoftKey();
  EXPECT_EQ(p.waitExit(30000), 0) << p.log();

  // The command's own run refuses it with the same words.
  r = run({"upload", "--to", "Pick Host", "--choose", "movie", "--quiet", file});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
}

// A handed-over upload during which the window cannot save uploads.xml (it
// was made a folder, as a data file that is no regular file is never
// written over): the link is printed, and the command says what could not
// be kept and exits 3, as when it runs the upload itself.
TEST_F(E2eSxcu, AHandedOverUploadWhoseSaveFailsInTheWindowExitsThree) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  importUploader("Plain Host", "\"note\":\"plain\"");
  Program p(x, box);
  p.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
  ASSERT_TRUE(p.start());
  ASSERT_TRUE(p.waitWindow()) << p.log();
  const std::string file = box.files + "/doc.pdf";
  writeFile(file, makeBytes(20000, 34));
  // A save that works: exit 0.
  Result r = run({"upload", "--to", "Plain Host", "--quiet", file}, x.env());
  ASSERT_EQ(r.status, 0) << r.err << p.log();
  EXPECT_EQ(r.err, "");

  ASSERT_EQ(::rename(box.file("uploads.xml").c_str(), box.file("uploads.xml.kept").c_str()), 0);
  ASSERT_EQ(::mkdir(box.file("uploads.xml").c_str(), 0700), 0);
  r = run({"upload", "--to", "Plain Host", "--quiet", file}, x.env());
  EXPECT_EQ(r.status, 3) << r.err << p.log();
  EXPECT_EQ(r.out, "https://files.test/f/doc.pdf\n");
  EXPECT_NE(r.err.find("cannot write " + box.file("uploads.xml")), std::string::npos) << r.err;
  EXPECT_TRUE(test::TempDir::namesIn(box.file("uploads.xml"), "").empty()) << "nothing written into the folder";
  p.kill9();
}

// The window closed while it asks (SIGTERM, as a session's end closes it):
// the question is given up, the command hears it and ends, the window
// closes as usual, and the queue it had keeps its entries.
TEST_F(E2eSxcu, AWindowClosedWhileItAsksNeitherHangsNorLosesTheQueue) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  importUploader("Ask Host", "\"album\":\"{prompt:Альбом|holiday}\"");
  writeUploads(box.file("uploads.xml"), {{"default_0", "/p/queued.bin", 4096, 9000}});
  Program p(x, box);
  p.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
  ASSERT_TRUE(p.start());
  ASSERT_TRUE(p.waitWindow()) << p.log();
  const std::string file = box.files + "/late.png";
  writeFile(file, makeBytes(10000, 35));
  Program command(x, box);
  ASSERT_TRUE(command.start({"upload", "--to", "Ask Host", "--quiet", file}));
  ASSERT_TRUE(p.waitShot(questionShown, 15000)) << command.log() << p.log();
  ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
  EXPECT_EQ(p.waitExit(30000), 0) << p.log();
  EXPECT_EQ(command.waitExit(30000), 1) << command.log();
  EXPECT_NE(command.log().find("«Ask Host»: выгрузка отменена"), std::string::npos) << command.log();
  EXPECT_EQ(multipartRequests(), 0);
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].path, "/p/queued.bin");
  EXPECT_EQ(queue[0].partial, 4096);
  EXPECT_TRUE(history.empty());
}

// The window's own way in: a file opened with the program, the destination
// menu, the uploader chosen there; its question comes once the menu is gone,
// the keys answer it (Down, Enter), and the window is as before afterwards.
TEST_F(E2eSxcu, AFileOpenedWithTheProgramIsAskedForOnceItsUploaderIsChosen) {
  XServer x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  importUploader("Pick Host", "\"type\":\"{select:photo|video|audio}\"");
  const std::string file = box.files + "/opened.png";
  writeFile(file, makeBytes(25000, 36));
  Program p(x, box);
  p.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
  ASSERT_TRUE(p.start({file}));
  ASSERT_TRUE(p.waitWindow()) << p.log();
  const auto menu = p.waitMenu();
  ASSERT_TRUE(menu) << p.log();
  p.tapMenuItem(*menu, 4, 3);  // after the three built-in destinations
  ASSERT_TRUE(p.waitShot(questionShown, 15000)) << p.log();
  EXPECT_FALSE(findMenu(p.shot())) << "the menu is gone";
  p.key("Down");
  p.key("Return");
  ASSERT_TRUE(waitUntil([&] { return host.last("/multipart") != nullptr; }, 20000)) << p.log();
  EXPECT_EQ(host.last("/multipart")["fields"]["type"], "video");
  EXPECT_EQ(host.received("opened.png"), readFile(file));
  ASSERT_TRUE(p.waitShot([](const Image& s) { return !questionShown(s); }, 10000));
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitUntil([&] { return readUploads(box.file("uploads.xml"), nullptr, &history) && history.size() == 1; },
                        20000));
  EXPECT_EQ(history[0].link, "https://files.test/f/opened.png");
  p.tapRightSoftKey();
  EXPECT_EQ(p.waitExit(30000), 0) << p.log();
}

}  // namespace
}  // namespace fv::e2e
