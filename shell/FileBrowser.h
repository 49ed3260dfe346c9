// The file browser of the "Файлы" tab: one folder at a time in explorerList,
// with sizes, shell icons, navigation and the recent folders.
//
// Index
//   [SECTION] Helpers        parentFolder, compareNames, the placeholder
//   [SECTION] Hooks          what the browser needs from the main window
//   [SECTION] FileBrowser    listing, navigation, icon loading
//
// Paths are kept as the file system's bytes (currentFolderBytes and one real
// name per row), so names longer than a row's 99 units and names that are
// not valid UTF-8 are opened and uploaded by their real names. The rows show
// the names cut to 99 units, malformed bytes as U+FFFD.
//
// Threads: everything here runs on the UI thread except the icon worker and
// the folder lister, which see only copies (see IconWorker.h and
// FolderLister.h); the list and the icon cache are never shared, so painting
// needs no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/ListView.h"
#include "shell/FolderLister.h"
#include "system/Catalogue.h"
#include "shell/IconCache.h"
#include "shell/IconWorker.h"

namespace fv {

struct FolderStore;

// ============================================================================
// [SECTION] Helpers
// ============================================================================

// The text of the placeholder row that marks a folder not listed yet.
inline constexpr char16_t kBrowserPlaceholder[] = u"null_elements_007_ferrovox";
// Second line of a folder row.
inline constexpr char16_t kFolderSubText[] = N_(u"папка");

// The parent of a folder path ending with "/": the path up to and including
// the last "/" before its last character. "/" stays "/", and a path without
// such a "/" is returned unchanged.
std::u16string parentFolder(std::u16string_view path);
std::string parentFolder(std::string_view path);

// Unit by unit over the shorter length, A-Z taken as a-z (everything else,
// Cyrillic included, as it is); the smaller unit first, then the shorter
// name. Negative, 0 or positive.
int compareNames(std::u16string_view a, std::u16string_view b);

// ============================================================================
// [SECTION] Hooks
// ============================================================================

// What the browser asks of the main window. Unset hooks do nothing.
struct FileBrowserHooks {
  // openAt of fileMenu at (x, y) in client coordinates; x is -1 (the menu's
  // own horizontal place).
  std::function<void(int x, int y)> openFileMenu;
  // The wait cursor on (listing starts) or off.
  std::function<void(bool on)> waitCursor;
  // Called on the icon worker's thread when a pass has results: the main
  // window wakes its loop, which then calls applyIconResults on the UI thread.
  std::function<void()> iconsReady;
  // Opens a file with the desktop's program for it (real bytes of the path).
  std::function<void(const std::string& path)> openFile;
  // Called on the folder lister's thread (and on the UI thread when a batch
  // is left over) when listed entries wait: the main window wakes its loop,
  // which then calls applyListing on the UI thread. Without it, listFolder
  // waits for the whole folder, as a plain call would.
  std::function<void()> listingReady;
};

// ============================================================================
// [SECTION] FileBrowser
// ============================================================================

class FileBrowser {
 public:
  // list is explorerList (one section, created by the main window); cache is
  // iconCache. Starts the icon worker, parked; the worker fetches through
  // the cache's shell as it is now. The list's icon table is set to the
  // cache's.
  FileBrowser(ListView& list, IconCache& cache, FileBrowserHooks hooks = {});
  // Stops the icon worker (and waits for it).
  ~FileBrowser();
  FileBrowser(const FileBrowser&) = delete;
  FileBrowser& operator=(const FileBrowser&) = delete;

  // The folder shown: real bytes and the lossless text form (pathText), both
  // ending with "/". "/" at start.
  const std::string& currentFolderBytes() const { return folderBytes_; }
  std::u16string currentFolder() const;
  // Sets the folder (a text form, e.g. from the recent folders); a missing
  // final "/" is added. Lists nothing by itself.
  void setCurrentFolder(std::u16string_view folder);
  void setCurrentFolderBytes(std::string folder);

  // Fills the list with the entries of folder (bytes, ending with "/"). A
  // folder read within a moment is listed whole before this returns (sorted
  // when it has fewer than 500 entries); a larger or slower one shows the
  // rows read so far, and applyListing adds the rest as the lister reads
  // them (the wait cursor stays on until the last).
  void listFolder(const std::string& folder);
  // UI thread: adds the rows the lister has read since (listingReady woke
  // the loop). Returns whether the rows changed.
  bool applyListing();
  // Whether a listing is still being read.
  bool isListing() const { return reading_; }
  // How long listFolder waits for a folder to be read whole (with the
  // listingReady hook) before it shows the rows read so far.
  int firstWaitMs = 50;
  // listFolder(current folder), then the path bar shows it.
  void refreshFolder();
  // The first visit of the tab: when row 0 is the placeholder, refreshFolder.
  // Returns whether it listed.
  bool listIfFirstVisit();
  // The selected row was activated or held: a folder is entered, a file
  // opens the file menu.
  void activateRow();
  // One folder up ("/" stays "/"), listed, shown and repainted.
  void goUp();
  // folderMenu item i: the recent folder at i becomes current and is listed.
  // Returns false when the store has no entry there (nothing changes).
  bool openRecentFolder(const FolderStore& store, int index);

  // The list's ListScrolling and ListScrollEnded.
  void onScrolling();
  void onScrollEnded();
  // UI thread: stores the icon worker's finished pass (the main window calls
  // it when iconsReady woke it; scrolling calls it too). Returns whether
  // there was a pass of the current listing to store.
  bool applyIconResults();

  // The selected file row's full path: real bytes, and the lossless text
  // form for the rest of the program (upload source, uploads.xml); empty
  // when no row is selected.
  std::string selectedPathBytes() const;
  std::u16string selectedPath() const;
  // The real bytes of row i's path; empty outside the rows.
  std::string rowPathBytes(int row) const;
  // fileMenu "Открыть файл": opens the selected file by its real path.
  void openSelected();

  // Number of rows listed (0 before the first listing and for empty folders).
  int rowCount() const;
  IconWorker& worker() { return worker_; }
  const IconWorker& worker() const { return worker_; }
  // Generation of the current listing (each listFolder adds one).
  std::uint64_t generation() const { return generation_; }

 private:
  struct Row {
    std::string name;  // real bytes
    bool isFolder = false;
    bool keyKnown = false;
    std::u16string key;
  };

  std::vector<ListItem>& items();
  void addRows(std::vector<FolderEntry>& entries, bool icons);
  void sortRows();
  void listingDone();
  const std::u16string& rowKey(int row);
  int iconForRow(int row, bool lookupOnly);
  void lookupPass();
  void showPath();

  ListView& list_;
  IconCache& cache_;
  FileBrowserHooks hooks_;
  std::string folderBytes_ = "/";
  std::string listedFolder_ = "/";  // the folder the rows came from
  std::vector<Row> rows_;
  std::uint64_t generation_ = 0;
  bool listing_ = false;
  bool reading_ = false;       // the lister is still reading the folder
  bool shownUnsorted_ = false;  // rows were shown before the listing ended
  IconWorker worker_;
  FolderLister lister_;
};

}  // namespace fv
