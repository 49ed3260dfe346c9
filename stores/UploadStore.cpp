#include "stores/UploadStore.h"

#include <algorithm>
#include <vector>

#include "system/Catalogue.h"
#include "system/Message.h"
#include "text/NumberText.h"
#include "text/PathParts.h"
#include "text/Transliterate.h"

namespace fv {

namespace {

std::u16string firstText(const XmlNode& element) {
  const char16_t* text = element.textAt(0);
  return text ? std::u16string(text) : std::u16string();
}

// The same without a copy; valid while the element keeps its text.
std::u16string_view firstTextView(const XmlNode& element) {
  const char16_t* text = element.textAt(0);
  return text ? std::u16string_view(text) : std::u16string_view();
}

std::int64_t firstNumber(const XmlNode& element) {
  const char16_t* text = element.textAt(0);
  return text ? storedNumber(text) : 0;
}

void appendValue(const XmlNode& entry, const char16_t* element, std::u16string_view text) {
  entry.findPath(element, true, u'/').appendText(std::u16string(text).c_str());
}

}  // namespace

std::u16string queueTitle(std::u16string_view filePath) { return transliterate(afterLastSlash(filePath)); }

// A hand-edited file may hold offsets beyond the size or negative numbers;
// the bar never leaves 0..100.
std::int32_t queueProgress(std::int64_t partial, std::int64_t total) {
  if (total == 0) return 0;
  const double percent = static_cast<double>(partial) / static_cast<double>(total) * 100.0;
  if (!(percent > 0.0)) return 0;
  if (percent >= 100.0) return 100;
  return static_cast<std::int32_t>(percent);
}

namespace {

// Whether every value element of entry was read to its end tag. An entry the
// damage lies in has a value cut short (a path, a link, a number that may
// have lost digits) or none; one whose own end tag is all that is missing
// still holds every value whole.
bool complete(const XmlNode& entry, std::initializer_list<const char16_t*> values) {
  for (const char16_t* name : values) {
    const XmlNode value = entry.findChild(name);
    if (value.isEmpty() || !value.isClosed()) return false;
  }
  return true;
}

// Erases the entries of list that are not complete; returns how many are left.
int keepComplete(const XmlNode& list, std::initializer_list<const char16_t*> values) {
  for (int i = list.childCount() - 1; i >= 0; --i) {
    const XmlNode entry = list.childAt(i);
    if (!complete(entry, values)) entry.erase();
  }
  return list.childCount();
}

}  // namespace

void UploadStore::open(const std::u16string& uploadsPath) {
  StoreFile::open(uploadsPath, u"ftpuploads", {u"uploads", u"historys"});
  if (!damaged) return;
  // Read only in part: what precedes the damage is kept, the entry it lies
  // in is dropped, and the file as it was goes aside at once so that the
  // message can name it.
  const int kept = keepComplete(uploads(), {u"SERVERNAME", u"FILENAME", u"PARTIAL", u"TOTALSIZE"}) +
                   keepComplete(historys(), {u"FILENAME", u"LINK", u"TOTALSIZE"});
  const std::u16string copy = keepCopyAside();
  damaged = copy.empty();
  std::u16string message = tr(u"Файл uploads.xml повреждён. Восстановлено записей: ") + numberText(kept) + u".";
  if (!copy.empty()) message += tr(u" Прежний файл сохранён как ") + std::u16string(afterLastSlash(std::u16string_view(copy))) + u".";
  showMessage(message);
  // The repaired queue goes to the file now, not at the next save.
  save();
}

XmlNode UploadStore::uploads() const { return doc.findChild(u"ftpuploads").findChild(u"uploads"); }

XmlNode UploadStore::historys() const {
  return doc.findChild(u"ftpuploads").findChild(u"historys");
}

void UploadStore::addUpload(std::u16string_view serverName, std::u16string_view filePath,
                            std::int64_t partial, std::int64_t totalSize) {
  const XmlNode root = doc.findChild(u"ftpuploads");
  XmlNode queue = root.findChild(u"uploads");
  if (queue.isEmpty()) queue = root.insertChild(u"uploads", false, 0);
  const XmlNode entry = queue.insertChild(u"upload", false, 0);
  if (entry.isEmpty()) return;
  appendValue(entry, u"SERVERNAME", serverName);
  appendValue(entry, u"FILENAME", filePath);
  appendValue(entry, u"PARTIAL", numberText(partial));
  appendValue(entry, u"TOTALSIZE", numberText(totalSize));
}

UploadEntry UploadStore::uploadAt(int index) const {
  UploadEntry out;
  const XmlNode entry = uploads().childAt(index);
  if (entry.isEmpty()) return out;
  out.serverName = firstText(entry.findChild(u"SERVERNAME"));
  out.filePath = firstText(entry.findChild(u"FILENAME"));
  out.partial = firstNumber(entry.findChild(u"PARTIAL"));
  out.totalSize = firstNumber(entry.findChild(u"TOTALSIZE"));
  return out;
}

void UploadStore::setPartial(int index, std::int64_t partial) {
  const XmlNode element = uploads().childAt(index).findChild(u"PARTIAL");
  if (element.isEmpty()) return;
  element.replaceText(0, numberText(partial).c_str());
}

void UploadStore::removeUpload(int index) {
  const XmlNode entry = uploads().childAt(index);
  if (!entry.isEmpty()) entry.erase();
}

int UploadStore::uploadCount() const { return uploads().childCount(); }

void UploadStore::addHistory(std::u16string_view link, std::u16string_view filePath, std::int64_t totalSize,
                             std::u16string_view thumbnailUrl, std::u16string_view deletionUrl) {
  const XmlNode history = doc.findPath(u"ftpuploads.historys", true, u'.');
  const XmlNode entry = history.insertChild(u"history", false, 0);
  if (entry.isEmpty()) return;
  appendValue(entry, u"FILENAME", filePath);
  appendValue(entry, u"LINK", link);
  appendValue(entry, u"TOTALSIZE", numberText(totalSize));
  if (!thumbnailUrl.empty()) appendValue(entry, u"THUMBNAILURL", thumbnailUrl);
  if (!deletionUrl.empty()) appendValue(entry, u"DELETIONURL", deletionUrl);
}

HistoryEntry UploadStore::historyAt(int index) const {
  HistoryEntry out;
  const XmlNode entry = historys().childAt(index);
  if (entry.isEmpty()) return out;
  out.link = firstText(entry.findChild(u"LINK"));
  out.filePath = firstText(entry.findChild(u"FILENAME"));
  out.totalSize = firstNumber(entry.findChild(u"TOTALSIZE"));
  out.thumbnailUrl = firstText(entry.findChild(u"THUMBNAILURL"));
  out.deletionUrl = firstText(entry.findChild(u"DELETIONURL"));
  return out;
}

void UploadStore::removeHistory(int index) {
  const XmlNode entry = historys().childAt(index);
  if (!entry.isEmpty()) entry.erase();
}

int UploadStore::historyCount() const { return historys().childCount(); }

void UploadStore::close() {
  save();
  doc.release();
}

void UploadStore::fillUnfinishedSection(ListSection& section) const {
  const XmlNode queue = uploads();
  const int n = queue.childCount();
  if (n < 1) return;
  std::vector<ListItem> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const XmlNode entry = queue.childAt(i);
    ListItem& row = rows[static_cast<size_t>(i)];
    row.iconIndex = -1;
    row.text = queueTitle(firstTextView(entry.findChild(u"FILENAME")));
    row.subText = tr(kStoppedStatus);
    row.progress = queueProgress(firstNumber(entry.findChild(u"PARTIAL")),
                                 firstNumber(entry.findChild(u"TOTALSIZE")));
    row.data = 0;
  }
  section.setItems(std::move(rows));
}

void UploadStore::fillHistorySection(ListSection& section) const {
  const XmlNode history = doc.findPath(u"ftpuploads.historys", true, u'.');
  const int n = history.childCount();
  if (n < 1) return;
  std::vector<ListItem> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const XmlNode entry = history.childAt(i);
    ListItem& row = rows[static_cast<size_t>(i)];
    const std::u16string_view path = firstTextView(entry.findChild(u"FILENAME"));
    // (A negative size, which only a hand-edited file holds, is titled 0B,
    // as the end of an upload titles it.)
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(firstNumber(entry.findChild(u"TOTALSIZE")), 0));
    row.iconIndex = -1;
    const std::u16string_view name = afterLastSlash(path);
    const std::u16string sizeLabel = sizeText(size);
    row.text.reserve(name.size() + 3 + sizeLabel.size());
    row.text.append(name).append(u" - ").append(sizeLabel);
    row.subText = firstText(entry.findChild(u"LINK"));
    row.progress = 0;
    row.data = 0;
  }
  section.setItems(std::move(rows));
}

}  // namespace fv
