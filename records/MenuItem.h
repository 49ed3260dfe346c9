// The records of a PopupMenu: one item, and the item list with its
// selection and scroll offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "records/ListItem.h"

namespace fv {

// Longest menu item text (the device kept them in 260-unit buffers).
inline constexpr std::size_t kMenuTextMax = 259;

struct MenuItem {
  std::u16string text;       // at most kMenuTextMax units
  bool isChecked = false;
  bool isCheckable = false;  // a check box is drawn and the text shortened by its width
};

struct MenuItemList {
  std::vector<MenuItem> items;
  std::int32_t selected = -1;  // -1 = none; the owner reads it after MenuChosen
  std::int32_t offset = 0;     // content offset of a scrolled menu (0 = top)

  std::int32_t count() const { return static_cast<std::int32_t>(items.size()); }

  // A new item array with one unchecked, non-checkable item per text;
  // selected and offset are left as they are.
  template <typename Texts>
  void setItems(const Texts& texts) {
    std::vector<MenuItem> fresh;
    for (const auto& t : texts) {
      MenuItem item;
      item.text = clipText(std::u16string_view(t), kMenuTextMax);
      fresh.push_back(std::move(item));
    }
    items = std::move(fresh);
  }
  void setItems(std::initializer_list<std::u16string_view> texts) {
    setItems<std::initializer_list<std::u16string_view>>(texts);
  }
};

}  // namespace fv
