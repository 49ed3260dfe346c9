// The upload queue (unfinished uploads) and history (finished ones), kept in
// uploads.xml and written at every save and always at close.
//
// The i-th upload element is the i-th row of the uploads list's unfinished
// section, the i-th history element the i-th row of its history section:
// both the store and the list insert new entries at index 0 and remove by
// index. Indices count every child element of uploads / historys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system/Catalogue.h"
#include "records/ListSection.h"
#include "stores/StoreFile.h"

namespace fv {

// Copies of a queued and of a finished upload. Texts are passed whole: the
// store neither cuts nor refuses the longer texts of a hand-edited file.
// Sizes and offsets are 64-bit, kept in the file as plain decimal text
// (storedNumber reads them: the values of older files as they were, one too
// large for 64 bits as 0).
struct UploadEntry {
  std::u16string serverName;    // a server of servers.xml, or default_0 / default_1 / Tessarin
  std::u16string filePath;      // full path of the local file
  std::int64_t partial = 0;     // byte offset from which an FTP upload resumes
  std::int64_t totalSize = 0;   // file size in bytes when the entry was made
};

struct HistoryEntry {
  std::u16string link;          // the download link
  std::u16string filePath;      // full path of the local file
  std::int64_t totalSize = 0;   // bytes
  // A custom HTTP uploader's extra links (optional THUMBNAILURL and
  // DELETIONURL after the others; "" when the entry has none).
  std::u16string thumbnailUrl;
  std::u16string deletionUrl;
};

// Status text of every queued upload listed at start-up.
inline constexpr char16_t kStoppedStatus[] = N_(u"остановлено");

struct UploadStore : StoreFile {
  // Loads uploads.xml; a missing, empty or unusable file is replaced by a
  // fresh ftpuploads with empty uploads and historys (an unreadable one is
  // moved aside first, see StoreFile).
  void open(const std::u16string& uploadsPath);

  // A new upload at index 0 of the queue. A hand-edited file without an
  // uploads element gets one (before historys).
  void addUpload(std::u16string_view serverName, std::u16string_view filePath,
                 std::int64_t partial, std::int64_t totalSize);
  // The upload at index; empty texts and zeros when there is none.
  UploadEntry uploadAt(int index) const;
  // Replaces the PARTIAL text of the upload at index; nothing without that
  // upload or its PARTIAL element.
  void setPartial(int index, std::int64_t partial);
  // Erases the upload at index, if there is one.
  void removeUpload(int index);
  int uploadCount() const;

  // A new finished upload at index 0 of the history (historys is created
  // when missing). A thumbnail or deletion link is written only when not
  // empty, so entries without one are as they always were.
  void addHistory(std::u16string_view link, std::u16string_view filePath, std::int64_t totalSize,
                  std::u16string_view thumbnailUrl = {}, std::u16string_view deletionUrl = {});
  HistoryEntry historyAt(int index) const;
  void removeHistory(int index);
  int historyCount() const;

  // StoreFile::save (the writer's result, which callers may ignore), then
  // releases doc.
  void close();

  // With at least one queued upload, replaces the section's rows: title the
  // transliterated file name, status kStoppedStatus, progress
  // PARTIAL / TOTALSIZE in percent (0 for a TOTALSIZE of 0, kept within
  // 0..100), no icon. Otherwise the section is left as it is.
  void fillUnfinishedSection(ListSection& section) const;
  // With at least one finished upload, replaces the section's rows: title
  // "<file name> - <size text>", status the link, progress 0, no icon.
  void fillHistorySection(ListSection& section) const;

 private:
  XmlNode uploads() const;
  XmlNode historys() const;
};

// The title of a queued upload listed at start-up: its file name,
// transliterated.
std::u16string queueTitle(std::u16string_view filePath);
// PARTIAL / TOTALSIZE in whole percent (0 for a TOTALSIZE of 0), kept
// within 0..100.
std::int32_t queueProgress(std::int64_t partial, std::int64_t totalSize);

}  // namespace fv
