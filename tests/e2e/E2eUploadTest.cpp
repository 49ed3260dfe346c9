// Uploads through the whole program: queued entries started from their row
// menu, a stop in the middle and a resume, the command text handed over by
// a second instance, twenty uploads at once, and a kill in the middle of
// one. The FTP server is pyftpdlib on loopback ports of the test's own,
// optionally slowed down so that a transfer can be caught while it runs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "text/Text.h"
#include "xml/XmlNode.h"

namespace fv::e2e {
namespace {

using test::makeBytes;
using test::readFile;
using test::writeFile;

class E2eUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  }
  void launch(Program& p, const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(p.start(args));
    ASSERT_TRUE(p.waitWindow()) << p.log();
  }
  void quit(Program& p) {
    p.tapRightSoftKey();
    EXPECT_EQ(p.waitExit(30000), 0) << p.log();
  }
  std::string makeFile(const std::string& name, size_t size, std::uint32_t seed) {
    const std::string path = box.files + "/" + name;
    writeFile(path, makeBytes(size, seed));
    return path;
  }
  // The row boxes of the uploads list as it is on screen: n0 unfinished
  // rows; the history rows below them have the same height.
  struct Rows {
    std::vector<std::pair<int, int>> bands;
    int rowHeight = 0;
    int width = 0;
    Box row(int section, int i) const {
      const int top = bands[static_cast<size_t>(section)].second + rowHeight * i;
      return Box{0, top, width, top + rowHeight};
    }
    // Rows between the two headers (the headers' edge lines may take a
    // pixel of the rows).
    int unfinished() const {
      if (bands.size() != 2 || rowHeight <= 0) return -1;
      return (bands[1].first - bands[0].second + rowHeight / 2) / rowHeight;
    }
  };
  static Rows rowsOf(const Image& s, int rowHeight) {
    Rows r;
    r.bands = headerBands(s);
    r.rowHeight = rowHeight;
    r.width = s.width;
    return r;
  }
  // The row is drawn selected: mostly the selection's blue.
  static bool looksSelected(const Image& s, const Box& row) {
    int blue = 0;
    for (int y = row.top + 2; y < row.bottom - 2; ++y)
      for (int x = row.left; x < row.right; ++x) {
        const std::uint32_t c = s.at(x, y);
        if (static_cast<int>(c & 0xFF) - static_cast<int>((c >> 16) & 0xFF) > 40) ++blue;
      }
    return blue * 2 > row.width() * (row.height() - 4);
  }
  // Opens a row's menu: a tap selects the row, a tap on the selected row
  // activates it. An upload that ends in between clears the selection, so
  // it may take more taps; a tap comes only once the last one has shown
  // its effect.
  std::optional<Box> openRowMenu(const Program& p, const Box& row) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      p.tap(row.width() / 2, (row.top + row.bottom) / 2);
      std::optional<Box> menu;
      p.waitShot(
          [&](const Image& s) {
            menu = findMenu(s);
            return menu.has_value() || looksSelected(s, row);
          },
          attempt < 9 ? 3000 : 10000);
      if (menu) return menu;
      // Selected: the next tap activates, unless the selection goes again.
      if (auto late = p.waitMenu(150)) return late;
    }
    return std::nullopt;
  }
  // The first item's text of the upload row menu, as its ink reads.
  std::string firstItemOf(const Program& p, const Box& menu, int items) {
    const Box item{menu.left, menu.top, menu.right, menu.top + menu.height() / items};
    return closestText(inkWidth(p.shot(), item), {"Старт", "Продолжить", "Стоп"}, false, 14, 700);
  }
  // The second line of a row (status or link), as its ink reads.
  std::string statusOf(const Image& s, const Box& row, const std::vector<std::string>& candidates) {
    const Box second{row.left, row.top + row.height() / 2, row.right - 2, row.bottom - 1};
    return closestText(inkWidth(s, second), candidates, true, 12, 0);
  }
  bool waitHistory(size_t n, int timeoutMs, std::vector<QueuedEntry>* queue = nullptr,
                   std::vector<HistoryEntryText>* history = nullptr) {
    std::vector<QueuedEntry> q;
    std::vector<HistoryEntryText> h;
    const bool ok = waitUntil([&] { return readUploads(box.file("uploads.xml"), &q, &h) && h.size() >= n; },
                              timeoutMs, 50);
    if (queue) *queue = q;
    if (history) *history = h;
    return ok;
  }

  XServer x{1024, 1100};
  Sandbox box;
  static constexpr int kRow = 40;  // S(40) at 96 dpi with userScale 100
};

// ---- a queued entry: start, history, clipboard, delete -------------------------

TEST_F(E2eUpload, QueuedEntryUploadsMovesToTheHistoryAndItsMenusWork) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const std::string photo = makeFile("photo_1.jpg", 30000, 1);
  const std::string notes = makeFile("notes.txt", 5000, 2);
  writeUploads(box.file("uploads.xml"), {{"default_0", photo, 0, 30000}, {"default_0", notes, 2048, 5000}});
  Program p(x, box);
  launch(p);
  Rows rows = rowsOf(p.shot(), kRow);
  ASSERT_EQ(rows.bands.size(), 2u);
  ASSERT_EQ(rows.unfinished(), 2);

  // The entry with progress reads "Продолжить"; the right soft key closes
  // the menu.
  auto menu = openRowMenu(p, rows.row(0, 1));
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->height() % 3, 0);
  EXPECT_EQ(firstItemOf(p, *menu, 3), "Продолжить");
  p.tapRightSoftKey();
  ASSERT_TRUE(p.waitNoMenu());
  EXPECT_TRUE(p.running());

  // The one at 0 reads "Старт" and starts.
  menu = openRowMenu(p, rows.row(0, 0));
  ASSERT_TRUE(menu);
  EXPECT_EQ(firstItemOf(p, *menu, 3), "Старт");
  p.tapMenuItem(*menu, 3, 0);
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(1, 30000, &queue, &history)) << p.log();
  const std::string link = webOf(0) + "/photo_1.jpg";
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].link, link);
  EXPECT_EQ(history[0].path, photo);
  EXPECT_EQ(history[0].total, 30000);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].path, notes);
  EXPECT_EQ(readFile(ftp.fileOf(0, "photo_1.jpg")), readFile(photo));
  // "autocopyimlink" is on by default: the title, CR LF and the link.
  const std::string im = "photo_1.jpg - 29K\r\n" + link;
  EXPECT_TRUE(waitUntil([&] { return p.clipboard() == im; }, 5000));

  // On screen: one row left above the history header, one history row.
  Image s;
  ASSERT_TRUE(p.waitShot(
      [&](const Image& img) {
        return rowsOf(img, kRow).unfinished() == 1;
      },
      10000, &s));
  rows = rowsOf(s, kRow);
  menu = openRowMenu(p, rows.row(1, 0));
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->height() % 6, 0);
  p.tapMenuItem(*menu, 6, 0);  // "Копировать ссылку"
  EXPECT_TRUE(waitUntil([&] { return p.clipboard() == link; }, 5000)) << p.clipboard();
  ASSERT_TRUE(p.waitNoMenu());
  menu = openRowMenu(p, rows.row(1, 0));
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 6, 1);  // "Ссылка для IM"
  EXPECT_TRUE(waitUntil([&] { return p.clipboard() == im; }, 5000)) << p.clipboard();
  // A middle click pastes it too.
  // The primary selection is placed right after the clipboard.
  EXPECT_TRUE(waitUntil([&] { return p.clipboard(true) == im; }, 5000)) << p.clipboard(true);
  ASSERT_TRUE(p.waitNoMenu());

  // Deleting the queued row removes it from the screen and, at once, from
  // uploads.xml.
  menu = openRowMenu(p, rows.row(0, 0));
  ASSERT_TRUE(menu);
  EXPECT_EQ(firstItemOf(p, *menu, 3), "Продолжить");
  p.tapMenuItem(*menu, 3, 1);
  EXPECT_TRUE(waitUntil([&] { return readUploads(box.file("uploads.xml"), &queue, &history) && queue.empty(); },
                        10000));
  EXPECT_EQ(history.size(), 1u);
  ASSERT_TRUE(p.waitShot(
      [&](const Image& img) {
        return rowsOf(img, kRow).unfinished() == 0;
      },
      10000));

  // Deleting the history row reaches the file at exit.
  s = p.shot();
  rows = rowsOf(s, kRow);
  menu = openRowMenu(p, rows.row(1, 0));
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 6, 2);
  ASSERT_TRUE(p.waitNoMenu());
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_EQ(history.size(), 1u);
  quit(p);
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(history.empty());
  // The program has quit; the last text it copied is still there to paste.
  EXPECT_EQ(p.clipboard(), im);
  EXPECT_EQ(p.clipboard(true), im);
}

// ---- files dropped on the window ------------------------------------------------

TEST_F(E2eUpload, DroppedFilesAskForOneDestinationAndQueueInTheOrderDropped) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  // Names a file manager's URIs must carry byte for byte: a space, Cyrillic,
  // a percent sign that is part of the name.
  const std::vector<std::string> names = {"drop one.jpg", "снимок №2.png", "c%41.bin"};
  std::vector<std::string> paths;
  for (size_t i = 0; i < names.size(); ++i)
    paths.push_back(makeFile(names[i], 30000 + 1000 * i, static_cast<std::uint32_t>(40 + i)));
  Program p(x, box);
  launch(p);
  auto drop = [&](const std::vector<std::string>& files) {
    std::vector<std::string> argv = {std::string(FV_BINARY_DIR) + "/tests/e2e/fv-drop", p.window()};
    argv.insert(argv.end(), files.begin(), files.end());
    return x.tool(argv);
  };

  // A drop opens the destination menu (Tessarin and the two servers); when
  // the user closes it, nothing is uploaded and the drop is forgotten.
  ASSERT_EQ(drop({paths[0]}), 0) << p.log();
  auto menu = p.waitMenu();
  ASSERT_TRUE(menu) << p.log();
  EXPECT_EQ(menu->height(), 3 * kRow);
  p.tapRightSoftKey();
  ASSERT_TRUE(p.waitNoMenu());

  // Three files at once: one menu, and the choice ("Velmorant сервер")
  // uploads each of them whole, with its link in the history; nothing else
  // is uploaded.
  ASSERT_EQ(drop(paths), 0) << p.log();
  menu = p.waitMenu();
  ASSERT_TRUE(menu) << p.log();
  p.tapMenuItem(*menu, 3, 1);
  ASSERT_TRUE(p.waitNoMenu());
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(3, 60000, &queue, &history)) << p.log();
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(history.size(), 3u);
  std::set<std::string> uploaded;
  for (const HistoryEntryText& h : history) {
    uploaded.insert(h.path);
    ASSERT_EQ(h.link.rfind(webOf(0) + "/", 0), 0u) << h.link;
    EXPECT_EQ(readFile(ftp.fileOf(0, h.link.substr(webOf(0).size() + 1))), readFile(h.path)) << h.link;
  }
  EXPECT_EQ(uploaded, std::set<std::string>(paths.begin(), paths.end()));

  // The order they enter the queue: with the server gone they stay there,
  // and uploads.xml, saved at quitting, lists them newest first, as for
  // uploads started one after another.
  ftp.child.kill();
  const std::vector<std::string> more = {makeFile("later 1.bin", 2000, 50), makeFile("later 2.bin", 2000, 51),
                                         makeFile("later 3.bin", 2000, 52)};
  ASSERT_EQ(drop(more), 0) << p.log();
  menu = p.waitMenu();
  ASSERT_TRUE(menu) << p.log();
  p.tapMenuItem(*menu, 3, 2);  // "Ferrovox сервер"
  ASSERT_TRUE(p.waitNoMenu());
  ASSERT_TRUE(p.waitShot([&](const Image& s) { return rowsOf(s, kRow).unfinished() == 3; }, 10000)) << p.log();
  quit(p);
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  ASSERT_EQ(queue.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(queue[i].path, more[2 - i]);
    EXPECT_EQ(queue[i].server, "default_1");
  }
  EXPECT_EQ(history.size(), 3u);
}

// ---- stop in the middle, resume at the next start ------------------------------

TEST_F(E2eUpload, StopMidTransferShowsStoppedAndTheNextStartResumes) {
  E2eFtp ftp(200 * 1024);
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  const long size = 1500 * 1024;
  const std::string big = makeFile("big.bin", static_cast<size_t>(size), 3);
  writeUploads(box.file("uploads.xml"), {{"default_0", big, 0, size}});
  Program p(x, box);
  launch(p);
  Rows rows = rowsOf(p.shot(), kRow);
  ASSERT_EQ(rows.unfinished(), 1);
  auto menu = openRowMenu(p, rows.row(0, 0));
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 3, 0);
  ASSERT_TRUE(waitUntil([&] { return ftp.sizeOf(0, "big.bin") >= 100 * 1024; }, 20000)) << p.log();

  menu = openRowMenu(p, rows.row(0, 0));
  ASSERT_TRUE(menu);
  EXPECT_EQ(firstItemOf(p, *menu, 3), "Стоп");
  p.tapMenuItem(*menu, 3, 0);
  ASSERT_TRUE(p.waitNoMenu());
  Image s;
  EXPECT_TRUE(p.waitShot(
      [&](const Image& img) {
        return statusOf(img, rows.row(0, 0), {"Остановленно", "Остановка...", "В очереди..."}) == "Остановленно";
      },
      10000, &s));
  // The transfer has ended: the server's file grows no more.
  long before = -2;
  EXPECT_TRUE(waitUntil(
      [&] {
        const long now = ftp.sizeOf(0, "big.bin");
        const bool still = now == before;
        before = now;
        return still;
      },
      10000, 700));
  EXPECT_LT(before, size);
  // The row's menu offers to go on.
  menu = openRowMenu(p, rows.row(0, 0));
  ASSERT_TRUE(menu);
  EXPECT_EQ(firstItemOf(p, *menu, 3), "Продолжить");
  p.tapRightSoftKey();
  ASSERT_TRUE(p.waitNoMenu());
  quit(p);

  // The queue keeps the offset reached; a whole number of chunks, no more
  // than the server holds.
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  ASSERT_EQ(queue.size(), 1u);
  // The offset is the sender's: it may be ahead of what reached the server
  // (bytes in flight when the transfer was cut), which the resume checks.
  EXPECT_GT(queue[0].partial, 0);
  EXPECT_LE(queue[0].partial, size);
  EXPECT_EQ(queue[0].total, size);
  EXPECT_TRUE(history.empty());

  // The next start resumes it (at full speed now) to a byte-identical file.
  ASSERT_TRUE(ftp.start(0));
  Program again(x, box);
  launch(again);
  s = again.shot();
  EXPECT_EQ(statusOf(s, rows.row(0, 0), {"остановлено", "Остановленно", "В очереди..."}), "остановлено");
  menu = openRowMenu(again, rows.row(0, 0));
  ASSERT_TRUE(menu);
  EXPECT_EQ(firstItemOf(again, *menu, 3), "Продолжить");
  again.tapMenuItem(*menu, 3, 0);
  ASSERT_TRUE(waitHistory(1, 30000, &queue, &history)) << again.log();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(history[0].link, webOf(0) + "/big.bin");
  EXPECT_EQ(readFile(ftp.fileOf(0, "big.bin")), readFile(big));
  quit(again);
}

// ---- a second instance hands its command text over ------------------------------

TEST_F(E2eUpload, SecondInstanceHandsTheCameraTextOverAndExits) {
  E2eFtp ftp;
  ASSERT_TRUE(ftp.ok);
  const std::string fixture = makeFile("fixture.jpg", 20000, 4);
  writeConfig(box, ftp.port, "\t<photoCommand>cp " + fixture + " %o</photoCommand>\n");
  Program first(x, box);
  launch(first);
  const FileStamp settings = stampOf(box.file("settings.xml"));
  const FileStamp servers = stampOf(box.file("servers.xml"));
  const FileStamp folders = stampOf(box.file("folders.xml"));
  const FileStamp uploads = stampOf(box.file("uploads.xml"));

  // Without a text the second start only brings the first to the front.
  Program idle(x, box);
  ASSERT_TRUE(idle.start());
  EXPECT_EQ(idle.waitExit(20000), 0) << idle.log();
  EXPECT_EQ(stampOf(box.file("uploads.xml")).inode, uploads.inode);

  Program second(x, box);
  ASSERT_TRUE(second.start({"cmd-camera-1-default_0"}));
  EXPECT_EQ(second.waitExit(20000), 0) << second.log();
  // The photo was taken by the first instance into the pictures folder and
  // uploaded to default_0.
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitHistory(1, 30000, &queue, &history)) << first.log();
  ASSERT_EQ(history.size(), 1u);
  const std::string path = history[0].path;
  const std::string pictures = box.user + "/Pictures/";
  ASSERT_EQ(path.rfind(pictures, 0), 0u) << path;
  const std::string name = path.substr(pictures.size());
  EXPECT_EQ(name.size(), std::string("20260101_000000.jpg").size()) << name;
  EXPECT_EQ(readFile(path), readFile(fixture));
  EXPECT_EQ(history[0].link, webOf(0) + "/" + name);
  EXPECT_EQ(readFile(ftp.fileOf(0, name)), readFile(fixture));
  EXPECT_TRUE(queue.empty());
  // The second process wrote nothing: what changed is the first's upload.
  EXPECT_EQ(stampOf(box.file("settings.xml")).inode, settings.inode);
  EXPECT_EQ(stampOf(box.file("servers.xml")).inode, servers.inode);
  EXPECT_EQ(stampOf(box.file("folders.xml")).inode, folders.inode);
  // It shows in the history (a row below the second header).
  EXPECT_TRUE(first.waitShot(
      [&](const Image& s) {
        const auto b = headerBands(s);
        return rowsOf(s, kRow).unfinished() == 0 && inkWidth(s, Box{0, b[1].second, s.width, b[1].second + kRow}) > 0;
      },
      10000));
  quit(first);
  // The folder of the photo is among the recent folders now.
  EXPECT_NE(readFile(box.file("folders.xml")).find("P\0i\0c\0t\0u\0r\0e\0s\0"), std::string::npos);
}

// ---- twenty at once ------------------------------------------------------------------

TEST_F(E2eUpload, TwentyUploadsInARowAllEndInTheHistoryWhileThePictureMoves) {
  // The server starts once the program's speed is known (see below).
  E2eFtp ftp(-1);
  ASSERT_TRUE(ftp.ok);
  writeConfig(box, ftp.port);
  constexpr int kCount = 20;
  constexpr int kSize = 100 * 1024;
  std::vector<QueuedEntry> prepared;
  std::vector<std::string> paths;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "file_" + std::to_string(100 + i) + ".bin";
    const std::string path = makeFile(name, static_cast<size_t>(kSize + i * 777), 100 + i);
    paths.push_back(path);
    prepared.push_back({i % 2 == 0 ? "default_0" : "default_1", path, 0, kSize + i * 777});
  }
  writeUploads(box.file("uploads.xml"), prepared);
  Program p(x, box);
  // Tall enough for twenty rows.
  p.extraEnv["FERROVOX_WINDOW_SIZE"] = "300x1000";
  launch(p);
  Rows rows = rowsOf(p.shot(), kRow);
  ASSERT_EQ(rows.bands.size(), 2u);
  ASSERT_EQ(rows.unfinished(), kCount);

  // Every upload that ends clears the list's selection, so a row menu is
  // hard to open while uploads keep ending. The server is slowed down so
  // that each upload lasts about as long as starting all twenty, measured
  // here on one menu (sanitizer builds are many times slower).
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(openRowMenu(p, rows.row(0, kCount - 1)));
  p.tapRightSoftKey();
  ASSERT_TRUE(p.waitNoMenu());
  const double menuSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double uploadSeconds = std::max(6.0, menuSeconds * kCount * 1.5);
  ASSERT_TRUE(ftp.start(std::max(1024, static_cast<int>(kSize / uploadSeconds))));
  RecordProperty("upload_seconds", static_cast<int>(uploadSeconds));

  // From the bottom up: a finished upload leaves from below the rows still
  // to be started, which therefore keep their places.
  int refused = 0;
  for (int i = kCount - 1; i >= 0; --i) {
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 4) << "row " << i << "\n" << p.log();
      const size_t logBefore = p.log().size();
      const auto menu = openRowMenu(p, rows.row(0, i));
      ASSERT_TRUE(menu) << "row " << i;
      p.tapMenuItem(*menu, 3, 0);
      auto refusedNow = [&] { return p.log().find("Это не загрузка", logBefore) != std::string::npos; };
      ASSERT_TRUE(waitUntil([&] { return refusedNow() || !findMenu(p.shot()); }, 10000)) << "row " << i;
      // An upload that ended while the menu was open took the selection
      // with it (a finished row leaves the list, and that clears the
      // selection): the command then finds no row and says so. As a user
      // would, close the box and choose again.
      if (!refusedNow()) break;
      // (A native SDL box may not come up at all, as under ThreadSanitizer;
      // the program then goes on by itself.)
      p.dismissMessageBox(5000);
      ASSERT_TRUE(p.waitNoMenu());
      ++refused;
    }
  }
  RecordProperty("refused_starts", refused);
  // While they run the window keeps changing (progress, statuses, rows
  // moving to the history): distinct frames seen while some still run.
  std::set<std::vector<unsigned char>> frames;
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  const bool done = waitUntil(
      [&] {
        const Image frame = p.shot();
        const bool all = readUploads(box.file("uploads.xml"), &queue, &history) && history.size() >= kCount;
        if (!all) frames.insert(frame.rgb);
        return all;
      },
      static_cast<int>(uploadSeconds * 4000) + 60000, 100);
  ASSERT_TRUE(done) << history.size() << " finished\n" << p.log();
  EXPECT_GE(frames.size(), 10u);
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(history.size(), static_cast<size_t>(kCount));
  std::set<std::string> seen;
  for (const HistoryEntryText& h : history) {
    const size_t slash = h.path.rfind('/');
    const std::string name = h.path.substr(slash + 1);
    const int i = std::stoi(name.substr(5, 3)) - 100;
    ASSERT_TRUE(i >= 0 && i < kCount) << h.path;
    seen.insert(name);
    EXPECT_EQ(h.link, webOf(i % 2) + "/" + name);
    EXPECT_EQ(h.total, kSize + i * 777);
    EXPECT_EQ(readFile(ftp.fileOf(i % 2, name)), readFile(paths[static_cast<size_t>(i)])) << name;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kCount));
  // Every row is in the history section now.
  Image s;
  EXPECT_TRUE(p.waitShot(
      [&](const Image& img) {
        return rowsOf(img, kRow).unfinished() == 0;
      },
      10000, &s));
  quit(p);
}

// ---- killed in the middle ------------------------------------------------------------

TEST_F(E2eUpload, KilledMidUploadLeavesCompleteFilesAndTheLastSavedQueue) {
  E2eFtp fast;
  E2eFtp slow(100 * 1024);
  ASSERT_TRUE(fast.ok && slow.ok);
  writeConfig(box, fast.port);
  // A server of the user's on the slow one.
  writeUtf16File(box.file("servers.xml"),
                 "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<servers version=\"1.0\">\n\t<server>\n"
                 "\t\t<name>Медленный</name>\n\t\t<ftp>127.0.0.1</ftp>\n\t\t<user>slowpoke</user>\n"
                 "\t\t<password>pw2-e2e</password>\n\t\t<websrv>http://slow.e2e.example</websrv>\n"
                 "\t\t<port>" + std::to_string(slow.port) + "</port>\n\t</server>\n</servers>\n");
  const std::string a = makeFile("a.txt", 3000, 5);
  const std::string b = makeFile("b.bin", 2000 * 1024, 6);
  const std::string c = makeFile("c.txt", 4000, 7);
  const std::vector<HistoryEntryText> old = {{"/old/one.jpg", "http://old.example/one.jpg", 1234},
                                             {"/old/two.jpg", "http://old.example/two.jpg", 5678}};
  writeUploads(box.file("uploads.xml"),
               {{"default_0", a, 0, 3000}, {"Медленный", b, 0, 2000 * 1024}, {"default_0", c, 0, 4000}}, old);
  Program p(x, box);
  launch(p);
  const std::string settingsAtStart = readFile(box.file("settings.xml"));
  const std::string serversAtStart = readFile(box.file("servers.xml"));
  Rows rows = rowsOf(p.shot(), kRow);
  ASSERT_EQ(rows.unfinished(), 3);

  // a finishes: a save point.
  auto menu = openRowMenu(p, rows.row(0, 0));
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 3, 0);
  ASSERT_TRUE(waitHistory(3, 30000)) << p.log();
  // b runs on the slow server and is killed in the middle.
  Image s;
  ASSERT_TRUE(p.waitShot([&](const Image& img) { return rowsOf(img, kRow).unfinished() == 2; }, 10000, &s));
  rows = rowsOf(s, kRow);
  menu = openRowMenu(p, rows.row(0, 0));
  ASSERT_TRUE(menu);
  p.tapMenuItem(*menu, 3, 0);
  ASSERT_TRUE(waitUntil([&] { return slow.sizeOf(2, "b.bin") >= 64 * 1024; }, 20000)) << p.log();
  // b's offset reaches the file while it runs (at most a second late).
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(waitUntil(
      [&] { return readUploads(box.file("uploads.xml"), &queue, &history) && !queue.empty() && queue[0].partial > 0; },
      10000))
      << p.log();
  p.kill9();

  // Every data file is whole and reads back; the queue is the one of the
  // last save (b with an offset it reached: whole chunks, within the file).
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].server, "Медленный");
  EXPECT_EQ(queue[0].path, b);
  EXPECT_GT(queue[0].partial, 0);
  EXPECT_LT(queue[0].partial, 2000 * 1024);
  EXPECT_EQ(queue[0].partial % 4096, 0);
  EXPECT_EQ(queue[1].path, c);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].path, a);
  EXPECT_EQ(history[0].link, webOf(0) + "/a.txt");
  EXPECT_EQ(history[1].link, old[0].link);
  EXPECT_EQ(history[2].link, old[1].link);
  EXPECT_EQ(readFile(box.file("settings.xml")), settingsAtStart);
  EXPECT_EQ(readFile(box.file("servers.xml")), serversAtStart);
  for (const char* name : {"settings.xml", "servers.xml", "folders.xml", "uploads.xml"}) {
    XmlError error = XmlError::None;
    XmlNode::loadFile(fromUtf8(box.file(name)), &error);
    EXPECT_EQ(error, XmlError::None) << name;
  }

  // The next start shows that queue and history and runs normally.
  Program again(x, box);
  launch(again);
  s = again.shot();
  rows = rowsOf(s, kRow);
  EXPECT_EQ(rows.unfinished(), 2);
  menu = openRowMenu(again, rows.row(0, 0));
  ASSERT_TRUE(menu);
  EXPECT_EQ(firstItemOf(again, *menu, 3), "Продолжить");
  again.tapRightSoftKey();
  ASSERT_TRUE(again.waitNoMenu());
  quit(again);
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(history.size(), 3u);
}

// ---- SIGTERM and SIGHUP ----------------------------------------------------------------

TEST_F(E2eUpload, SigtermAndSighupEndTheProgramAsClosingItsWindowDoes) {
  E2eFtp slow(100 * 1024);
  ASSERT_TRUE(slow.ok);
  writeConfig(box, slow.port);
  const long size = 1500 * 1024;
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    const std::string name = "big" + std::to_string(signal) + ".bin";
    const std::string big = makeFile(name, static_cast<size_t>(size), static_cast<std::uint32_t>(signal));
    writeUploads(box.file("uploads.xml"), {{"default_0", big, 0, size}});
    Program p(x, box);
    launch(p);
    // (A first start's settings.xml holds no keys yet: the default, on.)
    const std::string autocopy = settingOf(box.file("settings.xml"), "autocopyimlink");
    ASSERT_TRUE(autocopy.empty() || autocopy == "0" || autocopy == "1") << autocopy;
    const std::string toggled = autocopy == "0" ? "1" : "0";
    // A setting changed from the menu lives in memory until a clean exit:
    // "Меню" → "Настройки" → "Автокопи IM-ссылки".
    p.tapLeftSoftKey();
    auto mainMenu = p.waitMenu();
    ASSERT_TRUE(mainMenu);
    p.tapMenuItem(*mainMenu, 4, 2);
    std::optional<Box> settingsMenu;
    ASSERT_TRUE(p.waitShot(
        [&](const Image& s) {
          settingsMenu = findMenu(s);
          return settingsMenu && settingsMenu->height() != mainMenu->height();
        },
        10000));
    ASSERT_EQ(settingsMenu->height() % 6, 0);
    p.tapMenuItem(*settingsMenu, 6, 5);
    ASSERT_TRUE(p.waitNoMenu());
    EXPECT_EQ(settingOf(box.file("settings.xml"), "autocopyimlink"), autocopy);
    // The queued upload runs on the slow server.
    const Rows rows = rowsOf(p.shot(), kRow);
    ASSERT_EQ(rows.unfinished(), 1);
    auto menu = openRowMenu(p, rows.row(0, 0));
    ASSERT_TRUE(menu);
    p.tapMenuItem(*menu, 3, 0);
    ASSERT_TRUE(waitUntil([&] { return slow.sizeOf(0, name) >= 64 * 1024; }, 20000)) << p.log();

    ASSERT_EQ(::kill(p.pid(), signal), 0);
    EXPECT_EQ(p.waitExit(30000), 0) << p.log();
    // What only the shut-down writes is in the files.
    EXPECT_EQ(settingOf(box.file("settings.xml"), "autocopyimlink"), toggled);
    std::vector<QueuedEntry> queue;
    std::vector<HistoryEntryText> history;
    ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_GT(queue[0].partial, 0);
    EXPECT_LT(queue[0].partial, size);
    EXPECT_EQ(queue[0].partial % 4096, 0);
    // Ended, not killed: the next start is a first start with its window.
    Program again(x, box);
    launch(again);
    quit(again);
  }
}

// ---- killed at random moments ----------------------------------------------------------

TEST_F(E2eUpload, KilledAtRandomMomentsDuringTwentyUploadsNothingIsLost) {
  E2eFtp ftp(400 * 1024);
  ASSERT_TRUE(ftp.ok);
  // Each photo: 100 to 427 kB of random bytes, a second or so on this
  // server.
  const std::string camera = box.files + "/camera.sh";
  writeFile(camera,
            "n=$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')\n"
            "head -c $((100000 + n * 5)) /dev/urandom > \"$1\"\n");
  writeConfig(box, ftp.port, "\t<photoCommand>/bin/sh " + camera + " %o</photoCommand>\n");
  const std::string pictures = box.user + "/Pictures";
  auto picturesNow = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(pictures)) names.insert(e.path().string());
    return names;
  };

  const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  const int kills = static_cast<int>(std::clamp(cores, 10L, 20L));
  constexpr int kUploads = 20;
  const int perRound = (kUploads + kills - 1) / kills;
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  RecordProperty("seed", static_cast<int>(seed & 0x7FFFFFFF));
  RecordProperty("kills", kills);
  std::mt19937 random(seed);
  std::vector<std::string> started;  // the photos whose upload the program took

  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    Program p(x, box);
    launch(p);
    for (int k = 0; k < perRound && static_cast<int>(started.size()) < kUploads; ++k) {
      const std::set<std::string> before = picturesNow();
      Program second(x, box);
      ASSERT_TRUE(second.start({"cmd-camera-1-default_0"}));
      // Handed over: the running one took the photo and started its upload.
      ASSERT_EQ(second.waitExit(30000), 0) << second.log() << p.log();
      for (const std::string& path : picturesNow())
        if (!before.count(path)) started.push_back(path);
    }
    // Somewhere in the uploads (or between them and their saves).
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 3500)(random)));
    p.kill9();

    // Every data file parses.
    for (const char* name : {"settings.xml", "servers.xml", "folders.xml", "uploads.xml", "config.xml"}) {
      XmlError error = XmlError::None;
      XmlNode::loadFile(fromUtf8(box.file(name)), &error);
      EXPECT_EQ(error, XmlError::None) << name;
    }
    // Every upload the program took is queued or finished; each finished
    // one's link names a whole file on the server.
    std::vector<QueuedEntry> queue;
    std::vector<HistoryEntryText> history;
    ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
    EXPECT_EQ(queue.size() + history.size(), started.size());
    for (const std::string& path : started) {
      const auto queued = std::find_if(queue.begin(), queue.end(), [&](const QueuedEntry& e) { return e.path == path; });
      const auto done =
          std::find_if(history.begin(), history.end(), [&](const HistoryEntryText& h) { return h.path == path; });
      ASSERT_TRUE(queued != queue.end() || done != history.end()) << path << " is lost";
      const long local = static_cast<long>(readFile(path).size());
      const std::string name = path.substr(path.rfind('/') + 1);
      if (done != history.end()) {
        EXPECT_EQ(done->link, webOf(0) + "/" + name);
        EXPECT_EQ(done->total, local);
        EXPECT_EQ(readFile(ftp.fileOf(0, name)), readFile(path)) << name << " is not whole on the server";
      } else {
        EXPECT_EQ(queued->total, local);
        EXPECT_GE(queued->partial, 0);
        EXPECT_LE(queued->partial, local);
      }
    }
  }
  EXPECT_EQ(static_cast<int>(started.size()), kUploads);

  // The files of the last kill make a normal start and a clean end.
  Program last(x, box);
  launch(last);
  quit(last);
  std::vector<QueuedEntry> queue;
  std::vector<HistoryEntryText> history;
  ASSERT_TRUE(readUploads(box.file("uploads.xml"), &queue, &history));
  EXPECT_EQ(queue.size() + history.size(), started.size());
  RecordProperty("finished", static_cast<int>(history.size()));
}

}  // namespace
}  // namespace fv::e2e
