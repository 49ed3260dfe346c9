// The command text and the camera from outside the program: the program's
// own command line, texts handed over by a second start (well formed and
// malformed), and the two desktop shortcuts made from the settings menu,
// whose Exec line is run as the desktop would run it. The camera is the
// capture command of config.xml, here a copy of a fixture picture.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "stores/ServerStore.h"
#include "tests/flows/FlowSupport.h"
#include "text/Text.h"

namespace fv::flows {
namespace {

using e2e::HistoryEntryText;
using test::readFile;

class CameraFlow : public Flow {
 protected:
  // config.xml with the capture commands copying the fixtures, and a user
  // server "my" on the test's FTP server.
  void prepare(const FlowFtp& ftp, const std::string& videoCommand = {}) {
    photo = makeFile(box.files + "/fixture.jpg", 20000, 7);
    video = makeFile(box.files + "/fixture.mp4", 30000, 8);
    e2e::writeConfig(box, ftp.port,
                     "\t<photoCommand>cp " + box.files +
                         "/fixture.jpg %o</photoCommand>\n"
                         "\t<videoCommand>" +
                         (videoCommand.empty() ? "cp " + box.files + "/fixture.mp4 %o" : videoCommand) +
                         "</videoCommand>\n");
    ServerStore servers;
    servers.open(fromUtf8(box.file("servers.xml")));
    servers.add(ServerEntry{u"my", u"127.0.0.1", u"dacha", u"dacha-pw", fromUtf8(kMyWeb), ftp.port});
    servers.save();
  }
  std::vector<HistoryEntryText> history() {
    std::vector<HistoryEntryText> h;
    e2e::readUploads(box.file("uploads.xml"), nullptr, &h);
    return h;
  }
  bool waitHistory(size_t n, std::vector<HistoryEntryText>* h) {
    return e2e::waitUntil([&] { return (*h = history()).size() >= n; }, 30000, 50);
  }
  std::vector<std::string> pictures() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir((box.user + "/Pictures").c_str())) {
      while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      ::closedir(d);
    }
    return names;
  }
  // The newest history entry is a capture of the pictures folder with this
  // extension, uploaded to folder of the FTP server with a link under web.
  void expectCapture(const HistoryEntryText& h, const FlowFtp& ftp, const std::string& folder, const std::string& web,
                     const std::string& extension, const std::string& bytes) {
    const std::string pictures = box.user + "/Pictures/";
    ASSERT_EQ(h.path.rfind(pictures, 0), 0u) << h.path;
    const std::string name = h.path.substr(pictures.size());
    ASSERT_GE(name.size(), extension.size());
    EXPECT_EQ(name.substr(name.size() - extension.size()), extension);
    EXPECT_EQ(readFile(h.path), bytes);
    EXPECT_EQ(h.link, web + "/" + name);
    EXPECT_TRUE(ftp.waitFile(folder, name, bytes)) << name;
  }

  static constexpr char kMyWeb[] = "http://links.e2e.example/my";
  static constexpr char kWrong[] = "неправильная команда";
  std::string photo, video;
};

TEST_F(CameraFlow, CommandTextsTakeAPictureAndUploadItMalformedOnesAreRefused) {
  FlowFtp ftp;
  ASSERT_TRUE(ftp.ok);
  prepare(ftp);

  // The program's own command line runs before its window shows; a mode
  // other than 0 is a photo, words after the destination are ignored.
  Program first(x, box);
  ASSERT_NO_FATAL_FAILURE(launch(first, {"cmd-camera-2-default_1-extra"}));
  std::vector<HistoryEntryText> h;
  ASSERT_TRUE(waitHistory(1, &h)) << first.log();
  ASSERT_NO_FATAL_FAILURE(expectCapture(h[0], ftp, "public", e2e::webOf(1), ".jpg", photo));

  // Malformed texts: the running program says so, the second start ends
  // with 0, nothing is taken or uploaded.
  const std::vector<std::string> malformed = {"cmd-camera-1", "CMD-camera-1-default_0", "cmd-camera-1-",
                                              "cmd-Camera-1-default_0", "cmd",
                                              // longer than the command buffer's 259 characters: refused, not cut
                                              "cmd-camera-1-default_0-" + std::string(260, 'x')};
  int wrong = 0;
  for (const std::string& text : malformed) {
    SCOPED_TRACE(text);
    Program second(x, box);
    second.extraEnv["FERROVOX_NO_MESSAGE_BOX"] = "1";
    ASSERT_TRUE(second.start({text}));
    EXPECT_EQ(second.waitExit(20000), 0) << second.log();
    EXPECT_TRUE(waitMessageCount(first, kWrong, ++wrong)) << first.log();
    EXPECT_EQ(second.log().find(kWrong), std::string::npos) << "the second start showed the message itself";
  }
  EXPECT_EQ(pictures().size(), 1u);
  EXPECT_EQ(history().size(), 1u);

  // Well-formed texts handed over: one trailing space is dropped, mode 0
  // records a video, a destination name ends at its first "-".
  struct Case {
    std::string text, folder, web, extension;
    const std::string* bytes;
  };
  const std::vector<Case> cases = {
      {"cmd-camera-1-default_0 ", "velmorant", e2e::webOf(0), ".jpg", &photo},
      {"cmd-camera-0-default_0", "velmorant", e2e::webOf(0), ".mp4", &video},
      {"cmd-camera-1-my-server-x", "dacha", kMyWeb, ".jpg", &photo},
  };
  size_t n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Program second(x, box);
    ASSERT_TRUE(second.start({c.text}));
    EXPECT_EQ(second.waitExit(20000), 0) << second.log();
    ASSERT_TRUE(waitHistory(++n, &h)) << first.log();
    ASSERT_NO_FATAL_FAILURE(expectCapture(h[0], ftp, c.folder, c.web, c.extension, *c.bytes));
  }
  EXPECT_EQ(messageCount(first, kWrong), static_cast<int>(malformed.size()));
  // No fall-back to default_0 was needed: "my" was found.
  EXPECT_EQ(first.log().find("несуществующий"), std::string::npos) << first.log();
  EXPECT_EQ(ftp.filesOf("velmorant").size(), 2u);
  EXPECT_EQ(ftp.filesOf("dacha").size(), 1u);
  ASSERT_NO_FATAL_FAILURE(quit(first));
}

// The camera from the main menu: "Камера" → "Фото" → a destination takes
// the photo and uploads it; a capture that fails says so and uploads
// nothing; "Фото" with the destination menu dismissed leaves the next
// "Выгрузить" of a file uploading that file.
TEST_F(CameraFlow, CameraMenuTakesAPictureAFailedCaptureSaysSoADismissalTakesNone) {
  FlowFtp ftp;
  ASSERT_TRUE(ftp.ok);
  prepare(ftp, "false");
  const std::string docs = box.files + "/docs";
  ::mkdir(docs.c_str(), 0755);
  const std::string report = makeFile(docs + "/report.txt", 5000, 9);
  writeFolders(box.file("folders.xml"), {{"docs", docs + "/"}});
  Program p(x, box);
  ASSERT_NO_FATAL_FAILURE(launch(p));

  const auto camera = [&](int item) {
    p.tapLeftSoftKey();
    const auto main = chooseFromMenu(p, 4, 1);  // "Камера"
    ASSERT_TRUE(main);
    ASSERT_TRUE(chooseFromMenu(p, 4, item, main));  // "Фото" / "Видео" (then the two screenshots)
  };
  ASSERT_NO_FATAL_FAILURE(camera(0));
  ASSERT_TRUE(chooseFromMenu(p, 4, 2));  // "Ferrovox сервер"
  std::vector<HistoryEntryText> h;
  ASSERT_TRUE(waitHistory(1, &h)) << p.log();
  ASSERT_NO_FATAL_FAILURE(expectCapture(h[0], ftp, "public", e2e::webOf(1), ".jpg", photo));

  ASSERT_NO_FATAL_FAILURE(camera(1));
  ASSERT_TRUE(chooseFromMenu(p, 4, 1));
  EXPECT_TRUE(waitMessageCount(p, "Возможно, камера отключена в реестре...", 1)) << p.log();
  EXPECT_EQ(pictures().size(), 1u);
  std::vector<e2e::QueuedEntry> queue;
  ASSERT_TRUE(e2e::readUploads(box.file("uploads.xml"), &queue, &h));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(h.size(), 1u);

  // A tap outside dismisses the destination menu.
  ASSERT_NO_FATAL_FAILURE(camera(0));
  ASSERT_TRUE(waitMenuOf(p, 4));
  p.tap(p.width / 2, kTabHeight + 10);
  ASSERT_TRUE(p.waitNoMenu());
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  // The photo's folder came first among the recent folders.
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 2, 1));
  ASSERT_NO_FATAL_FAILURE(uploadRow(p, 0, 1, 4));  // "Velmorant сервер"
  EXPECT_TRUE(ftp.waitFile("velmorant", "report.txt", report)) << p.log();
  ASSERT_TRUE(waitHistory(2, &h));
  EXPECT_EQ(h[0].path, docs + "/report.txt");
  EXPECT_EQ(pictures().size(), 1u) << "a picture was taken";
  ASSERT_NO_FATAL_FAILURE(quit(p));
}

// A command text arriving while the server dialog is open is carried out
// (the dialog's loop passes it on) and leaves the dialog as it was.
TEST_F(CameraFlow, CommandTextWhileTheServerDialogIsOpen) {
  FlowFtp ftp;
  ASSERT_TRUE(ftp.ok);
  prepare(ftp);
  const e2e::FileStamp servers = e2e::stampOf(box.file("servers.xml"));
  Program first(x, box);
  ASSERT_NO_FATAL_FAILURE(launch(first));
  ASSERT_NO_FATAL_FAILURE(settingsItem(first, 1));  // "Добавить сервер"
  const auto dialogShown = [](const Image& s) { return s.at(2, 0) == 0x2B5BB7; };
  ASSERT_TRUE(first.waitShot(dialogShown, 10000));
  typeText(first, "half");

  Program second(x, box);
  ASSERT_TRUE(second.start({"cmd-camera-1-default_1"}));
  EXPECT_EQ(second.waitExit(20000), 0) << second.log();
  std::vector<HistoryEntryText> h;
  ASSERT_TRUE(waitHistory(1, &h)) << first.log();
  ASSERT_NO_FATAL_FAILURE(expectCapture(h[0], ftp, "public", e2e::webOf(1), ".jpg", photo));
  EXPECT_TRUE(dialogShown(e2e::stableShot(first))) << "the dialog went away";

  // The dialog still has its text and its buttons: a name typed on, then OK.
  typeText(first, "way");
  first.tapLeftSoftKey();
  ASSERT_TRUE(first.waitShot([&](const Image& s) { return !dialogShown(s); }, 10000));
  ServerStore store;
  store.open(fromUtf8(box.file("servers.xml")));
  ASSERT_EQ(store.count(), 2);
  ServerEntry added;
  ASSERT_TRUE(store.entryAt(1, added));
  EXPECT_EQ(toUtf8(added.name), "halfway");
  EXPECT_NE(e2e::stampOf(box.file("servers.xml")).bytes, servers.bytes);
  ASSERT_NO_FATAL_FAILURE(quit(first));
}

// ---- desktop shortcuts ----

// A desktop entry's Exec value split into its arguments, as a launcher
// does: the string escapes first, then the quoting rules of the Exec key.
std::vector<std::string> execArguments(const std::string& value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char c = value[++i];
      unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> args;
  std::string arg;
  bool quoted = false, any = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < unescaped.size()) {
        arg += unescaped[++i];
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        arg += '%';
        ++i;
      } else {
        arg += c;
      }
    } else if (c == ' ') {
      if (any) args.push_back(arg);
      arg.clear();
      any = false;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
      arg += '%';
      any = true;
      ++i;
    } else {
      arg += c;
      any = true;
    }
  }
  if (any) args.push_back(arg);
  return args;
}

std::string keyOf(const std::string& entry, const std::string& key) {
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

TEST_F(CameraFlow, ShortcutsFromTheSettingsMenuAreValidAndTakeAPicture) {
  FlowFtp ftp;
  ASSERT_TRUE(ftp.ok);
  prepare(ftp);
  Program first(x, box);
  ASSERT_NO_FATAL_FAILURE(launch(first));
  ASSERT_NO_FATAL_FAILURE(settingsItem(first, 4));  // "Ярлыки камеры в Пуск"

  const std::string folder = box.user + "/.local/share/applications/";
  const std::string photoEntry = folder + "Ferrovox - фото.desktop";
  const std::string videoEntry = folder + "Ferrovox - видео.desktop";
  ASSERT_TRUE(e2e::waitUntil([&] { return !readFile(photoEntry).empty() && !readFile(videoEntry).empty(); }, 10000))
      << first.log();
  EXPECT_TRUE(first.waitNoMenu());

  struct Expected {
    std::string path, name, command;
  };
  for (const Expected& e : {Expected{photoEntry, "Ferrovox - фото", "cmd-camera-1-default_0"},
                            Expected{videoEntry, "Ferrovox - видео", "cmd-camera-0-default_0"}}) {
    SCOPED_TRACE(e.path);
    std::string out;
    EXPECT_EQ(e2e::runTool({"desktop-file-validate", e.path}, {}, &out), 0) << out;
    EXPECT_EQ(out, "") << out;
    const std::string entry = readFile(e.path);
    EXPECT_EQ(keyOf(entry, "Type"), "Application");
    EXPECT_EQ(keyOf(entry, "Name"), e.name);
    EXPECT_FALSE(keyOf(entry, "Icon").empty());
    // The program runs with its own data folder, so the shortcut names it.
    EXPECT_EQ(execArguments(keyOf(entry, "Exec")),
              (std::vector<std::string>{"env", "FERROVOX_HOME=" + box.home, e2e::programPath(), e.command}));
  }
  // The user is told where the shortcuts are.
  EXPECT_EQ(messageCount(first, "Ярлыки камеры созданы:\n" + photoEntry + "\n" + videoEntry), 1)
      << first.log();

  // The photo shortcut run as the desktop runs it: its program with its
  // argument and data folder, handed over to the running instance.
  const std::vector<std::string> exec = execArguments(keyOf(readFile(photoEntry), "Exec"));
  ASSERT_EQ(exec.size(), 4u);
  ASSERT_EQ(exec[2], e2e::programPath());
  Program shortcut(x, box);
  ASSERT_TRUE(shortcut.start({exec[3]}));
  EXPECT_EQ(shortcut.waitExit(20000), 0) << shortcut.log();
  std::vector<HistoryEntryText> h;
  ASSERT_TRUE(waitHistory(1, &h)) << first.log();
  ASSERT_NO_FATAL_FAILURE(expectCapture(h[0], ftp, "velmorant", e2e::webOf(0), ".jpg", photo));

  // Made again, the entries are replaced, not doubled.
  ASSERT_NO_FATAL_FAILURE(settingsItem(first, 4));
  EXPECT_TRUE(first.waitNoMenu());
  int entries = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* de = ::readdir(d)) entries += de->d_name[0] != '.';
    ::closedir(d);
  }
  EXPECT_EQ(entries, 2);
  ASSERT_NO_FATAL_FAILURE(quit(first));
}

}  // namespace
}  // namespace fv::flows
