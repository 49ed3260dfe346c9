/*
 * Builds a tree of AccessibleNode values from the live state of the window and hands it to the
 * accessibility bridge at a limited rate. After start() succeeds, tick() lets the bridge do its
 * work and then, when a new description is due, has describe() rebuild the whole tree. Nodes don't
 * hold callbacks: each carries an index into actions_, the table that describe() empties and
 * refills, so an index has its meaning just until the next description. The bridge passes such an
 * index back to the callback given in start(). Most actions replay a tap at a point computed
 * during the description.
 */
#include "shell/AccessibleView.h"

#include <string>
#include <utility>

#include "shell/MainWindow.h"
#include "shell/QuestionDialog.h"
#include "shell/ServerDialog.h"
#include "system/Catalogue.h"
#include "window/Window.h"

namespace fv {

namespace {

// The midpoint in whole pixels, rounded down for positive sums: left 10 and right 21 give 15.
// Every rectangle passed in must already be in window coordinates when the result goes to tap().
int centreX(const Rect& r) { return (r.left + r.right) / 2; }
int centreY(const Rect& r) { return (r.top + r.bottom) / 2; }

}  // namespace

bool AccessibleView::start() {
  if (!AccessibilityBridge::sessionWantsIt()) return false;
  // The callback holds this, so the view has to stay at its address while the bridge can call it.
  // The bounds check matters because the table may have shrunk since the index was handed out; an
  // index outside it, or an empty function, does nothing.
  return bridge_.start(u"Ferrovox", [this](int a) {
    if (a >= 0 && static_cast<size_t>(a) < actions_.size() && actions_[static_cast<size_t>(a)])
      actions_[static_cast<size_t>(a)]();
  });
}

void AccessibleView::tick(std::uint32_t nowMs) {
  if (!bridge_.running()) return;
  // Pumped before describe(), while actions_ still matches the tree published last. The other way
  // round, a waiting request would be looked up in a renumbered table and could press a different
  // control.
  bridge_.pump();
  // Unsigned subtraction keeps the interval right when the millisecond counter wraps: publishedAt_
  // 4294967286 and nowMs 20 give 30, which is below kPublishMs, so nothing is published yet.
  // published_ lets the first description out at once, whatever the clock reads.
  if (published_ && static_cast<std::uint32_t>(nowMs - publishedAt_) < kPublishMs) return;
  published_ = true;
  publishedAt_ = nowMs;
  bridge_.publish(describe(), nowMs);
}

// Returns the index of the new entry, which is what a node's action field stores. The first call
// after describe() clears the table gives 0, the next 1.
int AccessibleView::action(std::function<void()> doIt) {
  actions_.push_back(std::move(doIt));
  return static_cast<int>(actions_.size()) - 1;
}

AccessibleNode AccessibleView::describe() {
  // Has to come before the first action() call, including those for the message box, so that the
  // indices in the new tree start from 0 and the table doesn't grow with each description.
  actions_.clear();
  MainWindow& w = window_;
  Window* hwnd = w.hwnd;
  AccessibleNode frame;
  frame.role = AccessibleRole::Frame;
  frame.name = u"Ferrovox";
  // Without a window there is nothing to measure or tap: the result is a bare frame, and the
  // action table stays empty.
  if (!hwnd) return frame;
  // The focused node, as places (frame.children may grow and move until the
  // end): its child of the frame, then its place below that (-1: itself).
  int focusTop = -1, focusChild = -1, focusGrandchild = -1;

  // The message box, over everything while it is shown.
  if (hwnd->modalMessageShown()) {
    AccessibleNode alert;
    alert.role = AccessibleRole::Alert;
    alert.name = hwnd->modalMessageText();
    AccessibleNode text;
    text.role = AccessibleRole::Label;
    text.name = alert.name;
    alert.children.push_back(text);
    const bool asks = hwnd->modalMessageAsks();
    // Button 0 is Yes or OK and answers true; button 1 exists just for a question and answers
    // false. These actions call answerModalMessage directly instead of tapping, so no button
    // position is needed.
    for (int b = 0; b < (asks ? 2 : 1); ++b) {
      AccessibleNode button;
      button.role = AccessibleRole::PushButton;
      button.name = asks ? (b == 0 ? tr(u"Да") : tr(u"Нет")) : std::u16string(u"OK");
      button.action = action([hwnd, b] { hwnd->answerModalMessage(b == 0); });
      alert.children.push_back(button);
    }
    // Child 0 is the text label, so child 1 is the first button, Yes or OK. Returning here leaves
    // the tabs, lists, menus and dialogs out of the tree while the box is up.
    alert.children[1].focused = true;
    frame.children.push_back(std::move(alert));
    return frame;
  }

  // The tab strip.
  AccessibleNode tabs;
  tabs.role = AccessibleRole::PageTabList;
  const int selectedTab = w.tabStrip.selectedTab();
  const int tabCount = w.tabStrip.count();
  const Rect strip = w.tabStrip.rect;
  for (int i = 0; i < tabCount; ++i) {
    AccessibleNode tab;
    tab.role = AccessibleRole::PageTab;
    tab.name = w.tabStrip.tabs[static_cast<size_t>(i)].label;
    tab.selectable = true;
    tab.selected = i == selectedTab;
    // Tabs share the strip equally, with the remainder of the division left at the right end. A
    // strip from 0 to 320 with three tabs gives width 106, and tab 1 is tapped at 0 + 106 + 53 =
    // 159.
    const int width = tabCount > 0 ? (strip.right - strip.left) / tabCount : 0;
    const int x = strip.left + width * i + width / 2, y = centreY(strip);
    tab.action = action([hwnd, x, y] { hwnd->tap(x, y); });
    tabs.children.push_back(std::move(tab));
  }
  frame.children.push_back(std::move(tabs));
  const size_t tabsAt = frame.children.size() - 1;

  // The list on show: its rows in view (and the selected one); the uploads
  // list by section.
  ListView& list = selectedTab == 1 ? w.explorerList : w.uploadsList;
  AccessibleNode listNode;
  listNode.role = AccessibleRole::List;
  if (selectedTab >= 0 && selectedTab < tabCount) listNode.name = w.tabStrip.tabs[static_cast<size_t>(selectedTab)].label;
  // Both stay -1 when the selection is a header, lies in a folded section or doesn't exist; the
  // focus then falls back to the tab strip.
  int sectionIndex = -1, rowIndex = -1;  // the selected row's place in the description
  for (int s = 0; s < static_cast<int>(list.sections.size()); ++s) {
    const ListSection& section = list.sections[static_cast<size_t>(s)];
    AccessibleNode sectionNode;
    sectionNode.role = AccessibleRole::Panel;
    sectionNode.name = section.title;
    for (int r = 0; r < section.count(); ++r) {
      Rect row;  // in the list's own coordinates, its scroll offset applied
      if (!list.rowRect(s, r, row)) break;  // a folded section
      // Tested before the next line moves the rectangle into window coordinates, because
      // viewHeight() is compared with list coordinates. A row showing even one pixel counts as in
      // view. With list.rect.top 40, a row from 10 to 60 becomes 50 to 100 and its centre is 75.
      const bool inView = row.bottom > 0 && row.top < list.viewHeight();
      row = {row.left + list.rect.left, row.top + list.rect.top, row.right + list.rect.left, row.bottom + list.rect.top};
      const bool isSelected = !list.selection.isHeader && list.selection.section == s && list.selection.item == r;
      // The selected row is described even when scrolled away, so that the focus has a node to
      // land on. It gets no action then, since there is no point on screen to tap.
      if (!inView && !isSelected) continue;
      const ListItem& item = section.items[static_cast<size_t>(r)];
      AccessibleNode rowNode;
      rowNode.role = AccessibleRole::ListItem;
      rowNode.name = item.text;
      rowNode.description = item.subText;
      rowNode.selectable = true;
      rowNode.selected = isSelected;
      if (inView) {
        const int x = centreX(row), y = centreY(row);
        rowNode.action = action([hwnd, x, y] { hwnd->tap(x, y); });
      }
      if (isSelected) {
        sectionIndex = s;
        // The place among the described rows, not the row number, as rows out of view are skipped.
        // If rows 40 to 49 are in view and row 43 is selected, this is 3; if row 2 is selected
        // instead, it is added first and this is 0.
        rowIndex = static_cast<int>(sectionNode.children.size());
      }
      sectionNode.children.push_back(std::move(rowNode));
    }
    // A sectioned list gets a panel for every section, even an empty or folded one, so the section
    // number is also the panel's index under the list. Otherwise the rows hang directly under the
    // list and the focus path is one level shorter.
    if (list.sectioned) {
      listNode.children.push_back(std::move(sectionNode));
    } else {
      for (auto& r : sectionNode.children) listNode.children.push_back(std::move(r));
    }
  }
  frame.children.push_back(std::move(listNode));
  const size_t listAt = frame.children.size() - 1;

  // The soft keys.
  for (int k = 0; k < 2; ++k) {
    AccessibleNode key;
    key.role = AccessibleRole::PushButton;
    key.name = hwnd->softKeyText(k);
    // The keys are tapped at a quarter and three quarters of the width, halfway down the band
    // between the client height and the window height. A client area of 240 by 294 in a window 320
    // high gives the points (60, 307) and (180, 307).
    const int x = k == 0 ? hwnd->clientWidth() / 4 : hwnd->clientWidth() * 3 / 4;
    const int y = (hwnd->clientHeight() + hwnd->windowHeight()) / 2;
    key.action = action([hwnd, x, y] { hwnd->tap(x, y); });
    frame.children.push_back(std::move(key));
  }

  // The open popup menu.
  for (PopupMenu* menu : {&w.mainMenu, &w.settingsMenu, &w.uploadMenu, &w.historyMenu, &w.targetMenu, &w.cameraMenu,
                          &w.fileMenu, &w.serverPickMenu, &w.folderMenu, &w.screenMenu}) {
    // The first open menu in this order is the one described; the break below ends the search.
    if (!menu->isOpen) continue;
    AccessibleNode menuNode;
    menuNode.role = AccessibleRole::Menu;
    const int h = menu->rowHeight();
    for (int i = 0; i < menu->count(); ++i) {
      const MenuItem& item = menu->list.items[static_cast<size_t>(i)];
      AccessibleNode itemNode;
      itemNode.role = item.isCheckable ? AccessibleRole::CheckMenuItem : AccessibleRole::MenuItem;
      itemNode.name = item.text;
      itemNode.checkable = item.isCheckable;
      itemNode.checked = item.isChecked;
      itemNode.selectable = true;
      itemNode.selected = menu->list.selected == i;
      // The offset is added, so a scrolled menu has a negative one. With top 100, offset -40 and
      // rows of 30, item 2 is centred at 100 - 40 + 60 + 15 = 135. Item 0 comes out at 75, above
      // the menu, and so gets no action, though it stays in the tree.
      const int y = menu->rect.top + menu->list.offset + h * i + h / 2;
      if (y > menu->rect.top && y < menu->rect.bottom) {
        const int x = centreX(menu->rect);
        itemNode.action = action([hwnd, x, y] { hwnd->tap(x, y); });
      }
      menuNode.children.push_back(std::move(itemNode));
    }
    const int sel = menu->list.selected;
    // Taken before the push, when the size equals the index the menu is about to get. Without a
    // valid selection focusChild is -1 and the menu node itself takes the focus.
    focusTop = static_cast<int>(frame.children.size());
    focusChild = sel >= 0 && sel < static_cast<int>(menuNode.children.size()) ? sel : -1;
    frame.children.push_back(std::move(menuNode));
    break;
  }

  // The server dialog, over the window while it runs.
  if (ServerDialog* d = w.openDialog.dialog) {
    AccessibleNode dialog;
    dialog.role = AccessibleRole::Dialog;
    dialog.name = tr(serverdialog::kCaption);
    const int focusedId = d->focusedField();
    int focusIndex = -1;
    for (int i = 0; i < ServerDialog::kFieldCount; ++i) {
      const EditField& f = d->fieldAt(i);
      AccessibleNode label;
      label.role = AccessibleRole::Label;
      label.name = d->labelAt(i);
      // Copied rather than moved, because label.name is read again to name the field.
      dialog.children.push_back(label);
      AccessibleNode field;
      const bool password = (f.style() & ES_PASSWORD) != 0;
      field.role = password ? AccessibleRole::PasswordText : AccessibleRole::Text;
      field.name = label.name;
      // A password field is announced by its role and name, while its content is left out of the
      // tree.
      if (!password) field.text = f.text();
      field.enabled = f.enabled();
      field.focused = f.id() == focusedId;
      const int x = centreX(f.rect()), y = centreY(f.rect());
      field.action = action([hwnd, x, y] { hwnd->tap(x, y); });
      // Labels and fields alternate, so field i sits at child 2 * i + 1. The size before the push
      // is that index.
      if (field.focused) focusIndex = static_cast<int>(dialog.children.size());
      dialog.children.push_back(std::move(field));
    }
    for (int p = 0; p < serverdialog::kProtocolCount; ++p) {
      AccessibleNode choice;
      choice.role = AccessibleRole::RadioButton;
      choice.name = serverdialog::kProtocolTexts[p];
      choice.checkable = true;
      choice.checked = d->protocolIndex() == p;
      const Rect r = d->protocolSegmentRect(p);
      const int x = centreX(r), y = centreY(r);
      choice.action = action([hwnd, x, y] { hwnd->tap(x, y); });
      dialog.children.push_back(std::move(choice));
    }
    AccessibleNode ok;
    ok.role = AccessibleRole::PushButton;
    ok.name = serverdialog::kOkText;
    const Rect okRect = d->okButtonRect();
    const int x = centreX(okRect), y = centreY(okRect);
    ok.action = action([hwnd, x, y] { hwnd->tap(x, y); });
    dialog.children.push_back(std::move(ok));
    // Overwrites the path a menu may have set, as the dialog lies over it. The question below does
    // the same to this one, so the order of these blocks decides who gets the focus.
    focusTop = static_cast<int>(frame.children.size());
    focusChild = focusIndex;
    focusGrandchild = -1;
    frame.children.push_back(std::move(dialog));
  }

  // A custom uploader's question, over everything while it is asked.
  if (QuestionDialog* q = w.openQuestion.dialog) {
    AccessibleNode dialog;
    dialog.role = AccessibleRole::Dialog;
    dialog.name = q->caption();
    AccessibleNode label;
    label.role = AccessibleRole::Label;
    label.name = q->label();
    dialog.children.push_back(label);
    int focusIndex = -1, focusRow = -1;
    if (q->isPick()) {
      AccessibleNode options;
      options.role = AccessibleRole::List;
      options.name = q->label();
      const Rect area = q->listRect();
      for (int i = 0; i < q->optionCount(); ++i) {
        AccessibleNode option;
        option.role = AccessibleRole::ListItem;
        option.name = q->optionAt(i);
        option.selectable = true;
        option.selected = i == q->highlighted();
        const Rect r = q->rowRect(i);
        const int x = centreX(r), y = centreY(r);
        // Every option is listed, unlike the rows of the main list, but one whose centre is
        // outside the list area has no action.
        if (y > area.top && y < area.bottom) option.action = action([hwnd, x, y] { hwnd->tap(x, y); });
        options.children.push_back(std::move(option));
      }
      focusIndex = static_cast<int>(dialog.children.size());
      // A highlight past the last option gives -1, and the list node takes the focus. Otherwise
      // the path has three steps: with option 3 highlighted it is the dialog, its child 1 (after
      // the label), then child 3.
      focusRow = q->highlighted() < q->optionCount() ? q->highlighted() : -1;
      dialog.children.push_back(std::move(options));
    } else {
      AccessibleNode field;
      field.role = AccessibleRole::Text;
      field.name = q->label();
      field.text = q->field().text();
      const Rect r = q->field().rect();
      const int x = centreX(r), y = centreY(r);
      field.action = action([hwnd, x, y] { hwnd->tap(x, y); });
      focusIndex = static_cast<int>(dialog.children.size());
      dialog.children.push_back(std::move(field));
    }
    AccessibleNode ok;
    ok.role = AccessibleRole::PushButton;
    ok.name = serverdialog::kOkText;
    const Rect okRect = q->okButtonRect();
    const int x = centreX(okRect), y = centreY(okRect);
    ok.action = action([hwnd, x, y] { hwnd->tap(x, y); });
    dialog.children.push_back(std::move(ok));
    focusTop = static_cast<int>(frame.children.size());
    focusChild = focusIndex;
    focusGrandchild = focusRow;
    frame.children.push_back(std::move(dialog));
  }

  // No menu or dialog claimed the focus, so it goes to the selected row, or failing that to the
  // selected tab.
  if (focusTop < 0) {
    if (rowIndex >= 0) {
      focusTop = static_cast<int>(listAt);
      focusChild = list.sectioned ? sectionIndex : rowIndex;
      focusGrandchild = list.sectioned ? rowIndex : -1;
    } else if (selectedTab >= 0 && static_cast<size_t>(selectedTab) < frame.children[tabsAt].children.size()) {
      focusTop = static_cast<int>(tabsAt);
      focusChild = selectedTab;
    }
  }
  // Resolved last, once frame.children no longer grows and pointers into it stay valid. A step of
  // -1 stops the walk at the node reached so far.
  if (focusTop >= 0) {
    AccessibleNode* focus = &frame.children[static_cast<size_t>(focusTop)];
    if (focusChild >= 0) focus = &focus->children[static_cast<size_t>(focusChild)];
    if (focusChild >= 0 && focusGrandchild >= 0) focus = &focus->children[static_cast<size_t>(focusGrandchild)];
    focus->focused = true;
  }
  return frame;
}

}  // namespace fv
