/*
 * Loads the desktop window's size and notification preference from a small XML file and writes
 * them back. What load learns about the file travels in the state itself, so save can refuse to
 * overwrite one that load found not writable.
 */
#include "stores/WindowState.h"

#include "system/FileSystem.h"
#include "stores/StoreFile.h"
#include "text/NumberText.h"
#include "xml/XmlNode.h"

namespace fv {

namespace {

constexpr int kMin = 64;
constexpr int kMax = 16384;

// Absent text gives 0, as does a number outside kMin to kMax, so 63 and 16385 both count as
// nothing remembered.
int valueOf(const XmlNode& root, const char16_t* name) {
  const char16_t* text = root.findChild(name).textAt(0);
  if (!text) return 0;
  const int v = textNumber(text);
  return v >= kMin && v <= kMax ? v : 0;
}

}  // namespace

WindowState WindowState::load(const std::u16string& path) {
  // The rules of every data file (see StoreFile): an unreadable or oversized
  // file goes aside, an existing one is narrowed to 0600.
  XmlNode doc;
  const StoreFileState state = loadStoreFile(path, u"window", false, kDataFileMode, doc);
  if (state == StoreFileState::Loaded || state == StoreFileState::Damaged)
    narrowFileMode(pathBytes(path), kDataFileMode);
  const XmlNode root = doc.findChild(u"window");
  WindowState s;
  s.fileWritable = state != StoreFileState::NotWritable;
  s.width = valueOf(root, u"width");
  s.height = valueOf(root, u"height");
  // One bad side drops both: 480 by 20 becomes 0 by 0.
  if (s.isEmpty()) s.width = s.height = 0;
  const char16_t* notifications = root.findChild(u"notifications").textAt(0);
  // The first character must be 0 as well, so a word such as "off" leaves notifications on
  // whatever number textNumber makes of it.
  s.notifications = !(notifications && textNumber(notifications) == 0 && notifications[0] == u'0');
  return s;
}

void WindowState::save(const WindowState& state, const std::u16string& path) {
  if (state.isEmpty() || !state.fileWritable) return;
  XmlNode root = XmlNode::makeElement(u"window", false);
  root.appendAttr(u"version", u"1.0");
  root.findPath(u"width", true, u'/').appendText(numberText(state.width).c_str());
  root.findPath(u"height", true, u'/').appendText(numberText(state.height).c_str());
  if (!state.notifications) root.findPath(u"notifications", true, u'/').appendText(u"0");
  root.saveFile(path, true, kDataFileMode);
}

}  // namespace fv
