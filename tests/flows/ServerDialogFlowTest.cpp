// The server dialog inside the running program: a server typed in (with a
// Cyrillic name) is saved, offered as a destination and uploaded to; edited,
// only its values change and uploads follow them; cancel changes nothing; a
// missing name keeps the dialog open; deleting goes through the server
// pick menu.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shell/ServerDialog.h"
#include "stores/ServerStore.h"
#include "tests/flows/FlowSupport.h"
#include "text/Text.h"

namespace fv::flows {
namespace {

using e2e::FileStamp;
using e2e::HistoryEntryText;
using e2e::stampOf;
using test::readFile;

class ServerDialogFlow : public Flow {
 protected:
  void SetUp() override {
    Flow::SetUp();
    if (IsSkipped()) return;
    ::mkdir(docs.c_str(), 0755);
    report = makeFile(docs + "/report.txt", 6000, 11);
    writeFolders(box.file("folders.xml"), {{"docs", docs + "/"}});
  }
  std::vector<ServerEntry> servers() {
    ServerStore store;
    store.open(fromUtf8(box.file("servers.xml")));
    std::vector<ServerEntry> all;
    for (int i = 0; i < store.count(); ++i) {
      ServerEntry e;
      store.entryAt(i, e);
      all.push_back(e);
    }
    return all;
  }
  // The dialog covers the window, its caption at the top.
  static bool dialogShown(const Image& s) { return s.at(2, 0) == 0x2B5BB7; }
  bool waitDialog(const Program& p, bool shown) {
    return p.waitShot([&](const Image& s) { return dialogShown(s) == shown; }, 10000);
  }
  // A field's rectangle on screen at 96 dpi: the template's dialog units
  // under the caption.
  static Rect fieldRect(int x, int y, int w, int h) {
    return DialogUnits::fromFont(dialogFont(96)).rect(x, y, w, h, 0, 26);
  }
  // The selected file of the recent folder → "Выгрузить" → destination i of n.
  void uploadReport(const Program& p, int target, int targets) {
    tapTab(p, 1);
    ASSERT_TRUE(waitFilesTab(p));
    ASSERT_NO_FATAL_FAILURE(uploadRow(p, 0, target, targets));
  }
  bool waitHistoryLink(const std::string& link) {
    return e2e::waitUntil(
        [&] {
          std::vector<HistoryEntryText> h;
          return e2e::readUploads(box.file("uploads.xml"), nullptr, &h) && !h.empty() && h[0].link == link;
        },
        30000, 50);
  }

  std::string docs = box.files + "/docs";
  std::string report;
  static constexpr char kWeb[] = "http://links.e2e.example/dacha";
  static constexpr char kWeb2[] = "http://links.e2e.example/dacha2";
};

TEST_F(ServerDialogFlow, AddedServerIsADestinationEditChangesOnlyValuesCancelNothing) {
  FlowFtp ftp;
  ASSERT_TRUE(ftp.ok);
  e2e::writeConfig(box, ftp.port);
  Program p(x, box);
  ASSERT_NO_FATAL_FAILURE(launch(p));
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 1, 0));  // leaves the files tab on docs
  tapTab(p, 0);
  ASSERT_TRUE(waitUploadsTab(p));

  // Add: the name has the focus, the port field holds 21.
  ASSERT_NO_FATAL_FAILURE(settingsItem(p, 1));  // "Добавить сервер"
  ASSERT_TRUE(waitDialog(p, true));
  typeRussian(p, "Дача");
  keys(p, "Tab");
  typeText(p, "127.0.0.1");
  keys(p, "Tab");
  keys(p, "BackSpace", 2);
  typeText(p, std::to_string(ftp.port));
  keys(p, "Tab");
  typeText(p, "dacha");
  keys(p, "Tab");
  typeText(p, "dacha-pw");
  keys(p, "Tab");
  typeText(p, kWeb);
  p.tapLeftSoftKey();  // "OK"
  ASSERT_TRUE(waitDialog(p, false));
  std::vector<ServerEntry> all = servers();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(toUtf8(all[0].name), "Дача");
  EXPECT_EQ(toUtf8(all[0].host), "127.0.0.1");
  EXPECT_EQ(all[0].port, ftp.port);
  EXPECT_EQ(toUtf8(all[0].user), "dacha");
  EXPECT_EQ(toUtf8(all[0].password), "dacha-pw");
  EXPECT_EQ(toUtf8(all[0].websrv), kWeb);
  struct stat st {};
  ASSERT_EQ(::stat(box.file("servers.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The destination menu offers it after the three built-in ones.
  ASSERT_NO_FATAL_FAILURE(uploadReport(p, 3, 4));
  EXPECT_TRUE(ftp.waitFile("dacha", "report.txt", report)) << p.log();
  EXPECT_TRUE(waitHistoryLink(std::string(kWeb) + "/report.txt"));

  // Edit: the name is greyed out and takes no tap, the focus stays on the
  // host field (first enabled); the other values are replaced.
  ASSERT_NO_FATAL_FAILURE(settingsItem(p, 3));  // "Редактировать сервер"
  ASSERT_TRUE(chooseFromMenu(p, 1, 0));
  ASSERT_TRUE(waitDialog(p, true));
  const Image before = e2e::stableShot(p);
  const Rect name = fieldRect(40, 10, 109, 14);
  const Rect host = fieldRect(40, 27, 62, 14);
  p.tap((name.left + name.right) / 2, (name.top + name.bottom) / 2);
  typeText(p, "Z");
  Image typed;
  EXPECT_TRUE(
      p.waitShot([&](const Image& s) { return !s.sameRegion(before, host.left, host.top, host.right, host.bottom); },
                 10000, &typed))
      << "the typed letter did not reach the host field";
  EXPECT_TRUE(typed.sameRegion(before, name.left, name.top, name.right, name.bottom)) << "the name field changed";
  keep(typed, "edit");
  keys(p, "BackSpace");
  keys(p, "Tab");  // port
  keys(p, "Tab");  // login
  keys(p, "BackSpace", 10);
  typeText(p, "dacha2");
  keys(p, "Tab");
  keys(p, "BackSpace", 12);
  typeText(p, "pw-two");
  keys(p, "Tab");
  keys(p, "BackSpace", 40);
  typeText(p, kWeb2);
  p.tapLeftSoftKey();
  ASSERT_TRUE(waitDialog(p, false));
  all = servers();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(toUtf8(all[0].name), "Дача");
  EXPECT_EQ(toUtf8(all[0].host), "127.0.0.1");
  EXPECT_EQ(all[0].port, ftp.port);
  EXPECT_EQ(toUtf8(all[0].user), "dacha2");
  EXPECT_EQ(toUtf8(all[0].password), "pw-two");
  EXPECT_EQ(toUtf8(all[0].websrv), kWeb2);

  // Uploads follow the new values under the same name.
  ASSERT_NO_FATAL_FAILURE(uploadReport(p, 3, 4));
  EXPECT_TRUE(ftp.waitFile("dacha2", "report.txt", report)) << p.log();
  EXPECT_TRUE(waitHistoryLink(std::string(kWeb2) + "/report.txt"));

  // Cancel, in add mode and in edit mode: servers.xml is not touched and
  // the destination menu is as it was.
  const FileStamp stamp = stampOf(box.file("servers.xml"));
  ASSERT_NO_FATAL_FAILURE(settingsItem(p, 1));
  ASSERT_TRUE(waitDialog(p, true));
  typeText(p, "Junk");
  p.tapRightSoftKey();  // "Отмена"
  ASSERT_TRUE(waitDialog(p, false));
  ASSERT_NO_FATAL_FAILURE(settingsItem(p, 3));
  ASSERT_TRUE(chooseFromMenu(p, 1, 0));
  ASSERT_TRUE(waitDialog(p, true));
  typeText(p, "junk.example");
  p.tapRightSoftKey();
  ASSERT_TRUE(waitDialog(p, false));
  const FileStamp after = stampOf(box.file("servers.xml"));
  EXPECT_EQ(after.inode, stamp.inode);
  EXPECT_EQ(after.bytes, stamp.bytes);
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  const auto fileMenu = openFileMenu(p, 0);
  ASSERT_TRUE(fileMenu);
  p.tapMenuItem(*fileMenu, 2, 1);
  EXPECT_TRUE(waitMenuOf(p, 4, fileMenu));
  p.tapRightSoftKey();  // closes the menu
  ASSERT_TRUE(p.waitNoMenu());
  EXPECT_EQ(messageCount(p, "Необходимо указать имя ..."), 0);
  ASSERT_NO_FATAL_FAILURE(quit(p));
  all = servers();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(toUtf8(all[0].user), "dacha2");
}

TEST_F(ServerDialogFlow, MissingNameKeepsTheDialogOpenAndDeleteGoesThroughThePickMenu) {
  FlowFtp ftp;
  ASSERT_TRUE(ftp.ok);
  e2e::writeConfig(box, ftp.port);
  {
    ServerStore store;
    store.open(fromUtf8(box.file("servers.xml")));
    store.add(ServerEntry{u"first", u"127.0.0.1", u"dacha", u"dacha-pw", fromUtf8(kWeb), ftp.port});
    store.add(ServerEntry{u"second", u"127.0.0.1", u"dacha2", u"pw-two", fromUtf8(kWeb2), ftp.port});
    store.save();
  }
  const FileStamp stamp = stampOf(box.file("servers.xml"));
  Program p(x, box);
  ASSERT_NO_FATAL_FAILURE(launch(p));

  // OK without a name, and with a name of blanks only (which servers.xml
  // could not keep): the message each time, the dialog stays, nothing saved.
  const std::string missing = "Необходимо указать имя ...";
  ASSERT_NO_FATAL_FAILURE(settingsItem(p, 1));
  ASSERT_TRUE(waitDialog(p, true));
  keys(p, "Tab");
  typeText(p, "host.example");
  p.tapLeftSoftKey();
  EXPECT_TRUE(waitMessageCount(p, missing, 1)) << p.log();
  const Rect name = fieldRect(40, 10, 109, 14);
  p.tap((name.left + name.right) / 2, (name.top + name.bottom) / 2);
  typeText(p, "   ");
  keys(p, "Return");  // the dialog's default button
  EXPECT_TRUE(waitMessageCount(p, missing, 2)) << p.log();
  EXPECT_TRUE(dialogShown(e2e::stableShot(p)));
  EXPECT_EQ(stampOf(box.file("servers.xml")).bytes, stamp.bytes);
  p.tapRightSoftKey();
  ASSERT_TRUE(waitDialog(p, false));
  EXPECT_EQ(stampOf(box.file("servers.xml")).inode, stamp.inode);

  // Delete "second" through the pick menu: servers.xml is saved at once.
  ASSERT_NO_FATAL_FAILURE(settingsItem(p, 2));  // "Удалить сервер"
  ASSERT_TRUE(chooseFromMenu(p, 2, 1));
  ASSERT_TRUE(e2e::waitUntil([&] { return servers().size() == 1; }, 10000));
  std::vector<ServerEntry> all = servers();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(toUtf8(all[0].name), "first");
  EXPECT_EQ(readFile(box.file("servers.xml")).find(std::string("s\0e\0c\0o\0n\0d\0", 12)), std::string::npos);

  // The destination menu is not rebuilt by a delete: "second" is still
  // offered, and choosing it falls back to default_0 with its message.
  tapTab(p, 1);
  ASSERT_TRUE(waitFilesTab(p));
  ASSERT_NO_FATAL_FAILURE(openRecent(p, 1, 0));
  ASSERT_NO_FATAL_FAILURE(uploadRow(p, 0, 4, 5));
  EXPECT_TRUE(waitMessageCount(p, "указан несуществующий сервер, запускаю отправку на \"default_0\" ", 1)) << p.log();
  EXPECT_TRUE(ftp.waitFile("velmorant", "report.txt", report)) << p.log();
  EXPECT_TRUE(ftp.filesOf("dacha2").empty());

  // The last one, then nothing is left to delete or edit.
  ASSERT_NO_FATAL_FAILURE(settingsItem(p, 2));
  ASSERT_TRUE(chooseFromMenu(p, 1, 0));
  ASSERT_TRUE(e2e::waitUntil([&] { return servers().empty(); }, 10000));
  ASSERT_NO_FATAL_FAILURE(settingsItem(p, 2));
  EXPECT_TRUE(waitMessageCount(p, "Нет данных для удаления.", 1)) << p.log();
  ASSERT_NO_FATAL_FAILURE(settingsItem(p, 3));
  EXPECT_TRUE(waitMessageCount(p, "Нет данных для редактирования.", 1)) << p.log();
  EXPECT_TRUE(p.waitNoMenu());
  ASSERT_NO_FATAL_FAILURE(quit(p));
  EXPECT_TRUE(servers().empty());
}

}  // namespace
}  // namespace fv::flows
