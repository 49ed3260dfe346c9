/*
 * Mirrors upload jobs and history entries into the two sections of a list view. Reports that add
 * or remove a row go through the two helpers at the end, which look at the list's selection before
 * and after the edit and correct its item and rect. A change to an existing row is written
 * straight into its item, followed by a repaint request.
 */
#include "shell/UploadRows.h"

namespace fv {

void fillDestinationMenu(MenuItemList& menu, const Destinations& destinations) {
  menu.setItems(destinations.labels());
}

void UploadRows::jobsLoaded(const std::vector<QueuedUpload>& jobs) {
  std::vector<ListItem> rows(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    rows[i].iconIndex = -1;
    rows[i].text = jobs[i].title;
    rows[i].subText = jobs[i].status;
    rows[i].progress = jobs[i].progress;
  }
  list_.sections[kUnfinishedSection].setItems(std::move(rows));
}

void UploadRows::jobAdded(const QueuedUpload& job) {
  insertKeepingSelection(kUnfinishedSection, job.title, job.status, true);
}

void UploadRows::jobChanged(int index, const QueuedUpload& job) {
  ListItem* row = list_.itemAt(kUnfinishedSection, index);
  // An index without a row is ignored.
  if (!row) return;
  row->subText = job.status;
  row->progress = job.progress;
  list_.invalidate();
}

void UploadRows::historyAdded(const std::u16string& title, const std::u16string& link) {
  insertKeepingSelection(kHistorySection, title, link, false);
}

void UploadRows::jobRemoved(int index) {
  removeKeepingSelection(kUnfinishedSection, index);
  list_.invalidate();
}

void UploadRows::insertKeepingSelection(int section, std::u16string_view text, std::u16string_view subText,
                                        bool ensureVisible) {
  RowHit& sel = list_.selection;
  // Taken before the insertion, since sel refers to the list's live selection. New rows go in at
  // 0, so a selected item 2 becomes 3.
  const bool below = sel.section == section && !sel.isHeader && sel.item >= 0;
  list_.insertItem(section, 0, text, subText, -1, 0, ensureVisible);
  if (below && list_.selection.section == section) {
    ++list_.selection.item;
    list_.rowRect(section, list_.selection.item, list_.selection.rect);
  }
}

void UploadRows::removeKeepingSelection(int section, int index) {
  // A copy, because removeItem may clear the selection. With item 5 selected, removing row 2
  // restores it as item 4; removing row 7 leaves it 5.
  const RowHit before = list_.selection;
  list_.removeItem(section, index);
  if (before.section < 0 || (before.section == section && before.item == index)) return;
  if (list_.selection.section >= 0) return;  // the list kept it
  RowHit kept = before;
  if (kept.section == section && !kept.isHeader && kept.item > index) --kept.item;
  list_.selection = kept;
  list_.rowRect(kept.section, kept.item, list_.selection.rect);
}

}  // namespace fv
