#include "stores/UploadsFileReader.h"

#include <bit>
#include <cstring>
#include <memory>

#include "system/InputFile.h"
#include "text/Text.h"
#include "xml/XmlReferences.h"

namespace fv {

// ---- the content hash ----

namespace {

inline std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  h ^= word;
  h *= 0x9E3779B97F4A7C15ull;
  return std::rotl(h, 29);
}

}  // namespace

void UploadsContentHash::add(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  size_ += size;
  // Fill the pending word first, then whole words, then keep the rest.
  while (size > 0 && pendingBytes_ != 0) {
    pending_ |= static_cast<std::uint64_t>(*p++) << (8 * pendingBytes_);
    --size;
    if (++pendingBytes_ == 8) {
      h_ = mix(h_, pending_);
      pending_ = 0;
      pendingBytes_ = 0;
    }
  }
  while (size >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    h_ = mix(h_, word);
    p += 8;
    size -= 8;
  }
  while (size > 0) {
    pending_ |= static_cast<std::uint64_t>(*p++) << (8 * pendingBytes_);
    ++pendingBytes_;
    --size;
  }
}

std::uint64_t UploadsContentHash::value() const {
  std::uint64_t h = mix(h_, pending_ ^ (static_cast<std::uint64_t>(pendingBytes_) << 56));
  h = mix(h, size_);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 27);
}

// ---- the reader ----

namespace {

inline bool isSpace(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

constexpr std::u16string_view kHeaderTag = u"?xml version=\"1.0\" encoding=\"utf-16\"?";
constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kLongestTag = 1 << 16;

bool sameName(std::u16string_view a, std::u16string_view b) { return equalsIgnoreCase(a, b); }

// The references of raw, decoded as the document reader decodes them.
bool decodeReferences(std::u16string_view raw, std::u16string& out) { return decodeXmlReferences(raw, out); }

// One tag's inside (between "<" and ">"), split into its parts.
struct Tag {
  enum Kind { Start, End, Empty } kind = Start;
  std::u16string_view name;
  std::vector<std::pair<std::u16string, std::u16string>> attrs;
};

// name="value" pairs separated by white space; false on anything else.
bool parseAttributes(std::u16string_view s, Tag& tag) {
  std::size_t p = 0;
  for (;;) {
    while (p < s.size() && isSpace(s[p])) ++p;
    if (p >= s.size()) return true;
    const std::size_t nameStart = p;
    while (p < s.size() && !isSpace(s[p]) && s[p] != u'=' && s[p] != u'"' && s[p] != u'\'') ++p;
    if (p == nameStart || p >= s.size() || s[p] != u'=') return false;
    const std::u16string_view name = s.substr(nameStart, p - nameStart);
    ++p;
    if (p >= s.size() || (s[p] != u'"' && s[p] != u'\'')) return false;
    const char16_t quote = s[p++];
    const std::size_t end = s.find(quote, p);
    if (end == std::u16string_view::npos) return false;
    std::u16string value;
    if (!decodeReferences(s.substr(p, end - p), value)) return false;
    tag.attrs.emplace_back(std::u16string(name), std::move(value));
    p = end + 1;
  }
}

bool parseTag(std::u16string_view s, Tag& tag) {
  if (s.empty()) return false;
  if (s[0] == u'/') {
    tag.kind = Tag::End;
    s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    tag.name = s;
    for (char16_t c : s)
      if (isSpace(c) || c == u'<' || c == u'/') return false;
    return !s.empty();
  }
  if (s[0] == u'!' || s[0] == u'?') return false;
  if (s.back() == u'/') {
    tag.kind = Tag::Empty;
    s.remove_suffix(1);
  }
  std::size_t p = 0;
  while (p < s.size() && !isSpace(s[p])) {
    if (s[p] == u'<' || s[p] == u'/' || s[p] == u'=' || s[p] == u'"' || s[p] == u'\'' || s[p] == u'&') return false;
    ++p;
  }
  if (p == 0) return false;
  tag.name = s.substr(0, p);
  return parseAttributes(s.substr(p), tag);
}

class Reader {
 public:
  explicit Reader(const UploadsEntrySink& sink) : sink_(sink) {}

  // Feeds the next units; false once the reader has stopped (Unusual).
  bool feed(const char16_t* units, std::size_t n) {
    if (stopped_) return false;
    buffer_.append(units, n);
    std::size_t pos = 0;
    while (pos < buffer_.size()) {
      if (inTag_) {
        const std::size_t close = buffer_.find(u'>', pos);
        if (close == std::u16string::npos) {
          // No tag of the writer's is this long.
          if (buffer_.size() - pos > kLongestTag) return stop();
          break;
        }
        if (!onTag(std::u16string_view(buffer_).substr(pos, close - pos))) return stop();
        pos = close + 1;
        inTag_ = false;
      } else {
        const std::size_t open = buffer_.find(u'<', pos);
        const std::size_t end = open == std::u16string::npos ? buffer_.size() : open;
        if (!onText(std::u16string_view(buffer_).substr(pos, end - pos))) return stop();
        if (open == std::u16string::npos) {
          pos = end;
          break;
        }
        pos = open + 1;
        inTag_ = true;
      }
    }
    buffer_.erase(0, pos);
    return true;
  }

  // At the end of the file: whether it was whole; a last entry whose values
  // were all read to their end tags is handed over.
  UploadsFileRead finish(bool unitCut) {
    if (stopped_) return UploadsFileRead::Unusual;
    if (!unitCut && done_ && !inTag_ && buffer_.find_first_not_of(u" \t\r\n") == std::u16string::npos)
      return UploadsFileRead::Complete;
    // The entry the damage lies in goes over marked as cut: the sink keeps
    // it only when its values were read whole.
    if (depth_ >= 3) {
      ++entries_;
      values_.resize(used_);
      sink_(list_, values_, true);
      used_ = 0;
    }
    return UploadsFileRead::Cut;
  }

  int entries() const { return entries_; }
  std::vector<std::pair<std::u16string, std::u16string>> rootAttrs;

 private:
  bool stop() {
    stopped_ = true;
    return false;
  }

  // Character data between tags: white space only, except inside a value.
  bool onText(std::u16string_view raw) {
    if (raw.empty()) return true;
    if (depth_ == 4) return onValueText(raw);
    for (char16_t c : raw)
      if (!isSpace(c)) return false;
    return true;
  }

  bool onValueText(std::u16string_view raw) {
    // The writer escapes ">": a bare one is markup of a kind not read here.
    if (raw.find(u'>') != std::u16string_view::npos) return false;
    pendingText_.append(raw);
    return true;
  }

  bool onTag(std::u16string_view inside) {
    if (!sawHeader_) {
      if (inside != kHeaderTag) return false;
      sawHeader_ = true;
      return true;
    }
    if (done_) return false;
    Tag tag;
    if (!parseTag(inside, tag)) return false;
    switch (depth_) {
      case 0:  // the root
        if (tag.kind == Tag::End || !sameName(tag.name, u"ftpuploads")) return false;
        rootAttrs = std::move(tag.attrs);
        if (tag.kind == Tag::Empty) done_ = true;
        else depth_ = 1;
        return true;
      case 1:  // uploads or historys, each at most once
        if (tag.kind == Tag::End) {
          if (tag.name != u"ftpuploads") return false;
          depth_ = 0;
          done_ = true;
          return true;
        }
        if (!tag.attrs.empty()) return false;
        if (sameName(tag.name, u"uploads") && !sawQueue_) {
          sawQueue_ = true;
          list_ = UploadsListKind::Queue;
        } else if (sameName(tag.name, u"historys") && !sawHistory_) {
          sawHistory_ = true;
          list_ = UploadsListKind::History;
        } else {
          return false;
        }
        listName_ = tag.name;
        if (tag.kind == Tag::Start) depth_ = 2;
        return true;
      case 2:  // an entry
        if (tag.kind == Tag::End) {
          if (tag.name != listName_) return false;
          depth_ = 1;
          return true;
        }
        if (!tag.attrs.empty()) return false;
        if (!sameName(tag.name, list_ == UploadsListKind::Queue ? u"upload" : u"history")) return false;
        entryName_ = tag.name;
        used_ = 0;
        if (tag.kind == Tag::Empty) emit();
        else depth_ = 3;
        return true;
      case 3:  // a value
        if (tag.kind == Tag::End) {
          if (tag.name != entryName_) return false;
          emit();
          depth_ = 2;
          return true;
        }
        {
          // The value objects are reused from entry to entry, their texts'
          // memory with them.
          if (used_ == values_.size()) values_.emplace_back();
          UploadsFileValue& v = values_[used_++];
          v.name.assign(tag.name);
          v.text.clear();
          v.hasText = false;
          v.closed = false;
          v.attrs = std::move(tag.attrs);
          if (tag.kind == Tag::Empty) {
            v.closed = true;
          } else {
            pendingText_.clear();
            depth_ = 4;
          }
        }
        return true;
      case 4: {  // the end of the value
        if (tag.kind != Tag::End) return false;
        UploadsFileValue& v = values_[used_ - 1];
        if (tag.name != v.name) return false;
        std::u16string_view raw = pendingText_;
        while (!raw.empty() && isSpace(raw.front())) raw.remove_prefix(1);
        while (!raw.empty() && isSpace(raw.back())) raw.remove_suffix(1);
        if (!raw.empty()) {
          if (!decodeReferences(raw, v.text)) return false;
          v.hasText = true;
        }
        v.closed = true;
        depth_ = 3;
        return true;
      }
      default:
        return false;
    }
  }

  void emit() {
    ++entries_;
    values_.resize(used_);
    sink_(list_, values_, false);
    used_ = 0;
  }

  const UploadsEntrySink& sink_;
  std::u16string buffer_;       // units not yet taken
  std::u16string pendingText_;  // raw text of the open value
  bool inTag_ = false;
  bool stopped_ = false;
  bool sawHeader_ = false;
  bool done_ = false;  // the root was closed
  bool sawQueue_ = false;
  bool sawHistory_ = false;
  int depth_ = 0;  // 0 outside the root, 1 in it, 2 in a list, 3 in an entry, 4 in a value
  UploadsListKind list_ = UploadsListKind::Queue;
  std::u16string listName_;
  std::u16string entryName_;
  std::vector<UploadsFileValue> values_;
  std::size_t used_ = 0;  // values_ of the open entry
  int entries_ = 0;
};

}  // namespace

UploadsFileResult readUploadsFile(const std::string& path, const UploadsEntrySink& sink) {
  UploadsFileResult result;
  InputFile file(path);
  if (!file.isOpen() || !file.isRegular() || file.size() == 0) return result;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockBytes]);
  std::u16string units;
  UploadsContentHash hash;
  Reader reader(sink);
  bool first = true;
  bool reading = true;
  bool odd = false;
  unsigned char carry = 0;
  for (;;) {
    const long got = file.read(block.get(), kBlockBytes);
    if (got < 0) return result;
    if (got == 0) break;
    hash.add(block.get(), static_cast<std::size_t>(got));
    if (!reading) continue;
    std::size_t at = 0;
    const auto n = static_cast<std::size_t>(got);
    if (first) {
      first = false;
      if (n < 2 || block[0] != 0xFF || block[1] != 0xFE) {
        reading = false;
        result.read = UploadsFileRead::Unusual;
        continue;
      }
      at = 2;
    }
    units.clear();
    if (odd && at < n) {
      units.push_back(static_cast<char16_t>(carry | (block[at] << 8)));
      ++at;
      odd = false;
    }
    const std::size_t whole = (n - at) / 2;
    const std::size_t base = units.size();
    units.resize(base + whole);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(units.data() + base, block.get() + at, whole * 2);
    } else {
      for (std::size_t k = 0; k < whole; ++k)
        units[base + k] = static_cast<char16_t>(block[at + 2 * k] | (block[at + 2 * k + 1] << 8));
    }
    at += whole * 2;
    if (at < n) {
      carry = block[at];
      odd = true;
    }
    reading = reader.feed(units.data(), units.size());
  }
  result.size = hash.size();
  result.hash = hash.value();
  if (result.read == UploadsFileRead::Unusual) return result;
  if (first) return result;  // nothing read after all
  result.read = reader.finish(odd);
  result.entries = reader.entries();
  result.rootAttrs = std::move(reader.rootAttrs);
  return result;
}

}  // namespace fv
