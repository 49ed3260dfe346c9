#include "upload/UploadDispatch.h"

#include <algorithm>
#include <climits>

#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/Message.h"
#include "text/NumberText.h"
#include "text/Text.h"
#include "upload/Transliterate.h"
#include "upload/UploadText.h"
#include "upload/UploadWorkers.h"

namespace fv {

namespace {

constexpr std::size_t kRowTextCut = 100;  // cutText(…, 100): at most 99 characters

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The size of a readable regular file, or -1.
std::int64_t readableSize(const std::u16string& path) {
  const InputFile file(pathBytes(path));
  return file.isOpen() && file.isRegular() ? file.size() : -1;
}

// Everything up to and including the last "/".
std::u16string folderPart(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}


// Rows the engine adds or takes away while the user has a row selected (its
// menu may be open) leave that selection on the row it was on: a row inserted
// above it moves it down by one, a row removed above it up by one, and only
// the removal of the selected row itself clears it (as the list does).
void insertRowKeepingSelection(ListView& list, int section, std::u16string_view text, std::u16string_view subText,
                               bool ensureVisible) {
  RowHit& sel = list.selection;
  const bool below = sel.section == section && !sel.isHeader && sel.item >= 0;
  list.insertItem(section, 0, text, subText, -1, 0, ensureVisible);
  if (below && list.selection.section == section) {
    ++list.selection.item;
    list.rowRect(section, list.selection.item, list.selection.rect);
  }
}

void removeRowKeepingSelection(ListView& list, int section, int index) {
  const RowHit before = list.selection;
  list.removeItem(section, index);
  if (before.section < 0 || (before.section == section && before.item == index)) return;
  if (list.selection.section >= 0) return;  // the list kept it
  RowHit kept = before;
  if (kept.section == section && !kept.isHeader && kept.item > index) --kept.item;
  list.selection = kept;
  list.rowRect(kept.section, kept.item, list.selection.rect);
}

}  // namespace

UploadDispatch::UploadDispatch(Parts parts) : p_(parts) {}

void UploadDispatch::connectUploaders() {
  if (p_.events) {
    if (p_.ftpUploader) p_.ftpUploader->setEventSink(p_.events->sink());
    if (p_.webUploader) p_.webUploader->setEventSink(p_.events->sink());
  }
  if (p_.webUploader && p_.config) p_.webUploader->setService(p_.config->webService());
}

ServerEntry UploadDispatch::serverRecord(const std::u16string& name) const {
  const UploadConfig fallback;
  const UploadConfig& config = p_.config ? *p_.config : fallback;
  if (name == u"default_0") return config.builtinServer(0);
  if (name == u"default_1") return config.builtinServer(1);
  ServerEntry entry;
  if (p_.serverStore) p_.serverStore->findByName(name, entry);
  return entry;
}

void UploadDispatch::startUpload(const std::u16string& path, const std::u16string& name) {
  // 1. The file must be readable; its size goes into the queue entry.
  const std::int64_t size = readableSize(path);
  if (size < 0) {
    showMessage(u"Файл недоступен - 1...");
    return;
  }
  // 2-3.
  const std::u16string title = transliterate(fileNameOf(path));
  if (name.empty()) return;

  // 4. The file's folder among the recent folders.
  const std::u16string folder = folderPart(path);
  p_.folderStore->remember(lastFolderNameOf(folder), folder);
  if (p_.folderStore->count() > kRecentFolderLimit) p_.folderStore->removeAt(p_.folderStore->count() - 1);

  std::uintptr_t identity = 0;
  if (name == kWebDestination) {
    // 5. The web host; the row shows the plain file name.
    p_.uploadStore->addUpload(kWebDestination, path, 0, clamp32(size));
    insertRowKeepingSelection(*p_.uploadsList, 0, fileNameOf(path), kQueuedStatus, true);
    identity = p_.webUploader->start(path, true);
  } else {
    // 6. An FTP server; an unknown name falls back to the first built-in one.
    const ServerEntry record = serverRecord(name);
    if (record.name.empty()) {
      showMessage(u"указан несуществующий сервер, запускаю отправку на \"default_0\" ");
      startUpload(path, u"default_0");
      return;
    }
    p_.uploadStore->addUpload(record.name, path, 0, clamp32(size));
    insertRowKeepingSelection(*p_.uploadsList, 0, title, kQueuedStatus, true);
    identity = p_.ftpUploader->start(path, record, -1, -1, true);
  }
  // 7. Before any event of the worker is handled: events wait in the queue
  // until the UI loop drains it, after this function has returned.
  if (ListItem* row = p_.uploadsList->itemAt(0, 0)) row->data = identity;
  // 8.
  p_.ui->selectTab(0);
}

std::uintptr_t UploadDispatch::restartUpload(const UploadEntry& entry) {
  if (entry.serverName == kWebDestination) return p_.webUploader->start(entry.filePath, true);
  return p_.ftpUploader->start(entry.filePath, serverRecord(entry.serverName), entry.partial, entry.totalSize,
                               true);
}

void UploadDispatch::rebuildTargetMenu() {
  // The list is emptied first: fillNameList leaves it as it was when there
  // are no servers, which would repeat the built-in items on every rebuild.
  p_.targetMenu->items.clear();
  p_.serverStore->fillNameList(*p_.targetMenu);
  for (const char16_t* label : {u"Ferrovox сервер", u"Velmorant сервер", u"Tessarin"}) {
    MenuItem item;
    item.text = label;
    p_.targetMenu->items.insert(p_.targetMenu->items.begin(), std::move(item));
  }
}

void UploadDispatch::onUploadEvent(const UploadEvent& event) {
  ListView& list = *p_.uploadsList;
  ListItem* row = list.findByData(0, event.identity);
  const int index = list.indexOfData(0, event.identity);
  UploadUi& ui = *p_.ui;
  switch (event.code) {
    case kUploadRunning:
      ui.startTimer(kKeepAwakeTimer, kKeepAwakePeriodMs);
      break;
    case kUploadStatus:
      if (!row) return;
      row->subText = cutText(event.text, kRowTextCut);
      ui.repaintList();
      break;
    case kUploadProgress:
      if (!row) return;
      row->progress = static_cast<std::int32_t>(std::clamp<std::int64_t>(event.number, 0, 100));
      ui.repaintList();
      break;
    case kUploadOffset:
      if (!row) return;
      p_.uploadStore->setPartial(index, clamp32(event.number));
      break;
    case kUploadFailed:
      if (!row) return;
      row->data = 0;
      row->subText = cutText(event.text, kRowTextCut);
      ui.repaintList();
      ui.displayOn();
      ui.vibrate(5, 50, 30);
      ui.stopTimer(kKeepAwakeTimer);
      break;
    case kUploadRefused:
      if (row) {
        removeRowKeepingSelection(list, 0, index);
        p_.uploadStore->removeUpload(index);
        p_.uploadStore->save();
      }
      ui.repaintList();
      ui.displayOn();
      ui.vibrate(5, 50, 30);
      showMessage(event.text);
      ui.stopTimer(kKeepAwakeTimer);
      break;
    case kUploadFinished:
      if (row) {
        const std::u16string link = cutText(event.text, kRowTextCut);
        const UploadEntry entry = p_.uploadStore->uploadAt(index);
        const std::u16string title =
            row->text + u" - " + sizeText(static_cast<std::uint32_t>(std::max<std::int32_t>(entry.totalSize, 0)));
        insertRowKeepingSelection(list, 1, title, link, false);
        p_.uploadStore->addHistory(link, entry.filePath, entry.totalSize);
        if (p_.settings && p_.settings->autocopyimlink) ui.setClipboardText(title + u"\r\n" + link);
        removeRowKeepingSelection(list, 0, index);
        p_.uploadStore->removeUpload(index);
        p_.uploadStore->save();
      }
      ui.repaintList();
      ui.displayOn();
      ui.vibrate(4, 200, 70);
      ui.stopTimer(kKeepAwakeTimer);
      break;
    default:
      break;
  }
}

std::size_t UploadDispatch::drainEvents() {
  if (!p_.events) return 0;
  return p_.events->drain([this](const UploadEvent& e) { onUploadEvent(e); });
}

void UploadDispatch::stopUpload(std::uintptr_t identity) {
  if (identity == 0) return;
  if (p_.events) p_.events->markStopped(identity);
  UploadWorkers::get().stop(identity);
}

}  // namespace fv
