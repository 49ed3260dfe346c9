#include "shell/ServerDialog.h"

#include <gtest/gtest.h>

#include "system/Message.h"
#include "tests/shell/DialogTestSupport.h"
#include "text/Text.h"

namespace fv {
namespace {

using namespace serverdialog;
using dialogtest::TempDir;

ServerEntry server(std::u16string name, std::u16string ftp, std::u16string user,
                   std::u16string password, std::u16string websrv, int port) {
  ServerEntry e;
  e.name = std::move(name);
  e.host = std::move(ftp);
  e.user = std::move(user);
  e.password = std::move(password);
  e.websrv = std::move(websrv);
  e.port = port;
  return e;
}

void expectSame(const ServerEntry& a, const ServerEntry& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.host, b.host);
  EXPECT_EQ(a.user, b.user);
  EXPECT_EQ(a.password, b.password);
  EXPECT_EQ(a.websrv, b.websrv);
  EXPECT_EQ(a.port, b.port);
}

class ServerDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setMessagesToStderr(false);
    takeShownMessages();
  }

  // Two servers in servers.xml, written by the store itself.
  void writeTwoServers() {
    ::unlink(file.c_str());
    ServerStore s;
    s.open(path);
    s.add(server(u"Первый", u"ftp.one.example", u"anna", u"pw1", u"http://one.example/", 21));
    s.add(server(u"Второй", u"ftp.two.example", u"boris", u"old&<pw", u"http://two.example/f/", 2121));
    s.save();
  }

  // servers.xml as a fresh store reads it.
  std::vector<ServerEntry> stored() {
    ServerStore s;
    s.open(path);
    std::vector<ServerEntry> out;
    for (int i = 0; i < s.count(); ++i) {
      ServerEntry e;
      s.entryAt(i, e);
      out.push_back(e);
    }
    return out;
  }

  std::unique_ptr<ServerDialog> open(int action, int index) {
    store.open(path);
    auto d = std::make_unique<ServerDialog>(store, action, index);
    d->layout(Rect{0, 0, 480, 720}, 192);
    EXPECT_EQ(d->handleMessage(WM_INITDIALOG, 0, 0), 1);
    return d;
  }

  static void type(ServerDialog& d, std::u16string_view text) {
    for (char16_t c : text) d.handleMessage(WM_CHAR, c, 1);
  }
  static void key(ServerDialog& d, std::uint32_t vk, int times = 1) {
    for (int i = 0; i < times; ++i) d.handleMessage(WM_KEYDOWN, vk, 1);
  }
  static void tap(ServerDialog& d, const Rect& r) {
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    d.handleMessage(WM_LBUTTONDOWN, MK_LBUTTON, pointParam(x, y));
    d.handleMessage(WM_LBUTTONUP, 0, pointParam(x, y));
  }
  static std::u16string text(ServerDialog& d, int id) { return d.field(id)->text(); }

  TempDir dir;
  std::string file = dir.file("servers.xml");
  std::u16string path = dir.wide("servers.xml");
  ServerStore store;
};

TEST_F(ServerDialogTest, AddModeStartsEmptyWithPort21) {
  auto d = open(0, 0);
  for (int id : {kNameField, kFtpField, kUserField, kPasswordField, kWebField})
    EXPECT_EQ(text(*d, id), u"") << id;
  EXPECT_EQ(text(*d, kPortField), u"21");
  EXPECT_TRUE(d->field(kNameField)->enabled());
  EXPECT_EQ(d->focusedField(), kNameField);
  EXPECT_FALSE(d->ended());
}

TEST_F(ServerDialogTest, ServerSavedWithOnlyANameGetsEmptyValuesAndPort21) {
  writeTwoServers();
  auto d = open(0, 0);
  type(*d, u"Третий");
  EXPECT_EQ(d->handleMessage(WM_COMMAND, IDOK, 0), 1);
  EXPECT_TRUE(d->ended());
  EXPECT_EQ(d->result(), IDOK);
  EXPECT_TRUE(takeShownMessages().empty());

  // On disk at once, at the end of the list.
  const auto servers = stored();
  ASSERT_EQ(servers.size(), 3u);
  expectSame(servers[2], server(u"Третий", u"", u"", u"", u"", 21));
  const std::string text = dialogtest::fileText(file);
  const std::string added = text.substr(text.find("Третий"));
  for (const char* line : {"\t\t<ftp></ftp>\n", "\t\t<user></user>\n", "\t\t<password></password>\n",
                           "\t\t<websrv></websrv>\n", "\t\t<port>21</port>\n"})
    EXPECT_NE(added.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(ServerDialogTest, AddModeStoresEveryField) {
  auto d = open(0, 0);
  type(*d, u"Мой сервер");
  key(*d, VK_TAB);
  type(*d, u"ftp.example.org");
  key(*d, VK_TAB);
  key(*d, VK_BACK, 2);
  type(*d, u"2x1");  // the x is refused
  key(*d, VK_TAB);
  type(*d, u"anna");
  key(*d, VK_TAB);
  type(*d, u"p&ss<word>");
  key(*d, VK_TAB);
  type(*d, u"http://files.example.org/");
  d->handleMessage(WM_COMMAND, IDOK, 0);
  ASSERT_EQ(d->result(), IDOK);
  const auto servers = stored();
  ASSERT_EQ(servers.size(), 1u);
  expectSame(servers[0], server(u"Мой сервер", u"ftp.example.org", u"anna", u"p&ss<word>",
                                u"http://files.example.org/", 21));
}

TEST_F(ServerDialogTest, EditModeShowsTheStoredValuesWithTheNameGreyed) {
  writeTwoServers();
  auto d = open(1, 1);
  EXPECT_EQ(text(*d, kNameField), u"Второй");
  EXPECT_EQ(text(*d, kFtpField), u"ftp.two.example");
  EXPECT_EQ(text(*d, kUserField), u"boris");
  EXPECT_EQ(text(*d, kPasswordField), u"old&<pw");
  EXPECT_EQ(text(*d, kWebField), u"http://two.example/f/");
  EXPECT_EQ(text(*d, kPortField), u"2121");
  EXPECT_FALSE(d->field(kNameField)->enabled());
  // The focus starts on the first field that can take it, and a tap on the
  // name neither focuses it nor lets text in.
  EXPECT_EQ(d->focusedField(), kFtpField);
  tap(*d, d->field(kNameField)->rect());
  EXPECT_EQ(d->focusedField(), kFtpField);
  type(*d, u"!");
  EXPECT_EQ(text(*d, kNameField), u"Второй");
  EXPECT_EQ(text(*d, kFtpField), u"ftp.two.example!");
}

TEST_F(ServerDialogTest, EditChangesOnlyTheValuesAndKeepsTheName) {
  writeTwoServers();
  const auto before = stored();
  auto d = open(1, 1);
  tap(*d, d->field(kPasswordField)->rect());
  EXPECT_EQ(d->focusedField(), kPasswordField);
  key(*d, VK_END);
  key(*d, VK_BACK, 7);
  type(*d, u"new pw");
  d->handleMessage(WM_COMMAND, IDOK, 0);
  EXPECT_EQ(d->result(), IDOK);

  const auto after = stored();
  ASSERT_EQ(after.size(), 2u);
  expectSame(after[0], before[0]);
  ServerEntry expected = before[1];
  expected.password = u"new pw";
  expectSame(after[1], expected);
}

TEST_F(ServerDialogTest, EditKeepsAValueLongerThanTheFieldsTakeByTyping) {
  // A hand-edited file may hold a longer value; editing another field must
  // not cut it.
  const std::u16string longPassword(300, u'p');
  {
    ServerStore s;
    s.open(path);
    s.add(server(u"длинный", u"h", u"u", longPassword, u"w", 21));
    s.save();
  }
  auto d = open(1, 0);
  d->focusField(kPortField);
  key(*d, VK_BACK, 2);
  type(*d, u"990");
  d->handleMessage(WM_COMMAND, IDOK, 0);
  const auto after = stored();
  ASSERT_EQ(after.size(), 1u);
  expectSame(after[0], server(u"длинный", u"h", u"u", longPassword, u"w", 990));
}

TEST_F(ServerDialogTest, CancelLeavesServersXmlUntouched) {
  const int cancels[] = {kMenuBarCancel, IDCANCEL, kCloseCommand};
  for (int command : cancels) {
    writeTwoServers();
    const std::string bytes = dialogtest::readBytes(file);
    const ino_t inode = dialogtest::inodeOf(file);
    for (int action : {0, 1}) {
      auto d = open(action, 1);
      type(*d, u"zz");
      d->focusField(kPasswordField);
      type(*d, u"changed");
      EXPECT_EQ(d->handleMessage(WM_COMMAND, static_cast<WParam>(command), 0), 0);
      EXPECT_TRUE(d->ended());
      EXPECT_EQ(d->result(), 0) << command;
      // Nothing typed after the end reaches anything.
      d->handleMessage(WM_COMMAND, IDOK, 0);
      EXPECT_EQ(d->result(), 0);
      EXPECT_EQ(dialogtest::readBytes(file), bytes) << command;
      EXPECT_EQ(dialogtest::inodeOf(file), inode) << "rewritten by " << command;
      EXPECT_FALSE(store.dirty);
      EXPECT_EQ(store.count(), 2);
    }
  }
}

TEST_F(ServerDialogTest, EmptyNameShowsTheMessageAndKeepsTheDialogOpen) {
  writeTwoServers();
  const std::string bytes = dialogtest::readBytes(file);
  auto d = open(0, 0);
  d->focusField(kFtpField);
  type(*d, u"ftp.example.org");
  for (int command : {IDOK, kMenuBarOk}) {
    EXPECT_EQ(d->handleMessage(WM_COMMAND, static_cast<WParam>(command), 0), 1);
    EXPECT_FALSE(d->ended());
    EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{kNameMissingMessage});
  }
  tap(*d, d->okButtonRect());
  EXPECT_FALSE(d->ended());
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{kNameMissingMessage});
  EXPECT_EQ(dialogtest::readBytes(file), bytes);

  // What was typed is still there; with a name the same OK saves.
  EXPECT_EQ(text(*d, kFtpField), u"ftp.example.org");
  d->focusField(kNameField);
  type(*d, u"N");
  d->handleMessage(WM_COMMAND, IDOK, 0);
  EXPECT_EQ(d->result(), IDOK);
  EXPECT_EQ(stored().size(), 3u);
}

TEST_F(ServerDialogTest, NameOfBlanksCountsAsEmpty) {
  // Stored, it would read back as a server without a name.
  {
    ServerStore s;
    s.open(path);
    s.add(server(u"   ", u"h", u"", u"", u"", 21));
    s.save();
  }
  ASSERT_EQ(stored()[0].name, u"");
  ::unlink(file.c_str());

  auto d = open(0, 0);
  type(*d, u"   ");
  d->handleMessage(WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(d->ended());
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{kNameMissingMessage});
  // Blanks around a real name are fine: they are dropped on reading.
  type(*d, u"x ");
  d->handleMessage(WM_COMMAND, IDOK, 0);
  EXPECT_EQ(d->result(), IDOK);
  EXPECT_EQ(stored()[0].name, u"x");
}

TEST_F(ServerDialogTest, EveryOkSavesTheSame) {
  // The dialog's own IDOK, the menu bar's "OK" (1211), the caption's OK
  // button and Enter lead to the same servers.xml.
  enum How { Idok, MenuBar, Caption, Enter };
  std::string first;
  for (How how : {Idok, MenuBar, Caption, Enter}) {
    writeTwoServers();
    auto d = open(1, 0);
    d->focusField(kWebField);
    type(*d, u"files/");
    switch (how) {
      case Idok: EXPECT_EQ(d->handleMessage(WM_COMMAND, IDOK, 0), 1); break;
      case MenuBar: EXPECT_EQ(d->handleMessage(WM_COMMAND, kMenuBarOk, 0), 1); break;
      case Caption: tap(*d, d->okButtonRect()); break;
      case Enter: key(*d, VK_RETURN); break;
    }
    EXPECT_EQ(d->result(), IDOK) << how;
    const std::string bytes = dialogtest::readBytes(file);
    EXPECT_NE(dialogtest::fileText(file).find("<websrv>http://one.example/files/</websrv>"),
              std::string::npos);
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first) << how;
    ::unlink(file.c_str());
  }
}

TEST_F(ServerDialogTest, PressOnTheCaptionOkThatSlidesOffDoesNothing) {
  auto d = open(0, 0);
  type(*d, u"x");
  const Rect b = d->okButtonRect();
  d->handleMessage(WM_LBUTTONDOWN, MK_LBUTTON, pointParam(b.left + 2, b.top + 2));
  d->handleMessage(WM_MOUSEMOVE, MK_LBUTTON, pointParam(b.left - 40, b.bottom + 40));
  d->handleMessage(WM_LBUTTONUP, 0, pointParam(b.left - 40, b.bottom + 40));
  EXPECT_FALSE(d->ended());
}

TEST_F(ServerDialogTest, PortReadsAsGetDlgItemInt) {
  struct Case {
    std::u16string port;
    std::int32_t stored;
  } cases[] = {{u"", 0}, {u"2121", 2121}, {u"99999999999", 0}, {u"0021", 21}};
  for (const auto& c : cases) {
    ::unlink(file.c_str());
    auto d = open(0, 0);
    type(*d, u"S");
    d->field(kPortField)->setText(c.port);
    d->handleMessage(WM_COMMAND, IDOK, 0);
    const auto servers = stored();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].port, c.stored) << toUtf8(c.port);
  }
  // A negative port in the file shows with its sign and is kept on OK.
  ::unlink(file.c_str());
  {
    ServerStore s;
    s.open(path);
    s.add(server(u"neg", u"h", u"", u"", u"", -5));
    s.save();
  }
  auto d = open(1, 0);
  EXPECT_EQ(text(*d, kPortField), u"-5");
  d->handleMessage(WM_COMMAND, IDOK, 0);
  EXPECT_EQ(stored()[0].port, -5);
}

TEST_F(ServerDialogTest, EditOfAMissingServerShowsTheStoreMessage) {
  writeTwoServers();
  const std::string bytes = dialogtest::readBytes(file);
  auto d = open(1, 5);
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{kServerMissingMessage});
  EXPECT_EQ(text(*d, kNameField), u"");
  EXPECT_EQ(text(*d, kPortField), u"21");
  EXPECT_FALSE(d->field(kNameField)->enabled());
  // Without a name (and the name cannot be typed) OK only asks for one.
  d->handleMessage(WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(d->ended());
  EXPECT_EQ(takeShownMessages(), std::vector<std::u16string>{kNameMissingMessage});
  d->handleMessage(WM_COMMAND, kMenuBarCancel, 0);
  EXPECT_EQ(dialogtest::readBytes(file), bytes);
}

TEST_F(ServerDialogTest, TabAndArrowsWalkTheEnabledFieldsInTemplateOrder) {
  auto d = open(0, 0);
  // The template's fields, then the folder and the protocol choice last.
  const int order[] = {kNameField,     kFtpField, kPortField,   kUserField,
                       kPasswordField, kWebField, kFolderField, kProtocolChoice};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(d->focusedField(), order[i % 8]) << i;
    key(*d, VK_TAB);
  }
  key(*d, VK_UP, 3);
  EXPECT_EQ(d->focusedField(), kWebField);
  // Shift+Tab goes back.
  d->handleMessage(WM_KEYDOWN, 0x10, 1);
  key(*d, VK_TAB);
  d->handleMessage(WM_KEYUP, 0x10, 1);
  EXPECT_EQ(d->focusedField(), kPasswordField);
  key(*d, VK_DOWN);
  EXPECT_EQ(d->focusedField(), kWebField);

  writeTwoServers();
  auto e = open(1, 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(e->focusedField(), kNameField);
    key(*e, VK_TAB);
  }
}

TEST_F(ServerDialogTest, EscapeCancelsAndPasteTakesOneLine) {
  writeTwoServers();
  const std::string bytes = dialogtest::readBytes(file);
  auto d = open(0, 0);
  d->clipboardText = [] { return std::u16string(u"pasted\r\nsecond line"); };
  d->handleMessage(WM_PASTE, 0, 0);
  EXPECT_EQ(text(*d, kNameField), u"pasted");
  // Ctrl+V pastes as well; the V itself is no text.
  d->handleMessage(WM_KEYDOWN, 0x11, 1);
  d->handleMessage(WM_KEYDOWN, 'V', 1);
  d->handleMessage(WM_CHAR, 'v', 1);
  d->handleMessage(WM_KEYUP, 0x11, 1);
  EXPECT_EQ(text(*d, kNameField), u"pastedpasted");
  key(*d, VK_ESCAPE);
  EXPECT_TRUE(d->ended());
  EXPECT_EQ(d->result(), 0);
  EXPECT_EQ(dialogtest::readBytes(file), bytes);
}

TEST(DialogUnits, TemplateRectanglesFromBaseUnits) {
  const DialogUnits u{6, 13};
  // MapDialogRect: x * 6 / 4 and y * 13 / 8, each rounded.
  EXPECT_EQ(u.rect(40, 10, 109, 14), (Rect{60, 16, 60 + 164, 16 + 23}));
  EXPECT_EQ(u.rect(125, 27, 24, 14, 0, 26), (Rect{188, 26 + 44, 188 + 36, 26 + 44 + 23}));
  EXPECT_EQ(u.x(156), 234);
  EXPECT_EQ(u.y(177), 288);
}

TEST(DialogUnits, BaseUnitsFollowTheDialogFont) {
  const DialogUnits at96 = DialogUnits::fromFont(dialogFont(96));
  const DialogUnits at192 = DialogUnits::fromFont(dialogFont(192));
  // Tahoma 8 pt: about 5 to 6 pixels by 13 at 96 dpi, twice that at 192.
  EXPECT_GE(at96.baseX, 5);
  EXPECT_LE(at96.baseX, 7);
  EXPECT_GE(at96.baseY, 12);
  EXPECT_LE(at96.baseY, 14);
  EXPECT_NEAR(at192.baseX, 2 * at96.baseX, 1);
  EXPECT_NEAR(at192.baseY, 2 * at96.baseY, 1);
}

TEST_F(ServerDialogTest, LayoutFollowsTheTemplateBelowTheCaption) {
  auto d = open(0, 0);
  const DialogUnits& u = d->units();
  const int top = d->captionRect().bottom;
  EXPECT_EQ(d->captionRect().top, 0);
  EXPECT_EQ(d->field(kNameField)->rect(), u.rect(40, 10, 109, 14, 0, top));
  EXPECT_EQ(d->field(kPortField)->rect(), u.rect(125, 27, 24, 14, 0, top));
  EXPECT_EQ(d->field(kWebField)->rect(), u.rect(40, 80, 109, 14, 0, top));
  // The template fits a 480-pixel screen at 192 dpi, as it fits 240 at 96.
  EXPECT_LE(u.x(156), 480);
  EXPECT_TRUE(d->captionRect().contains(d->okButtonRect().left, d->okButtonRect().top));
  EXPECT_GT(d->okButtonRect().left, 480 / 2);
}

TEST_F(ServerDialogTest, PaintShowsCaptionFieldsAndNoPassword) {
  writeTwoServers();
  auto d = open(1, 1);
  Bitmap b(480, 720, 0xFF000000u);
  Canvas canvas(b);
  d->paint(canvas);
  const DialogColours colours;
  // The whole client area is the dialog's.
  EXPECT_EQ(colourOfPixel(b.at(479, 719)), colours.background);
  EXPECT_EQ(colourOfPixel(b.at(2, 0)), colours.captionTop);
  // The name is greyed, the other fields are not.
  const Rect name = d->field(kNameField)->rect();
  EXPECT_EQ(colourOfPixel(b.at(name.right - 4, name.top + 3)), colours.edit.disabledBackground);
  const Rect ftp = d->field(kFtpField)->rect();
  EXPECT_EQ(colourOfPixel(b.at(ftp.right - 4, ftp.top + 3)), colours.edit.background);

  // The password field's pixels are those of its asterisks.
  const Rect pw = d->field(kPasswordField)->rect();
  EditField stars(0, pw, ES_AUTOHSCROLL);
  stars.setFrame(2, 4);
  stars.setFont(dialogFont(192));
  stars.setText(std::u16string(7, u'*'));
  Bitmap s(480, 720, 0xFF000000u);
  Canvas sc(s);
  stars.paint(sc, colours.edit);
  for (int y = pw.top; y < pw.bottom; ++y)
    for (int x = pw.left; x < pw.right; ++x)
      ASSERT_EQ(b.at(x, y), s.at(x, y)) << x << "," << y;
}

// The folder and the protocol by keys: typed into the folder field, the
// choice walked with the arrows and Space; SFTP proposes port 22 only while
// the port is still 21. Everything lands in servers.xml.
TEST_F(ServerDialogTest, FolderAndProtocolByKeys) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> keys;  // on the focused choice
    std::u16string port;              // typed over the port first ("" keeps 21)
    int index;
    std::u16string protocol;  // as stored
    int storedPort;
  };
  const Case cases[] = {
      {"untouched", {}, u"", 0, u"ftp", 21},
      {"right", {editkey::Right}, u"", 1, u"ftps", 21},
      {"right twice", {editkey::Right, editkey::Right}, u"", 2, u"sftp", 22},
      // The proposed 22 stays when the choice moves on: it is the user's now.
      {"right to the end", std::vector<std::uint32_t>(6, editkey::Right), u"", 4, u"davs", 22},
      {"space round", std::vector<std::uint32_t>(5, VK_SPACE), u"", 0, u"ftp", 22},
      {"webdav from its own port", std::vector<std::uint32_t>(3, VK_SPACE), u"8080", 3, u"dav", 8080},
      {"ftps only", {VK_SPACE}, u"", 1, u"ftps", 21},
      {"back left", {VK_SPACE, VK_SPACE, editkey::Left}, u"", 1, u"ftps", 22},
      {"own port kept", {editkey::Left, VK_SPACE, VK_SPACE}, u"2222", 2, u"sftp", 2222},
  };
  for (const Case& c : cases) {
    ::unlink(file.c_str());
    auto d = open(0, 0);
    type(*d, u"s");
    if (!c.port.empty()) {
      d->focusField(kPortField);
      key(*d, VK_BACK, 2);
      type(*d, c.port);
    }
    d->focusField(kFolderField);
    type(*d, u"public_html/files");
    key(*d, VK_TAB);
    ASSERT_EQ(d->focusedField(), kProtocolChoice) << c.what;
    for (std::uint32_t k : c.keys) key(*d, k);
    // Typing on the choice changes nothing.
    type(*d, u"x");
    EXPECT_EQ(d->protocolIndex(), c.index) << c.what;
    key(*d, VK_RETURN);
    ASSERT_EQ(d->result(), IDOK) << c.what;
    const auto servers = stored();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].folder, u"public_html/files") << c.what;
    EXPECT_EQ(protocolOf(servers[0].protocol), protocolOf(c.protocol)) << c.what;
    EXPECT_EQ(servers[0].port, c.storedPort) << c.what;
  }
}

// A hand-edited protocol text that names no known protocol shows as FTP;
// saving other changes keeps the text (never plain FTP behind the user's
// back), choosing a protocol replaces it.
TEST_F(ServerDialogTest, UnknownProtocolTextStaysUnlessAProtocolIsChosen) {
  ::unlink(file.c_str());
  {
    ServerStore s;
    s.open(path);
    ServerEntry e = server(u"typo", u"ftp.typo.example", u"u", u"p", u"http://typo.example/", 21);
    e.protocol = u"ftpes";
    s.add(e);
    s.save();
  }
  auto d = open(1, 0);
  EXPECT_EQ(d->protocolIndex(), 0);
  tap(*d, d->field(kPasswordField)->rect());
  type(*d, u"2");
  key(*d, VK_RETURN);
  ASSERT_EQ(d->result(), IDOK);
  auto servers = stored();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].password, u"p2");
  EXPECT_EQ(servers[0].protocol, u"ftpes");

  auto e = open(1, 0);
  tap(*e, e->protocolSegmentRect(1));
  e->handleMessage(WM_COMMAND, IDOK, 0);
  servers = stored();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].protocol, u"ftps");
}

// By touch: a tap on a segment focuses the choice and picks it; a tap on the
// folder field puts the caret there. Editing a pinned FTPS server keeps its
// pin and its folder unless they are changed.
TEST_F(ServerDialogTest, FolderAndProtocolByTapsAndAnEditKeepsThePin) {
  const std::u16string pin = u"sha256:" + std::u16string(64, u'd');
  ::unlink(file.c_str());
  {
    ServerStore s;
    s.open(path);
    ServerEntry e = server(u"tls", u"ftp.tls.example", u"u", u"p", u"http://tls.example/", 21);
    e.protocol = u"ftps";
    e.folder = u"incoming";
    s.add(e);
    s.setFingerprint(u"tls", pin);
    s.save();
  }
  auto d = open(1, 0);
  EXPECT_EQ(d->protocolIndex(), 1);
  EXPECT_EQ(text(*d, kFolderField), u"incoming");
  // Segments side by side inside the choice, below the folder field.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(d->protocolRect().contains(d->protocolSegmentRect(i).left + 1,
                                                                      d->protocolSegmentRect(i).top + 1));
  EXPECT_LE(d->protocolSegmentRect(0).right, d->protocolSegmentRect(1).left);
  EXPECT_GE(d->protocolRect().top, d->field(kFolderField)->rect().bottom);
  // The password changes; the pin and the folder stay.
  tap(*d, d->field(kPasswordField)->rect());
  type(*d, u"2");
  key(*d, VK_RETURN);
  ASSERT_EQ(d->result(), IDOK);
  auto servers = stored();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].password, u"p2");
  EXPECT_EQ(servers[0].fingerprint, pin);
  EXPECT_EQ(servers[0].folder, u"incoming");
  EXPECT_EQ(protocolOf(servers[0].protocol), ServerProtocol::Ftps);

  // Tapped to SFTP (port 21 becomes 22), the folder emptied: the pin of the
  // certificate goes with the protocol, the folder element with its text.
  auto e = open(1, 0);
  tap(*e, e->protocolSegmentRect(2));
  EXPECT_EQ(e->focusedField(), kProtocolChoice);
  EXPECT_EQ(e->protocolIndex(), 2);
  EXPECT_EQ(text(*e, kPortField), u"22");
  tap(*e, e->field(kFolderField)->rect());
  EXPECT_EQ(e->focusedField(), kFolderField);
  key(*e, VK_END);
  key(*e, VK_BACK, 8);
  e->handleMessage(WM_COMMAND, IDOK, 0);
  servers = stored();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(protocolOf(servers[0].protocol), ServerProtocol::Sftp);
  EXPECT_EQ(servers[0].port, 22);
  EXPECT_EQ(servers[0].fingerprint, u"");
  EXPECT_EQ(dialogtest::fileText(file).find("folder"), std::string::npos) << dialogtest::fileText(file);

  // Tapped back to FTP: the chosen segment is drawn in the caption's colours,
  // the others on the fields' background, the frame in the focus colour.
  auto f = open(1, 0);
  tap(*f, f->protocolSegmentRect(0));
  Bitmap b(480, 720, 0xFF000000u);
  Canvas canvas(b);
  f->paint(canvas);
  const DialogColours colours;
  const Rect chosen = f->protocolSegmentRect(0), other = f->protocolSegmentRect(2);
  const Colour inChosen = colourOfPixel(b.at(chosen.left + 4, chosen.top + 3));
  EXPECT_NE(inChosen, colours.edit.background);
  EXPECT_EQ(inChosen, colourOfPixel(b.at(chosen.right - 4, chosen.top + 3))) << "one gradient across";
  EXPECT_EQ(colourOfPixel(b.at(other.right - 4, other.top + 3)), colours.edit.background);
  EXPECT_EQ(colourOfPixel(b.at(other.right - 1, other.top + 6)), colours.edit.focusBorder);
  f->handleMessage(WM_COMMAND, kMenuBarCancel, 0);
}

// WebDAV's two segments on a row of their own: a tap picks one, and while
// the port still reads 21 it proposes HTTP's 80 or HTTPS's 443; a port of
// the user's own stays. A record of either shows it chosen. The note on
// plain WebDAV's password is drawn under the row.
TEST_F(ServerDialogTest, WebDavChoiceProposesItsPortAndNotesTheClearPassword) {
  struct Case {
    const char* what;
    int segment;
    std::u16string port;  // typed over the port first ("" keeps 21)
    std::u16string protocol;
    int storedPort;
  };
  const Case cases[] = {
      {"webdav", 3, u"", u"dav", 80},
      {"webdav tls", 4, u"", u"davs", 443},
      {"own port", 4, u"8443", u"davs", 8443},
  };
  for (const Case& c : cases) {
    ::unlink(file.c_str());
    auto d = open(0, 0);
    type(*d, u"cloud");
    if (!c.port.empty()) {
      d->focusField(kPortField);
      key(*d, VK_BACK, 2);
      type(*d, c.port);
    }
    const Rect seg = d->protocolSegmentRect(c.segment);
    EXPECT_GE(seg.top, d->protocolSegmentRect(0).bottom) << c.what;
    EXPECT_TRUE(d->protocolRect().contains(seg.left + 1, seg.bottom - 1)) << c.what;
    tap(*d, seg);
    EXPECT_EQ(d->focusedField(), kProtocolChoice) << c.what;
    EXPECT_EQ(d->protocolIndex(), c.segment) << c.what;
    key(*d, VK_RETURN);
    ASSERT_EQ(d->result(), IDOK) << c.what;
    const auto servers = stored();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].protocol, c.protocol) << c.what;
    EXPECT_EQ(servers[0].port, c.storedPort) << c.what;
    auto again = open(1, 0);
    EXPECT_EQ(again->protocolIndex(), c.segment) << c.what;
    again->handleMessage(WM_COMMAND, kMenuBarCancel, 0);
  }
  // The note: text pixels inside its box, below the choice.
  auto d = open(0, 0);
  const Rect note = d->clearPasswordNoteRect();
  EXPECT_GE(note.top, d->protocolRect().bottom);
  Bitmap b(480, 720, 0xFF000000u);
  Canvas canvas(b);
  d->paint(canvas);
  const Colour background = colourOfPixel(b.at(note.right - 1, note.bottom - 1));
  int inked = 0;
  for (int y = note.top; y < note.bottom; ++y)
    for (int x = note.left; x < note.right; ++x) inked += colourOfPixel(b.at(x, y)) != background;
  EXPECT_GT(inked, 20);
  d->handleMessage(WM_COMMAND, kMenuBarCancel, 0);
}

}  // namespace
}  // namespace fv
