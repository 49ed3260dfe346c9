// What a screen reader sees of the main window: its tab strip, the list on
// show with its sections and rows, the soft keys, the open popup menu, the
// server dialog, a custom uploader's question and the message box,
// described afresh a few times a second and published through the
// accessibility bridge. Each control's default action is a tap on it,
// through the window's own input path.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "desktop/Accessibility.h"

namespace fv {

class MainWindow;

class AccessibleView {
 public:
  explicit AccessibleView(MainWindow& window) : window_(window) {}

  // Starts the bridge where the session has an accessibility bus; false
  // (and nothing more done, ever) where it has none.
  bool start();
  bool running() const { return bridge_.running(); }
  // Called from the window's loops: the bridge's work, the actions asked
  // for, and at most every kPublishMs a fresh description.
  void tick(std::uint32_t nowMs);

  // The description of the window as it is now (the actions it names are
  // kept for the bridge's next requests).
  AccessibleNode describe();

  static constexpr std::uint32_t kPublishMs = 100;

 private:
  int action(std::function<void()> doIt);

  MainWindow& window_;
  AccessibilityBridge bridge_;
  std::vector<std::function<void()>> actions_;
  std::uint32_t publishedAt_ = 0;
  bool published_ = false;
};

}  // namespace fv
