#include "stores/UploadsFileReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "system/InputFile.h"
#include "system/LargeMemory.h"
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
constexpr std::size_t kLongestTag = 1 << 16;
constexpr char16_t kTagEnd[] = {u'>'};
constexpr char16_t kTextEnd[] = {u'<'};
// A value's text ends at "<"; a bare ">" in it is markup of a kind not read
// here (the writer escapes it), and "&" starts a reference to decode.
constexpr char16_t kValueStops[] = {u'<', u'>', u'&'};

// The writer's own spelling is the common case: compared as it is first.
bool sameName(std::u16string_view a, std::u16string_view b) { return a == b || equalsIgnoreCase(a, b); }

// The first of the units stop[0] .. stop[n - 1] at or after from in s, or
// npos. Eight units at a time (the compiler's vector types: one compare per
// stop on a 16-byte register): the reader spends most of its time looking
// for the next "<" or ">".
template <std::size_t N>
std::size_t findAny(std::u16string_view s, std::size_t from, const char16_t (&stop)[N]) {
  const char16_t* p = s.data() + from;
  const char16_t* const end = s.data() + s.size();
#if defined(__GNUC__)
  if constexpr (std::endian::native == std::endian::little) {
    using Units = std::int16_t __attribute__((vector_size(16)));
    using Words = std::uint64_t __attribute__((vector_size(16)));
    Units needles[N];
    for (std::size_t k = 0; k < N; ++k)
      for (int i = 0; i < 8; ++i) needles[k][i] = static_cast<std::int16_t>(stop[k]);
    while (end - p >= 8) {
      Units v;
      std::memcpy(&v, p, sizeof v);
      Units hit = v == needles[0];
      for (std::size_t k = 1; k < N; ++k) hit |= v == needles[k];
      const Words w = reinterpret_cast<Words>(hit);
      // Unit i of the eight is bits 16 i .. 16 i + 15 of the two words.
      if (w[0]) return static_cast<std::size_t>(p - s.data()) + std::countr_zero(w[0]) / 16;
      if (w[1]) return static_cast<std::size_t>(p - s.data()) + 4 + std::countr_zero(w[1]) / 16;
      p += 8;
    }
  }
#endif
  for (; p < end; ++p)
    for (char16_t c : stop)
      if (*p == c) return static_cast<std::size_t>(p - s.data());
  return std::u16string_view::npos;
}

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
    const std::u16string_view all(buffer_);
    std::size_t pos = 0;
    while (pos < all.size()) {
      if (inTag_) {
        const std::size_t close = findAny(all, pos, kTagEnd);
        if (close == std::u16string_view::npos) {
          // No tag of the writer's is this long.
          if (all.size() - pos > kLongestTag) return stop();
          break;
        }
        if (!onTag(all.substr(pos, close - pos))) return stop();
        hashAlong();
        pos = close + 1;
        inTag_ = false;
      } else {
        std::size_t open;
        if (depth_ == 4) {
          open = findAny(all, pos, kValueStops);
          while (open != std::u16string_view::npos && all[open] == u'&') {
            textHasReferences_ = true;
            open = findAny(all, open + 1, kValueStops);
          }
          if (open != std::u16string_view::npos && all[open] == u'>') return stop();
        } else {
          open = findAny(all, pos, kTextEnd);
        }
        const std::size_t end = open == std::u16string_view::npos ? all.size() : open;
        if (!onText(all, pos, end - pos)) return stop();
        if (open == std::u16string_view::npos) {
          pos = end;
          break;
        }
        pos = open + 1;
        inTag_ = true;
      }
    }
    // The open value's text, when it lies in the buffer, gets its own copy
    // before the buffer moves.
    if (textInBuffer_) {
      pendingText_.assign(all.substr(textAt_, textLength_));
      textInBuffer_ = false;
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

  // The block's bytes go into hash a little after each tag, so that the
  // processor works on the hash's chain of multiplications while it reads
  // the markup; whatever is left when the block is read, at once.
  void hashBlock(UploadsContentHash* hash, const unsigned char* bytes, std::size_t n) {
    hash_ = hash;
    hashBytes_ = bytes;
    hashLeft_ = n;
  }
  void hashRest() {
    if (hashLeft_ > 0) hash_->add(hashBytes_, hashLeft_);
    hashLeft_ = 0;
  }
  std::vector<std::pair<std::u16string, std::u16string>> rootAttrs;

 private:
  bool stop() {
    stopped_ = true;
    return false;
  }

  void hashAlong() {
    if (hashLeft_ == 0) return;
    const std::size_t n = std::min<std::size_t>(hashLeft_, kHashStep);
    hash_->add(hashBytes_, n);
    hashBytes_ += n;
    hashLeft_ -= n;
  }

  // Character data between tags (all[at .. at + length)): white space only,
  // except inside a value.
  bool onText(std::u16string_view all, std::size_t at, std::size_t length) {
    if (length == 0) return true;
    if (depth_ == 4) {
      onValueText(all, at, length);
      return true;
    }
    for (char16_t c : all.substr(at, length))
      if (!isSpace(c)) return false;
    return true;
  }

  // A value's text is taken where it lies in the buffer (the common case: it
  // ends in the same block), and copied only when it comes in pieces.
  void onValueText(std::u16string_view all, std::size_t at, std::size_t length) {
    if (!textInBuffer_ && pendingText_.empty()) {
      textInBuffer_ = true;
      textAt_ = at;
      textLength_ = length;
      return;
    }
    if (textInBuffer_) {
      pendingText_.assign(all.substr(textAt_, textLength_));
      textInBuffer_ = false;
    }
    pendingText_.append(all.substr(at, length));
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
          if (v.name != tag.name) v.name.assign(tag.name);  // mostly the same name as in the entry before
          v.text.clear();
          v.hasText = false;
          v.closed = false;
          v.attrs = std::move(tag.attrs);
          if (tag.kind == Tag::Empty) {
            v.closed = true;
          } else {
            pendingText_.clear();
            textInBuffer_ = false;
            textHasReferences_ = false;
            depth_ = 4;
          }
        }
        return true;
      case 4: {  // the end of the value
        if (tag.kind != Tag::End) return false;
        UploadsFileValue& v = values_[used_ - 1];
        if (tag.name != v.name) return false;
        std::u16string_view raw =
            textInBuffer_ ? std::u16string_view(buffer_).substr(textAt_, textLength_) : std::u16string_view(pendingText_);
        textInBuffer_ = false;
        while (!raw.empty() && isSpace(raw.front())) raw.remove_prefix(1);
        while (!raw.empty() && isSpace(raw.back())) raw.remove_suffix(1);
        if (!raw.empty()) {
          if (textHasReferences_) {
            if (!decodeReferences(raw, v.text)) return false;
          } else {
            v.text.assign(raw);
          }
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

  static constexpr std::size_t kHashStep = 128;
  const UploadsEntrySink& sink_;
  UploadsContentHash* hash_ = nullptr;
  const unsigned char* hashBytes_ = nullptr;
  std::size_t hashLeft_ = 0;
  std::u16string buffer_;       // units not yet taken
  std::u16string pendingText_;  // raw text of the open value, when not in the buffer
  bool textInBuffer_ = false;   // that text is buffer_[textAt_ .. + textLength_)
  std::size_t textAt_ = 0;
  std::size_t textLength_ = 0;
  bool textHasReferences_ = false;  // an "&" in the open value's text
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

UploadsFileResult readUploadsFile(const std::string& path, const UploadsEntrySink& sink, std::size_t blockBytes) {
  UploadsFileResult result;
  InputFile file(path);
  if (!file.isOpen() || !file.isRegular() || file.size() == 0) return result;
  blockBytes = std::max<std::size_t>(blockBytes, 2);
  // Units, so that the block's even bytes can be read as UTF-16 in place;
  // on the file's 64-byte boundary, as the blocks are read from offset 0
  // (see kCopyAlignment).
  const LargeBlock blockMemory(((blockBytes + 1) / 2) * sizeof(char16_t));
  if (!blockMemory.data()) return result;
  auto* const block = blockMemory.data();
  auto* const storage = reinterpret_cast<char16_t*>(block);
  std::u16string units;
  UploadsContentHash hash;
  Reader reader(sink);
  bool first = true;
  bool reading = true;
  bool odd = false;
  unsigned char carry = 0;
  // Hands the block's units to the reader; false once it has stopped.
  auto readBlock = [&](std::size_t n) {
    std::size_t at = 0;
    if (first) {
      first = false;
      if (n < 2 || block[0] != 0xFF || block[1] != 0xFE) {
        result.read = UploadsFileRead::Unusual;
        return false;
      }
      at = 2;
    }
    if (odd && at < n) {
      // A unit split by the block's edge.
      const auto joined = static_cast<char16_t>(carry | (block[at] << 8));
      ++at;
      odd = false;
      if (!reader.feed(&joined, 1)) return false;
    }
    const std::size_t whole = (n - at) / 2;
    bool more;
    if (std::endian::native == std::endian::little && at % 2 == 0) {
      // The block's bytes are the units: handed over as they lie.
      more = reader.feed(storage + at / 2, whole);
    } else {
      units.resize(whole);
      for (std::size_t k = 0; k < whole; ++k)
        units[k] = static_cast<char16_t>(block[at + 2 * k] | (block[at + 2 * k + 1] << 8));
      more = reader.feed(units.data(), units.size());
    }
    at += whole * 2;
    if (at < n) {
      carry = block[at];
      odd = true;
    }
    return more;
  };
  for (;;) {
    const long got = file.read(block, blockBytes);
    if (got < 0) return result;
    if (got == 0) break;
    if (!reading) {
      hash.add(block, static_cast<std::size_t>(got));
      continue;
    }
    reader.hashBlock(&hash, block, static_cast<std::size_t>(got));
    reading = readBlock(static_cast<std::size_t>(got));
    reader.hashRest();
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
