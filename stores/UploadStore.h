// The upload queue (unfinished uploads) and history (finished ones), kept in
// uploads.xml.
//
// The i-th upload element is the i-th row of the uploads list's unfinished
// section, the i-th history element the i-th row of its history section:
// both the store and the list insert new entries at index 0 and remove by
// index. Indices count every child element of uploads / historys.
//
// Saving what changed: uploads.xml is written whole only at clean points
// (open after a crash, close, a journal grown past kJournalFoldBytes); every
// save in between appends the changes since the last one to the journal
// beside it ("uploads.xml.journal"), synced, one record per change with its
// own check sum. The journal names the uploads.xml it continues (size and
// content hash), so it is replayed only over that file: a kill at any point
// (in an append, in the rewrite, between the two) loses no change that a save
// had written, and replays none twice.
//
// In memory the entries are kept packed (a few bytes of framing around their
// texts, no document tree), so a history of a million entries loads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/AppendFile.h"
#include "system/Catalogue.h"
#include "stores/StoreFile.h"
#include "stores/UploadsFileReader.h"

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

// A finished upload as a list shows it: views into the store's own copy,
// valid until the store next changes.
struct HistoryView {
  std::u16string_view filePath;  // full path of the local file
  std::u16string_view link;      // the download link
  std::int64_t totalSize = 0;    // bytes (negative only in a hand-edited file)
};

// Status text of every queued upload listed at start-up.
inline constexpr char16_t kStoppedStatus[] = N_(u"остановлено");

// Largest uploads.xml that is read (1 GiB, some 2.5 million entries): the
// streaming reader holds only the entries, so the other data files' 256 MiB
// cap does not apply to it.
inline constexpr std::uint64_t kUploadsMaxBytes = 1024ull * 1024 * 1024;

// Journal size past which a save writes uploads.xml whole instead.
inline constexpr std::int64_t kJournalFoldBytes = 4 * 1024 * 1024;

struct UploadStore : StoreFile {
  UploadStore() = default;
  UploadStore(const UploadStore&) = delete;
  UploadStore& operator=(const UploadStore&) = delete;

  // Loads uploads.xml and replays its journal; a missing, empty or unusable
  // file is replaced by a fresh ftpuploads with empty uploads and historys
  // (an unreadable one is moved aside first, see StoreFile). A journal left
  // by a crash is folded into the file at once. With readOnly set (a
  // listing), uploads.xml and its journal are only read: nothing is
  // written, moved or repaired, and save does nothing.
  void open(const std::u16string& uploadsPath);
  // readOnly, then open.
  void read(const std::u16string& uploadsPath);
  // Whether open or read ran.
  bool isOpen() const { return opened_; }

  // A new upload at index 0 of the queue.
  void addUpload(std::u16string_view serverName, std::u16string_view filePath,
                 std::int64_t partial, std::int64_t totalSize);
  // The upload at index; empty texts and zeros when there is none.
  UploadEntry uploadAt(int index) const;
  // Replaces the PARTIAL text of the upload at index; nothing without that
  // upload or its PARTIAL element.
  void setPartial(int index, std::int64_t partial);
  // Erases the upload at index, if there is one.
  void removeUpload(int index);
  int uploadCount() const { return static_cast<int>(queue_.size()); }

  // A new finished upload at index 0 of the history. A thumbnail or
  // deletion link is written only when not empty, so entries without one
  // are as they always were. Values of an entry the store does not know
  // (from a newer program or a hand edit) stay in their place.
  void addHistory(std::u16string_view link, std::u16string_view filePath, std::int64_t totalSize,
                  std::u16string_view thumbnailUrl = {}, std::u16string_view deletionUrl = {});
  HistoryEntry historyAt(int index) const;
  void removeHistory(int index);
  int historyCount() const { return static_cast<int>(history_.size()); }

  // Puts the changes since the last save on disk (appended to the journal,
  // or uploads.xml written whole when the journal is due to be folded or
  // cannot be written). With nothing to save, it makes sure that the next
  // save can be written (the journal is started). A failure counts in
  // failedSaves.
  XmlError save();
  // save, then folds the journal into uploads.xml (written only when
  // something changed since it was read) and removes the journal, then
  // releases the entries.
  void close();

  // Calls visit(index, entry) for the history entries first .. first +
  // count - 1 (as far as there are entries), index 0 the newest. The views
  // are valid during the call only. Cheaper than historyAt per entry: the
  // list of a long history is made with it.
  void visitHistory(int first, int count, const std::function<void(int, const HistoryView&)>& visit) const;

  // The journal's path (uploads.xml's beside it).
  std::u16string journalPath() const { return path + u".journal"; }

 private:
  using Values = std::vector<UploadsFileValue>;

  void load(const std::u16string& uploadsPath, bool readOnly);
  void clear();
  bool loadFast(std::uint64_t& hash, std::uint64_t& size, bool& damagedFast);
  void loadTree(bool readOnly);
  void takeEntry(UploadsListKind list, Values& values, bool cut);
  void applyJournal(bool readOnly);
  bool applyRecord(std::string_view record);
  void logRecord(std::uint8_t op, std::string_view payload);
  XmlError saveChanges();
  XmlError fold();
  bool startJournal();

  void insertUpload(Values values);
  void insertHistory(std::string_view packed);
  Values historyValues(std::size_t stored) const;
  void doSetPartial(int index, std::int64_t partial);
  void doRemoveUpload(int index);
  void doRemoveHistory(int index);

  bool opened_ = false;
  bool readOnly_ = false;
  std::vector<Values> queue_;          // newest first
  std::string pool_;                   // the packed history entries
  std::vector<std::uint64_t> history_;  // offsets into pool_, oldest first
  std::vector<std::pair<std::u16string, std::u16string>> rootAttrs_;

  std::string pending_;     // journal records since the last save
  std::string replayed_;    // the journal replayed at open (header, whole records) until it is folded
  AppendFile journal_;      // open while the journal continues uploads.xml
  std::uint64_t baseSize_ = 0;   // uploads.xml as last read or written
  std::uint64_t baseHash_ = 0;
  bool needsFold_ = false;  // the journal holds records not yet in uploads.xml
};

// The title of a queued upload listed at start-up: its file name,
// transliterated.
std::u16string queueTitle(std::u16string_view filePath);
// PARTIAL / TOTALSIZE in whole percent (0 for a TOTALSIZE of 0), kept
// within 0..100.
std::int32_t queueProgress(std::int64_t partial, std::int64_t totalSize);

}  // namespace fv
