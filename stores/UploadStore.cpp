#include "stores/UploadStore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "system/AtomicSave.h"
#include "system/FileSystem.h"
#include "system/InputFile.h"
#include "system/Catalogue.h"
#include "system/Message.h"
#include "text/NumberText.h"
#include "text/PathParts.h"
#include "text/Text.h"
#include "text/Transliterate.h"

// Sections (grep for "// ----"):
//   Packed entries   the in-memory form of an entry's values
//   Writing          uploads.xml in the writer's exact bytes, piece by piece
//   Journal          records, header, replay
//   Loading          the streaming reader, the document reader for the rest
//   Operations       the store's interface

namespace fv {

namespace {

constexpr std::u16string_view kFileName = u"FILENAME";
constexpr std::u16string_view kLink = u"LINK";
constexpr std::u16string_view kTotalSize = u"TOTALSIZE";
constexpr std::u16string_view kServerName = u"SERVERNAME";
constexpr std::u16string_view kPartial = u"PARTIAL";
constexpr std::u16string_view kThumbnailUrl = u"THUMBNAILURL";
constexpr std::u16string_view kDeletionUrl = u"DELETIONURL";
// The attribute of FILENAME that holds a path's bytes when they are not
// UTF-8 (in hexadecimal): the text then shows them as U+FFFD, so that the
// file stays valid UTF-16 for every reader, and the path reads back exactly.
constexpr std::u16string_view kBytesAttr = u"bytes";

// ---- Packed entries ----------------------------------------------------------
//
// An entry is its values in order; each value is its name (a code for the
// five names the store writes, else spelled out), whether it has a text and
// was read to its end tag, the text and the attributes. Texts are kept as
// the bytes of their UTF-16 units (UTF-8, unpaired surrogates as their own
// three bytes), which halves the common ASCII paths and links.

constexpr std::u16string_view kNameCodes[] = {u"",          kFileName,     kLink,       kTotalSize,
                                              kServerName, kPartial, kThumbnailUrl, kDeletionUrl};

void putVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

bool getVarint(std::string_view& in, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    const auto b = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

void putUnits(std::string& out, std::u16string_view text) {
  // Plain ASCII (most paths and links) goes straight in.
  const char16_t* const src = text.data();
  const std::size_t n = text.size();
  char16_t bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits |= src[i];
  if (bits < 0x80) {
    putVarint(out, n);
    const std::size_t at = out.size();
    out.resize(at + n);
    // Through local pointers, so that the loop runs on whole vectors.
    char* const dst = out.data() + at;
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(src[i]);
    return;
  }
  std::string bytes;
  bytes.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  putVarint(out, bytes.size());
  out += bytes;
}

// The inverse of putUnits (its own output only).
bool getUnits(std::string_view& in, std::u16string& text) {
  std::uint64_t n = 0;
  if (!getVarint(in, n) || n > in.size()) return false;
  const std::string_view bytes = in.substr(0, n);
  in.remove_prefix(n);
  unsigned char bits = 0;
  for (char b : bytes) bits |= static_cast<unsigned char>(b);
  if (bits < 0x80) {
    text.resize(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<char16_t>(bytes[i]);
    return true;
  }
  text.clear();
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    char32_t c;
    int more;
    if (b < 0x80) c = b, more = 0;
    else if (b >= 0xF0) c = b & 0x07, more = 3;
    else if (b >= 0xE0) c = b & 0x0F, more = 2;
    else c = b & 0x1F, more = 1;
    if (i + static_cast<std::size_t>(more) >= bytes.size()) return false;
    for (int k = 1; k <= more; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    i += 1 + static_cast<std::size_t>(more);
    if (c >= 0x10000) {
      c -= 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

void putName(std::string& out, std::u16string_view name) {
  for (std::size_t code = 1; code < std::size(kNameCodes); ++code) {
    if (name == kNameCodes[code]) {
      out.push_back(static_cast<char>(code));
      return;
    }
  }
  out.push_back(0);
  putUnits(out, name);
}

bool getName(std::string_view& in, std::u16string& name) {
  if (in.empty()) return false;
  const auto code = static_cast<unsigned char>(in.front());
  in.remove_prefix(1);
  if (code == 0) return getUnits(in, name);
  if (code >= std::size(kNameCodes)) return false;
  name.assign(kNameCodes[code]);
  return true;
}

void pack(std::string& out, const std::vector<UploadsFileValue>& values) {
  putVarint(out, values.size());
  for (const UploadsFileValue& v : values) {
    putName(out, v.name);
    out.push_back(static_cast<char>((v.hasText ? 1 : 0) | (v.closed ? 2 : 0)));
    if (v.hasText) putUnits(out, v.text);
    putVarint(out, v.attrs.size());
    for (const auto& [name, value] : v.attrs) {
      putUnits(out, name);
      putUnits(out, value);
    }
  }
}

// Into values as they are (their texts' memory is reused).
bool unpack(std::string_view& in, std::vector<UploadsFileValue>& values) {
  std::uint64_t n = 0;
  if (!getVarint(in, n) || n > in.size()) {
    values.clear();
    return false;
  }
  values.resize(n);
  for (UploadsFileValue& v : values) {
    if (!getName(in, v.name) || in.empty()) return false;
    const auto flags = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    v.hasText = flags & 1;
    v.closed = flags & 2;
    v.text.clear();
    if (v.hasText && !getUnits(in, v.text)) return false;
    std::uint64_t attrs = 0;
    if (!getVarint(in, attrs) || attrs > in.size()) return false;
    v.attrs.resize(attrs);
    for (auto& [name, value] : v.attrs)
      if (!getUnits(in, name) || !getUnits(in, value)) return false;
  }
  return true;
}

// The first value of that name (letter case ignored, as element lookups do).
const UploadsFileValue* findValue(const std::vector<UploadsFileValue>& values, std::u16string_view name) {
  for (const UploadsFileValue& v : values)
    if (v.name == name || equalsIgnoreCase(v.name, name)) return &v;
  return nullptr;
}

std::u16string textOf(const std::vector<UploadsFileValue>& values, std::u16string_view name) {
  const UploadsFileValue* v = findValue(values, name);
  return v && v->hasText ? v->text : std::u16string();
}

std::int64_t numberOf(const std::vector<UploadsFileValue>& values, std::u16string_view name) {
  const UploadsFileValue* v = findValue(values, name);
  return v && v->hasText ? storedNumber(v->text) : 0;
}

UploadsFileValue makeValue(std::u16string_view name, std::u16string_view text) {
  UploadsFileValue v;
  v.name.assign(name);
  v.text.assign(text);
  v.hasText = true;
  v.closed = true;
  return v;
}

// Whether every one of the named values is there and was read to its end
// tag. An entry the damage lies in has a value cut short (a path, a link, a
// number that may have lost digits) or none; one whose own end tag is all
// that is missing still holds every value whole.
bool complete(const std::vector<UploadsFileValue>& values, std::initializer_list<std::u16string_view> names) {
  for (std::u16string_view name : names) {
    const UploadsFileValue* v = findValue(values, name);
    if (!v || !v->closed) return false;
  }
  return true;
}

constexpr std::initializer_list<std::u16string_view> kQueueValues = {kServerName, kFileName, kPartial, kTotalSize};
constexpr std::initializer_list<std::u16string_view> kHistoryValues = {kFileName, kLink, kTotalSize};

// A path read with its bytes attribute: the bytes it names, as path text.
void restorePathBytes(UploadsFileValue& v) {
  if (v.attrs.empty() || !equalsIgnoreCase(v.name, kFileName)) return;
  for (auto it = v.attrs.begin(); it != v.attrs.end(); ++it) {
    if (it->first != kBytesAttr) continue;
    const std::u16string& hex = it->second;
    std::string bytes;
    bool ok = hex.size() % 2 == 0;
    for (std::size_t i = 0; ok && i < hex.size(); i += 2) {
      auto digit = [&](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
      };
      const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
      ok = hi >= 0 && lo >= 0;
      if (ok) bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    // A damaged attribute leaves the text as it reads.
    if (!ok) return;
    v.text = pathText(bytes);
    v.hasText = !v.text.empty();
    v.attrs.erase(it);
    return;
  }
}

// ---- Writing -----------------------------------------------------------------
//
// The bytes of the XML writer for this document: UTF-16LE with its byte
// order mark, the header line, tab-indented, one element per line, a value
// with its text on one line, one without as an empty-element tag, texts and
// attribute values with & < > " ' escaped.

// The characters escaped in texts and attribute values.
constexpr auto kEscaped = [] {
  std::array<bool, 128> t{};
  for (char c : {'&', '<', '>', '"', '\''}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

class FileText {
 public:
  explicit FileText(const SaveSink& sink) : sink_(sink) { out_.reserve(kFlush + 4096); }

  void put(char16_t c) { out_.push_back(c); }
  void put(std::u16string_view s) { out_.append(s); }
  void tabs(int n) { out_.append(static_cast<std::size_t>(n), u'\t'); }
  // Escaped; an unpaired surrogate becomes U+FFFD, so the file is valid
  // UTF-16 whatever the text holds.
  void escaped(std::u16string_view s) {
    // Runs without special characters are copied in one go.
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char16_t c = s[i];
      if (c < 0x80 ? !kEscaped[c] : (c < 0xD800 || c > 0xDFFF)) continue;
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        ++i;  // a whole pair stays in the run
        continue;
      }
      out_.append(s.substr(from, i - from));
      switch (c) {
        case u'&': put(u"&amp;"); break;
        case u'<': put(u"&lt;"); break;
        case u'>': put(u"&gt;"); break;
        case u'"': put(u"&quot;"); break;
        case u'\'': put(u"&apos;"); break;
        default: put(u'\xFFFD'); break;
      }
      from = i + 1;
    }
    out_.append(s.substr(from));
  }
  bool flushIfFull() { return out_.size() < kFlush || flush(); }
  bool flush() {
    if (out_.empty()) return true;
    if constexpr (std::endian::native == std::endian::little) {
      const bool ok = sink_(out_.data(), out_.size() * 2);
      out_.clear();
      return ok;
    }
    std::string bytes(out_.size() * 2, '\0');
    for (std::size_t i = 0; i < out_.size(); ++i) {
      bytes[2 * i] = static_cast<char>(out_[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(out_[i] >> 8);
    }
    out_.clear();
    return sink_(bytes.data(), bytes.size());
  }

 private:
  static constexpr std::size_t kFlush = 256 * 1024;
  const SaveSink& sink_;
  std::u16string out_;
};

bool hasUnpairedSurrogate(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return true;
  }
  return false;
}

std::u16string hexBytes(const std::string& bytes) {
  static constexpr char16_t digits[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(bytes.size() * 2);
  for (char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    out.push_back(digits[u >> 4]);
    out.push_back(digits[u & 15]);
  }
  return out;
}

void writeAttr(FileText& out, std::u16string_view name, std::u16string_view value) {
  out.put(u' ');
  out.put(name);
  out.put(u"=\"");
  out.escaped(value);
  out.put(u'"');
}

void writeEntry(FileText& out, std::u16string_view name, const std::vector<UploadsFileValue>& values) {
  out.tabs(2);
  out.put(u'<');
  out.put(name);
  if (values.empty()) {
    out.put(u"/>\n");
    return;
  }
  out.put(u">\n");
  for (const UploadsFileValue& v : values) {
    out.tabs(3);
    out.put(u'<');
    out.put(v.name);
    for (const auto& [attr, value] : v.attrs) writeAttr(out, attr, value);
    // A path whose bytes are not UTF-8 carries them whole beside its text.
    if (v.hasText && equalsIgnoreCase(v.name, kFileName) && hasUnpairedSurrogate(v.text))
      writeAttr(out, kBytesAttr, hexBytes(pathBytes(v.text)));
    if (!v.hasText) {
      out.put(u"/>\n");
      continue;
    }
    out.put(u'>');
    out.escaped(v.text);
    out.put(u"</");
    out.put(v.name);
    out.put(u">\n");
  }
  out.tabs(2);
  out.put(u"</");
  out.put(name);
  out.put(u">\n");
}

// ---- Journal -----------------------------------------------------------------
//
// "FVJ1", the size and hash of the uploads.xml it continues (8 bytes each,
// little-endian) and a check sum of those; then records: the length of the
// record's body (4 bytes), the body (an operation byte and its arguments),
// a check sum of the body (4 bytes). A record cut by a kill fails its check
// sum and ends the replay there.

enum Op : std::uint8_t {
  kAddUpload = 1,     // packed values
  kSetPartial = 2,    // index, offset
  kRemoveUpload = 3,  // index
  kAddHistory = 4,    // packed values
  kRemoveHistory = 5, // index
  kFolded = 6,        // size and hash of the uploads.xml about to replace the journal's
};

constexpr char kMagic[4] = {'F', 'V', 'J', '1'};
constexpr std::size_t kHeaderBytes = 4 + 8 + 8 + 4;
constexpr std::size_t kLargestRecord = 64u << 20;

std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (char b : data) c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void putFixed(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t getFixed(std::string_view in, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

std::string journalHeader(std::uint64_t size, std::uint64_t hash) {
  std::string h(kMagic, 4);
  putFixed(h, size, 8);
  putFixed(h, hash, 8);
  putFixed(h, crc32(h), 4);
  return h;
}

void appendRecord(std::string& out, std::string_view body) {
  putFixed(out, body.size(), 4);
  out += body;
  putFixed(out, crc32(body), 4);
}

// The whole records of a journal after its header, up to the first that is
// cut or fails its check sum; rest tells whether anything followed them.
std::vector<std::string_view> journalRecords(std::string_view data, bool& rest) {
  std::vector<std::string_view> records;
  data.remove_prefix(std::min(data.size(), kHeaderBytes));
  while (data.size() >= 8) {
    const std::uint64_t n = getFixed(data, 4);
    if (n == 0 || n > kLargestRecord || data.size() < 8 + n) break;
    const std::string_view body = data.substr(4, n);
    if (getFixed(data.substr(4 + n), 4) != crc32(body)) break;
    records.push_back(body);
    data.remove_prefix(8 + n);
  }
  rest = !data.empty();
  return records;
}

}  // namespace

// ---- Operations (helpers shared with the loading code) -------------------------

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

void UploadStore::clear() {
  queue_.clear();
  pool_.clear();
  pool_.shrink_to_fit();
  history_.clear();
  history_.shrink_to_fit();
  rootAttrs_.clear();
  pending_.clear();
  replayed_.clear();
  journal_.close();
  needsFold_ = false;
  baseSize_ = baseHash_ = 0;
}

void UploadStore::insertUpload(Values values) { queue_.insert(queue_.begin(), std::move(values)); }

void UploadStore::insertHistory(std::string_view packed) {
  history_.push_back(pool_.size());
  pool_ += packed;
}

UploadStore::Values UploadStore::historyValues(std::size_t stored) const {
  Values values;
  std::string_view in(pool_);
  in.remove_prefix(static_cast<std::size_t>(history_[stored]));
  unpack(in, values);
  return values;
}

void UploadStore::doSetPartial(int index, std::int64_t partial) {
  if (index < 0 || index >= uploadCount()) return;
  Values& values = queue_[static_cast<std::size_t>(index)];
  for (UploadsFileValue& v : values) {
    if (v.name != kPartial && !equalsIgnoreCase(v.name, kPartial)) continue;
    v.text = numberText(partial);
    v.hasText = true;
    return;
  }
}

void UploadStore::doRemoveUpload(int index) {
  if (index < 0 || index >= uploadCount()) return;
  queue_.erase(queue_.begin() + index);
}

void UploadStore::doRemoveHistory(int index) {
  if (index < 0 || index >= historyCount()) return;
  // The packed bytes stay in the pool until the next load.
  history_.erase(history_.end() - 1 - index);
}

void UploadStore::logRecord(std::uint8_t op, std::string_view payload) {
  if (readOnly_) return;
  std::string body(1, static_cast<char>(op));
  body += payload;
  appendRecord(pending_, body);
}

bool UploadStore::applyRecord(std::string_view body) {
  if (body.empty()) return false;
  const auto op = static_cast<std::uint8_t>(body.front());
  body.remove_prefix(1);
  std::uint64_t index = 0;
  switch (op) {
    case kAddUpload: {
      Values values;
      if (!unpack(body, values)) return false;
      insertUpload(std::move(values));
      return true;
    }
    case kAddHistory: {
      std::string_view check = body;
      Values values;
      if (!unpack(check, values)) return false;
      insertHistory(body.substr(0, body.size() - check.size()));
      return true;
    }
    case kSetPartial:
      if (!getVarint(body, index) || body.size() < 8) return false;
      doSetPartial(static_cast<int>(index), static_cast<std::int64_t>(getFixed(body, 8)));
      return true;
    case kRemoveUpload:
      if (!getVarint(body, index)) return false;
      doRemoveUpload(static_cast<int>(index));
      return true;
    case kRemoveHistory:
      if (!getVarint(body, index)) return false;
      doRemoveHistory(static_cast<int>(index));
      return true;
    case kFolded:
      return true;
    default:
      return false;
  }
}

// ---- Loading -------------------------------------------------------------------

void UploadStore::takeEntry(UploadsListKind list, Values& values, bool cut) {
  const bool queue = list == UploadsListKind::Queue;
  if (cut && !complete(values, queue ? kQueueValues : kHistoryValues)) return;
  for (UploadsFileValue& v : values) restorePathBytes(v);
  if (queue) {
    queue_.push_back(std::move(values));
    return;
  }
  // The file lists the newest first; history_ keeps the oldest first, so
  // that a new entry is added at the end. Reversed once the file is read.
  history_.push_back(pool_.size());
  pack(pool_, values);
}

bool UploadStore::loadFast(std::uint64_t& hash, std::uint64_t& size, bool& damagedFast) {
  // The packed entries take about a third of the file's UTF-16 bytes (up to
  // a half with long texts outside ASCII): one block from the start, rather
  // than copies while it doubles. Its pages are only taken as they are
  // written, so the room to spare costs no memory.
  PathStatus st;
  if (statPath(pathBytes(path), st) && st.isRegular) pool_.reserve(static_cast<std::size_t>(st.size / 2));
  const UploadsFileResult r = readUploadsFile(
      pathBytes(path), [this](UploadsListKind list, Values& values, bool cut) { takeEntry(list, values, cut); });
  hash = r.hash;
  size = r.size;
  const bool largerThanTree = r.size > kDataFileMaxBytes;
  if (r.read == UploadsFileRead::Complete ||
      (r.read == UploadsFileRead::Cut) || (r.read == UploadsFileRead::Unusual && largerThanTree && r.entries > 0)) {
    damagedFast = r.read != UploadsFileRead::Complete;
    state = damagedFast ? StoreFileState::Damaged : StoreFileState::Loaded;
    rootAttrs_ = r.rootAttrs;
    return true;
  }
  return false;
}

void UploadStore::loadTree(bool readOnly) {
  queue_.clear();
  pool_.clear();
  history_.clear();
  // (readOnly: nothing is moved aside or written, see StoreFile.)
  (void)readOnly;
  StoreFile::open(path, u"ftpuploads", {u"uploads", u"historys"});
  const XmlNode root = doc.findChild(u"ftpuploads");
  rootAttrs_.clear();
  for (int i = 0; i < root.attrCount(); ++i) {
    const char16_t* value = root.attrValueAt(i);
    rootAttrs_.emplace_back(root.attrNameAt(i), value ? value : u"");
  }
  auto take = [this](const XmlNode& list, UploadsListKind kind) {
    for (int i = 0; i < list.childCount(); ++i) {
      const XmlNode entry = list.childAt(i);
      Values values;
      for (int k = 0; k < entry.childCount(); ++k) {
        const XmlNode child = entry.childAt(k);
        UploadsFileValue& v = values.emplace_back();
        v.name = child.name() ? child.name() : u"";
        const char16_t* text = child.textAt(0);
        v.hasText = text != nullptr;
        if (text) v.text = text;
        v.closed = child.isClosed();
        for (int a = 0; a < child.attrCount(); ++a) {
          const char16_t* value = child.attrValueAt(a);
          v.attrs.emplace_back(child.attrNameAt(a), value ? value : u"");
        }
      }
      takeEntry(kind, values, false);
    }
  };
  take(root.findChild(u"uploads"), UploadsListKind::Queue);
  take(root.findChild(u"historys"), UploadsListKind::History);
  doc.release();
}

void UploadStore::load(const std::u16string& uploadsPath, bool readOnly) {
  clear();
  opened_ = true;
  readOnly_ = readOnly;
  dirty = false;
  damaged = false;
  writable = !readOnly;
  state = StoreFileState::Missing;
  path = uploadsPath;

  PathStatus st;
  const bool regular = lookUpPath(pathBytes(path), st) == PathLookup::Found && st.isRegular;
  bool fresh = false;
  if (regular && st.size > kUploadsMaxBytes) {
    if (readOnly) {
      state = StoreFileState::NotWritable;
      return;
    }
    // Not read: too large for any history the program writes.
    const std::u16string keptAs = moveAside(path);
    if (keptAs.empty()) {
      writable = false;
      state = StoreFileState::NotWritable;
      say(tr(u"Файл uploads.xml больше 1 ГБ и не прочитан; отложить его не удалось, изменения этого сеанса в него не запишутся."));
      return;
    }
    say(trf(u"Файл uploads.xml больше 1 ГБ и не прочитан; он отложен как %1, начат новый.",
                    {afterLastSlash(std::u16string_view(keptAs))}));
    state = StoreFileState::KeptAside;
    fresh = true;
  }

  bool damagedFast = false;
  std::uint64_t hash = 0, size = 0;
  if (fresh || !loadFast(hash, size, damagedFast)) {
    if (fresh) {
      damagedFast = false;
    } else {
      loadTree(readOnly);
      damagedFast = damaged;
    }
    // What the document reader left at the path (it may have written a
    // fresh file there).
    const UploadsFileResult again = readUploadsFile(pathBytes(path), [](UploadsListKind, Values&, bool) {});
    hash = again.hash;
    size = again.size;
    if (fresh) baseSize_ = ~0ull;  // nothing there continues a journal
  }
  damaged = damagedFast;
  if (!fresh) {
    baseSize_ = size;
    baseHash_ = hash;
  }
  std::reverse(history_.begin(), history_.end());
  if (rootAttrs_.empty() && fresh) rootAttrs_.emplace_back(u"version", u"1.0");

  if (damaged) {
    // Read only in part: what precedes the damage is kept, and so is every
    // entry whose values are all there.
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [](const Values& v) { return !complete(v, kQueueValues); }),
                 queue_.end());
    std::vector<std::uint64_t> kept;
    kept.reserve(history_.size());
    for (std::size_t i = 0; i < history_.size(); ++i)
      if (complete(historyValues(i), kHistoryValues)) kept.push_back(history_[i]);
    history_ = std::move(kept);
  }

  applyJournal(readOnly);

  if (damaged) {
    // The file as it was goes aside at once so that the message can name it
    // (a listing, readOnly, only says how many entries it could read).
    const int kept = uploadCount() + historyCount();
    const std::u16string copy = readOnly || !writable ? std::u16string() : keepCopyAside();
    std::u16string message = tr(u"Файл uploads.xml повреждён. Восстановлено записей: ") + numberText(kept) + u".";
    if (!copy.empty()) message += tr(u" Прежний файл сохранён как ") + std::u16string(afterLastSlash(std::u16string_view(copy))) + u".";
    say(message);
    if (readOnly || !writable) return;
    damaged = false;
    // The repaired queue goes to the file now, not at the next save.
    needsFold_ = true;
  }
  if (readOnly || !writable) return;
  if (fresh) needsFold_ = true;
  if (needsFold_) fold();
}

void UploadStore::applyJournal(bool readOnly) {
  const std::string journal = pathBytes(journalPath());
  PathStatus st;
  const PathLookup found = lookUpPath(journal, st);
  // A journal is started at the first save that needs one, so that a start
  // syncs nothing before its first frame.
  if (found == PathLookup::Missing) return;
  std::string data;
  if (!st.isRegular || !readRegularFile(journal, data, kUploadsMaxBytes)) data.clear();
  const bool header = data.size() >= kHeaderBytes && std::memcmp(data.data(), kMagic, 4) == 0 &&
                      getFixed(std::string_view(data).substr(20), 4) == crc32(std::string_view(data).substr(0, 20));
  bool rest = false;
  const std::vector<std::string_view> records = journalRecords(data, rest);
  const bool continues = header && getFixed(std::string_view(data).substr(4), 8) == baseSize_ &&
                         getFixed(std::string_view(data).substr(12), 8) == baseHash_;
  if (continues) {
    std::size_t applied = 0;
    for (std::string_view record : records) {
      if (!applyRecord(record)) break;
      ++applied;
    }
    if (readOnly || !writable) return;
    // Appending after a cut record would hide what follows it: a journal
    // with anything in it is folded now. The fold writes the journal anew
    // first, as its whole records and the mark of the fold (see fold).
    if (!records.empty() || rest) {
      replayed_.assign(data, 0, kHeaderBytes);
      for (std::size_t i = 0; i < applied; ++i) appendRecord(replayed_, records[i]);
      needsFold_ = true;
      return;
    }
    journal_.open(journal);  // else one is started at the first save
    return;
  }
  if (readOnly || !writable) return;
  // A journal of another uploads.xml: one already folded into this file (the
  // kill came between the rewrite and the fresh journal) is done with;
  // anything else is kept aside, never replayed over the wrong file.
  bool folded = false;
  for (std::string_view record : records) {
    if (record.size() == 17 && static_cast<std::uint8_t>(record[0]) == kFolded &&
        getFixed(record.substr(1), 8) == baseSize_ && getFixed(record.substr(9), 8) == baseHash_)
      folded = true;
  }
  if (!folded && (!records.empty() || !header)) {
    const std::u16string keptAs = moveAside(journalPath());
    say(trf(u"Журнал uploads.xml.journal не относится к uploads.xml и не применён; он отложен как %1.",
                    {afterLastSlash(std::u16string_view(keptAs))}));
  }
  startJournal();  // in place of the other one, which must not be appended to
}

bool UploadStore::startJournal() {
  journal_.close();
  const std::string header = journalHeader(baseSize_, baseHash_);
  const std::string journal = pathBytes(journalPath());
  if (saveAtomically(journal, header.data(), header.size(), kDataFileMode) != SaveResult::Saved) return false;
  return journal_.open(journal);
}

XmlError UploadStore::fold() {
  if (readOnly_ || !writable) return XmlError::CannotCreate;
  const SaveProducer produce = [this](const SaveSink& sink) {
    FileText out(sink);
    out.put(u'\xFEFF');
    out.put(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<ftpuploads");
    for (const auto& [name, value] : rootAttrs_) writeAttr(out, name, value);
    out.put(u">\n");
    if (queue_.empty()) {
      out.put(u"\t<uploads/>\n");
    } else {
      out.put(u"\t<uploads>\n");
      for (const Values& values : queue_) {
        writeEntry(out, u"upload", values);
        if (!out.flushIfFull()) return false;
      }
      out.put(u"\t</uploads>\n");
    }
    if (history_.empty()) {
      out.put(u"\t<historys/>\n");
    } else {
      out.put(u"\t<historys>\n");
      Values values;
      for (std::size_t i = history_.size(); i-- > 0;) {
        std::string_view in(pool_);
        in.remove_prefix(static_cast<std::size_t>(history_[i]));
        unpack(in, values);
        writeEntry(out, u"history", values);
        if (!out.flushIfFull()) return false;
      }
      out.put(u"\t</historys>\n");
    }
    out.put(u"</ftpuploads>\n");
    return out.flush();
  };
  // The new file's identity first, so that the journal can say it was
  // folded into it before the file replaces the old one.
  UploadsContentHash hash;
  produce([&hash](const void* data, std::size_t n) {
    hash.add(data, n);
    return true;
  });
  std::string body(1, static_cast<char>(kFolded));
  putFixed(body, hash.size(), 8);
  putFixed(body, hash.value(), 8);
  std::string mark;
  appendRecord(mark, body);
  if (journal_.isOpen()) {
    if (!journal_.append(mark.data(), mark.size())) journal_.close();
  } else if (!replayed_.empty()) {
    // The journal replayed at open, which may end in a cut record: written
    // anew as its whole records and the mark, so that a kill before the new
    // uploads.xml is in place still replays them, and one after it finds
    // the mark.
    const std::string journal = replayed_ + mark;
    saveAtomically(pathBytes(journalPath()), journal.data(), journal.size(), kDataFileMode);
  }
  const SaveResult saved = saveAtomically(pathBytes(path), produce, dataFileSaveMode(path, fileMode));
  if (saved != SaveResult::Saved) {
    // The journal (when it could be written) still holds every change.
    if (journal_.isOpen() && !pending_.empty() && journal_.append(pending_.data(), pending_.size())) pending_.clear();
    return saved == SaveResult::CannotCreate ? XmlError::CannotCreate : XmlError::WriteFailed;
  }
  pending_.clear();
  replayed_.clear();
  needsFold_ = false;
  baseSize_ = hash.size();
  baseHash_ = hash.value();
  startJournal();
  return XmlError::None;
}

// ---- Operations ----------------------------------------------------------------

void UploadStore::open(const std::u16string& uploadsPath) { load(uploadsPath, readOnly); }

void UploadStore::read(const std::u16string& uploadsPath) {
  readOnly = true;
  load(uploadsPath, true);
}

void UploadStore::addUpload(std::u16string_view serverName, std::u16string_view filePath,
                            std::int64_t partial, std::int64_t totalSize) {
  if (!opened_) return;
  Values values;
  values.push_back(makeValue(kServerName, serverName));
  values.push_back(makeValue(kFileName, filePath));
  values.push_back(makeValue(kPartial, numberText(partial)));
  values.push_back(makeValue(kTotalSize, numberText(totalSize)));
  std::string packed;
  pack(packed, values);
  insertUpload(std::move(values));
  logRecord(kAddUpload, packed);
}

UploadEntry UploadStore::uploadAt(int index) const {
  UploadEntry out;
  if (index < 0 || index >= uploadCount()) return out;
  const Values& values = queue_[static_cast<std::size_t>(index)];
  out.serverName = textOf(values, kServerName);
  out.filePath = textOf(values, kFileName);
  out.partial = numberOf(values, kPartial);
  out.totalSize = numberOf(values, kTotalSize);
  return out;
}

void UploadStore::setPartial(int index, std::int64_t partial) {
  if (index < 0 || index >= uploadCount()) return;
  const UploadsFileValue* value = findValue(queue_[static_cast<std::size_t>(index)], kPartial);
  if (!value) return;
  // The same offset in the same text changes no byte of the file: nothing
  // for the journal, so a save right after it syncs nothing.
  if (value->hasText && value->text == numberText(partial)) return;
  doSetPartial(index, partial);
  std::string payload;
  putVarint(payload, static_cast<std::uint64_t>(index));
  putFixed(payload, static_cast<std::uint64_t>(partial), 8);
  logRecord(kSetPartial, payload);
}

void UploadStore::removeUpload(int index) {
  if (index < 0 || index >= uploadCount()) return;
  doRemoveUpload(index);
  std::string payload;
  putVarint(payload, static_cast<std::uint64_t>(index));
  logRecord(kRemoveUpload, payload);
}

void UploadStore::addHistory(std::u16string_view link, std::u16string_view filePath, std::int64_t totalSize,
                             std::u16string_view thumbnailUrl, std::u16string_view deletionUrl) {
  if (!opened_) return;
  Values values;
  values.push_back(makeValue(kFileName, filePath));
  values.push_back(makeValue(kLink, link));
  values.push_back(makeValue(kTotalSize, numberText(totalSize)));
  if (!thumbnailUrl.empty()) values.push_back(makeValue(kThumbnailUrl, thumbnailUrl));
  if (!deletionUrl.empty()) values.push_back(makeValue(kDeletionUrl, deletionUrl));
  std::string packed;
  pack(packed, values);
  insertHistory(packed);
  logRecord(kAddHistory, packed);
}

HistoryEntry UploadStore::historyAt(int index) const {
  HistoryEntry out;
  if (index < 0 || index >= historyCount()) return out;
  const Values values = historyValues(history_.size() - 1 - static_cast<std::size_t>(index));
  out.link = textOf(values, kLink);
  out.filePath = textOf(values, kFileName);
  out.totalSize = numberOf(values, kTotalSize);
  out.thumbnailUrl = textOf(values, kThumbnailUrl);
  out.deletionUrl = textOf(values, kDeletionUrl);
  return out;
}

void UploadStore::removeHistory(int index) {
  if (index < 0 || index >= historyCount()) return;
  doRemoveHistory(index);
  std::string payload;
  putVarint(payload, static_cast<std::uint64_t>(index));
  logRecord(kRemoveHistory, payload);
}

XmlError UploadStore::save() {
  if (!opened_) return XmlError::None;
  const XmlError result = saveChanges();
  if (result != XmlError::None) ++failedSaves;
  return result;
}

XmlError UploadStore::saveChanges() {
  if (readOnly_ || !writable) return XmlError::CannotCreate;
  // A file its owner made read-only, or one that is no longer a regular
  // file (a link to a device put in its place), is not changed, not even
  // through the journal that would be folded into it.
  PathStatus st;
  const PathLookup look = lookUpPath(pathBytes(path), st);
  if (look == PathLookup::Failed) return XmlError::CannotCreate;
  if (look == PathLookup::Found && (!st.isRegular || !isWritable(pathBytes(path)))) return XmlError::CannotCreate;
  // The first save of a run without a journal starts one (continuing the
  // uploads.xml as read); if none can be made, uploads.xml is written whole.
  if (!journal_.isOpen() && !needsFold_ && replayed_.empty()) startJournal();
  if (journal_.isOpen() && pending_.empty()) return XmlError::None;
  if (journal_.isOpen() && journal_.size() + static_cast<std::int64_t>(pending_.size()) <= kJournalFoldBytes) {
    if (journal_.append(pending_.data(), pending_.size())) {
      pending_.clear();
      needsFold_ = true;
      return XmlError::None;
    }
    // Whatever of the records reached the journal, nothing more is appended
    // after them: the next fold starts a new one.
    journal_.close();
  }
  return fold();
}

void UploadStore::close() {
  if (!opened_) return;
  save();
  if (!readOnly_ && writable) {
    const bool folded = !needsFold_ || fold() == XmlError::None;
    // Everything is in uploads.xml: the journal (a header alone now) goes,
    // so a clean exit leaves the data folder as the file alone.
    if (folded && pending_.empty()) {
      journal_.close();
      removeFile(pathBytes(journalPath()));
    }
  }
  clear();
  opened_ = false;
}

void UploadStore::visitHistory(int first, int count,
                               const std::function<void(int, const HistoryView&)>& visit) const {
  const int n = historyCount();
  const int end = count > n - first ? n : first + count;
  Values values;
  for (int i = std::max(first, 0); i < end; ++i) {
    std::string_view in(pool_);
    in.remove_prefix(static_cast<std::size_t>(history_[history_.size() - 1 - static_cast<std::size_t>(i)]));
    unpack(in, values);
    HistoryView view;
    if (const UploadsFileValue* file = findValue(values, kFileName); file && file->hasText) view.filePath = file->text;
    if (const UploadsFileValue* link = findValue(values, kLink); link && link->hasText) view.link = link->text;
    view.totalSize = numberOf(values, kTotalSize);
    visit(i, view);
  }
}

}  // namespace fv
