// The list and menu records the window shows for what the stores hold: the
// name menus (recent folders, servers), the history section and the
// unfinished section. The stores give plain data; the rows and items are
// made here, so the stores know nothing of lists and menus.
#pragma once

#include <string>
#include <vector>

#include "records/ListSection.h"
#include "records/MenuItem.h"
#include "stores/UploadStore.h"

namespace fv {

// With at least one name, list gets one item per name, in order; otherwise
// it is left as it is. selected and offset are not touched.
void fillNameMenu(MenuItemList& list, const std::vector<std::u16string>& names);

// A history row: title "<file name> - <size text>", status the link,
// progress 0, no icon. (A negative size, which only a hand-edited file
// holds, is titled 0B, as the end of an upload titles it.)
ListItem historyRow(const HistoryView& entry);

// With at least one finished upload, replaces the section's rows with one
// history row per entry, newest first. Otherwise the section is left as it
// is.
void fillHistorySection(ListSection& section, const UploadStore& store);

// The history section in two steps, for a first frame that must not wait for
// a long history: startHistorySection replaces the rows as
// fillHistorySection does, but makes only the first `madeRows` of them
// (blank rows of the same shape stand for the rest) and returns how many it
// left blank: always the last rows of the section. finishHistorySection makes
// those (a given number of last rows, which stay the last rows while rows are
// inserted or removed above them).
int startHistorySection(ListSection& section, const UploadStore& store, int madeRows);
void finishHistorySection(ListSection& section, const UploadStore& store, int blankRows);
// Makes those of the rows first .. first + count - 1 of such a section that
// are still blank (a made row's title is never empty): row i shows the
// store's entry i, as the section and the store take new entries at the top
// and lose them by index together.
void makeHistoryRows(ListSection& section, const UploadStore& store, int first, int count);

// With at least one queued upload, replaces the section's rows: title the
// transliterated file name, status kStoppedStatus, progress
// PARTIAL / TOTALSIZE in percent (0 for a TOTALSIZE of 0, kept within
// 0..100), no icon. Otherwise the section is left as it is.
void fillUnfinishedSection(ListSection& section, const UploadStore& store);

}  // namespace fv
