// A streaming reader for uploads.xml as the program writes it (UTF-16LE with
// its byte order mark, the header line, one element per line): the file is
// read in blocks and each queue or history entry is handed over as soon as
// its end tag is read, so no document tree and no copy of the whole file is
// ever held. A history of a million entries reads in the memory of its
// entries.
//
// It understands the layout the writer makes and the small changes a hand
// edit brings (other white space, references, letter case of the names,
// entries cut short). Anything else (another encoding, comments, CDATA,
// attributes below the root, values with children) makes it stop with
// Unusual, and the caller reads the file with the document reader instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fv {

// One child element of an entry: its name as written, its text (references
// decoded, white space at both ends dropped) and whether it had any text.
struct UploadsFileValue {
  std::u16string name;
  std::u16string text;
  bool hasText = false;
  bool closed = false;  // read to its end tag
  std::vector<std::pair<std::u16string, std::u16string>> attrs;  // attributes as written
};

enum class UploadsListKind { Queue, History };

// An entry of uploads or of historys, in file order (newest first). cut:
// the file ended inside it (its values may be missing or not closed).
using UploadsEntrySink =
    std::function<void(UploadsListKind list, std::vector<UploadsFileValue>& values, bool cut)>;

enum class UploadsFileRead {
  Complete,  // the whole file was read
  Cut,       // it ended early (inside an element, a tag or a UTF-16 unit):
             // the entries before the damage were handed over, and the one
             // it lies in, marked as cut
  Unusual,   // markup this reader does not take: read it with the document reader
  NotOpened  // no readable regular file, an empty one or one without the UTF-16LE mark
};

struct UploadsFileResult {
  UploadsFileRead read = UploadsFileRead::NotOpened;
  std::uint64_t size = 0;   // bytes in the file
  std::uint64_t hash = 0;   // uploadsContentHash of all of them (also after Unusual or Cut)
  int entries = 0;          // entries handed over
  std::vector<std::pair<std::u16string, std::u16string>> rootAttrs;  // the root's attributes
};

// The reader's block: the file is read this much at a time.
inline constexpr std::size_t kUploadsBlockBytes = 1 << 16;

// Reads path (real path bytes); entries go to sink as they complete. The
// file is always read to its end, for the hash. blockBytes (at least 2) is
// the size of each read; only tests use another one.
UploadsFileResult readUploadsFile(const std::string& path, const UploadsEntrySink& sink,
                                  std::size_t blockBytes = kUploadsBlockBytes);

// A 64-bit hash of a file's bytes, fed in pieces of any size: the identity
// of the uploads.xml a journal belongs to.
class UploadsContentHash {
 public:
  void add(const void* data, std::size_t size);
  std::uint64_t value() const;
  std::uint64_t size() const { return size_; }

 private:
  std::uint64_t h_ = 0x6a09e667f3bcc908ull;
  std::uint64_t pending_ = 0;
  int pendingBytes_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace fv
