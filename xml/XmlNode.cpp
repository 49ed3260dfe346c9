// XmlNode: handles, reference counting and the operations that look at and
// change a tree. The reader is in XmlReader.cpp, the writer in XmlWriter.cpp.
//
// Clearing is iterative (a work list instead of recursion) so that releasing
// or erasing a tree of any depth cannot overflow the stack. A document made by
// the reader lives in an XmlArena; when its last handle goes and nothing from
// the heap was put under it, the arena goes in one step without a walk.
#include "xml/XmlNode.h"

#include "system/LargeMemory.h"
#include "text/Text.h"
#include "xml/XmlNodeData.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace fv {

using xmldetail::newNode;
using xmldetail::releaseData;
using xmldetail::removeOrderEntry;

namespace {

std::size_t length(const char16_t* s) { return std::char_traits<char16_t>::length(s); }

template <class C>
void freeAll(C& c) {
  c.clear();
  c.shrink_to_fit();
}

void freeContent(XmlNodeData* d) {
  freeAll(d->children);
  freeAll(d->texts);
  freeAll(d->sections);
  freeAll(d->attrs);
  freeAll(d->order);
  freeAll(d->name);
  d->hasName = false;
  d->parent = nullptr;
}

void destroy(XmlNodeData* d) {
  XmlArena* arena = d->arena;
  if (!arena) {
    delete d;
    return;
  }
  // The arena memory itself is not given back one by one; while the arena is
  // clean the containers own nothing and their destructors are skipped.
  if (!arena->clean()) d->~XmlNodeData();
  if (arena->nodes.fetch_sub(1, std::memory_order_acq_rel) == 1) delete arena;
}

// Clears d; frees it when no reference is left.
void finish(XmlNodeData* d) {
  d->parent = nullptr;
  if (d->refCount == 0) destroy(d);
  else freeContent(d);
}

// Removes d's slot from its parent's children and its entry from the
// parent's order list; d's parent link becomes none. The slot's reference is
// left to the caller.
void detach(XmlNodeData* d) {
  XmlNodeData* p = d->parent;
  if (!p) return;
  auto it = std::find(p->children.begin(), p->children.end(), d);
  if (it != p->children.end()) {
    int index = static_cast<int>(it - p->children.begin());
    p->children.erase(it);
    if (p->children.empty()) freeAll(p->children);
    removeOrderEntry(p, XmlNode::kindChild, index);
  }
  d->parent = nullptr;
}

// Clears top and its subtree. Without force only children whose count falls
// to 0 are cleared (the others live on as parentless trees); with force every
// descendant is cleared. Nodes whose count is 0 are freed.
void clearTree(XmlNodeData* top, bool force) {
  detach(top);
  if (top->children.empty()) {
    finish(top);
    return;
  }
  std::vector<XmlNodeData*> work{top};
  while (!work.empty()) {
    XmlNodeData* d = work.back();
    work.pop_back();
    for (XmlNodeData* child : d->children) {
      child->parent = nullptr;
      --child->refCount;
      if (force || child->refCount == 0) work.push_back(child);
    }
    finish(d);
  }
}

}  // namespace

// ---- Arena -------------------------------------------------------------------

XmlArena::~XmlArena() {
  for (const auto& [p, align] : heap_) ::operator delete(p, std::align_val_t(align));
  for (const Block& b : blocks_) freeLarge(b.start);
}

void* XmlArena::do_allocate(std::size_t bytes, std::size_t align) {
  if (sealed_ || bytes > 2048) {
    void* p = ::operator new(bytes, std::align_val_t(align));
    std::lock_guard<std::mutex> lock(heapMutex_);
    heap_.emplace(p, align);
    heapBlocks_.fetch_add(1, std::memory_order_acq_rel);
    return p;
  }
  auto aligned = [&](char* p) {
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<char*>((v + align - 1) & ~static_cast<std::uintptr_t>(align - 1));
  };
  // Alignment may carry the position past the end of the block: measured in
  // integers so that case counts as "no room" instead of wrapping around.
  const auto room = [&](const char* at) {
    const auto a = reinterpret_cast<std::uintptr_t>(at), e = reinterpret_cast<std::uintptr_t>(end_);
    return a <= e ? e - a : 0;
  };
  char* p = cur_ ? aligned(cur_) : nullptr;
  if (!p || room(p) < bytes) {
    std::size_t size = nextBlock_;
    while (size < bytes + align) size *= 2;
    nextBlock_ = size * 2;
    // Fresh blocks are written through at once: see allocLarge.
    auto* start = static_cast<char*>(allocLarge(size));
    if (!start) throw std::bad_alloc();
    blocks_.push_back(Block{start, size});
    cur_ = start;
    end_ = start + size;
    p = aligned(cur_);
  }
  cur_ = p + bytes;
  return p;
}

void XmlArena::do_deallocate(void* p, std::size_t bytes, std::size_t align) {
  if (owns(p)) return;
  {
    std::lock_guard<std::mutex> lock(heapMutex_);
    heap_.erase(p);
    heapBlocks_.fetch_sub(1, std::memory_order_acq_rel);
  }
  ::operator delete(p, std::align_val_t(align));
}

bool XmlArena::owns(const void* p) const {
  const auto c = reinterpret_cast<std::uintptr_t>(p);
  for (const Block& b : blocks_) {
    const auto start = reinterpret_cast<std::uintptr_t>(b.start);
    if (c >= start && c - start < b.size) return true;
  }
  return false;
}

namespace xmldetail {

XmlNodeData* newNode(const char16_t* name, std::size_t len, bool hasName, bool isDeclaration, XmlArena* arena) {
  XmlNodeData* d;
  if (arena) {
    void* mem = arena->allocate(sizeof(XmlNodeData), alignof(XmlNodeData));
    d = new (mem) XmlNodeData(arena);
    d->arena = arena;
    arena->nodes.fetch_add(1, std::memory_order_relaxed);
  } else {
    d = new XmlNodeData(std::pmr::new_delete_resource());
  }
  if (hasName) d->name.assign(name, len);
  d->hasName = hasName;
  d->isDeclaration = isDeclaration;
  return d;
}

void addHandle(XmlNodeData* d) noexcept {
  if (!d) return;
  ++d->refCount;
  if (d->arena) d->arena->handles.fetch_add(1, std::memory_order_relaxed);
}

void releaseData(XmlNodeData* d) noexcept {
  if (!d) return;
  const bool last = --d->refCount == 0;
  if (XmlArena* arena = d->arena) {
    const bool noHandles = arena->handles.fetch_sub(1, std::memory_order_acq_rel) == 1;
    if (last && noHandles && !arena->foreign.load(std::memory_order_acquire)) {
      delete arena;  // the whole document at once (see XmlArena::foreign)
      return;
    }
  }
  if (!last) return;
  clearTree(d, false);
}

void removeOrderEntry(XmlNodeData* d, int kind, int index) {
  auto& order = d->order;
  const std::int32_t entry = index * 4 + kind;
  auto it = std::find(order.begin(), order.end(), entry);
  if (it == order.end()) return;
  it = order.erase(it);
  for (; it != order.end(); ++it)
    if ((*it & 3) == kind) *it -= 4;
}

void trim(XmlNodeData* d) {
  if (d->arena) return;  // arena memory is not given back before the arena goes
  d->children.shrink_to_fit();
  d->texts.shrink_to_fit();
  d->sections.shrink_to_fit();
  d->attrs.shrink_to_fit();
  d->order.shrink_to_fit();
}

}  // namespace xmldetail

// ---- Handles ---------------------------------------------------------------

const XmlNode XmlNode::none;

XmlNode::XmlNode(XmlNodeData* data) noexcept : data_(data) { xmldetail::addHandle(data_); }

XmlNode::XmlNode(const XmlNode& other) noexcept : data_(other.data_) { xmldetail::addHandle(data_); }

XmlNode::XmlNode(XmlNode&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }

XmlNode& XmlNode::operator=(const XmlNode& other) noexcept {
  if (data_ == other.data_) return *this;
  // The new referent is counted first: it may live only through the old one.
  XmlNodeData* old = data_;
  data_ = other.data_;
  xmldetail::addHandle(data_);
  releaseData(old);
  return *this;
}

XmlNode& XmlNode::operator=(XmlNode&& other) noexcept {
  if (this == &other) return *this;
  XmlNodeData* old = data_;
  data_ = other.data_;
  other.data_ = nullptr;
  releaseData(old);  // also right when both held the same node: one handle fewer
  return *this;
}

XmlNode::~XmlNode() { releaseData(data_); }

void XmlNode::release() noexcept {
  XmlNodeData* old = data_;
  data_ = nullptr;
  releaseData(old);
}

// ---- Building and looking --------------------------------------------------

XmlNode XmlNode::makeElement(const char16_t* name, bool isDeclaration) {
  return XmlNode(newNode(name, name ? length(name) : 0, name != nullptr, isDeclaration));
}

bool XmlNode::isEmpty() const noexcept { return data_ == nullptr; }

const char16_t* XmlNode::name() const noexcept {
  return data_ && data_->hasName ? data_->name.c_str() : nullptr;
}

bool XmlNode::isDeclaration() const noexcept { return data_ && data_->isDeclaration; }
bool XmlNode::textCutAtNul() const noexcept { return data_ && data_->textCut; }
bool XmlNode::isClosed() const noexcept { return data_ && data_->closed; }

int XmlNode::childCount() const noexcept {
  return data_ ? static_cast<int>(data_->children.size()) : 0;
}

int XmlNode::textCount() const noexcept {
  return data_ ? static_cast<int>(data_->texts.size()) : 0;
}

int XmlNode::sectionCount() const noexcept {
  return data_ ? static_cast<int>(data_->sections.size()) : 0;
}

int XmlNode::attrCount() const noexcept {
  return data_ ? static_cast<int>(data_->attrs.size()) : 0;
}

int XmlNode::itemCount() const noexcept {
  return childCount() + textCount() + sectionCount() + attrCount();
}

XmlNode XmlNode::parent() const noexcept { return data_ ? XmlNode(data_->parent) : XmlNode(); }

int XmlNode::useCount() const noexcept { return data_ ? data_->refCount : 0; }

XmlNode XmlNode::childAt(int index) const noexcept {
  if (index < 0 || index >= childCount()) return XmlNode();
  return XmlNode(data_->children[static_cast<std::size_t>(index)]);
}

const char16_t* XmlNode::textAt(int index) const noexcept {
  if (index < 0 || index >= textCount()) return nullptr;
  return data_->texts[static_cast<std::size_t>(index)].c_str();
}

XmlNode XmlNode::findChild(const char16_t* name) const {
  if (!data_ || !name) return XmlNode();
  const std::u16string_view wanted(name);
  for (XmlNodeData* child : data_->children)
    if (child->hasName && equalsIgnoreCase(child->name, wanted)) return XmlNode(child);
  return XmlNode();
}

XmlNode XmlNode::findPath(const char16_t* path, bool createMissing, char16_t separator) const {
  if (!data_) return XmlNode();
  if (!path || !*path) return *this;
  const std::u16string copy(path);  // the caller's path is never touched
  XmlNode current = *this;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = copy.find(separator, start);
    const bool last = end == std::u16string::npos;
    const std::u16string segment = copy.substr(start, last ? std::u16string::npos : end - start);
    XmlNode next = current.findChild(segment.c_str());
    if (next.isEmpty()) {
      if (!createMissing) return XmlNode();
      next = current.insertChild(segment.c_str(), false, -1);
    }
    if (last) return next;
    current = std::move(next);
    start = end + 1;
  }
}

const char16_t* XmlNode::attrNameAt(int index) const noexcept {
  if (index < 0 || index >= attrCount()) return nullptr;
  return data_->attrs[static_cast<std::size_t>(index)].name.c_str();
}

const char16_t* XmlNode::attrValueAt(int index) const noexcept {
  if (index < 0 || index >= attrCount()) return nullptr;
  const XmlAttrData& a = data_->attrs[static_cast<std::size_t>(index)];
  return a.hasValue ? a.value.c_str() : nullptr;
}

int XmlNode::findAttr(const char16_t* name) const noexcept {
  if (!data_ || !name) return -1;
  const std::u16string_view wanted(name);
  for (std::size_t i = 0; i < data_->attrs.size(); ++i)
    if (data_->attrs[i].name == wanted) return static_cast<int>(i);
  return -1;
}

const char16_t* XmlNode::sectionValueAt(int index) const noexcept {
  if (index < 0 || index >= sectionCount()) return nullptr;
  return data_->sections[static_cast<std::size_t>(index)].value.c_str();
}

const char16_t* XmlNode::sectionOpeningAt(int index) const noexcept {
  if (index < 0 || index >= sectionCount()) return nullptr;
  return data_->sections[static_cast<std::size_t>(index)].opening.c_str();
}

const char16_t* XmlNode::sectionClosingAt(int index) const noexcept {
  if (index < 0 || index >= sectionCount()) return nullptr;
  return data_->sections[static_cast<std::size_t>(index)].closing.c_str();
}

int XmlNode::orderCount() const noexcept {
  return data_ ? static_cast<int>(data_->order.size()) : 0;
}

int XmlNode::orderAt(int position) const noexcept {
  if (position < 0 || position >= orderCount()) return -1;
  return data_->order[static_cast<std::size_t>(position)];
}

// ---- Changing --------------------------------------------------------------

XmlNode XmlNode::insertChild(const char16_t* name, bool isDeclaration, int position) const {
  if (!data_ || !name) return XmlNode();
  if (data_->arena) data_->arena->foreign.store(true, std::memory_order_release);
  XmlNodeData* child = newNode(name, length(name), true, isDeclaration);
  child->parent = data_;
  child->refCount = 1;  // the slot
  auto& order = data_->order;
  auto& children = data_->children;
  const int n = static_cast<int>(order.size());
  int d = -1;
  if (position >= 0 && position < n) {
    for (int i = position; i < n; ++i) {
      if ((order[static_cast<std::size_t>(i)] & 3) == kindChild) {
        d = order[static_cast<std::size_t>(i)] >> 2;
        break;
      }
    }
  }
  if (d < 0) {
    order.push_back(static_cast<std::int32_t>(children.size()) * 4 + kindChild);
    children.push_back(child);
  } else {
    children.insert(children.begin() + d, child);
    order.insert(order.begin() + position, d * 4 + kindChild);
    for (int i = position + 1; i <= n; ++i) {
      std::int32_t& e = order[static_cast<std::size_t>(i)];
      if ((e & 3) == kindChild) e += 4;
    }
  }
  return XmlNode(child);
}

void XmlNode::appendText(const char16_t* text) const {
  if (!data_ || !text) return;
  data_->order.push_back(static_cast<std::int32_t>(data_->texts.size()) * 4 + kindText);
  data_->texts.emplace_back(text);
}

void XmlNode::replaceText(int index, const char16_t* text) const {
  if (!data_ || !text) return;
  if (index >= 0 && index < textCount()) data_->texts[static_cast<std::size_t>(index)] = text;
  else appendText(text);
}

void XmlNode::removeText(int index) const {
  if (index < 0 || index >= textCount()) return;
  data_->texts.erase(data_->texts.begin() + index);
  if (data_->texts.empty()) freeAll(data_->texts);
  removeOrderEntry(data_, kindText, index);
}

void XmlNode::appendAttr(const char16_t* name, const char16_t* value) const {
  if (!data_ || !name) return;
  XmlAttrData& a = data_->attrs.emplace_back();
  a.name = name;
  if (value) a.value = value;
  a.hasValue = value != nullptr;
}

void XmlNode::appendRawSection(const char16_t* value, const char16_t* opening,
                               const char16_t* closing) const {
  if (!data_ || !value) return;
  XmlSectionData s(data_->sections.get_allocator());
  s.value = value;
  if (!opening && !closing) {
    s.opening = u"<![CDATA[";
    s.closing = u"]]>";
  } else {
    if (opening) s.opening = opening;
    if (closing) s.closing = closing;
  }
  data_->order.push_back(static_cast<std::int32_t>(data_->sections.size()) * 4 + kindSection);
  data_->sections.push_back(std::move(s));
}

void XmlNode::removeRawSection(int index) const {
  if (index < 0 || index >= sectionCount()) return;
  data_->sections.erase(data_->sections.begin() + index);
  if (data_->sections.empty()) freeAll(data_->sections);
  removeOrderEntry(data_, kindSection, index);
}

void XmlNode::erase() const {
  if (!data_) return;
  if (data_->parent) {
    detach(data_);
    --data_->refCount;  // the slot's reference; this handle still holds one
  }
  clearTree(data_, true);
}

}  // namespace fv
