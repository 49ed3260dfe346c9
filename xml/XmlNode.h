// XmlNode: the program's XML document model, reader and writer.
//
// A tree of elements reached through reference-counted handles. Each element
// holds ordered mixed content (child elements, texts, raw sections) and a list
// of attributes. Every data file is read with XmlNode::loadFile and written
// with XmlNode::saveFile.
//
// Conventions of this interface:
// - Strings are NUL-terminated UTF-16. An argument of nullptr means "none"
//   (no name, no value); every string argument is copied.
// - String results are borrowed: they point into the node and stay valid until
//   that item is changed or removed or the node is cleared or freed. nullptr
//   means "none".
// - Every operation is safe on the empty handle (XmlNode::none): lookups return
//   0, nullptr or the empty handle, changes are discarded. The result on an
//   empty handle is given after "empty:" on each line below.
// - Handles are values: copying adds a reference, destroying releases it. All
//   operations are const because they act on the node, not on the handle.
// - Reference counts are plain ints: a tree and every handle into it belong to
//   one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fv {

// Result codes of the reader and the writer (11 and 13 are unassigned).
enum class XmlError : int {
  None = 0,
  UnclosedElement = 1,      // input ended inside an element, or an end tag
                            // named an outer element (tree kept)
  NoElement = 2,            // no element in the document (tree kept)
  EmptyFile = 3,            // file of length 0
  TagNameMissing = 4,       // "<" or "<?" not followed by a name
  EndTagNameMissing = 5,    // "</" not followed by a name and ">"
  StrayEndTag = 6,          // an end tag that matches no open element
  UnterminatedSection = 7,  // raw section without its closing delimiter
  BadToken = 8,             // token not allowed at its place in a start tag
  NoInput = 9,              // parseText given no text
  FileMissing = 10,         // the file cannot be opened for reading
  BadEntity = 12,           // unknown or malformed character reference
  DecodeFailed = 14,        // the bytes gave no wide text
  CannotCreate = 15,        // the file cannot be created for writing
  WriteFailed = 16,         // writing, flushing or replacing the file failed
  TooDeep = 17,             // elements nested deeper than XmlNode::maxDepth
  OddLength = 18,           // UTF-16 with a byte order mark and one odd trailing
                            // byte, which is dropped (tree kept)
  TooLarge = 19,            // the file is larger than the reader was allowed to read
};

// How loadFile treats damaged and oversized input.
struct XmlLoadOptions {
  // Keep the tree read up to a fatal error instead of the empty handle (the
  // error code still says what stopped the reader); isClosed tells which
  // elements were read to their end.
  bool keepPartial = false;
  // Files larger than this many bytes are not read: XmlError::TooLarge and
  // the empty handle. 0: no limit.
  std::uint64_t maxBytes = 0;
};

struct XmlNodeData;

class XmlNode {
 public:
  // Kinds of document-order entries (entry = index * 4 + kind).
  static constexpr int kindChild = 0;
  static constexpr int kindText = 2;
  static constexpr int kindSection = 3;

  // Deepest element nesting the reader accepts (the data files are four
  // levels deep); deeper input reads as XmlError::TooDeep and the empty handle.
  static constexpr int maxDepth = 1000;

  // The shared empty handle, returned by every lookup that finds nothing.
  static const XmlNode none;

  constexpr XmlNode() noexcept = default;
  XmlNode(const XmlNode& other) noexcept;
  XmlNode(XmlNode&& other) noexcept;
  XmlNode& operator=(const XmlNode& other) noexcept;
  XmlNode& operator=(XmlNode&& other) noexcept;
  ~XmlNode();

  // Releases the reference now; the handle becomes empty.
  void release() noexcept;

  // Same node (or both empty).
  bool operator==(const XmlNode& other) const noexcept { return data_ == other.data_; }
  bool operator!=(const XmlNode& other) const noexcept { return data_ != other.data_; }

  // ---- Building ---------------------------------------------------------

  // New parentless element (name may be nullptr for a nameless node).
  static XmlNode makeElement(const char16_t* name, bool isDeclaration = false);

  // ---- Looking ----------------------------------------------------------

  bool isEmpty() const noexcept;            // empty: true
  const char16_t* name() const noexcept;    // name or nullptr; empty: nullptr
  bool isDeclaration() const noexcept;      // the flag; empty: false
  // Whether the reader cut one of this element's texts at a reference to
  // the character 0 ("&#0;"); the texts themselves read as the format has
  // them (up to the reference). empty: false
  bool textCutAtNul() const noexcept;
  // Whether the reader saw the element's end (its end tag or "/>"); false
  // only for elements of a damaged input that the input ended inside or
  // that an outer end tag closed. Interface-made nodes: true; empty: false.
  bool isClosed() const noexcept;
  int childCount() const noexcept;          // empty: 0
  int textCount() const noexcept;           // empty: 0
  int sectionCount() const noexcept;        // empty: 0
  int attrCount() const noexcept;           // empty: 0
  // childCount + textCount + sectionCount + attrCount; empty: 0
  int itemCount() const noexcept;
  // The element listing this one among its children, or none; empty: none.
  XmlNode parent() const noexcept;
  // Number of references (handles plus the parent's slot); empty: 0.
  int useCount() const noexcept;

  // Child at index, none outside 0..childCount-1; empty: none.
  XmlNode childAt(int index) const noexcept;
  // Text at index, nullptr outside 0..textCount-1; empty: nullptr.
  const char16_t* textAt(int index) const noexcept;
  // First child whose name equals name ignoring letter case (Latin and
  // Cyrillic), none when there is none or name is nullptr; empty: none.
  XmlNode findChild(const char16_t* name) const;
  // Walks path split at separator; with createMissing missing elements are
  // appended. nullptr or "" gives this node itself; empty: none.
  XmlNode findPath(const char16_t* path, bool createMissing, char16_t separator) const;

  // Attribute name / value at index (value nullptr when the attribute has no
  // value), nullptr outside 0..attrCount-1; empty: nullptr.
  const char16_t* attrNameAt(int index) const noexcept;
  const char16_t* attrValueAt(int index) const noexcept;
  // Index of the first attribute named exactly name, or -1; empty: -1.
  int findAttr(const char16_t* name) const noexcept;

  // Raw section value / opening / closing delimiter at index, nullptr outside
  // 0..sectionCount-1; empty: nullptr.
  const char16_t* sectionValueAt(int index) const noexcept;
  const char16_t* sectionOpeningAt(int index) const noexcept;
  const char16_t* sectionClosingAt(int index) const noexcept;

  // Document order: orderCount() == childCount + textCount + sectionCount;
  // orderAt(i) is index * 4 + kind, or -1 outside 0..orderCount-1; empty: 0 / -1.
  int orderCount() const noexcept;
  int orderAt(int position) const noexcept;

  // ---- Changing ---------------------------------------------------------

  // New child at document-order position (-1 or >= orderCount appends; a
  // position with no child element at or after it appends too). nullptr name
  // adds nothing and returns none; empty: none.
  XmlNode insertChild(const char16_t* name, bool isDeclaration = false, int position = -1) const;
  // Adds a copy as the last text; nullptr adds nothing; empty: discarded.
  void appendText(const char16_t* text) const;
  // Replaces text index in place, or appends when index is out of range;
  // empty: discarded.
  void replaceText(int index, const char16_t* text) const;
  // Removes text index; out of range does nothing; empty: nothing.
  void removeText(int index) const;
  // Adds an attribute at the end (value nullptr: no value); nullptr name adds
  // nothing; empty: discarded.
  void appendAttr(const char16_t* name, const char16_t* value) const;
  // Adds a raw section (value kept verbatim). Both delimiters nullptr gives
  // "<![CDATA[" ... "]]>"; one nullptr delimiter alone counts as "". nullptr
  // value adds nothing; empty: discarded.
  void appendRawSection(const char16_t* value, const char16_t* opening = nullptr,
                        const char16_t* closing = nullptr) const;
  // Removes raw section index; out of range does nothing; empty: nothing.
  void removeRawSection(int index) const;
  // Detaches this node from its parent and clears it with its whole subtree,
  // even parts other handles still hold (they see cleared nameless nodes).
  // This handle keeps the cleared node; empty: nothing.
  void erase() const;

  // ---- Reading ----------------------------------------------------------

  // Parses a NUL-terminated text. Returns the tree: the only element when the
  // document holds exactly one item, else the nameless document node; the
  // empty handle on a fatal error. The code goes to *error when given.
  static XmlNode parseText(const char16_t* text, XmlError* error = nullptr);
  // Decodes the bytes of a file (UTF-16LE with or without FF FE, UTF-16BE with
  // FE FF, UTF-8 with EF BB BF; without a mark UTF-8 when the declaration
  // says utf-8 or the bytes are valid UTF-8 beyond ASCII, otherwise
  // windows-1251) and parses them.
  // 0 bytes: XmlError::EmptyFile.
  static XmlNode parseBytes(std::string_view bytes, XmlError* error = nullptr);
  // Reads the whole file and parses it as parseBytes does; a file that cannot
  // be opened, or one that is not a regular file (a folder, a FIFO):
  // XmlError::FileMissing and the empty handle. A read-back tree takes about
  // five times the file's size; memory grows linearly with the input in every
  // case (at worst some 80 bytes per input byte, for files made only of empty
  // elements or bare attributes).
  static XmlNode loadFile(const std::u16string& path, XmlError* error = nullptr,
                          const XmlLoadOptions& options = {});

  // ---- Writing ----------------------------------------------------------

  // Serialises this subtree (formatted: tab-indented, one item per line) into
  // a new NUL-terminated string; its length without the NUL goes to *length.
  // empty: nullptr and length 0.
  std::unique_ptr<char16_t[]> toXmlText(bool formatted, std::size_t* length = nullptr) const;
  // Writes FF FE, the header line when needed and toXmlText(formatted) to
  // path, atomically: a temporary file in the same folder is written, synced
  // and renamed over path; on any failure path is left as it was. Where the
  // folder allows no new file (EACCES, EPERM) but path is a writable regular
  // file, path itself is rewritten instead (written, cut to length, synced).
  // mode < 0 keeps the permission bits of an existing file (new files get
  // 0666 less the umask); mode >= 0 (e.g. 0600) sets exactly those bits, and
  // the temporary file never has wider ones.
  // Result: None, CannotCreate or WriteFailed; empty: None, nothing touched.
  XmlError saveFile(const std::u16string& path, bool formatted, int mode = -1) const;

 private:
  explicit XmlNode(XmlNodeData* data) noexcept;  // adds a reference
  XmlNodeData* data_ = nullptr;
  friend struct XmlNodeAccess;
};

}  // namespace fv
