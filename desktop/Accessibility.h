// The window's controls as assistive technology sees them: AT-SPI on the
// session's accessibility bus, through ATK and its bridge, as GTK programs
// do. The program draws every control itself, so it describes what is on
// the screen as a tree of AccessibleNode; publish() brings the exposed
// objects in line with it and emits the events a screen reader follows
// (focus, selection, names and descriptions, children coming and going).
//
// UI thread only. The bridge's work runs inside pump(), on the caller's
// thread: no second UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fv {

enum class AccessibleRole {
  Frame,
  PageTabList,
  PageTab,
  List,
  ListItem,
  PushButton,
  Menu,
  MenuItem,
  CheckMenuItem,
  Dialog,
  Label,
  Text,
  PasswordText,  // its content is never exposed
  RadioButton,
  Alert,
  Panel,
};

struct AccessibleNode {
  AccessibleRole role = AccessibleRole::Panel;
  std::u16string name;
  std::u16string description;
  std::u16string text;  // a text field's content (never a password's)
  bool enabled = true;
  bool selectable = false;
  bool selected = false;
  bool focused = false;
  bool checkable = false;
  bool checked = false;
  // What the default action does, handed to the action handler; -1: none.
  int action = -1;
  std::vector<AccessibleNode> children;
};

class AccessibilityBridge {
 public:
  using ActionHandler = std::function<void(int action)>;

  AccessibilityBridge();
  ~AccessibilityBridge();
  AccessibilityBridge(const AccessibilityBridge&) = delete;
  AccessibilityBridge& operator=(const AccessibilityBridge&) = delete;

  // Whether the session's accessibility bus runs (AT_SPI_BUS_ADDRESS, or
  // org.a11y.Bus owned on the session bus); none (or NO_AT_BRIDGE=1): the
  // program runs as if none of this existed.
  static bool sessionWantsIt();
  // Registers the application appName on the accessibility bus; false when
  // it cannot (then every other call does nothing). onAction runs on the
  // caller's thread, from pump(), after the bridge's own work.
  bool start(const std::u16string& appName, ActionHandler onAction);
  bool running() const;
  // The frame as it is now: objects made, changed or dropped to match.
  // A row's description changes at most every minIntervalMs (later ones
  // wait for a later publish), so an upload does not flood a reader.
  void publish(const AccessibleNode& frame, std::uint32_t nowMs);
  // Runs what the bridge has to do (requests from screen readers, events
  // to send); never blocks.
  void pump();

  static constexpr std::uint32_t kDescriptionIntervalMs = 300;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fv
