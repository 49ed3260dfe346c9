// The rows of the uploads list for the engine's jobs: section 0 holds one row
// per unfinished upload, in the order of the engine's table (row i is job
// i), section 1 the history, newest first.
//
// Rows the engine adds or takes away while the user has a row selected (its
// menu may be open) leave that selection on the row it was on: a row inserted
// above it moves it down by one, a row removed above it up by one, and only
// the removal of the selected row itself clears it (as the list does).
#pragma once

#include <string>
#include <vector>

#include "controls/ListView.h"
#include "records/MenuItem.h"
#include "upload/Destinations.h"
#include "upload/UploadUi.h"

namespace fv {

inline constexpr int kUnfinishedSection = 0;
inline constexpr int kHistorySection = 1;

class UploadRows : public UploadReports {
 public:
  // list: section 0 unfinished, section 1 history; it outlives this object.
  explicit UploadRows(ListView& list) : list_(list) {}

  void jobsLoaded(const std::vector<QueuedUpload>& jobs) override;
  void jobAdded(const QueuedUpload& job) override;
  void jobChanged(int index, const QueuedUpload& job) override;
  void historyAdded(const std::u16string& title, const std::u16string& link) override;
  void jobRemoved(int index) override;

 private:
  void insertKeepingSelection(int section, std::u16string_view text, std::u16string_view subText,
                              bool ensureVisible);
  void removeKeepingSelection(int section, int index);

  ListView& list_;
};

// The destination menu's items: the labels of the destination table in its
// order, neither checkable nor checked (the selection and the scroll offset
// are left as they are).
void fillDestinationMenu(MenuItemList& menu, const Destinations& destinations);

}  // namespace fv
