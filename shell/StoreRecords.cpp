/*
 * Turns store entries into menu items and list rows. The history rows are built by one helper,
 * whether they are made singly, all at once or in stages. In the staged path, the start step sizes
 * the section for the whole history and fills the top, and the caller passes the returned count to
 * the finish step. Rows can also be made by range on demand; an empty title is the only mark that
 * a row is still to be made.
 */
#include "shell/StoreRecords.h"

#include <algorithm>
#include <cstdint>

#include "system/Catalogue.h"
#include "text/NumberText.h"
#include "text/PathParts.h"

namespace fv {

void fillNameMenu(MenuItemList& list, const std::vector<std::u16string>& names) {
  if (!names.empty()) list.setItems(names);
}

namespace {

void makeHistoryRow(const HistoryView& entry, ListItem& row) {
  // Clamped before the cast: a size of -1 would otherwise wrap to the largest 64-bit value.
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.totalSize, 0));
  const std::u16string_view name = afterLastSlash(entry.filePath);
  const std::u16string sizeLabel = sizeText(size);
  row.iconIndex = -1;
  row.text.clear();
  row.text.reserve(std::min(name.size() + 3 + sizeLabel.size(), kListTextMax));
  row.text.append(name).append(u" - ").append(sizeLabel);
  if (row.text.size() > kListTextMax) row.text = clipListText(row.text);
  row.subText = entry.link.size() > kListTextMax ? clipListText(entry.link) : std::u16string(entry.link);
  row.progress = 0;
  row.data = 0;
}

// Rows of the history's shape without their texts yet.
ListItem blankHistoryRow() {
  ListItem row;
  row.progress = 0;
  return row;
}

}  // namespace

ListItem historyRow(const HistoryView& entry) {
  ListItem row;
  makeHistoryRow(entry, row);
  return row;
}

int startHistorySection(ListSection& section, const UploadStore& store, int madeRows) {
  const int n = store.historyCount();
  if (n < 1) return 0;
  // With 500 entries and madeRows 20, rows 0 to 19 are made and 480 is returned; a madeRows above
  // 500 returns 0.
  const int made = std::clamp(madeRows, 0, n);
  // The texts are made already cut to the limit, so the rows go in as they
  // are (ListSection::setItems would look at each of them again).
  std::vector<ListItem> rows(static_cast<std::size_t>(n), blankHistoryRow());
  store.visitHistory(0, made, [&rows](int i, const HistoryView& entry) {
    makeHistoryRow(entry, rows[static_cast<std::size_t>(i)]);
  });
  section.items = std::move(rows);
  return n - made;
}

void finishHistorySection(ListSection& section, const UploadStore& store, int blankRows) {
  const int rows = section.count();
  const int n = store.historyCount();
  const int left = std::min({blankRows, rows, n});
  if (left <= 0) return;
  const int firstRow = rows - left;
  store.visitHistory(n - left, left, [&section, firstRow, n, left](int i, const HistoryView& entry) {
    // Rows and entries are matched from their ends: with 10 rows, 12 entries and 4 blanks, entries
    // 8 to 11 go to rows 6 to 9.
    makeHistoryRow(entry, section.items[static_cast<std::size_t>(firstRow + i - (n - left))]);
  });
}

void makeHistoryRows(ListSection& section, const UploadStore& store, int first, int count) {
  const int n = std::min(section.count(), store.historyCount());
  const int begin = std::max(first, 0);
  if (begin >= n || count <= 0) return;
  // Comparing count with the room left keeps begin + count from overflowing when count is very
  // large.
  const int end = count > n - begin ? n : begin + count;
  auto blank = [&section](int i) { return section.items[static_cast<std::size_t>(i)].text.empty(); };
  // Each run of blank rows in one visit of the store.
  for (int i = begin; i < end;) {
    if (!blank(i)) {
      ++i;
      continue;
    }
    int j = i + 1;
    while (j < end && blank(j)) ++j;
    store.visitHistory(i, j - i, [&section](int k, const HistoryView& entry) {
      makeHistoryRow(entry, section.items[static_cast<std::size_t>(k)]);
    });
    i = j;
  }
}

void fillHistorySection(ListSection& section, const UploadStore& store) {
  // Asking for every row leaves none blank, so the returned count can be dropped.
  startHistorySection(section, store, store.historyCount());
}

void fillUnfinishedSection(ListSection& section, const UploadStore& store) {
  const int n = store.uploadCount();
  if (n < 1) return;
  std::vector<ListItem> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const UploadEntry entry = store.uploadAt(i);
    ListItem& row = rows[static_cast<std::size_t>(i)];
    row.iconIndex = -1;
    row.text = queueTitle(entry.filePath);
    row.subText = tr(kStoppedStatus);
    row.progress = queueProgress(entry.partial, entry.totalSize);
    row.data = 0;
  }
  // Unlike the history texts, these are not cut here, so the rows go through setItems and its
  // check of each one.
  section.setItems(std::move(rows));
}

}  // namespace fv
