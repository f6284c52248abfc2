// The XML parser: reads a file or a text buffer's text one character at a
// time and builds the tree in the heap as it goes.
//
// The grammar is small: declarations, comments and document types are
// skipped; values stand in double quotes; five named entities; names,
// values and pieces of content of at most 511 characters; closing tags
// match without regard to case. A parse reads at most kXmlInputMax bytes and
// nests at most kXmlDepthMax levels, so time and memory stay bounded
// whatever the input. A failed parse frees all it built: the node count and
// the heap are as before.
//
// The token buffers belong to the parse (its Parse record), never to the
// process: tasks parse on their own threads at the same time.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/regular_file.h"
#include "xml_blocks.h"
#include "z8std/txb.h"

namespace z8xml {
namespace {

// The input: a zero-terminated text within [p, end), or an open file read
// through a buffer. `cur` is the current character; 0 is the end (and a
// zero byte in the input ends it too).
class XmlReader {
 public:
  XmlReader(const char* text, uint32_t size) : p_(text), end_(text + size) { next(); }
  explicit XmlReader(int fd) : fd_(fd) { next(); }

  uint8_t cur() const { return cur_; }
  // True when the input went on past kXmlInputMax bytes.
  bool overflowed() const { return overflow_; }

  void next() {
    if (cur_ == 0 && started_) return;  // the end stays the end
    started_ = true;
    if (read_ == kXmlInputMax) {
      overflow_ = fetch() != 0;
      cur_ = 0;
      return;
    }
    cur_ = fetch();
    ++read_;
  }

 private:
  uint8_t fetch() {
    if (fd_ < 0) return p_ < end_ ? static_cast<uint8_t>(*p_++) : 0;
    if (pos_ == len_) {
      ssize_t n;
      do {
        n = read(fd_, buf_, sizeof buf_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return 0;
      len_ = static_cast<size_t>(n);
      pos_ = 0;
    }
    return buf_[pos_++];
  }

  int fd_ = -1;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  uint8_t buf_[4096];
  size_t pos_ = 0, len_ = 0;
  uint8_t cur_ = 0;
  bool started_ = false, overflow_ = false;
  uint32_t read_ = 0;
};

struct Parse;
uint32_t XmlParseElement(Parse& ps, uint32_t parent, uint32_t depth, uint32_t lastChild);

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsDelimiter(uint8_t c) {
  return IsSpace(c) || c == '<' || c == '>' || c == '/' || c == '=' || c == '\'' || c == '"';
}

struct Parse {
  Parse(Z8STR_DBTABLE* d, XmlReader& r) : db(d), in(r) {}
  Z8STR_DBTABLE* db;
  XmlReader& in;
  uint32_t error = 0;
  // Set by a nested call that met "</": the caller's closing tag.
  bool closing = false;
  char token[kXmlTokenMax + 1];
  char attrName[kXmlTokenMax + 1];

  void skipSpace() {
    while (IsSpace(in.cur())) in.next();
  }
};

// The entity at the current "&": its character, or 0 for one that is not
// one of the five (no ";" within 9 characters, or another name). `raw`
// receives what was read ("&", the name, and the ";" when there was one);
// the character after it becomes current.
char XmlDecodeEntity(Parse& ps, std::string* raw) {
  static const struct {
    const char* name;
    char c;
  } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  XmlReader& in = ps.in;
  char name[10];
  unsigned n = 0;
  in.next();
  // A "<" ends the attempt: it begins markup, never part of an entity.
  while (n < 9 && in.cur() != ';' && in.cur() != 0 && in.cur() != '<') {
    name[n++] = static_cast<char>(in.cur());
    in.next();
  }
  name[n] = 0;
  if (raw) raw->assign(1, '&').append(name, n);
  if (in.cur() != ';') return 0;
  in.next();
  if (raw) raw->push_back(';');
  for (const auto& e : kEntities) {
    if (std::strcmp(name, e.name) == 0) return e.c;
  }
  return 0;
}

// A name up to a delimiter into `out`, entities decoded: false (error 7)
// for an empty name, one of more than 511 characters, the end of input or
// an unknown entity.
bool ReadName(Parse& ps, char* out) {
  uint32_t n = 0;
  while (ps.in.cur() != 0 && !IsDelimiter(ps.in.cur())) {
    char c = static_cast<char>(ps.in.cur());
    if (c == '&') {
      c = XmlDecodeEntity(ps, nullptr);
      if (c == 0) return false;
    } else {
      ps.in.next();
    }
    if (n == kXmlTokenMax) return false;
    out[n++] = c;
  }
  out[n] = 0;
  return n > 0 && ps.in.cur() != 0;
}

// A value up to the closing double quote (which stays current), entities
// decoded; false (error 7) as for names.
bool ReadValue(Parse& ps) {
  uint32_t n = 0;
  while (ps.in.cur() != 0 && ps.in.cur() != '"') {
    char c = static_cast<char>(ps.in.cur());
    if (c == '&') {
      c = XmlDecodeEntity(ps, nullptr);
      if (c == 0) return false;
    } else {
      ps.in.next();
    }
    if (n == kXmlTokenMax) return false;
    ps.token[n++] = c;
  }
  ps.token[n] = 0;
  return ps.in.cur() == '"';
}

// The attributes up to ">", "/" or the end. A name given again replaces
// the value of its first record; the records made so far are kept by name
// (ASCII letters folded), so an element of many attributes costs no walk
// along its list for each one.
bool ReadAttributes(Parse& ps, uint32_t node) {
  std::unordered_map<std::string, uint32_t> records;
  uint32_t last = 0;
  for (ps.skipSpace(); ps.in.cur() != '>' && ps.in.cur() != '/' && ps.in.cur() != 0; ps.skipSpace()) {
    if (!ReadName(ps, ps.attrName)) return false;
    ps.skipSpace();
    if (ps.in.cur() != '=') return false;
    ps.in.next();
    ps.skipSpace();
    if (ps.in.cur() != '"') return false;  // only double quotes delimit values
    ps.in.next();
    if (!ReadValue(ps)) return false;
    ps.in.next();
    std::string key(ps.attrName);
    for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    auto known = records.find(key);
    uint32_t rec = PutAttribute(ps.db, node, known == records.end() ? 0 : known->second, last, ps.attrName, ps.token);
    if (rec == 0) {
      ps.error = Z8XML_NO_MEMORY;
      return false;
    }
    if (known == records.end()) {
      records.emplace(std::move(key), rec);
      last = rec;
    }
  }
  return true;
}

uint32_t NameOf(Z8STR_DBTABLE* db, uint32_t node) {
  XmlNode n{};
  return ReadNode(db, node, &n) == Look::kNode ? n.name : 0;
}

// A node's text as the parse collects it: the pieces of the token buffer
// in order, each appended whole or, when it would carry the text past
// kXmlContentMax characters, dropped. The first piece becomes the node's
// content string at once; what follows it is kept here and appended to
// that string once, when the element closes, so that the heap never holds
// a string of every length the text passes through on its way.
class ContentPieces {
 public:
  ContentPieces(Z8STR_DBTABLE* db, uint32_t node) : db_(db), node_(node) {}

  // False when the heap has no room for the first piece. The first piece
  // goes to the heap straight from the token buffer: most elements have
  // one piece of text or none, and pay no copy for it.
  bool append(const char* piece, uint32_t n) {
    if (n == 0 || taken_ + n > kXmlContentMax) return true;
    taken_ += n;
    if (!first_) {
      first_ = true;
      return put(piece, n);
    }
    rest_.append(piece, n);
    return true;
  }
  // The rest of the text into the content string; false without room.
  bool store() {
    if (rest_.empty()) return true;
    bool ok = put(rest_.data(), rest_.size());
    rest_.clear();
    return ok;
  }

 private:
  bool put(const char* text, size_t n) {
    XmlNode x{};
    if (ReadNode(db_, node_, &x) != Look::kNode) return false;
    uint32_t content = x.content;
    if (!XmlStrAppendBuffer(db_, &content, text, n)) return false;
    x.content = content;
    return WriteNode(db_, node_, x);
  }

  Z8STR_DBTABLE* db_;
  uint32_t node_;
  bool first_ = false;
  size_t taken_ = 0;  // characters kept, the first piece's included
  std::string rest_;
};

// The content of `node` after its ">": text, child elements and the
// closing tag.
bool ReadContent(Parse& ps, uint32_t node, uint32_t depth) {
  XmlReader& in = ps.in;
  uint32_t n = 0, lastChild = 0;
  ContentPieces content(ps.db, node);
  auto flush = [&]() {
    bool ok = content.append(ps.token, n);
    n = 0;
    if (!ok) ps.error = Z8XML_NO_MEMORY;
    return ok;
  };
  auto push = [&](char c) {
    ps.token[n++] = c;
    return n < kXmlTokenMax || flush();
  };
  std::string raw;
  for (;;) {
    uint8_t c = in.cur();
    if (c == 0) return false;
    if (c == '<') {
      if (!flush()) return false;
      uint32_t child = XmlParseElement(ps, node, depth + 1, lastChild);
      if (child) {
        lastChild = child;
        continue;
      }
      if (!ps.closing) {
        // A child that fails fails its parent: with the heap's error when
        // the heap had no room for it, else as not well formed.
        if (ps.error != Z8XML_NO_MEMORY) ps.error = Z8XML_MALFORMED;
        return false;
      }
      ps.closing = false;
      in.next();
      if (!ReadName(ps, ps.attrName) || !StrEqualsNoCase(ps.db, NameOf(ps.db, node), ps.attrName)) return false;
      ps.skipSpace();
      if (in.cur() != '>') return false;
      in.next();
      if (!content.store()) {
        ps.error = Z8XML_NO_MEMORY;
        return false;
      }
      return true;
    }
    if (c == '&') {
      // A malformed entity keeps its raw characters.
      char decoded = XmlDecodeEntity(ps, &raw);
      if (decoded) {
        if (!push(decoded)) return false;
      } else {
        for (char r : raw) {
          if (!push(r)) return false;
        }
      }
      continue;
    }
    in.next();
    if (!push(static_cast<char>(c))) return false;
  }
}

// One element (and what lies before it), below `parent` or as a root; 0
// with ps.error on failure, or 0 with ps.closing when "</" came first.
uint32_t XmlParseElement(Parse& ps, uint32_t parent, uint32_t depth, uint32_t lastChild) {
  XmlReader& in = ps.in;
  // The prolog: declarations, comments and document types are skipped.
  for (;;) {
    while (in.cur() != 0 && in.cur() != '<') in.next();
    if (in.cur() == 0) return 0;
    in.next();
    if (in.cur() == '?' || in.cur() == '!') {
      while (in.cur() != 0 && in.cur() != '>') in.next();
      continue;
    }
    if (in.cur() == '>') continue;
    if (in.cur() == 0) return 0;
    break;
  }
  ps.skipSpace();
  if (in.cur() == '/') {
    ps.closing = true;
    ps.error = Z8XML_MALFORMED;
    return 0;
  }
  if (!ReadName(ps, ps.token) || depth > kXmlDepthMax) {
    ps.error = Z8XML_MALFORMED;
    return 0;
  }
  uint32_t node = parent ? AddChildAfter(ps.db, parent, ps.token, lastChild) : XmlNewNode(ps.db, ps.token);
  if (node == 0) {
    ps.error = Z8XML_NO_MEMORY;
    return 0;
  }
  ps.error = Z8XML_MALFORMED;  // what any failure below is, unless it says otherwise
  bool ok = ReadAttributes(ps, node);
  if (ok && in.cur() == '/') {
    in.next();
    ok = in.cur() == '>';
    if (ok) in.next();
  } else if (ok && in.cur() == '>') {
    in.next();
    ok = ReadContent(ps, node, depth);
  } else {
    ok = false;
  }
  if (!ok) {
    if (ps.error == Z8XML_OK) ps.error = Z8XML_MALFORMED;
    ps.closing = false;
    XmlFreeDoc(ps.db, node);
    return 0;
  }
  return node;
}

// The root of a whole parse and the last XML error it leaves; then the
// compaction steps of a document operation.
uint32_t ParseAll(Z8STR_DBTABLE* db, XmlReader& in) {
  std::unique_ptr<Parse> ps(new Parse(db, in));
  std::unique_ptr<BuildingTree> building(new BuildingTree);
  // Input that goes on past the limit reads as its end: a root that closed
  // before it stands, anything else fails.
  uint32_t root = XmlParseElement(*ps, 0, 1, 0);
  if (!root && in.overflowed()) ps->error = Z8XML_MALFORMED;
  building.reset();
  SetError(db, root ? Z8XML_OK : (ps->error ? ps->error : Z8XML_MALFORMED));
  HeapCompact(db, Z8_HEAP_STEPS_DOCUMENT);
  return root;
}

}  // namespace
}  // namespace z8xml

using namespace z8xml;

uint32_t XmlParseTxb(Z8STR_DBTABLE* db, uint32_t textBuffer) {
  if (!HasHeap(db)) return 0;
  if (TxbDataHandle(db, textBuffer) == 0) {
    SetError(db, Z8XML_NO_TEXT);
    return 0;
  }
  // The text stays pinned for the whole parse: nodes made meanwhile cannot
  // move it.
  TxbTextView text(db, textBuffer);
  if (!text.ok()) {
    SetError(db, Z8XML_NO_TEXT);
    return 0;
  }
  XmlReader in(text.data(), text.size());
  return ParseAll(db, in);
}

uint32_t XmlParseFile(Z8STR_DBTABLE* db, const std::string& path) {
  if (!HasHeap(db)) return 0;
  int fd = path.empty() ? -1 : platform::OpenRegularFile(path, O_RDONLY);
  if (fd < 0) {
    SetError(db, Z8XML_OPEN_FAILED);
    return 0;
  }
  XmlReader in(fd);
  uint32_t root = ParseAll(db, in);
  close(fd);
  return root;
}
