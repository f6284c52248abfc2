// The XML writer: the declaration and a node with everything below it, with
// no white space added, "/>" for an empty node, no content for a parent and
// five escapes.
//
// The walk is iterative (a tree built child by child may be deeper than any
// stack) and visits each node once: a link that leads back into the walk,
// or to a block that is no node, makes the tree one that cannot be walked.
// A file is written whole or not at all; a text buffer is measured in a
// first pass and filled in a second.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/atomic_file.h"
#include "xml_blocks.h"
#include "z8std/txb.h"

const char kXmlDeclaration[] = "<?xml version=\"1.0\" standalone=\"yes\"?>";

namespace z8xml {
namespace {

// Where written text goes: counted always, copied to the output pointer
// (never beyond its room) or appended to a string when there is one.
class XmlWriter {
 public:
  XmlWriter() = default;
  XmlWriter(char* out, uint64_t room) : out_(out), room_(room) {}
  explicit XmlWriter(std::string* text) : text_(text) {}

  bool put(const char* p, size_t n) {
    if (out_) {
      if (count_ + n > room_) return false;
      std::memcpy(out_ + count_, p, n);
    }
    if (text_) text_->append(p, n);
    count_ += n;
    return true;
  }
  bool put(const char* p) { return put(p, std::strlen(p)); }
  uint64_t count() const { return count_; }

 private:
  char* out_ = nullptr;
  uint64_t room_ = 0;
  std::string* text_ = nullptr;
  uint64_t count_ = 0;
};

// The text, escaped when `escape` is set.
bool XmlWriteEscaped(XmlWriter& w, const char* text, size_t n, bool escape) {
  if (!escape) return w.put(text, n);
  bool ok = true;
  size_t plain = 0;
  for (size_t i = 0; i < n; ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&apos;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: continue;
    }
    ok = w.put(text + plain, i - plain) && ok;
    ok = w.put(entity) && ok;
    plain = i + 1;
  }
  return w.put(text + plain, n - plain) && ok;
}

bool WriteString(Z8STR_DBTABLE* db, XmlWriter& w, uint32_t h) {
  if (h == 0) return true;
  StrView v(db, h);
  return XmlWriteEscaped(w, v.data(), v.size(), true);
}

// "<", the name and the attributes of a node.
bool OpenTag(Z8STR_DBTABLE* db, XmlWriter& w, const XmlNode& n) {
  bool ok = w.put("<") && WriteString(db, w, n.name);
  LoopGuard guard;
  XmlAttribute a{};
  for (uint32_t k = n.firstAttribute; k != 0; k = a.next) {
    if (guard.looped(k) || !ReadAttribute(db, k, &a)) return false;
    if (a.name == 0) continue;
    ok = w.put(" ") && WriteString(db, w, a.name) && w.put("=\"") && WriteString(db, w, a.value) && w.put("\"") &&
         ok;
  }
  return ok;
}

bool CloseTag(Z8STR_DBTABLE* db, XmlWriter& w, uint32_t nameHandle) {
  return w.put("</") && WriteString(db, w, nameHandle) && w.put(">");
}

// The node and its subtree; false when a piece cannot be written or the
// tree cannot be walked (*walked false).
bool XmlWriteNode(Z8STR_DBTABLE* db, uint32_t root, XmlWriter& w, bool* walked) {
  *walked = false;
  std::unordered_set<uint32_t> seen;
  std::vector<uint32_t> open;  // the ancestors whose closing tags are due
  bool ok = true;
  uint32_t h = root;
  for (;;) {
    XmlNode n{};
    if (!seen.insert(h).second || ReadNode(db, h, &n) != Look::kNode) return false;
    ok = OpenTag(db, w, n) && ok;
    if (n.firstChild != 0) {
      ok = w.put(">") && ok;
      open.push_back(h);
      h = n.firstChild;
      continue;
    }
    if (n.content == 0) {
      ok = w.put("/>") && ok;
    } else {
      ok = w.put(">") && WriteString(db, w, n.content) && CloseTag(db, w, n.name) && ok;
    }
    // On to the next sibling, closing every ancestor whose children ended.
    for (;;) {
      if (h == root) {
        *walked = true;
        return ok;
      }
      if (n.nextSibling != 0) {
        h = n.nextSibling;
        break;
      }
      if (open.empty()) return false;
      h = open.back();
      open.pop_back();
      if (ReadNode(db, h, &n) != Look::kNode) return false;
      ok = CloseTag(db, w, n.name) && ok;
    }
  }
}

// The declaration and the node.
bool WriteDocument(Z8STR_DBTABLE* db, uint32_t node, XmlWriter& w, bool* walked) {
  bool ok = w.put(kXmlDeclaration);
  return XmlWriteNode(db, node, w, walked) && ok;
}

// The frame of a write: compaction steps, then the node checked.
bool OpenDocument(Z8STR_DBTABLE* db, uint32_t node) {
  if (!HasHeap(db)) return false;
  HeapCompact(db, Z8_HEAP_STEPS_OPERATION);
  XmlNode n{};
  return GetNode(db, node, &n);
}

}  // namespace
}  // namespace z8xml

using namespace z8xml;

bool XmlWriteFile(Z8STR_DBTABLE* db, uint32_t node, const std::string& path) {
  if (!OpenDocument(db, node)) return false;
  std::string text;
  XmlWriter w(&text);
  bool walked = false;
  if (!WriteDocument(db, node, w, &walked)) {
    SetError(db, walked ? Z8XML_WRITE_FAILED : Z8XML_CANNOT_WALK);
    return false;
  }
  // Only a regular file is replaced, and only whole: a failed write leaves
  // the old file as it was.
  struct stat st {};
  bool refused = path.empty() || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  if (refused || !platform::SaveFileAtomic(path, text.data(), text.size())) {
    SetError(db, Z8XML_WRITE_FAILED);
    return false;
  }
  SetError(db, Z8XML_OK);
  return true;
}

bool XmlWriteTxb(Z8STR_DBTABLE* db, uint32_t node, uint32_t textBuffer) {
  if (!OpenDocument(db, node)) return false;
  XmlWriter counter;
  bool walked = false;
  if (!WriteDocument(db, node, counter, &walked)) {
    SetError(db, Z8XML_CANNOT_WALK);
    return false;
  }
  uint64_t count = counter.count();
  if (count + 1 > Z8HE_SIZE_MASK || !TxbReserve(db, textBuffer, static_cast<uint32_t>(count + 1))) {
    SetError(db, Z8XML_NO_MEMORY);
    return false;
  }
  uint32_t data = TxbDataHandle(db, textBuffer);
  uint32_t bytes = 0;
  char* out = data ? static_cast<char*>(HeapLockSized(db, data, &bytes)) : nullptr;
  if (!out) {
    VmStatus(db)->lastTextBufferError = Z8TXB_READ_FAILED;
    return false;
  }
  // The second pass writes into the pinned text, never beyond its block.
  XmlWriter w(out, bytes > 0 ? bytes - 1u : 0u);
  bool ok = bytes > 0 && WriteDocument(db, node, w, &walked) && w.count() == count;
  if (bytes > 0) out[ok ? count : 0] = 0;
  HeapUnlock(db, data);
  if (!ok) SetError(db, Z8XML_CANNOT_WALK);
  return ok;
}
