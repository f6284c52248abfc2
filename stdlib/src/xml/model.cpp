// The XML document model: nodes, attributes and strings as heap blocks, and
// the tree operations on them.
//
// Every operation spends a few compaction steps first and then works on
// copies: a block is pinned only while its bytes are copied in or out, so no
// pointer into the heap lives across an allocation or a compaction. Nothing
// trusts a block: sizes are checked against the block's real size, strings
// end within their blocks, and every walk along sibling or attribute links
// stops at a loop. Freeing is iterative, since a tree built child by child
// may be deeper than any stack.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "xml_blocks.h"
#include "z8std/txb.h"

namespace z8xml {

namespace {

thread_local unsigned t_building = 0;

// The last child made under a parent, for a few parents at a time, per
// thread (a task builds its trees on its own thread): appending to a long
// list then finds its end without walking it. A hint is only a guess, used
// when it still names a node of that parent without a next sibling, which
// only the last child of the parent's list is; a hint that a free, a
// compaction or another machine made stale is passed over.
struct LastChild {
  const Z8STR_DBTABLE* db;
  uint32_t parent, child;
};
// 64 sets of two hints, the one used last first: two parents never push
// each other out.
constexpr unsigned kHintSets = 64;
thread_local LastChild t_lastChild[kHintSets][2];

LastChild* HintSet(const Z8STR_DBTABLE* db, uint32_t parent) {
  // Machines differ in the high bits of their address, trees in the low
  // bits of their handles: both are mixed into the set's six bits.
  uint64_t key = (reinterpret_cast<uintptr_t>(db) * 0x9E3779B97F4A7C15ull) ^ parent;
  return t_lastChild[(key * 0xD6E8FEB86659FD93ull) >> 58];
}

// The child last made under the parent, or 0.
uint32_t LastChildHint(const Z8STR_DBTABLE* db, uint32_t parent) {
  for (const LastChild& h : {HintSet(db, parent)[0], HintSet(db, parent)[1]}) {
    if (h.db == db && h.parent == parent) return h.child;
  }
  return 0;
}

void RememberLastChild(const Z8STR_DBTABLE* db, uint32_t parent, uint32_t child) {
  LastChild* set = HintSet(db, parent);
  if (!(set[0].db == db && set[0].parent == parent)) set[1] = set[0];
  set[0] = LastChild{db, parent, child};
}

// Bytes of a block pinned for one copy.
class Pin {
 public:
  Pin(Z8STR_DBTABLE* db, uint32_t h) : db_(db), h_(h) { p_ = static_cast<uint8_t*>(HeapLockSized(db, h, &size_)); }
  ~Pin() {
    if (p_) HeapUnlock(db_, h_);
  }
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  uint8_t* get() const { return p_; }
  uint32_t size() const { return p_ ? size_ : 0; }

 private:
  Z8STR_DBTABLE* db_;
  uint32_t h_;
  uint8_t* p_ = nullptr;
  uint32_t size_ = 0;
};

template <typename T>
bool ReadRecord(Z8STR_DBTABLE* db, uint32_t h, T* out) {
  Pin p(db, h);
  if (p.size() < sizeof(T)) return false;
  std::memcpy(out, p.get(), sizeof(T));
  return true;
}

template <typename T>
bool WriteRecord(Z8STR_DBTABLE* db, uint32_t h, const T& v) {
  Pin p(db, h);
  if (p.size() < sizeof(T)) return false;
  std::memcpy(p.get(), &v, sizeof(T));
  return true;
}

// The usable capacity of a pinned string block: its own, cut to the block.
uint32_t CapacityOf(const Pin& p) {
  if (p.size() < sizeof(XmlString)) return 0;
  uint32_t cap = 0;
  std::memcpy(&cap, p.get(), sizeof cap);
  return std::min(cap, p.size() - static_cast<uint32_t>(sizeof(XmlString)));
}

// Frees an attribute chain with its strings. Each record is freed before
// the next is read, so a chain that loops ends at the freed record.
void FreeAttributes(Z8STR_DBTABLE* db, uint32_t a) {
  XmlAttribute rec{};
  while (a != 0 && ReadRecord(db, a, &rec)) {
    HeapFree(db, rec.name);
    HeapFree(db, rec.value);
    HeapFree(db, a);
    a = rec.next;
  }
}

// Frees the node and everything below it (its own sibling link is cut by
// the caller); answers the count of nodes freed. Each node is freed when
// taken from the stack, so a link back to a freed node leads nowhere.
uint32_t FreeNodes(Z8STR_DBTABLE* db, uint32_t root) {
  std::vector<uint32_t> stack{root};
  uint32_t freed = 0;
  while (!stack.empty()) {
    uint32_t h = stack.back();
    stack.pop_back();
    XmlNode n{};
    if (ReadNode(db, h, &n) != Look::kNode) continue;
    WriteRecord(db, h, uint32_t{0});  // a handle that comes back to this block is no node
    if (h != root && n.nextSibling) stack.push_back(n.nextSibling);
    if (n.firstChild) stack.push_back(n.firstChild);
    HeapFree(db, n.name);
    HeapFree(db, n.content);
    FreeAttributes(db, n.firstAttribute);
    HeapFree(db, h);
    ++freed;
  }
  return freed;
}

// Takes the node out of its parent's child list.
void Unlink(Z8STR_DBTABLE* db, uint32_t h, const XmlNode& n) {
  XmlNode parent{};
  if (n.parent == 0 || ReadNode(db, n.parent, &parent) != Look::kNode) return;
  if (parent.firstChild == h) {
    parent.firstChild = n.nextSibling;
    WriteNode(db, n.parent, parent);
    return;
  }
  LoopGuard guard;
  XmlNode s{};
  for (uint32_t k = parent.firstChild; k != 0 && !guard.looped(k) && ReadNode(db, k, &s) == Look::kNode;
       k = s.nextSibling) {
    if (s.nextSibling == h) {
      s.nextSibling = n.nextSibling;
      WriteNode(db, k, s);
      // The last child gone, the one before it is the end of the list.
      if (n.nextSibling == 0) RememberLastChild(db, n.parent, k);
      return;
    }
  }
}

// A new node of that name under `parent` (0 for a root), counted; 0 when the
// heap has no room (nothing is left behind).
uint32_t MakeNode(Z8STR_DBTABLE* db, const char* name, uint32_t parent) {
  uint32_t s = StrNew(db, name, name ? std::strlen(name) : 0);
  uint32_t h = s ? HandleHeapAlloc(db, sizeof(XmlNode)) : 0;
  if (h == 0 || !WriteNode(db, h, XmlNode{Z8_XML_NODE_MAGIC, s, 0, 0, parent, 0, 0})) {
    HeapFree(db, h);
    HeapFree(db, s);
    return 0;
  }
  CountNode(db);
  return h;
}

// Copies a string into a caller's buffer of `size` bytes (size > 0): at most
// size - 1 characters and a zero byte.
void CopyOut(Z8STR_DBTABLE* db, uint32_t h, char* buffer, uint32_t size) {
  StrView v(db, h);
  uint32_t n = std::min(size - 1, v.size());
  std::memcpy(buffer, v.data(), n);
  buffer[n] = 0;
}

// The first of `h` and its following siblings named `name`; 0 for none.
uint32_t XmlFindSibling(Z8STR_DBTABLE* db, uint32_t h, const char* name) {
  LoopGuard guard;
  XmlNode n{};
  for (; h != 0 && !guard.looped(h) && ReadNode(db, h, &n) == Look::kNode; h = n.nextSibling) {
    if (StrEqualsNoCase(db, n.name, name)) return h;
  }
  return 0;
}

// The frame of a node operation: compaction steps, then the node.
bool OpenNode(Z8STR_DBTABLE* db, uint32_t h, XmlNode* n) {
  if (!HasHeap(db)) return false;
  CompactionSteps(db, Z8_HEAP_STEPS_OPERATION);
  return GetNode(db, h, n);
}

}  // namespace

void CompactionSteps(Z8STR_DBTABLE* db, uint32_t steps) {
  if (t_building == 0) HeapCompact(db, steps);
}

BuildingTree::BuildingTree() { ++t_building; }
BuildingTree::~BuildingTree() { --t_building; }

Look ReadNode(Z8STR_DBTABLE* db, uint32_t h, XmlNode* out) {
  Pin p(db, h);
  if (!p.get()) return Look::kNoBlock;
  if (p.size() < sizeof(XmlNode)) return Look::kNotNode;
  std::memcpy(out, p.get(), sizeof(XmlNode));
  return out->magic == Z8_XML_NODE_MAGIC ? Look::kNode : Look::kNotNode;
}

bool WriteNode(Z8STR_DBTABLE* db, uint32_t h, const XmlNode& n) { return WriteRecord(db, h, n); }

bool GetNode(Z8STR_DBTABLE* db, uint32_t h, XmlNode* out) {
  switch (ReadNode(db, h, out)) {
    case Look::kNode: return true;
    case Look::kNoBlock: VmStatus(db)->lastTextBufferError = Z8TXB_NOT_A_BUFFER; return false;
    case Look::kNotNode: SetError(db, Z8XML_NOT_A_NODE); return false;
  }
  return false;
}

bool ReadAttribute(Z8STR_DBTABLE* db, uint32_t h, XmlAttribute* out) { return ReadRecord(db, h, out); }
bool WriteAttribute(Z8STR_DBTABLE* db, uint32_t h, const XmlAttribute& a) { return WriteRecord(db, h, a); }

StrView::StrView(Z8STR_DBTABLE* db, uint32_t h) : db_(db), h_(h) {
  uint32_t bytes = 0;
  base_ = h ? static_cast<uint8_t*>(HeapLockSized(db, h, &bytes)) : nullptr;
  if (!base_) return;
  if (bytes < sizeof(XmlString)) return;
  uint32_t cap = 0;
  std::memcpy(&cap, base_, sizeof cap);
  cap = std::min(cap, bytes - static_cast<uint32_t>(sizeof(XmlString)));
  text_ = reinterpret_cast<const char*>(base_ + sizeof(XmlString));
  size_ = static_cast<uint32_t>(strnlen(text_, cap));
  capacity_ = cap;
}

StrView::~StrView() {
  if (base_) HeapUnlock(db_, h_);
}

uint32_t StrNew(Z8STR_DBTABLE* db, const char* text, size_t n) {
  if (n >= Z8HE_SIZE_MASK - sizeof(XmlString)) return 0;
  uint32_t h = HandleHeapAlloc(db, static_cast<uint32_t>(n + 1 + sizeof(XmlString)));
  Pin p(db, h);
  if (p.size() < n + 1 + sizeof(XmlString)) {
    HeapFree(db, h);
    return 0;
  }
  uint32_t cap = static_cast<uint32_t>(n + 1);
  std::memcpy(p.get(), &cap, sizeof cap);
  if (n) std::memcpy(p.get() + sizeof(XmlString), text, n);
  p.get()[sizeof(XmlString) + n] = 0;
  return h;
}

bool StrSet(Z8STR_DBTABLE* db, uint32_t* h, const char* text, size_t n) {
  if (*h != 0) {
    Pin p(db, *h);
    if (n < CapacityOf(p)) {
      if (n) std::memmove(p.get() + sizeof(XmlString), text, n);
      p.get()[sizeof(XmlString) + n] = 0;
      return true;
    }
  }
  uint32_t fresh = StrNew(db, text, n);
  if (fresh == 0) return false;
  HeapFree(db, *h);
  *h = fresh;
  return true;
}

bool XmlStrAppendBuffer(Z8STR_DBTABLE* db, uint32_t* h, const char* text, size_t n) {
  if (*h == 0) {
    if (n > kXmlContentMax) return true;
    *h = StrNew(db, text, n);
    return *h != 0;
  }
  uint32_t fresh = 0;
  {
    StrView old(db, *h);
    uint64_t total = static_cast<uint64_t>(old.size()) + n;
    if (total > kXmlContentMax) return true;
    if (old.ok() && total < old.capacity()) {
      char* at = old.text() + old.size();
      std::memcpy(at, text, n);
      at[n] = 0;
      return true;
    }
    std::string joined(old.data(), old.size());
    joined.append(text, n);
    // The old block stays pinned while the new one is made: it cannot move.
    fresh = StrNew(db, joined.data(), joined.size());
  }
  if (fresh == 0) return false;
  HeapFree(db, *h);
  *h = fresh;
  return true;
}

bool StrEqualsNoCase(Z8STR_DBTABLE* db, uint32_t h, const char* text) {
  if (h == 0 || !text) return false;
  StrView v(db, h);
  if (!v.ok()) return false;
  if (v.size() == 0) return text[0] == 0;
  return StrNCmpNoCase(v.data(), text, v.size()) == 0 && text[v.size()] == 0;
}

void CountNode(Z8STR_DBTABLE* db) {
  uint32_t& c = VmStatus(db)->xmlNodeCount;
  if (c != UINT32_MAX) ++c;
}

void UncountNodes(Z8STR_DBTABLE* db, uint32_t n) {
  uint32_t& c = VmStatus(db)->xmlNodeCount;
  c = c > n ? c - n : 0;
}

uint32_t AddChildAfter(Z8STR_DBTABLE* db, uint32_t parent, const char* name, uint32_t last) {
  XmlNode p{};
  if (!OpenNode(db, parent, &p)) return 0;
  // The end of the list: the caller's hint or the thread's when it still is
  // the end, else a walk.
  if (last == 0) last = LastChildHint(db, parent);
  XmlNode tail{};
  uint32_t end = 0;
  if (last != 0 && p.firstChild != 0 && ReadNode(db, last, &tail) == Look::kNode && tail.parent == parent &&
      tail.nextSibling == 0) {
    end = last;
  } else if (p.firstChild != 0) {
    LoopGuard guard;
    for (uint32_t k = p.firstChild;; k = tail.nextSibling) {
      if (guard.looped(k) || ReadNode(db, k, &tail) != Look::kNode) {
        SetError(db, Z8XML_NOT_A_NODE);  // the child list is broken
        return 0;
      }
      if (tail.nextSibling == 0) {
        end = k;
        break;
      }
    }
  }
  uint32_t h = MakeNode(db, name, parent);
  if (h == 0) {
    SetError(db, Z8XML_NO_MEMORY);
    return 0;
  }
  if (end == 0) {
    p.firstChild = h;
    WriteNode(db, parent, p);
  } else {
    tail.nextSibling = h;
    WriteNode(db, end, tail);
  }
  RememberLastChild(db, parent, h);
  SetError(db, Z8XML_OK);
  return h;
}

uint32_t PutAttribute(Z8STR_DBTABLE* db, uint32_t node, uint32_t same, uint32_t last, const char* name,
                      const char* value) {
  if (!name) name = "";
  if (!value) value = "";
  size_t valueLen = std::strlen(value);
  XmlAttribute a{};
  if (same != 0) {
    if (!ReadAttribute(db, same, &a)) {
      SetError(db, Z8XML_NOT_A_NODE);
      return 0;
    }
    uint32_t v = a.value;
    if (!StrSet(db, &v, value, valueLen)) {
      SetError(db, Z8XML_NO_MEMORY);
      return 0;
    }
    a.value = v;
    WriteAttribute(db, same, a);
    SetError(db, Z8XML_OK);
    return same;
  }
  uint32_t nameH = StrNew(db, name, std::strlen(name));
  uint32_t valueH = nameH ? StrNew(db, value, valueLen) : 0;
  uint32_t rec = valueH ? HandleHeapAlloc(db, sizeof(XmlAttribute)) : 0;
  if (rec == 0 || !WriteAttribute(db, rec, XmlAttribute{0, nameH, valueH})) {
    HeapFree(db, rec);
    HeapFree(db, valueH);
    HeapFree(db, nameH);
    SetError(db, Z8XML_NO_MEMORY);
    return 0;
  }
  XmlNode n{};
  if (last == 0) {
    if (ReadNode(db, node, &n) == Look::kNode) {
      n.firstAttribute = rec;
      WriteNode(db, node, n);
    }
  } else if (ReadAttribute(db, last, &a)) {
    a.next = rec;
    WriteAttribute(db, last, a);
  }
  SetError(db, Z8XML_OK);
  return rec;
}

}  // namespace z8xml

using namespace z8xml;

uint32_t XmlNewNode(Z8STR_DBTABLE* db, const char* name) {
  if (!HasHeap(db)) return 0;
  CompactionSteps(db, Z8_HEAP_STEPS_OPERATION);
  uint32_t h = MakeNode(db, name, 0);
  SetError(db, h ? Z8XML_OK : Z8XML_NO_MEMORY);
  return h;
}

uint32_t XmlAddChild(Z8STR_DBTABLE* db, uint32_t parent, const char* name) {
  return AddChildAfter(db, parent, name, 0);
}

bool XmlFreeDoc(Z8STR_DBTABLE* db, uint32_t node) {
  XmlNode n{};
  if (!OpenNode(db, node, &n)) return false;
  Unlink(db, node, n);
  n.nextSibling = 0;
  WriteNode(db, node, n);
  UncountNodes(db, FreeNodes(db, node));
  SetError(db, Z8XML_OK);
  CompactionSteps(db, Z8_HEAP_STEPS_DOCUMENT);
  return true;
}

bool XmlGetTagName(Z8STR_DBTABLE* db, uint32_t node, char* buffer, uint32_t size) {
  XmlNode n{};
  if (size == 0 || !buffer || !OpenNode(db, node, &n)) return false;
  CopyOut(db, n.name, buffer, size);
  SetError(db, Z8XML_OK);
  return true;
}

bool XmlSetContent(Z8STR_DBTABLE* db, uint32_t node, const char* text, size_t n) {
  XmlNode x{};
  if (!OpenNode(db, node, &x)) return false;
  uint32_t content = x.content;
  if (!StrSet(db, &content, text ? text : "", text ? n : 0)) {
    SetError(db, Z8XML_NO_MEMORY);  // the old content stays
    return false;
  }
  if (content != x.content) {
    x.content = content;
    WriteNode(db, node, x);
  }
  SetError(db, Z8XML_OK);
  return true;
}

bool XmlGetContent(Z8STR_DBTABLE* db, uint32_t node, char* buffer, uint32_t size) {
  XmlNode n{};
  if (size == 0 || !buffer || !OpenNode(db, node, &n)) return false;
  CopyOut(db, n.content, buffer, size);
  SetError(db, Z8XML_OK);
  return true;
}

uint32_t XmlGetContentTxb(Z8STR_DBTABLE* db, uint32_t node) {
  XmlNode n{};
  if (!OpenNode(db, node, &n)) return 0;
  uint32_t t = 0;
  if (n.content == 0) {
    t = TxbNew(db, 32, nullptr);
  } else {
    std::string text;
    {
      StrView v(db, n.content);
      text.assign(v.data(), v.size());
    }
    t = TxbNew(db, 0, text.c_str());
  }
  SetError(db, t ? Z8XML_OK : Z8XML_NO_MEMORY);
  return t;
}

uint32_t XmlFirstChild(Z8STR_DBTABLE* db, uint32_t node, const char* name) {
  XmlNode n{};
  if (!OpenNode(db, node, &n)) return 0;
  SetError(db, Z8XML_OK);
  return name && *name ? XmlFindSibling(db, n.firstChild, name) : n.firstChild;
}

uint32_t XmlNextChild(Z8STR_DBTABLE* db, uint32_t parent, uint32_t node, const char* name) {
  XmlNode n{};
  if (!OpenNode(db, node, &n)) return 0;
  if (n.parent != parent || parent == 0) {
    SetError(db, Z8XML_NOT_A_NODE);
    return 0;
  }
  SetError(db, Z8XML_OK);
  return name && *name ? XmlFindSibling(db, n.nextSibling, name) : n.nextSibling;
}

uint32_t XmlGetParent(Z8STR_DBTABLE* db, uint32_t node) {
  XmlNode n{};
  if (!OpenNode(db, node, &n)) return 0;
  SetError(db, Z8XML_OK);
  return n.parent;
}

bool XmlSetAttribute(Z8STR_DBTABLE* db, uint32_t node, const char* name, const char* value) {
  XmlNode n{};
  if (!OpenNode(db, node, &n)) return false;
  if (!name) name = "";
  LoopGuard guard;
  XmlAttribute a{};
  uint32_t last = 0;
  for (uint32_t k = n.firstAttribute; k != 0 && !guard.looped(k) && ReadAttribute(db, k, &a); k = a.next) {
    if (StrEqualsNoCase(db, a.name, name)) return PutAttribute(db, node, k, 0, name, value) != 0;
    last = k;
  }
  return PutAttribute(db, node, 0, last, name, value) != 0;
}

bool XmlGetAttribute(Z8STR_DBTABLE* db, uint32_t node, const char* name, char* buffer, uint32_t size) {
  XmlNode n{};
  if (size == 0 || !buffer || !OpenNode(db, node, &n)) return false;
  buffer[0] = 0;
  SetError(db, Z8XML_OK);
  LoopGuard guard;
  XmlAttribute a{};
  for (uint32_t k = n.firstAttribute; k != 0 && !guard.looped(k) && ReadAttribute(db, k, &a); k = a.next) {
    if (StrEqualsNoCase(db, a.name, name)) {
      CopyOut(db, a.value, buffer, size);
      return true;
    }
  }
  return false;
}
