#include "shell/MainWindow.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/Canvas.h"
#include "system/Catalogue.h"
#include "system/FileSystem.h"
#include "system/Message.h"
#include "gfx/PngImage.h"
#include "window/Messages.h"
#include "resources/Resources.h"
#include "shell/App.h"
#include "shell/Camera.h"
#include "shell/CliCommand.h"
#include "shell/CommandText.h"
#include "shell/DeviceServices.h"
#include "shell/FileBrowser.h"
#include "shell/IconCache.h"
#include "shell/OpenWith.h"
#include "shell/QrView.h"
#include "shell/QuestionDialog.h"
#include "shell/ScreenCapture.h"
#include "shell/UploadNotifications.h"
#include "text/PathParts.h"
#include "shell/ServerDialog.h"
#include "shell/StoreRecords.h"
#include "text/Text.h"

namespace fv {

namespace {

// How long the windows below get to repaint once this one is off the
// screen, before the screenshot.
constexpr std::uint32_t kScreenshotSettleMs = 300;

}  // namespace

MainWindow::MainWindow(App& app) : app_(app) {
  UploadEngineSetup setup;
  setup.uploadsPath = app.uploadsPath;
  setup.serversPath = app.serversPath;
  setup.foldersPath = app.foldersPath;
  setup.dataFolder = app.dataFolder;
  setup.configPath = app.configPath;
  setup.settings = &app.settingsRecord;
  // The engine's jobs as rows, by way of the uploads commands hand over;
  // every step stays in view on its row for its while.
  UploadFrontEnd frontEnd;
  frontEnd.reports = &handedOver;
  frontEnd.ui = this;
  frontEnd.holdSteps = true;
  engine_ = std::make_unique<UploadEngine>(std::move(setup), frontEnd);
  handedOver.setEngine(engine_.get());
}

// The icon worker and the stores go with the window object; the stores were
// saved at WM_DESTROY.
MainWindow::~MainWindow() = default;

// ---- ControlHost ----

void MainWindow::setTimer(int id, std::uint32_t periodMs) {
  if (hwnd) hwnd->setTimer(id, periodMs);
}

void MainWindow::killTimer(int id) {
  if (hwnd) hwnd->killTimer(id);
}

void MainWindow::invalidate(const Rect* rect, bool erase) {
  if (hwnd) hwnd->invalidate(rect, erase);
}

void MainWindow::updateWindow() {
  if (hwnd) hwnd->updateWindow();
}

// ---- UploadUi ----

void MainWindow::tell(const std::u16string& message) {
  handedOver.told(message);
  showMessage(message);
}

void MainWindow::setClipboardText(const std::u16string& text) { copyToClipboard(clipboard_, text); }

void MainWindow::displayOn() { setDisplayPower(hwnd, kPowerStateOn); }

void MainWindow::vibrate(int count, int onMs, int offMs) {
  pulse(app_.notificationDevices, app_.hapticDevice, static_cast<std::uint32_t>(onMs), static_cast<std::uint32_t>(offMs), count);
}

void MainWindow::setKeepAwake(bool on) {
  if (on) {
    setTimer(kKeepAwakeTimer, kKeepAwakePeriodMs);
  } else {
    killTimer(kKeepAwakeTimer);
  }
}

void MainWindow::showUploads() { tabStrip.selectTab(0); }

void MainWindow::saveQueueIn(std::uint32_t delayMs) {
  // One save waits at a time; a running timer is not pushed back.
  if (hwnd && !hwnd->hasTimer(kQueueSaveTimer)) setTimer(kQueueSaveTimer, delayMs > 0 ? delayMs : 1);
}

bool MainWindow::askYesNo(const std::u16string& question) { return askQuestion(question); }

void MainWindow::uploadEnded(const std::u16string& path, const std::u16string& link, const std::u16string& failure) {
  // A command's upload is told by the command (`upload --notify`).
  const bool command = handedOver.endedWasHandedOver(path);
  handedOver.clearEnded();
  if (command || windowActive || !notificationsOn) return;
  notifyUploadEnded(std::u16string(afterLastSlash(std::u16string_view(path))), link, failure);
}

// A custom uploader's question, asked in the question box before its upload
// starts (no worker runs for it yet, and nothing is held while the user
// thinks): a text, its default offered selected, or a pick of the options.
// A command that handed the upload over with --choose has answered a pick
// itself. Given up (cancelled, or the window closing meanwhile), the upload
// does not start, and a command that handed it over hears why.
bool MainWindow::answerQuestion(const std::u16string& destination, const TemplateQuestion& question,
                                std::string& answer) {
  if (question.select) {
    if (const std::u16string* choice = handedOver.choice()) {
      std::u16string refusal;
      if (chooseOption(destination, question, toUtf8(*choice), answer, refusal)) return true;
      tell(refusal);
      return false;
    }
  }
  if (!hwnd || hwnd->isDestroyed()) return UploadUi::answerQuestion(destination, question, answer);
  QuestionDialog dialog = [&] {
    if (!question.select) return QuestionDialog::text(destination, fromUtf8(question.title), fromUtf8(question.defaultText));
    std::vector<std::u16string> options;
    for (const std::string& option : question.options) options.push_back(fromUtf8(option));
    return QuestionDialog::pick(destination, std::move(options));
  }();
  const int result = runQuestionDialog(*hwnd, dialog, openQuestion);
  // Files opened with the program meanwhile ask for their destination once
  // this upload has started.
  if (hwnd && !hwnd->isDestroyed()) hwnd->post([this] { openFilesAfterDialog(); });
  if (result != IDOK) {
    // The user knows; the command that handed the upload over is told.
    const std::u16string why = trf(u"«%1»: выгрузка отменена", {destination});
    handedOver.told(why);
    logLine(why);
    return false;
  }
  if (question.select) {
    const int chosen = dialog.chosen();
    if (chosen < 0 || chosen >= static_cast<int>(question.options.size())) return false;
    answer = question.options[static_cast<std::size_t>(chosen)];
  } else {
    answer = toUtf8(dialog.answer());
  }
  return true;
}

// ---- window procedure ----

LResult MainWindow::handleMessage(std::uint32_t message, WParam wParam, LParam lParam) {
  if (message == WM_CREATE) {
    hwnd = Window::fromCreateParam(lParam);
    return onCreate();
  }
  if (!hwnd) return 0;

  if (historyRowsBlank_) {
    switch (message) {
      case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_MOUSEMOVE: case WM_MOUSEWHEEL: case WM_KEYDOWN:
      case WM_KEYUP: case WM_CHAR: case WM_COMMAND: case WM_COPYDATA: case WM_DROPFILES: case WM_PAINT:
        makeShownHistoryRows();
        break;
      default:
        break;
    }
  }
  if (qrViewTakes(message, wParam)) return 0;
  if (message == WM_DROPFILES && !qrView.empty()) closeQrCode();
  // Keys a desktop user expects: Ctrl+Q quits as "Выход" does.
  if (message == WM_KEYDOWN && wParam == VK_CONTROL) controlDown_ = true;
  if (message == WM_KEYUP && wParam == VK_CONTROL) controlDown_ = false;
  if (message == WM_ACTIVATE) {
    windowActive = wParam != WA_INACTIVE;
    if (!windowActive) controlDown_ = false;
  }
  if (message == WM_KEYDOWN && wParam == 'Q' && controlDown_ && !openDialog.dialog && !openQuestion.dialog) {
    controlDown_ = false;
    closeWindow();
    return 0;
  }

  // Input goes to the open menu, or else to the tab strip and the lists; the
  // state before the message decides, so a menu that closes on this message
  // does not pass it on.
  const bool snapshot = popupOpen;
  if (snapshot) {
    for (PopupMenu* menu : {&targetMenu, &cameraMenu, &serverPickMenu, &settingsMenu, &mainMenu,
                            &screenMenu, &fileMenu, &folderMenu, &uploadMenu, &historyMenu})
      menu->handleMessage(message, wParam, lParam);
  } else {
    tabStrip.handleMessage(message, wParam, lParam);
    uploadsList.handleMessage(message, wParam, lParam);
    explorerList.handleMessage(message, wParam, lParam);
  }

  switch (message) {
    case WM_DESTROY:
      onDestroyWindow();
      return 0;
    case WM_DPICHANGED:
      onDpiChanged();
      return 0;
    case WM_SIZE:
      onSize();
      // A larger window may show rows that are not made yet (a screen
      // reader may read them before the next paint).
      makeShownHistoryRows();
      return 0;
    case WM_PAINT:
      onPaint(snapshot);
      return 0;
    case WM_COPYDATA: {
      const auto* record = reinterpret_cast<const CopyDataRecord*>(lParam);
      if (record && record->tag == kCommandTextTag && record->data) {
        // UTF-16 with its terminator; a record without one is read up to
        // its byte count.
        const auto* units = static_cast<const char16_t*>(record->data);
        const size_t count = record->byteCount / 2;
        size_t length = 0;
        while (length < count && units[length] != 0) ++length;
        onCommandText(std::u16string_view(units, length));
      }
      return 1;
    }
    case WM_DROPFILES:
      onDroppedFiles(hwnd->takeDroppedFiles());
      return 0;
    case WM_COMMAND:
      if (!snapshot) {
        const int command = commandId(wParam);
        if (command == kLeftSoftKey && !popupOpen) mainMenu.open();
        if (command == kRightSoftKey) rightSoftKey();
      }
      return 0;
    case WM_TIMER:
      if (wParam == static_cast<WParam>(kUploadFrameTimer)) {
        drainUploadEvents();
        return 0;
      }
      if (wParam == static_cast<WParam>(kQueueSaveTimer)) {
        killTimer(kQueueSaveTimer);
        if (engine_) engine_->savePending();
        return 0;
      }
      if (!snapshot && !popupOpen && wParam == static_cast<WParam>(kKeepAwakeTimer)) keepAwake(hwnd);
      return 0;
    case WM_ACTIVATE:
    case WM_ERASEBKGND:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      return 0;
    default:
      return hwnd->defaultProc(message, wParam, lParam);
  }
}

// ---- WM_CREATE ----

void MainWindow::createMenus() {
  Settings& s = app_.settingsRecord;
  auto make = [this](PopupMenu& menu, int id, bool left, std::initializer_list<const char16_t*> items) {
    menu.create(this, id, [this](int code, int menuId) { onMenu(code, menuId); }, &popupOpen, left);
    menu.tuning = &scrollTuning;
    for (const char16_t* item : items) menu.appendItem(item, false, false);
  };
  make(mainMenu, kMainMenuId, true, {tr(u"О программе"), tr(u"Камера"), tr(u"Настройки"), tr(u"Выход")});
  make(settingsMenu, kSettingsMenuId, false, {});
  settingsMenu.appendItem(tr(u"Черная цв. схема"), true, s.BlackTheme != 0);
  settingsMenu.appendItem(tr(u"Добавить сервер"), false, false);
  settingsMenu.appendItem(tr(u"Удалить сервер"), false, false);
  settingsMenu.appendItem(tr(u"Редактировать сервер"), false, false);
  settingsMenu.appendItem(tr(u"Ярлыки камеры в Пуск"), false, false);
  settingsMenu.appendItem(tr(u"Автокопи IM-ссылки"), true, s.autocopyimlink != 0);
  make(uploadMenu, kUploadMenuId, true, {tr(u"Старт / Стоп"), tr(u"Удалить"), tr(u"Открыть файл")});
  make(historyMenu, kHistoryMenuId, false,
       {tr(u"Копировать ссылку"), tr(u"Ссылка для IM"), tr(u"Удалить"), tr(u"Открыть файл"), tr(u"Открыть ссылку"),
        tr(u"QR-код ссылки")});
  make(targetMenu, kTargetMenuId, false, {});
  make(serverPickMenu, kServerPickMenuId, false, {});
  make(fileMenu, kFileMenuId, false, {tr(u"Открыть файл"), tr(u"Выгрузить")});
  make(folderMenu, kFolderMenuId, false, {kRecentPlaceholder});
  make(screenMenu, kScreenMenuId, false, {tr(u"Погасить экран")});
  make(cameraMenu, kCameraMenuId, false, {tr(u"Фото"), tr(u"Видео"), tr(u"Снимок экрана"), tr(u"Снимок области")});
}

LResult MainWindow::onCreate() {
  App& app = app_;
  Settings& s = app_.settingsRecord;

  // The settings, now that the screen's density is known (the display's,
  // or FERROVOX_DPI): a missing key's default depends on it (kinesis_MinGesture
  // is 10 pixels at 96 dpi, 20 at 192). The load writes back a missing or
  // reset file.
  app.startDpi = hwnd->dpi();
  Settings::setDefaults(s, app.startDpi);
  Settings::load(s, app.settingsPath, app.startDpi);

  // The application icon (icon 101), the soft keys and the client rectangle.
  if (const ResourceBytes icon = findPngResource(kAppIconId); icon.data) {
    Bitmap pixels;
    if (decodePng(icon.data, icon.size, pixels)) hwnd->setIcon(pixels);
  }
  hwnd->setSoftKeyText(0, tr(u"Меню"));
  hwnd->setSoftKeyText(1, tr(u"Выход"));
  clientRect = hwnd->clientRect();

  // Sizes, pictures and colours for this screen.
  drawingResources.build(hwnd->dpi(), s.userScale, s.BlackTheme != 0);
  drawingResources.scaling.setUserScaleSource([this] { return app_.settingsRecord.userScale; });
  const Scaling& scale = drawingResources.scaling;

  // The scrolling of the lists and menus made below.
  scrollTuning = scrollTuningOf(s);

  // The tab strip (pictures only) and the icon cache.
  tabStrip.create(this, 0, [this](int code, int) { onTab(code); });
  tabStrip.showLabels = false;
  tabStrip.rect = {0, 0, clientRect.right, scale.S(50)};
  iconCache = std::make_unique<IconCache>(scale.D(32));
  tabStrip.appendTab(tr(u"Выгрузка"), kArrowSlot);
  tabStrip.appendTab(tr(u"Файлы"), kFolderSlot);

  // The popup menus.
  createMenus();

  // The uploads list.
  auto listSink = [this](int code, int listId) { onList(code, listId); };
  uploadsList.create(this, kUploadsListId, listSink);
  uploadsList.tuning = &scrollTuning;
  uploadsList.rect = {0, scale.S(50), clientRect.right, clientRect.bottom};
  uploadsList.patternBackground = s.list_background != 0;
  uploadsList.addSection(tr(u"Незавершенные"));
  uploadsList.addSection(tr(u"История"));

  // The file browser's list, hidden until its tab is chosen.
  explorerList.create(this, kExplorerListId, listSink);
  explorerList.tuning = &scrollTuning;
  explorerList.rect = {0, scale.S(50), clientRect.right, clientRect.bottom};
  explorerList.patternBackground = s.list_background != 0;
  explorerList.icons = iconCache->table();
  explorerList.showSeparators = false;
  explorerList.addSection(u"explorer");
  explorerList.appendItem(0, kBrowserPlaceholder, u"", -1, -1, false);
  explorerList.sectioned = false;
  explorerList.visible = false;
  explorerList.pathRightAligned = true;

  // The engine reports through its event queue, which the loop drains. The
  // queue wakes once until it is drained; the drain comes at most once
  // per frame, so however fast the workers report, the window paints them
  // at most once per frame and input never waits behind them.
  Window* window = hwnd;
  engine_->setWake([this, window] { window->post([this] { uploadEventsArrived(); }); });

  // The clipboard of this window's display.
  clipboard_ = Clipboard(windowClipboardBackend(*hwnd));

  // The stores, the queue's jobs as rows, the history and the destinations.
  engine_->open();
  // The first frame needs the rows of one screen; the others are made as
  // they come into view.
  historyRowsBlank_ = startHistorySection(uploadsList.sections[kHistorySection], engine_->uploadStore(),
                                          hwnd->clientHeight() / std::max(uploadsList.rowHeight(), 1) + 2) > 0;
  fillDestinationMenu(targetMenu.list, engine_->destinations());

  // The start-up command text, handled before the window is shown.
  if (!app.commandLine.empty()) {
    std::u16string text = app.commandLine;
    CopyDataRecord record;
    record.tag = kCommandTextTag;
    record.byteCount = static_cast<std::uint32_t>((text.size() + 1) * 2);
    record.data = text.c_str();
    hwnd->sendMessage(WM_COPYDATA, 0, reinterpret_cast<LParam>(&record));
  }

  // The file browser with its icon worker, parked.
  FileBrowserHooks hooks;
  hooks.openFileMenu = [this](int x, int y) { fileMenu.openAt(y, x); };
  hooks.waitCursor = [window](bool on) { window->setWaitCursor(on); };
  hooks.iconsReady = [this, window] {
    window->post([this] {
      if (fileBrowser && fileBrowser->applyIconResults()) explorerList.invalidate();
    });
  };
  // A large folder is read by the lister: its rows join the list between
  // frames, a batch per turn of the loop.
  hooks.listingReady = [this, window] {
    window->post([this] {
      if (fileBrowser && fileBrowser->applyListing()) explorerList.invalidate();
    });
  };
  // The lossless text form: a name that is not UTF-8 keeps its real bytes.
  hooks.openFile = [](const std::string& path) { openFile(pathText(path)); };
  fileBrowser = std::make_unique<FileBrowser>(explorerList, *iconCache, hooks);

  // Screen readers: only where the session has an accessibility bus; with
  // none, the window runs exactly as without.
  accessibleView = std::make_unique<AccessibleView>(*this);
  if (accessibleView->start()) {
    hwnd->idleHook = [this] {
      if (!accessibleView || !hwnd) return;
      // The rows it reads are the rows in view.
      makeShownHistoryRows();
      accessibleView->tick(hwnd->tickCount());
    };
    hwnd->idleHookPeriodMs = 20;
  } else {
    accessibleView.reset();
  }

  // The files the program was opened with ask for their destination once
  // the window shows.
  if (!startFiles.empty())
    window->post([this] {
      std::vector<std::u16string> files;
      files.swap(startFiles);
      openFiles(files);
    });
  return 0;
}

// ---- the upload events, once per frame ----

void MainWindow::uploadEventsArrived() {
  if (!engine_ || !hwnd || frameTimerSet_) return;
  const std::uint32_t since = hwnd->tickCount() - lastDrain_;
  if (!drainedOnce_ || since >= kUploadFrameMs) {
    drainUploadEvents();
    return;
  }
  frameTimerSet_ = true;
  hwnd->setTimer(kUploadFrameTimer, kUploadFrameMs - since);
}

void MainWindow::drainUploadEvents() {
  if (frameTimerSet_) {
    frameTimerSet_ = false;
    if (hwnd) hwnd->killTimer(kUploadFrameTimer);
  }
  if (!engine_ || !hwnd) return;
  drainedOnce_ = true;
  lastDrain_ = hwnd->tickCount();
  engine_->drainEvents();
  // A byte count under way or a step held in view: the next frame reads
  // them again, with or without a new event.
  if (engine_->wantsTicks()) {
    frameTimerSet_ = true;
    hwnd->setTimer(kUploadFrameTimer, kUploadFrameMs);
  }
}

// ---- WM_DESTROY: the shut-down of the stores ----

void MainWindow::onDestroyWindow() {
  if (hwnd) hwnd->idleHook = nullptr;
  if (onDestroy) onDestroy();
  // What the workers reported and the next frame would have applied (an
  // offset, a finish, events held behind a step in view) goes into the files
  // this shut-down writes.
  drainUploadEvents();
  if (engine_) engine_->releaseHeld();
  App& app = app_;
  Settings::save(app.settingsRecord, app.settingsPath);
  fileBrowser.reset();  // the icon worker ends before the icons it fills go
  iconCache.reset();
  engine_->closeStores(true);
  hwnd->postQuitMessage(0);
}

// ---- WM_SIZE: the rotation of the device ----

void MainWindow::onSize() {
  // Files dropped or opened with the program are still waiting for their
  // destination: their menu opens again at the new size rather than losing
  // them (a desktop's window manager resizes a new window right after it
  // shows, when the files' menu may already be open).
  const bool askingForFiles = targetMenu.isOpen && cameraSource == kDroppedFilesSource;
  clientRect = hwnd->clientRect();
  tabStrip.relayout();
  uploadsList.relayout();
  explorerList.relayout();
  for (PopupMenu* menu : {&mainMenu, &settingsMenu, &uploadMenu, &historyMenu, &targetMenu, &cameraMenu,
                          &fileMenu, &serverPickMenu, &folderMenu, &screenMenu})
    menu->closeIfOpen();
  if (askingForFiles) targetMenu.open();
}

// ---- WM_DPICHANGED: an output of another scale ----

// The sizes and pictures of the new density; the WM_SIZE that follows lays
// the controls out with them. The settings derived from the density at the
// start (the kinetic thresholds) stay what they are.
void MainWindow::onDpiChanged() {
  const Settings& s = app_.settingsRecord;
  drawingResources.build(hwnd->dpi(), s.userScale, s.BlackTheme != 0);
  const Scaling& scale = drawingResources.scaling;
  tabStrip.rect.bottom = tabStrip.rect.top + scale.S(50);
  uploadsList.rect.top = scale.S(50);
  explorerList.rect.top = scale.S(50);
  if (iconCache) iconCache->iconSize = scale.D(32);
  hwnd->invalidate();
}

// ---- WM_PAINT ----

void MainWindow::makeShownHistoryRows() {
  if (!historyRowsBlank_) return;
  ListSection& section = uploadsList.sections[kHistorySection];
  const UploadStore& store = engine_->uploadStore();
  // The rows in view, with one more on either side: the section's first row
  // starts below its header, at content y rowBottom(section, -1).
  const int rowHeight = std::max(uploadsList.rowHeight(), 1);
  const int firstTop = uploadsList.rowBottom(kHistorySection, -1);
  const int first = std::max(0, (-uploadsList.offset - firstTop) / rowHeight - 1);
  makeHistoryRows(section, store, first, uploadsList.viewHeight() / rowHeight + 3);
  // And the selected row, which an action may read before it is drawn.
  const RowHit& selected = uploadsList.selection;
  if (selected.section == kHistorySection && !selected.isHeader && selected.item >= 0)
    makeHistoryRows(section, store, selected.item, 1);
}

void MainWindow::onPaint(bool snapshotOpen) {
  Canvas canvas(hwnd->screen());
  // A custom uploader's question and the server dialog cover the whole
  // client area while they are open (a question may come over the dialog).
  if (openQuestion.paint(canvas)) return;
  if (openDialog.paint(canvas)) return;
  // The QR code of a link fills the window.
  if (!qrView.empty()) {
    paintQrCode(canvas, clientRect, qrView);
    return;
  }
  for (PopupMenu* menu : {&mainMenu, &settingsMenu, &uploadMenu, &historyMenu, &targetMenu, &cameraMenu,
                          &fileMenu, &serverPickMenu, &folderMenu, &screenMenu})
    menu->paint(canvas);
  if (!snapshotOpen) {
    uploadsList.paint(canvas);
    explorerList.paint(canvas);
    tabStrip.paint(canvas);
  }
}

// ---- soft keys and tabs ----

void MainWindow::rightSoftKey() {
  if (popupOpen) return;
  if (tabStrip.selectedTab() == 1) {
    fileBrowser->goUp();
  } else {
    hwnd->sendMessage(WM_CLOSE);
  }
}

void MainWindow::onTab(int code) {
  if (code == TabChanged) {
    if (tabStrip.selectedTab() == 1) {
      fileBrowser->listIfFirstVisit();
      explorerList.visible = true;
      uploadsList.visible = false;
      hwnd->setSoftKeyText(1, tr(u"Вверх"));
    } else {
      explorerList.visible = false;
      uploadsList.visible = true;
      hwnd->setSoftKeyText(1, tr(u"Выход"));
    }
    invalidate(nullptr, true);
    pulse(app_.notificationDevices, app_.hapticDevice, 50, 0, 1);
  } else if (code == TabReselected) {
    if (tabStrip.selectedTab() == 1) {
      fillNameMenu(folderMenu.list, engine_->folderStore().names());
      folderMenu.open();
    } else {
      screenMenu.openAt(tabStrip.rect.top + tabStrip.rect.bottom + drawingResources.scaling.S(4),
                        drawingResources.scaling.S(4));
    }
  }
}

// ---- lists ----

int MainWindow::selectedRow(int section) {
  const RowHit& sel = uploadsList.selection;
  if (sel.section != section || sel.isHeader || sel.item < 0) return -1;
  if (!uploadsList.itemAt(section, sel.item)) return -1;
  return sel.item;
}

void MainWindow::onList(int code, int listId) {
  if (listId == kExplorerListId) {
    if (code == ListActivated || code == ListHeld) fileBrowser->activateRow();
    if (code == ListScrolling) fileBrowser->onScrolling();
    if (code == ListScrollEnded) fileBrowser->onScrollEnded();
    return;
  }
  if (listId != kUploadsListId || code != ListActivated) return;
  if (const int r = selectedRow(0); r >= 0) {
    const QueuedUpload* job = engine_->jobAt(r);
    if (!job) return;
    const char16_t* first = job->worker != 0 ? tr(u"Стоп") : job->progress > 0 ? tr(u"Продолжить") : tr(u"Старт");
    uploadMenu.setItem(0, first, false, false);
    Rect rowRect;
    uploadsList.rowRect(0, r, rowRect);
    uploadMenu.openAt(uploadsList.rect.top + uploadsList.rowHeight() / 2 + rowRect.top, -1);
  } else if (const int h = selectedRow(1); h >= 0) {
    // The deletion link's item only for an entry that has one.
    const bool deletable = !engine_->uploadStore().historyAt(h).deletionUrl.empty();
    historyMenu.list.items.resize(6);
    if (deletable) historyMenu.appendItem(tr(u"Копировать ссылку удаления"), false, false);
    historyMenu.open();
  }
}

// ---- the upload row's start / stop and delete ----

void MainWindow::startStopUpload() {
  const int r = selectedRow(0);
  if (r < 0) {
    showMessage(tr(u"Это не загрузка"));
    return;
  }
  if (engine_->jobAt(r)->worker == 0) {
    engine_->restartJob(r);
    return;
  }
  hwnd->setWaitCursor(true);
  engine_->stopJob(r, [this] { updateWindow(); });
  hwnd->setWaitCursor(false);
}

void MainWindow::deleteUpload() {
  const int r = selectedRow(0);
  if (r < 0) return;
  engine_->deleteJob(r);
}

// ---- the destination menu ----

std::optional<std::u16string> MainWindow::takeCameraPicture(std::int32_t mode) {
  const UploadConfig& config = engine_->config();
  const std::vector<std::u16string> words = mode != 0 ? config.photoArguments() : config.videoArguments();
  std::vector<std::string> arguments;
  for (const auto& w : words) arguments.push_back(toUtf8(w));
  return captureWithCamera(mode, arguments, captureFileName(picturesFolder(), mode));
}

std::optional<std::u16string> MainWindow::takeScreenshotNow(bool region) {
  hwnd->setWaitCursor(true);
  const ScreenCaptureOutcome shot = captureScreen(region, [this](bool hidden) {
    hwnd->setShown(!hidden);
    // The windows below repaint what this one covered before the picture.
    if (hidden) sleepMs(kScreenshotSettleMs);
  });
  hwnd->setWaitCursor(false);
  invalidate(nullptr, true);
  if (shot.path) return shot.path;
  std::fprintf(stderr, "ferrovox: screenshot: %s\n", shot.error.c_str());
  showMessage(tr(shot.cancelled ? kScreenshotCancelled : kScreenshotFailed));
  return std::nullopt;
}

void MainWindow::chooseDestination(int i) {
  std::u16string source;
  if (cameraSource == kDroppedFilesSource) {
    cameraSource = 0;
    std::vector<std::u16string> files;
    files.swap(droppedFiles);
    const Destination* destination = engine_->destinations().at(i);
    if (!destination) return;
    // A copy: a custom uploader's questions run the window's loop, which may
    // refresh the table meanwhile.
    const Destination chosen = *destination;
    for (const std::u16string& file : files) engine_->startUpload(file, chosen);
    return;
  }
  if (cameraSource == kScreenshotSource) {
    // The destination first: a dismissed menu takes no picture.
    cameraSource = 0;
    const Destination* destination = engine_->destinations().at(i);
    if (!destination) return;
    const Destination chosen = *destination;
    if (const auto shot = takeScreenshotNow(screenshotRegion)) engine_->startUpload(*shot, chosen);
    return;
  }
  if (cameraSource == 1) {
    cameraSource = 0;
    const auto captured = takeCameraPicture(cameraMode);
    if (!captured) return;
    source = *captured;
  } else {
    source = fileBrowser->selectedPath();
    if (source.empty()) return;
  }
  if (const Destination* destination = engine_->destinations().at(i)) {
    const Destination chosen = *destination;
    engine_->startUpload(source, chosen);
  }
}

// A drop is one gesture, so it gets one question: the files of a drop (and
// of any drop that comes while the menu still asks) all go where the user
// points, queued in the order they were dropped. A drop while another menu
// is open closes that menu; during the server dialog, which holds the
// window, a drop is left alone.
void MainWindow::onDroppedFiles(const std::vector<std::string>& paths) {
  if (openDialog.dialog || openQuestion.dialog) return;
  const bool asking = targetMenu.isOpen && cameraSource == kDroppedFilesSource;
  if (!asking) droppedFiles.clear();
  for (const std::string& path : paths)
    if (!path.empty()) droppedFiles.push_back(pathText(path));
  if (droppedFiles.empty() || asking) return;
  for (PopupMenu* menu : {&mainMenu, &settingsMenu, &uploadMenu, &historyMenu, &targetMenu, &cameraMenu,
                          &fileMenu, &serverPickMenu, &folderMenu, &screenMenu})
    menu->closeIfOpen();
  cameraSource = kDroppedFilesSource;
  refreshUploaderDestinations();
  targetMenu.open();
}

void MainWindow::openFiles(const std::vector<std::u16string>& paths) {
  // The server dialog or a question holds the window: the files wait for
  // it to close (a drop is left alone then, but these were handed over and
  // must not be lost).
  if (openDialog.dialog || openQuestion.dialog) {
    filesAfterDialog_.insert(filesAfterDialog_.end(), paths.begin(), paths.end());
    return;
  }
  std::vector<std::string> files;
  for (const std::u16string& path : paths) {
    const std::string bytes = pathBytes(path);
    const std::u16string problem = openProblemMessage(bytes);
    if (problem.empty()) {
      files.push_back(bytes);
    } else {
      showMessage(problem);
    }
  }
  if (!files.empty()) onDroppedFiles(files);
}

// The uploaders at the menu's end follow the uploaders folder (an import by
// the command line while the window runs, a removal); the servers before
// them stay as the last rebuild left them.
void MainWindow::refreshUploaderDestinations() {
  engine_->refreshUploaders();
  fillDestinationMenu(targetMenu.list, engine_->destinations());
}

void MainWindow::rebuildTargetMenu() {
  engine_->rebuildDestinations();
  fillDestinationMenu(targetMenu.list, engine_->destinations());
}

// ---- the command text ----

void MainWindow::onCommandText(std::u16string_view text) {
  // A file manager opens an uploader file with the program.
  // Its message comes once the window is on screen (the first start hands
  // the text over while the window is being built).
  if (!text.empty() && text[0] == u'/' && isUploaderFileArgument(toUtf8(text))) {
    hwnd->post([this, path = std::u16string(text)] { importUploaderFile(path); });
    return;
  }
  CommandTextHost host;
  host.clearCameraSource = [this] { cameraSource = 0; };
  host.capture = [this](std::int32_t mode) { return takeCameraPicture(mode); };
  host.startUpload = [this](const std::u16string& path, const std::u16string& destination) {
    engine_->startUpload(path, destination);
  };
  host.screenshot = [this] { return takeScreenshotNow(false); };
  fv::onCommandText(text, host);
}

void MainWindow::importUploaderFile(const std::u16string& path) {
  const UploaderStore::Imported result =
      engine_->uploaderStore().importFile(pathBytes(path), engine_->takenDestinationNames());
  if (!result.ok) {
    showMessage(trf(u"Назначение не добавлено: %1", {fromUtf8(result.reason)}));
    return;
  }
  refreshUploaderDestinations();
  showMessage(trf(u"Назначение «%1» добавлено", {fromUtf8(result.name)}));
}

// ---- menus: the commands by name ----
//
// Each item of a fixed menu names one command; the table below is the whole
// map from (menu, item) to command. The destination, server and recent
// folder menus list data, and their handlers take the item's index. An item
// the tables do not list does nothing.

namespace {

struct MenuCommand {
  int menuId;
  int item;  // the menu's selected index; -1 is an activation key with nothing selected
  void (MainWindow::*run)();
};

}  // namespace

void MainWindow::onMenu(int code, int menuId) {
  static constexpr MenuCommand kMenuCommands[] = {
      {kMainMenuId, 0, &MainWindow::showAbout},
      {kMainMenuId, 1, &MainWindow::openCameraMenu},
      {kMainMenuId, 2, &MainWindow::openSettingsMenu},
      {kMainMenuId, 3, &MainWindow::closeWindow},
      {kSettingsMenuId, 0, &MainWindow::toggleBlackTheme},
      {kSettingsMenuId, 1, &MainWindow::addServer},
      {kSettingsMenuId, 2, &MainWindow::pickServerToDelete},
      {kSettingsMenuId, 3, &MainWindow::pickServerToEdit},
      {kSettingsMenuId, 4, &MainWindow::makeCameraShortcuts},
      {kSettingsMenuId, 5, &MainWindow::toggleAutocopyImLink},
      {kUploadMenuId, 0, &MainWindow::startStopUpload},
      {kUploadMenuId, 1, &MainWindow::deleteUpload},
      {kUploadMenuId, 2, &MainWindow::openUploadFile},
      {kHistoryMenuId, 0, &MainWindow::copyLink},
      {kHistoryMenuId, 1, &MainWindow::copyImLink},
      {kHistoryMenuId, 2, &MainWindow::deleteHistory},
      {kHistoryMenuId, 3, &MainWindow::openHistoryFile},
      {kHistoryMenuId, 4, &MainWindow::openHistoryLink},
      {kHistoryMenuId, 5, &MainWindow::showHistoryQrCode},
      {kHistoryMenuId, 6, &MainWindow::copyDeletionLink},
      {kCameraMenuId, -1, &MainWindow::uploadCapture},
      {kCameraMenuId, 0, &MainWindow::uploadPhoto},
      {kCameraMenuId, 1, &MainWindow::uploadVideo},
      {kCameraMenuId, 2, &MainWindow::uploadScreenshot},
      {kCameraMenuId, 3, &MainWindow::uploadScreenshotRegion},
      {kFileMenuId, 0, &MainWindow::openSelectedFile},
      {kFileMenuId, 1, &MainWindow::uploadSelectedFile},
      {kScreenMenuId, 0, &MainWindow::turnScreenOff},
  };
  if (code == MenuDismissed) {
    if (menuId == kTargetMenuId) {
      cameraSource = 0;
      droppedFiles.clear();
    }
    return;
  }
  if (code != MenuChosen) return;
  switch (menuId) {
    case kTargetMenuId:
      chooseDestination(targetMenu.list.selected);
      return;
    case kServerPickMenuId:
      serverPicked(serverPickMenu.list.selected);
      return;
    case kFolderMenuId:
      recentFolderPicked(folderMenu.list.selected);
      return;
    default:
      break;
  }
  const PopupMenu* menu = menuById(menuId);
  if (!menu) return;
  for (const MenuCommand& command : kMenuCommands)
    if (command.menuId == menuId && command.item == menu->list.selected) {
      (this->*command.run)();
      return;
    }
}

PopupMenu* MainWindow::menuById(int menuId) {
  for (PopupMenu* menu : {&mainMenu, &settingsMenu, &uploadMenu, &historyMenu, &targetMenu, &cameraMenu,
                          &fileMenu, &serverPickMenu, &folderMenu, &screenMenu})
    if (menu->controlId == menuId) return menu;
  return nullptr;
}

// ---- the main menu ----

void MainWindow::showAbout() { showMessage(u"Ferrovox v" + app_.versionText); }
void MainWindow::openCameraMenu() { cameraMenu.open(); }
void MainWindow::openSettingsMenu() { settingsMenu.open(); }
void MainWindow::closeWindow() { hwnd->sendMessage(WM_CLOSE); }

// ---- the settings menu and the server menu ----

void MainWindow::toggleBlackTheme() {
  Settings& s = app_.settingsRecord;
  MenuItem& item = settingsMenu.list.items[0];
  item.isChecked = !item.isChecked;
  s.BlackTheme = item.isChecked ? 1 : 0;
  drawingResources.palette.applyScheme(s.BlackTheme != 0);
  invalidate(nullptr, true);
}

void MainWindow::addServer() {
  serverAction = 0;
  if (runServerDialog(*hwnd, engine_->serverStore(), serverAction, serverIndex, openDialog) == IDOK)
    rebuildTargetMenu();
  openFilesAfterDialog();
}

void MainWindow::openFilesAfterDialog() {
  if (filesAfterDialog_.empty() || openDialog.dialog || openQuestion.dialog || !hwnd || hwnd->isDestroyed()) return;
  std::vector<std::u16string> files;
  files.swap(filesAfterDialog_);
  openFiles(files);
}

void MainWindow::pickServerToDelete() { pickServer(0, tr(u"Нет данных для удаления.")); }
void MainWindow::pickServerToEdit() { pickServer(1, tr(u"Нет данных для редактирования.")); }

void MainWindow::pickServer(std::int32_t action, const char16_t* nothingMessage) {
  // "Удалить сервер" lists the custom HTTP uploaders after the FTP servers
  // (they have no dialog to edit them in).
  const std::vector<std::string> uploaders =
      action == 0 ? engine_->uploaderStore().names() : std::vector<std::string>();
  if (engine_->serverStore().count() > 0 || !uploaders.empty()) {
    serverAction = action;
    fillNameMenu(serverPickMenu.list, engine_->serverStore().names());
    for (const std::string& name : uploaders) serverPickMenu.appendItem(fromUtf8(name), false, false);
    serverPickMenu.open();
  } else {
    showMessage(nothingMessage);
  }
}

void MainWindow::serverPicked(int i) {
  if (i < 0) return;
  if (serverAction == 1) {
    serverIndex = i;
    if (runServerDialog(*hwnd, engine_->serverStore(), serverAction, serverIndex, openDialog) == IDOK)
    rebuildTargetMenu();
    openFilesAfterDialog();
  } else if (i >= engine_->serverStore().count()) {
    const std::vector<std::string> uploaders = engine_->uploaderStore().names();
    const auto k = static_cast<std::size_t>(i - engine_->serverStore().count());
    if (k < uploaders.size() && engine_->uploaderStore().remove(uploaders[k])) refreshUploaderDestinations();
  } else {
    engine_->serverStore().removeAt(i);
    engine_->serverStore().save();
  }
}

void MainWindow::makeCameraShortcuts() {
  showMessage(shortcutMessage(createCameraShortcuts(pathBytes(app_.executablePath))));
}

void MainWindow::toggleAutocopyImLink() {
  MenuItem& item = settingsMenu.list.items[5];
  item.isChecked = !item.isChecked;
  app_.settingsRecord.autocopyimlink = item.isChecked ? 1 : 0;
}

// ---- the upload row's menu (start / stop and delete are above) ----

void MainWindow::openUploadFile() {
  if (const int r = selectedRow(0); r >= 0) openFile(engine_->uploadStore().uploadAt(r).filePath);
}

// ---- the history row's menu ----

// The row holds the link as drawn (a long one shortened); the store holds it
// whole, and that is what a copy must carry.
void MainWindow::copyLink() {
  if (const int r = selectedRow(1); r >= 0) copyToClipboard(clipboard_, engine_->uploadStore().historyAt(r).link);
}

void MainWindow::copyDeletionLink() {
  if (const int r = selectedRow(1); r >= 0) {
    const std::u16string link = engine_->uploadStore().historyAt(r).deletionUrl;
    if (!link.empty()) copyToClipboard(clipboard_, link);
  }
}

void MainWindow::copyImLink() {
  if (const int r = selectedRow(1); r >= 0) {
    const ListItem* row = uploadsList.itemAt(1, r);
    copyToClipboard(clipboard_, row->text + u"\r\n" + engine_->uploadStore().historyAt(r).link);
  }
}

void MainWindow::deleteHistory() {
  if (const int r = selectedRow(1); r >= 0) {
    engine_->uploadStore().removeHistory(r);
    uploadsList.removeItem(1, r);
    uploadsList.invalidate();
  }
}

void MainWindow::openHistoryFile() {
  if (const int r = selectedRow(1); r >= 0) openFile(engine_->uploadStore().historyAt(r).filePath);
}

void MainWindow::openHistoryLink() {
  if (const int r = selectedRow(1); r >= 0) openLink(engine_->uploadStore().historyAt(r).link);
}

void MainWindow::showHistoryQrCode() {
  const int r = selectedRow(1);
  if (r < 0) return;
  QrCode code = encodeQrCode(toUtf8(engine_->uploadStore().historyAt(r).link));
  if (code.empty()) {
    showMessage(tr(u"Ссылка слишком длинна для QR-кода"));
    return;
  }
  qrView = std::move(code);
  invalidate(nullptr, true);
}

void MainWindow::closeQrCode() {
  qrView = QrCode();
  invalidate(nullptr, true);
}

// The QR view covers the window until any key or tap: input goes to it
// alone, and the rest of the key or tap that closed it (its release, its
// character) goes nowhere.
bool MainWindow::qrViewTakes(std::uint32_t message, WParam wParam) {
  if (qrView.empty()) {
    if (swallowKey_ != 0 && (message == WM_CHAR || message == WM_KEYUP)) {
      if (message == WM_KEYUP && wParam == swallowKey_) swallowKey_ = 0;
      return true;
    }
    if (swallowTap_ && (message == WM_LBUTTONUP || message == WM_MOUSEMOVE)) {
      if (message == WM_LBUTTONUP) swallowTap_ = false;
      return true;
    }
    swallowKey_ = 0;
    swallowTap_ = false;
    return false;
  }
  switch (message) {
    case WM_KEYDOWN:
      swallowKey_ = static_cast<std::uint32_t>(wParam);
      closeQrCode();
      return true;
    case WM_LBUTTONDOWN:
      swallowTap_ = true;
      closeQrCode();
      return true;
    case WM_COMMAND:  // a soft key
      closeQrCode();
      return true;
    case WM_KEYUP:
    case WM_CHAR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_DROPFILES:
      return message != WM_DROPFILES;  // a drop still asks for its destination
    default:
      return false;
  }
}

// ---- the camera menu, the file menu, the recent folders, the screen ----

void MainWindow::uploadCapture() {
  cameraSource = 1;
  refreshUploaderDestinations();
  targetMenu.open();
}

void MainWindow::uploadPhoto() {
  cameraMode = 1;
  uploadCapture();
}

void MainWindow::uploadVideo() {
  cameraMode = 0;
  uploadCapture();
}

void MainWindow::uploadScreenshot() {
  cameraSource = kScreenshotSource;
  screenshotRegion = false;
  targetMenu.open();
}

void MainWindow::uploadScreenshotRegion() {
  cameraSource = kScreenshotSource;
  screenshotRegion = true;
  targetMenu.open();
}

void MainWindow::openSelectedFile() { fileBrowser->openSelected(); }

void MainWindow::uploadSelectedFile() {
  cameraSource = 0;
  refreshUploaderDestinations();
  targetMenu.open();
}

void MainWindow::recentFolderPicked(int i) {
  if (i < 0 || i >= folderMenu.count()) return;
  if (folderMenu.list.items[static_cast<size_t>(i)].text == kRecentPlaceholder) return;
  fileBrowser->openRecentFolder(engine_->folderStore(), i);
}

void MainWindow::turnScreenOff() { setDisplayPower(hwnd, kPowerStateOff); }

}  // namespace fv
