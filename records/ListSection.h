// One section of a ListView: its rows, title and folding state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/ListItem.h"

namespace fv {

struct ListSection {
  std::vector<ListItem> items;  // the rows; count() is their number
  std::u16string title;         // header text, at most kListTextMax units
  bool expanded = true;         // rows shown under the header

  std::int32_t count() const { return static_cast<std::int32_t>(items.size()); }

  // Replaces every row at once (the file browser relists a folder, the
  // upload store fills its sections at start). Texts are cut to the limit.
  void setItems(std::vector<ListItem> rows) {
    for (ListItem& row : rows) {
      if (row.text.size() > kListTextMax) row.text = clipListText(row.text);
      if (row.subText.size() > kListTextMax) row.subText = clipListText(row.subText);
    }
    items = std::move(rows);
  }
};

}  // namespace fv
