/*
 * Moves a flat settings record to and from an XML file through two tables that tie element names
 * to record fields. load fetches the tree, then either falls back to defaults as a whole or fills
 * the record key by key; save builds a new tree from the record. load must run before save, since
 * it decides fileWritable, which save obeys.
 */
#include "stores/Settings.h"

#include <iterator>

#include "system/ScreenDensity.h"
#include "stores/StoreFile.h"
#include "text/NumberText.h"
#include "text/Text.h"
#include "xml/XmlNode.h"

namespace fv {

namespace {

// One key of settings.xml: a 32-bit field or a byte flag (the other is null).
struct Key {
  // Whether number is null decides which of the two members is used.
  const char16_t* name;
  std::int32_t Settings::*number;
  std::uint8_t Settings::*flag;
};

// The order in which the keys are written.
constexpr Key kFileOrder[] = {
    {u"kinesis_Enabled", nullptr, &Settings::kinesis_Enabled},
    {u"kinesis_Deacceleration", &Settings::kinesis_Deacceleration, nullptr},
    {u"kinesis_InitialSpeed", &Settings::kinesis_InitialSpeed, nullptr},
    {u"kinesis_MinGesture", &Settings::kinesis_MinGesture, nullptr},
    {u"kinesis_RefreshInterval", &Settings::kinesis_RefreshInterval, nullptr},
    {u"userScale", &Settings::userScale, nullptr},
    {u"list_background", nullptr, &Settings::list_background},
    {u"BlackTheme", nullptr, &Settings::BlackTheme},
    {u"autocopyimlink", nullptr, &Settings::autocopyimlink},
};

// The order in which they are read.
constexpr Key kReadOrder[] = {
    {u"kinesis_Deacceleration", &Settings::kinesis_Deacceleration, nullptr},
    {u"kinesis_Enabled", nullptr, &Settings::kinesis_Enabled},
    {u"kinesis_InitialSpeed", &Settings::kinesis_InitialSpeed, nullptr},
    {u"kinesis_MinGesture", &Settings::kinesis_MinGesture, nullptr},
    {u"kinesis_RefreshInterval", &Settings::kinesis_RefreshInterval, nullptr},
    {u"userScale", &Settings::userScale, nullptr},
    {u"list_background", nullptr, &Settings::list_background},
    {u"BlackTheme", nullptr, &Settings::BlackTheme},
    {u"autocopyimlink", nullptr, &Settings::autocopyimlink},
};

// load compares the file's child count with this number. A new key needs a row in both tables and
// a higher count here, and a file written with nine elements then fails that comparison and is
// reset to defaults.
constexpr int kKeyCount = 9;
static_assert(std::size(kFileOrder) == kKeyCount && std::size(kReadOrder) == kKeyCount);

XmlNode newSettingsElement() {
  XmlNode settings = XmlNode::makeElement(u"settings", false);
  settings.appendAttr(u"version", u"1.0");
  return settings;
}

}  // namespace

// fileWritable is left alone here, because load has already set it when it calls this.
void Settings::setDefaults(Settings& record, int dpi) {
  record.kinesis_Enabled = 1;
  record.kinesis_RefreshInterval = 10;
  record.kinesis_InitialSpeed = 40;
  record.kinesis_Deacceleration = 6;
  // The density scales 1 and the result is multiplied by 10, so any rounding in dpiScaled is
  // multiplied too.
  record.kinesis_MinGesture = 10 * dpiScaled(1, dpi);
  record.userScale = 100;
  record.list_background = 0;
  record.BlackTheme = 0;
  record.autocopyimlink = 1;
}

int Settings::load(Settings& record, const std::u16string& path, int dpi) {
  XmlNode doc;
  const StoreFileState state = loadStoreFile(path, u"settings", false, -1, doc);
  record.fileWritable = state != StoreFileState::NotWritable;
  // A file read only in part is rewritten at shut-down; keep what it held.
  if (state == StoreFileState::Damaged) copyAside(path);

  const XmlNode settings = doc.findChild(u"settings");
  if (settings.isEmpty()) {
    // This writes the element without any keys. If no save follows, the next load counts 0
    // children, takes the defaults, writes all nine keys and returns 1.
    if (record.fileWritable) newSettingsElement().saveFile(path, true, dataFileSaveMode(path, -1));
    setDefaults(record, dpi);
    return 0;
  }
  // The count must match exactly: with 8 or 10 children no value is read, and the file is
  // overwritten with defaults. A damaged file has to be copied before this point for that reason.
  if (settings.childCount() != kKeyCount) {
    setDefaults(record, dpi);
    save(record, path);
    return 1;
  }
  // Nine elements but one of the keys missing or empty (a hand-edited file):
  // that key keeps its default, the others are read.
  Settings defaults;
  setDefaults(defaults, dpi);
  for (const Key& key : kReadOrder) {
    const XmlNode node = settings.findPath(key.name, false, u'/');
    const char16_t* text = node.textAt(0);
    if (key.number) {
      record.*key.number = text ? textNumber(text) : defaults.*key.number;
    } else {
      // A number other than 0 counts as set, so a text of 5 is stored as 1 and later saved as 1.
      record.*key.flag = text ? (textNumber(text) != 0 ? 1 : 0) : defaults.*key.flag;
    }
  }
  return 1;
}

void Settings::save(const Settings& record, const std::u16string& path) {
  if (!record.fileWritable) return;
  // The tree starts empty on each save, so elements outside kFileOrder are not carried over from
  // the old file.
  const XmlNode settings = newSettingsElement();
  for (const Key& key : kFileOrder) {
    const std::int32_t value = key.number ? record.*key.number : record.*key.flag;
    settings.findPath(key.name, true, u'/').appendText(numberText(value).c_str());
  }
  settings.saveFile(path, true, dataFileSaveMode(path, -1));
}

}  // namespace fv
