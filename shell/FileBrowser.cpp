#include "shell/FileBrowser.h"
#include "system/Catalogue.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>

#include "system/FileSystem.h"
#include "stores/FolderStore.h"
#include "text/NumberText.h"
#include "text/PathParts.h"

namespace fv {

// ============================================================================
// [SECTION] Helpers
// ============================================================================

namespace {

template <typename Text>
Text parentOf(Text path) {
  // The last character is dropped before the search, otherwise the final slash would be found:
  // "/home/music/" is searched as "/home/music" and gives "/home/". For a view the result still
  // points into the caller's text, so both parentFolder overloads copy it.
  if (path.size() <= 1) return path;
  const Text up = upToLastSlash(path.substr(0, path.size() - 1));
  return up.empty() ? path : up;
}

char16_t lowerLatin(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Folders of 500 entries or more keep the file system's order, and the
// worker's lookup pass stops at 20 rows, so big folders list quickly.
constexpr int kSortLimit = 500;
constexpr int kBigFolderLookupRows = 20;
// The worker looks this many rows ahead of the last visible one; the end of
// a scroll resolves the rows from 8 above the last visible one down to it.
constexpr int kLookAhead = 3;
constexpr int kScrollEndRows = 8;
// The rows added per turn of the UI loop while a folder is read.
constexpr std::size_t kRowsPerApply = 20000;

}  // namespace

std::u16string parentFolder(std::u16string_view path) {
  return std::u16string(parentOf(path));
}

std::string parentFolder(std::string_view path) { return std::string(parentOf(path)); }

// "Ab" against "abc" is equal over two units, so the shorter comes first and the result is -1.
// Names that differ only in Latin case give 0, and the stable sort then leaves them in the file
// system's order.
int compareNames(std::u16string_view a, std::u16string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = lowerLatin(a[i]), y = lowerLatin(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ============================================================================
// [SECTION] FileBrowser
// ============================================================================

FileBrowser::FileBrowser(ListView& list, IconCache& cache, FileBrowserHooks hooks)
    : list_(list),
      cache_(cache),
      hooks_(std::move(hooks)),
      worker_(cache.shell, [this] {
        if (hooks_.iconsReady) hooks_.iconsReady();
      }),
      lister_([this] {
        if (hooks_.listingReady) hooks_.listingReady();
      }) {
  list_.icons = cache_.table();
}

FileBrowser::~FileBrowser() {
  lister_.stop();
  worker_.stop();
}

std::u16string FileBrowser::currentFolder() const { return pathText(folderBytes_); }

void FileBrowser::setCurrentFolder(std::u16string_view folder) {
  setCurrentFolderBytes(pathBytes(folder));
}

void FileBrowser::setCurrentFolderBytes(std::string folder) {
  // Row paths are made by plain joining, so the final slash must be there. An empty folder becomes
  // "/".
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  folderBytes_ = std::move(folder);
}

std::vector<ListItem>& FileBrowser::items() {
  // Creates the section when the list has none; code that indexes sections[0] directly relies on
  // an earlier call of this.
  if (list_.sections.empty()) list_.addSection(u"explorer");
  return list_.sections[0].items;
}

int FileBrowser::rowCount() const {
  return list_.sections.empty() ? 0 : list_.sections[0].count();
}

void FileBrowser::showPath() { list_.pathText = displayName(folderBytes_); }

void FileBrowser::listFolder(const std::string& folder) {
  listing_ = true;  // stopFlick reports ListScrollEnded; the old rows need no icons
  listedFolder_ = folder;
  if (listedFolder_.empty() || listedFolder_.back() != '/') listedFolder_.push_back('/');
  list_.offset = 0;
  list_.stopFlick();
  items().clear();
  rows_.clear();
  // (Still on when the listing before this one was being read.)
  if (hooks_.waitCursor && !reading_) hooks_.waitCursor(true);

  cache_.iconSize = list_.iconSize();  // the size the list draws its icons at
  cache_.resetIcons();
  cache_.reserveIcons(0);  // slots are added as rows come
  ++generation_;  // results of the worker's pass over the old rows, and the old listing, are dropped
  reading_ = true;
  shownUnsorted_ = false;
  lister_.start(generation_, listedFolder_);

  // A folder that reads within a moment is listed whole now, sorted when
  // small, as if read here; without a hook to hand the rest over later,
  // the whole folder is waited for.
  const bool later = static_cast<bool>(hooks_.listingReady);
  lister_.waitFor(later ? static_cast<std::size_t>(kSortLimit) : SIZE_MAX, later ? firstWaitMs : INT32_MAX);
  std::vector<FolderEntry> entries;
  FolderBatch batch;
  bool done = false;
  // (With the hook, at most one turn's worth of rows now.)
  while (!done && lister_.take(batch, later ? kRowsPerApply : SIZE_MAX)) {
    for (FolderEntry& e : batch.entries) entries.push_back(std::move(e));
    done = batch.done;
    if (!done && !later) lister_.waitFor(SIZE_MAX, INT32_MAX);
    else if (!done) break;
  }
  // A small folder read whole is sorted first: its first screen's icons
  // are fetched after that, for the rows that end up on it.
  addRows(entries, !done || static_cast<int>(entries.size()) >= kSortLimit);
  if (done) {
    listingDone();
  } else {
    shownUnsorted_ = true;
    // Rows read meanwhile are taken at the next wake-up.
    if (hooks_.listingReady) hooks_.listingReady();
  }
  list_.offset = 0;
  list_.clearSelection();
  listing_ = false;
}

void FileBrowser::addRows(std::vector<FolderEntry>& entries, bool icons) {
  if (entries.empty()) return;
  std::vector<ListItem>& list = items();
  list.reserve(list.size() + entries.size());
  rows_.reserve(rows_.size() + entries.size());
  const int before = static_cast<int>(list.size());
  for (FolderEntry& e : entries) {
    ListItem item;
    item.iconIndex = -1;
    item.text = clipListText(displayName(e.name));
    if (e.isDirectory) {
      item.subText = tr(kFolderSubText);
      item.kind = 0;
    } else {
      item.subText = sizeText(static_cast<std::uint32_t>(e.size & 0xFFFFFFFFu));
      item.kind = 1;
    }
    item.data = 0;
    item.progress = 0;
    list.push_back(std::move(item));
    Row row;
    row.name = std::move(e.name);
    row.isFolder = e.isDirectory;
    rows_.push_back(std::move(row));
  }
  // One icon slot per entry, reserved as the entries come.
  if (cache_.capacity < rowCount()) {
    if (cache_.icons.size() < static_cast<std::size_t>(rowCount())) cache_.icons.resize(static_cast<std::size_t>(rowCount()));
    cache_.capacity = rowCount();
  }
  if (!icons) return;
  // Icons of the first screen as its rows come, then whatever the dictionary
  // already knows.
  const int count = rowCount();
  const int last = list_.lastVisibleRow();
  for (int i = before; i <= last && i < count; ++i)
    if (items()[i].iconIndex == -1) items()[i].iconIndex = iconForRow(i, false);
  lookupPass();
}

// Folders first, then files, each by compareNames of the whole names (rows
// keep only 99 units, and two long names that differ later should still come
// in a stable, sensible order).
void FileBrowser::sortRows() {
  std::vector<ListItem>& list = items();
  std::vector<std::u16string> names;
  names.reserve(rows_.size());
  for (const Row& r : rows_) names.push_back(displayName(r.name));
  std::vector<std::size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rows_[a].isFolder != rows_[b].isFolder) return rows_[a].isFolder;
    return compareNames(names[a], names[b]) < 0;
  });
  std::vector<ListItem> sortedItems;
  std::vector<Row> sortedRows;
  sortedItems.reserve(order.size());
  sortedRows.reserve(order.size());
  for (std::size_t i : order) {
    sortedItems.push_back(std::move(list[i]));
    sortedRows.push_back(std::move(rows_[i]));
  }
  list = std::move(sortedItems);
  rows_ = std::move(sortedRows);
}

void FileBrowser::listingDone() {
  reading_ = false;
  if (rowCount() < kSortLimit) {
    sortRows();
    if (shownUnsorted_) {
      // The rows moved under the user: the icon pass under way no longer
      // matches them, nor does the selection.
      ++generation_;
      list_.clearSelection();
      for (ListItem& item : items()) item.iconIndex = -1;
      cache_.resetIcons();
      cache_.reserveIcons(rowCount());
    }
    // Icons of the first screen, as for a folder listed at once.
    const int count = rowCount();
    const int last = list_.lastVisibleRow();
    for (int i = 0; i <= last && i < count; ++i)
      if (items()[i].iconIndex == -1) items()[i].iconIndex = iconForRow(i, false);
    lookupPass();
  }
  if (hooks_.waitCursor) hooks_.waitCursor(false);
}

bool FileBrowser::applyListing() {
  if (!reading_) return false;
  FolderBatch batch;
  if (!lister_.take(batch, kRowsPerApply)) return false;
  if (batch.generation != generation_) return false;
  const bool more = batch.entries.size() == kRowsPerApply;
  addRows(batch.entries, true);
  if (batch.done) listingDone();
  else if (more && hooks_.listingReady) hooks_.listingReady();
  list_.invalidate();
  return true;
}

void FileBrowser::refreshFolder() {
  listFolder(folderBytes_);
  showPath();
}

bool FileBrowser::listIfFirstVisit() {
  ListItem* first = list_.itemAt(0, 0);
  // Listing removes the placeholder, so later visits return false. An emptied list has no row 0
  // and is not listed again either.
  if (!first || first->text != kBrowserPlaceholder) return false;
  refreshFolder();
  return true;
}

void FileBrowser::activateRow() {
  ListItem* item = list_.selectedItem();
  if (!item || list_.selection.section != 0) return;
  const int row = list_.selection.item;
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (item->kind == 0) {
    // The path is built before listFolder clears rows_, which holds the name: "/home/" and "music"
    // give "/home/music/".
    folderBytes_ = listedFolder_ + rows_[static_cast<std::size_t>(row)].name + "/";
    listFolder(folderBytes_);
    showPath();
  } else {
    Rect r;
    if (!list_.rowRect(0, row, r)) return;
    // The menu opens at the middle of the row: with the list's top at 100, the row's top at 40
    // within it and a row height of 60, y is 100 + 30 + 40 = 170.
    const int y = list_.rect.top + list_.rowHeight() / 2 + r.top;
    if (hooks_.openFileMenu) hooks_.openFileMenu(-1, y);
  }
}

void FileBrowser::goUp() {
  folderBytes_ = parentFolder(std::string_view(folderBytes_));
  listFolder(folderBytes_);
  showPath();
  list_.invalidate();
}

bool FileBrowser::openRecentFolder(const FolderStore& store, int index) {
  std::u16string folder;
  if (!store.folderAt(index, folder)) return false;
  setCurrentFolder(folder);
  refreshFolder();
  return true;
}

std::string FileBrowser::rowPathBytes(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  return listedFolder_ + rows_[static_cast<std::size_t>(row)].name;
}

std::string FileBrowser::selectedPathBytes() const {
  // A selected header has no path. A folder row does give one, without a final slash.
  if (list_.selection.section != 0 || list_.selection.isHeader) return {};
  return rowPathBytes(list_.selection.item);
}

std::u16string FileBrowser::selectedPath() const {
  std::string bytes = selectedPathBytes();
  return bytes.empty() ? std::u16string() : pathText(bytes);
}

void FileBrowser::openSelected() {
  std::string path = selectedPathBytes();
  if (!path.empty() && hooks_.openFile) hooks_.openFile(path);
}

// The key is worked out on first use and kept, so the mount point test runs at most once per row
// and listing. The row must be within rows_, and the reference holds only until the next listing.
const std::u16string& FileBrowser::rowKey(int row) {
  Row& r = rows_[static_cast<std::size_t>(row)];
  if (!r.keyKnown) {
    IconKind kind = IconKind::File;
    if (r.isFolder)
      kind = isMountPoint(listedFolder_ + r.name) ? IconKind::MountPoint : IconKind::Folder;
    r.key = iconKeyFor(displayName(r.name), kind);
    r.keyKnown = true;
  }
  return r.key;
}

// With lookupOnly the dictionary alone is asked and a negative result means unknown; otherwise the
// picture may have to be fetched here, on the UI thread.
int FileBrowser::iconForRow(int row, bool lookupOnly) {
  const std::u16string& key = rowKey(row);
  if (lookupOnly) return cache_.lookup(key);
  return cache_.iconForKey(key, rowPathBytes(row), false);
}

void FileBrowser::lookupPass() {
  std::vector<ListItem>& rows = items();
  // The placeholder is an item with no entry in rows_, so the smaller count keeps every index
  // valid on both sides.
  const int count = std::min(static_cast<int>(rows.size()), static_cast<int>(rows_.size()));
  // 500 rows are all looked up from row 1 on; with 501 the pass covers rows 1 to 19.
  const int m = count > kSortLimit ? std::min(count, kBigFolderLookupRows) : count;
  for (int i = 1; i < m; ++i)
    if (rows[i].iconIndex == -1) rows[i].iconIndex = iconForRow(i, true);
}

void FileBrowser::onScrolling() {
  if (listing_) return;
  // Finished results are stored first, so that their rows are not requested again below.
  applyIconResults();
  // A busy worker gets no second job; rows skipped now are picked up by a later scroll event or
  // the scroll's end.
  if (!worker_.isIdle()) return;
  std::vector<ListItem>& rows = items();
  const int count = std::min(static_cast<int>(rows.size()), static_cast<int>(rows_.size()));
  const int last = list_.lastVisibleRow();
  IconJob job;
  job.generation = generation_;
  job.iconSize = cache_.iconSize;
  // With 30 as the last visible row, rows 30, 31 and 32 are requested.
  for (int i = std::max(last, 1); i < last + kLookAhead && i < count; ++i) {
    if (rows[i].iconIndex != -1) continue;
    IconRequest request;
    request.row = i;
    request.key = rowKey(i);
    request.path = rowPathBytes(i);
    // Decided here because the worker has no access to the cache. A key with its own icon slot is
    // fetched even when the dictionary knows it.
    request.fetch = hasOwnIconSlot(request.key) || cache_.lookup(request.key) < 0;
    job.requests.push_back(std::move(request));
  }
  if (!job.requests.empty()) worker_.resume(std::move(job));
}

bool FileBrowser::applyIconResults() {
  IconBatch batch;
  if (!worker_.takeResults(batch)) return false;
  // Row numbers of an older listing would point at other files now, so that batch is dropped.
  if (batch.generation != generation_) return false;
  std::vector<ListItem>& rows = items();
  const int count = std::min(static_cast<int>(rows.size()), static_cast<int>(rows_.size()));
  int resolved = 0;
  for (IconResult& result : batch.results) {
    if (result.row <= 0 || result.row >= count) continue;
    ListItem& row = rows[static_cast<std::size_t>(result.row)];
    if (row.iconIndex != -1) continue;
    // The key may have reached the dictionary meanwhile (the end of a
    // scroll fetches too): then the fetched picture is not stored twice.
    int index = cache_.lookup(result.key);
    if (index < 0 && result.fetched) index = cache_.store(result.key, std::move(result.icon));
    row.iconIndex = index;
    if (index >= 0) ++resolved;
  }
  // A newly stored key may also serve other rows that share it, so these are filled without a
  // fetch.
  if (resolved > 0) lookupPass();
  list_.invalidate();
  return true;
}

void FileBrowser::onScrollEnded() {
  if (listing_) return;
  applyIconResults();
  std::vector<ListItem>& rows = items();
  const int count = std::min(static_cast<int>(rows.size()), static_cast<int>(rows_.size()));
  const int last = list_.lastVisibleRow();
  // With 30 as the last visible row this covers rows 22 to 30, fetching where needed. The loop
  // after it only looks up, but over the whole list, without lookupPass's limit for big folders.
  for (int i = std::max(last - kScrollEndRows, 1); i <= last && i < count; ++i)
    if (rows[i].iconIndex == -1) rows[i].iconIndex = iconForRow(i, false);
  for (int i = 1; i < count; ++i)
    if (rows[i].iconIndex == -1) rows[i].iconIndex = iconForRow(i, true);
  list_.invalidate();
}

}  // namespace fv
