// The main window: the tab strip, the two lists, the ten popup menus and the
// soft keys, and the dispatch of every command.
//
// Index
//   [SECTION] Identifiers   controls, menus, commands, timers
//   [SECTION] MainWindow    the window procedure and the objects it owns
//
// Threads: everything here runs on the UI thread. Upload workers and the
// icon worker reach it only through Window::post (the event queue's and the
// file browser's wake-ups), so nothing here needs a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/Clipboard.h"
#include "controls/ControlHost.h"
#include "controls/ListView.h"
#include "controls/PopupMenu.h"
#include "controls/TabStrip.h"
#include "gfx/QrCode.h"
#include "window/Window.h"
#include "shell/AccessibleView.h"
#include "shell/QuestionDialog.h"
#include "shell/ServerDialog.h"
#include "upload/UploadEngine.h"
#include "upload/UploadUi.h"
#include "shell/HandedOverUploads.h"
#include "shell/UploadRows.h"

namespace fv {

class App;
class FileBrowser;
class IconCache;

// ============================================================================
// [SECTION] Identifiers
// ============================================================================

inline constexpr int kUploadsListId = 1502;
inline constexpr int kExplorerListId = 1504;
inline constexpr int kMainMenuId = 1500;
inline constexpr int kSettingsMenuId = 1501;
inline constexpr int kUploadMenuId = 1503;
inline constexpr int kHistoryMenuId = 1505;
inline constexpr int kTargetMenuId = 1506;
// MainWindow::cameraSource while the destination menu asks for dropped files.
inline constexpr std::uint8_t kDroppedFilesSource = 2;
// ... and while it asks for a screenshot's destination.
inline constexpr std::uint8_t kScreenshotSource = 3;
inline constexpr int kCameraMenuId = 1507;
inline constexpr int kFileMenuId = 1508;
inline constexpr int kServerPickMenuId = 1509;
inline constexpr int kFolderMenuId = 1510;
inline constexpr int kScreenMenuId = 1511;
inline constexpr int kLeftSoftKey = 1300;
inline constexpr int kRightSoftKey = 1301;

// The keep-awake timer while uploads run.
inline constexpr int kKeepAwakeTimer = 3;
inline constexpr int kKeepAwakePeriodMs = 7000;
// The upload events are applied at most once per frame: a wake that comes
// sooner than kUploadFrameMs after the last drain waits for this timer.
inline constexpr int kUploadFrameTimer = 70;
inline constexpr std::uint32_t kUploadFrameMs = 16;
// A resume offset that waits for its save (UploadDispatch::savePending).
inline constexpr int kQueueSaveTimer = 4;

inline constexpr char16_t kRecentPlaceholder[] = u"[..]";

// ============================================================================
// [SECTION] MainWindow
// ============================================================================

class MainWindow : public WindowProc, public ControlHost, public UploadUi {
 public:
  // app: the program's application object (paths, settings, version,
  // command line, vibration device); it is the program's and outlives the
  // window. The upload engine is built here over app's data files (its
  // configuration read now); its stores open at WM_CREATE. The program
  // stops the engine's workers (engine().stopWorkers()) before the window
  // goes.
  explicit MainWindow(App& app);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The window procedure.
  LResult handleMessage(std::uint32_t message, WParam wParam, LParam lParam) override;

  // ControlHost: timers and repaints on this window.
  void setTimer(int id, std::uint32_t periodMs) override;
  void killTimer(int id) override;
  void invalidate(const Rect* rect, bool erase) override;
  void updateWindow() override;
  int clientWidth() const override { return clientRect.right; }
  int clientHeight() const override { return clientRect.bottom; }
  const DrawingResources& drawing() const override { return drawingResources; }
  std::uint32_t tickCount() const override { return hwnd ? hwnd->tickCount() : fv::tickCount(); }

  // UploadUi: what the upload engine does to the device and the window.
  void tell(const std::u16string& message) override;
  void setClipboardText(const std::u16string& text) override;
  void displayOn() override;
  void vibrate(int count, int onMs, int offMs) override;
  void setKeepAwake(bool on) override;
  void showUploads() override;
  void saveQueueIn(std::uint32_t delayMs) override;
  bool askYesNo(const std::u16string& question) override;
  // An upload ended while the window had no focus: a desktop notification.
  void uploadEnded(const std::u16string& path, const std::u16string& link, const std::u16string& failure) override;
  bool answerQuestion(const std::u16string& destination, const TemplateQuestion& question,
                      std::string& answer) override;

  // Called while WM_DESTROY is handled, before the stores are closed (the
  // program stops its single-instance server there).
  std::function<void()> onDestroy;

  // The callbacks of the controls.
  void onTab(int code);
  void onList(int code, int listId);
  void onMenu(int code, int menuId);
  // The command text (WM_COPYDATA with tag 72).
  void onCommandText(std::u16string_view text);
  // An uploader file (*.sxcu) opened with the program: imported, the
  // destination menu rebuilt, and the user told.
  void importUploaderFile(const std::u16string& path);
  // Files dropped on the window (WM_DROPFILES): the destination menu opens
  // for them, and the one choice uploads each in the order they came.
  void onDroppedFiles(const std::vector<std::string>& paths);
  // Files opened with the program (its start, or a later start handing them
  // over): as a drop, after a one-line message for each path that is no
  // file.
  void openFiles(const std::vector<std::u16string>& paths);
  // The files this start was opened with; opened once the window shows.
  std::vector<std::u16string> startFiles;

  // Fields, in the window's order.
  Window* hwnd = nullptr;
  bool popupOpen = false;
  PopupMenu mainMenu;
  PopupMenu uploadMenu;
  PopupMenu historyMenu;
  PopupMenu targetMenu;
  PopupMenu cameraMenu;
  PopupMenu settingsMenu;
  PopupMenu fileMenu;
  PopupMenu serverPickMenu;
  PopupMenu folderMenu;
  PopupMenu screenMenu;
  // What the destination menu uploads when an item is chosen: the file
  // browser's selected file (0), a camera capture (1) or the files dropped
  // on the window (kDroppedFilesSource, held in droppedFiles in drop order).
  std::uint8_t cameraSource = 0;
  std::int32_t cameraMode = 1;
  bool screenshotRegion = false;  // the screenshot asked for is of a rectangle
  std::vector<std::u16string> droppedFiles;
  TabStrip tabStrip;
  Rect clientRect;
  // The scaling, palette and pictures of this window's controls, built at
  // WM_CREATE for the screen's density.
  DrawingResources drawingResources;
  // The lists' and menus' scrolling, taken from the settings when the window
  // is created (the settings file is read before).
  ScrollTuning scrollTuning;
  // The server dialog while it runs over this window (WM_PAINT paints it).
  OpenDialog openDialog;
  // A custom uploader's question while it is asked (over everything).
  OpenQuestion openQuestion;

  // The process-wide objects made at WM_CREATE.
  ListView uploadsList;
  UploadRows uploadRows{uploadsList};  // the engine's jobs as rows of uploadsList
  // Uploads handed over by command-line runs; the engine reports through it
  // to uploadRows.
  HandedOverUploads handedOver{uploadRows};
  ListView explorerList;
  std::unique_ptr<IconCache> iconCache;
  std::unique_ptr<FileBrowser> fileBrowser;  // holds listingThread, the icon worker
  std::int32_t serverAction = 0;
  std::int32_t serverIndex = 0;
  // The QR code of a history link while it fills the window (empty: none).
  QrCode qrView;
  // Whether the window has the keyboard focus (WM_ACTIVATE): uploads that
  // end meanwhile are told by a desktop notification.
  bool windowActive = false;
  // window.xml's <notifications>: whether such notifications are sent.
  bool notificationsOn = true;

  // The upload engine: its stores, uploaders, workers and table of jobs.
  UploadEngine& engine() { return *engine_; }
  // What a screen reader sees of the window, where the session has an
  // accessibility bus.
  std::unique_ptr<AccessibleView> accessibleView;

 private:
  App& app_;
  std::unique_ptr<UploadEngine> engine_;

  LResult onCreate();
  void onDestroyWindow();
  void onSize();
  void onDpiChanged();
  void onPaint(bool snapshotOpen);
  // A long history's rows past the first screen are made as they come into
  // view: while historyRowsBlank_, some rows of the history section are
  // still blank. The rows in view and the selected one are made before any
  // input is handled, before every paint and before a screen reader reads
  // them, so nothing ever shows or acts on a blank row; the others take no
  // memory for their texts.
  bool historyRowsBlank_ = false;
  // The clipboard the window copies links to, over its display's
  // selections.
  Clipboard clipboard_;
  void makeShownHistoryRows();
  // A wake of the event queue (posted to the UI thread): drains now, or
  // when the frame's time has come.
  void uploadEventsArrived();
  void drainUploadEvents();
  bool drainedOnce_ = false;
  std::uint32_t lastDrain_ = 0;
  bool frameTimerSet_ = false;
  void rightSoftKey();
  void startStopUpload();
  void deleteUpload();
  void chooseDestination(int i);
  // The destination menu from the engine's destination table.
  void rebuildTargetMenu();
  // Only the custom uploaders' part of the destination menu, afresh.
  void refreshUploaderDestinations();
  std::optional<std::u16string> takeCameraPicture(std::int32_t mode);
  // The screenshot with this window out of the picture; the PNG's path, or
  // nothing after a message.
  std::optional<std::u16string> takeScreenshotNow(bool region);
  int selectedRow(int section);
  void createMenus();
  PopupMenu* menuById(int menuId);

  // The commands of the popup menus (onMenu's table maps items to them).
  void showAbout();
  void openCameraMenu();
  void openSettingsMenu();
  void closeWindow();
  void toggleBlackTheme();
  void addServer();
  void pickServerToDelete();
  void pickServerToEdit();
  void pickServer(std::int32_t action, const char16_t* nothingMessage);
  void serverPicked(int i);
  void makeCameraShortcuts();
  void toggleAutocopyImLink();
  void openUploadFile();
  void copyLink();
  void copyImLink();
  void copyDeletionLink();
  void deleteHistory();
  void openHistoryFile();
  void openHistoryLink();
  void showHistoryQrCode();
  void closeQrCode();
  bool qrViewTakes(std::uint32_t message, WParam wParam);
  std::uint32_t swallowKey_ = 0;
  bool swallowTap_ = false;
  bool controlDown_ = false;
  // Files opened with the program while the server dialog ran.
  std::vector<std::u16string> filesAfterDialog_;
  void openFilesAfterDialog();
  void uploadCapture();
  void uploadPhoto();
  void uploadVideo();
  void uploadScreenshot();
  void uploadScreenshotRegion();
  void openSelectedFile();
  void uploadSelectedFile();
  void recentFolderPicked(int i);
  void turnScreenOff();
};

}  // namespace fv
