// Inside the XML code: the node, attribute and string blocks read and
// written by handle, each pinned only for the copy, and the guards that keep
// every walk finite over links that a saved image may have bent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "z8/heap.h"
#include "z8std/text.h"
#include "z8std/xml.h"

namespace z8xml {

inline bool HasHeap(Z8STR_DBTABLE* db) { return db && VmStatus(db) && VmHandleHeap(db); }

inline void SetError(Z8STR_DBTABLE* db, uint32_t code) { VmStatus(db)->lastXmlError = code; }

// The compaction steps of an operation. While a parse builds its tree on
// this thread, the operations it calls spend none: the tree is laid out as
// one run of allocations, and the parse spends its own steps once it ends.
void CompactionSteps(Z8STR_DBTABLE* db, uint32_t steps);
class BuildingTree {
 public:
  BuildingTree();
  ~BuildingTree();
  BuildingTree(const BuildingTree&) = delete;
  BuildingTree& operator=(const BuildingTree&) = delete;
};

enum class Look { kNode, kNoBlock, kNotNode };

// A copy of node `h` (pinned for the copy only).
Look ReadNode(Z8STR_DBTABLE* db, uint32_t h, XmlNode* out);
bool WriteNode(Z8STR_DBTABLE* db, uint32_t h, const XmlNode& n);
// ReadNode that leaves the error of a failure: text-buffer error 4 for no
// heap block, XML error 4 for a block that is no node.
bool GetNode(Z8STR_DBTABLE* db, uint32_t h, XmlNode* out);

bool ReadAttribute(Z8STR_DBTABLE* db, uint32_t h, XmlAttribute* out);
bool WriteAttribute(Z8STR_DBTABLE* db, uint32_t h, const XmlAttribute& a);

// A pinned string's characters: within its capacity and its block, up to
// the first zero byte. Empty (and not ok) for a handle that names no block.
class StrView {
 public:
  StrView(Z8STR_DBTABLE* db, uint32_t h);
  ~StrView();
  StrView(const StrView&) = delete;
  StrView& operator=(const StrView&) = delete;

  bool ok() const { return base_ != nullptr; }
  const char* data() const { return text_; }
  uint32_t size() const { return size_; }
  // Room for characters and the zero byte, within the block.
  uint32_t capacity() const { return capacity_; }
  // The characters to write in place (only when capacity() is not 0).
  char* text() const { return const_cast<char*>(text_); }

 private:
  Z8STR_DBTABLE* db_;
  uint32_t h_;
  uint8_t* base_ = nullptr;
  const char* text_ = "";
  uint32_t size_ = 0, capacity_ = 0;
};

// A new string of n characters (0 when the heap has no room).
uint32_t StrNew(Z8STR_DBTABLE* db, const char* text, size_t n);
// *h := a string holding the text: in place when it fits, else a new one
// with the old freed. Out of memory keeps the old string and answers false.
bool StrSet(Z8STR_DBTABLE* db, uint32_t* h, const char* text, size_t n);
// Appends n characters (a new string for *h 0): in place when they fit, else
// into a new string of exactly the joined length; a result beyond
// kXmlContentMax appends nothing. Out of memory keeps the old string and
// answers false.
bool XmlStrAppendBuffer(Z8STR_DBTABLE* db, uint32_t* h, const char* text, size_t n);
// The string equals the zero-terminated text, ASCII letters folded.
bool StrEqualsNoCase(Z8STR_DBTABLE* db, uint32_t h, const char* text);

// Counts one node made or gives back one (never below 0).
void CountNode(Z8STR_DBTABLE* db);
void UncountNodes(Z8STR_DBTABLE* db, uint32_t n);

// A new child appended after `last` (when it is the parent's last child,
// as a parse knows) or at the end of the parent's list; 0 with the error.
// The end is found without a walk when `last`, or the last child this
// thread made under the parent, still is the end.
uint32_t AddChildAfter(Z8STR_DBTABLE* db, uint32_t parent, const char* name, uint32_t last);
// Sets attribute `name` of the node: the value of record `same` when it
// holds that name already, else a new record after `last` (the node's last
// record, 0 when it has none). Answers the record, or 0 with error 5.
uint32_t PutAttribute(Z8STR_DBTABLE* db, uint32_t node, uint32_t same, uint32_t last, const char* name,
                      const char* value);

// Finds a loop in a chain of handles walked one by one (Brent): answers
// true when the handle was seen before in this walk's cycle test, which
// happens within a few times the chain's length once it loops.
class LoopGuard {
 public:
  bool looped(uint32_t h) {
    if (h == mark_) return true;
    if (++steps_ == power_) {
      mark_ = h;
      power_ *= 2;
      steps_ = 0;
    }
    return false;
  }

 private:
  uint32_t mark_ = 0;
  uint64_t power_ = 1, steps_ = 0;
};

}  // namespace z8xml
