// The node data behind an XmlNode handle, shared by the model, the reader and
// the writer. Not part of the public interface.
//
// Invariants:
// - order holds exactly children.size() + texts.size() + sections.size()
//   entries, index * 4 + kind; along it the indexes of each kind run 0, 1, 2...
// - refCount counts every handle plus the parent's child slot; a node whose
//   count reaches 0 is cleared and freed.
// - parent is not an owning link.
#pragma once

#include "xml/XmlNode.h"

#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace fv {

// Every container of a node allocates from the node's memory resource: the
// heap for nodes made through the interface, the document's XmlArena for nodes
// made by the reader.
using XmlString = std::pmr::u16string;

struct XmlAttrData {
  using allocator_type = std::pmr::polymorphic_allocator<char16_t>;
  XmlString name;
  XmlString value;
  bool hasValue = false;
  explicit XmlAttrData(const allocator_type& a) : name(a), value(a) {}
  XmlAttrData(const XmlAttrData& o, const allocator_type& a)
      : name(o.name, a), value(o.value, a), hasValue(o.hasValue) {}
  XmlAttrData(XmlAttrData&& o, const allocator_type& a)
      : name(std::move(o.name), a), value(std::move(o.value), a), hasValue(o.hasValue) {}
  XmlAttrData& operator=(const XmlAttrData&) = default;
  XmlAttrData& operator=(XmlAttrData&&) = default;
};

struct XmlSectionData {
  using allocator_type = std::pmr::polymorphic_allocator<char16_t>;
  XmlString value;
  XmlString opening;
  XmlString closing;
  explicit XmlSectionData(const allocator_type& a) : value(a), opening(a), closing(a) {}
  XmlSectionData(const XmlSectionData& o, const allocator_type& a)
      : value(o.value, a), opening(o.opening, a), closing(o.closing, a) {}
  XmlSectionData(XmlSectionData&& o, const allocator_type& a)
      : value(std::move(o.value), a), opening(std::move(o.opening), a), closing(std::move(o.closing), a) {}
  XmlSectionData& operator=(const XmlSectionData&) = default;
  XmlSectionData& operator=(XmlSectionData&&) = default;
};

// The memory of one document read by the reader: bump allocation in a few
// large blocks while the parse runs (sealed == false), plain heap allocation
// afterwards, so later changes to the tree do not pile up in the arena.
// Freeing arena memory does nothing; the blocks go when the last node made in
// the arena is freed. Large requests (growing arrays of a big element) go to
// the heap even while parsing, so that the copies left behind by growth are
// given back instead of piling up. Nodes of one document may end up in separate trees
// used by different threads, hence the atomic count; everything else is only
// read once the arena is sealed.
class XmlArena final : public std::pmr::memory_resource {
 public:
  explicit XmlArena(std::size_t firstBlock) : nextBlock_(firstBlock < 16384 ? 16384 : firstBlock) {}
  ~XmlArena() override;
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;
  void seal() { sealed_ = true; }
  // True while no container of the arena's nodes holds heap memory: their
  // destructors would then free nothing and may be skipped.
  bool clean() const { return heapBlocks_.load(std::memory_order_acquire) == 0; }
  std::atomic<int> nodes{0};     // live nodes made in the arena
  std::atomic<long> handles{0};  // XmlNode handles to those nodes
  // Set once a heap node is put under one of the arena's nodes. Until then
  // every live node of the arena hangs, through parent links, from a node some
  // handle holds, since arena nodes only ever get arena parents. So when the
  // last handle goes, every node left is in the tree being released, and the
  // arena can go in one step, with the heap blocks its containers hold.
  std::atomic<bool> foreign{false};

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  bool owns(const void* p) const;

  struct Block {
    char* start;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t nextBlock_;
  bool sealed_ = false;
  std::atomic<long> heapBlocks_{0};  // heap blocks handed out and not yet freed
  std::mutex heapMutex_;             // after sealing, separate trees may allocate
  std::unordered_map<void*, std::size_t> heap_;  // those blocks and their alignment
};

struct XmlNodeData {
  explicit XmlNodeData(std::pmr::memory_resource* r)
      : name(r), children(r), texts(r), sections(r), attrs(r), order(r) {}
  XmlString name;
  bool hasName = false;
  bool isDeclaration = false;
  // The reader saw this element's end (its own end tag or "/>"); nodes made
  // through the interface are complete from the start.
  bool closed = true;
  // The reader cut a text of this element at a reference to the character
  // 0 ("&#0;"), which ends a text: what followed it is not in the text.
  bool textCut = false;
  XmlNodeData* parent = nullptr;
  std::pmr::vector<XmlNodeData*> children;  // each slot holds one reference
  std::pmr::vector<XmlString> texts;
  std::pmr::vector<XmlSectionData> sections;
  std::pmr::vector<XmlAttrData> attrs;
  std::pmr::vector<std::int32_t> order;
  int refCount = 0;
  XmlArena* arena = nullptr;  // where this node itself was allocated, or the heap
};

// Friend of XmlNode: lets the reader and writer wrap and unwrap handles.
struct XmlNodeAccess {
  static XmlNodeData* data(const XmlNode& node) { return node.data_; }
  // A new handle (one more reference).
  static XmlNode wrap(XmlNodeData* data) { return XmlNode(data); }
};

namespace xmldetail {

// A new node with the given name; refCount 0. With an arena the node and its
// containers live there, otherwise on the heap.
XmlNodeData* newNode(const char16_t* name, std::size_t length, bool hasName, bool isDeclaration,
                     XmlArena* arena = nullptr);
// One more handle to d (null: nothing).
void addHandle(XmlNodeData* data) noexcept;
// Drops one handle's reference; clears and frees the node when none is left.
void releaseData(XmlNodeData* data) noexcept;
// Drops the entry index * 4 + kind from the order list and closes up the
// later entries of that kind.
void removeOrderEntry(XmlNodeData* data, int kind, int index);
// Shrinks the five arrays to their sizes.
void trim(XmlNodeData* data);

inline bool isSpace(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

}  // namespace xmldetail
}  // namespace fv
