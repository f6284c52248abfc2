// Text buffers over the task's handle heap, and the WSTRING conversions to
// and from them.
//
// One frame serves every operation: a few compaction steps, the descriptor
// pinned and its magic checked, the data block pinned when the text is
// needed, and every pin released on every path (the pins' destructors).
// Nothing trusts the descriptor: its capacity must lie within the data
// block's real size, the text must end in a zero byte inside it, and a
// buffer may not name itself or share a block with the other buffer of an
// operation. A block-mode heap pins nothing, so these checks alone keep an
// operation from freeing a block it still reads.
#include "z8std/txb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/regular_file.h"
#include "z8/heap.h"
#include "z8/wstring.h"

namespace {

// The largest block either heap mode hands out for a text.
constexpr uint64_t kBlockMax = Z8HE_SIZE_MASK;
// Files move in pieces of this size.
constexpr uint32_t kFileChunk = 1024;
// Received bytes are read ahead in runs of at most this size.
constexpr uint32_t kReadAhead = 16384;
// The longest text a WSTRING takes.
constexpr uint32_t kWstringMax = 32000;

void SetError(Z8STR_DBTABLE* db, uint32_t code) {
  if (Z8VmStatus* st = VmStatus(db)) st->lastTextBufferError = code;
}

bool HasHeap(Z8STR_DBTABLE* db) { return db && VmStatus(db) && VmHandleHeap(db); }

// One pinned heap block, released with the scope.
class Pin {
 public:
  Pin() = default;
  ~Pin() { release(); }
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  bool lock(Z8STR_DBTABLE* db, uint32_t handle) {
    release();
    uint32_t bytes = 0;
    void* p = HeapLockSized(db, handle, &bytes);
    if (!p) return false;
    db_ = db;
    handle_ = handle;
    p_ = static_cast<uint8_t*>(p);
    size_ = bytes;
    return true;
  }
  void release() {
    if (p_) HeapUnlock(db_, handle_);
    p_ = nullptr;
    size_ = 0;
  }
  // Takes over another pin (the old block is released first).
  void take(Pin& other) {
    release();
    db_ = other.db_;
    handle_ = other.handle_;
    p_ = other.p_;
    size_ = other.size_;
    other.p_ = nullptr;
    other.size_ = 0;
  }

  // Lets the block go without unpinning it (someone else unpins it).
  void forget() { p_ = nullptr; }

  uint8_t* get() const { return p_; }
  uint32_t size() const { return size_; }
  uint32_t handle() const { return handle_; }

 private:
  Z8STR_DBTABLE* db_ = nullptr;
  uint32_t handle_ = 0;
  uint8_t* p_ = nullptr;
  uint32_t size_ = 0;
};

// A text buffer pinned for one operation.
struct Buffer {
  Pin desc, data;
  TxbDescriptor* d = nullptr;
  char* text = nullptr;
  uint32_t cap = 0;  // the usable capacity: the descriptor's, checked against the block
  uint32_t len = 0;

  uint32_t handle() const { return desc.handle(); }
};

// Pins the descriptor of `handle` and checks it.
bool OpenDescriptor(Z8STR_DBTABLE* db, uint32_t handle, Buffer* b) {
  if (!b->desc.lock(db, handle) || b->desc.size() < sizeof(TxbDescriptor)) return false;
  b->d = reinterpret_cast<TxbDescriptor*>(b->desc.get());
  return b->d->magic == Z8_TXB_MAGIC;
}

// Pins the data block and finds the text in it. Unmeasured, the text's
// length is left unknown (0), for a reader that stops at its zero byte
// anyway and reads only a part of a long text; that a zero byte lies
// inside the block is still checked, at once where the last byte is the
// zero byte that every text's growth and every write leave there.
enum class Measure { kLength, kNone };
bool OpenText(Z8STR_DBTABLE* db, Buffer* b, Measure measure = Measure::kLength) {
  uint32_t dh = b->d->dataHandle;
  if (dh == 0 || dh == b->handle() || !b->data.lock(db, dh)) return false;
  uint32_t cap = b->d->capacity;
  if (cap == 0 || cap > b->data.size()) return false;
  b->text = reinterpret_cast<char*>(b->data.get());
  b->cap = cap;
  if (measure == Measure::kNone) return b->text[cap - 1] == 0 || strnlen(b->text, cap) < cap;
  b->len = static_cast<uint32_t>(strnlen(b->text, cap));
  return b->len < cap;  // else no zero byte inside the block
}

// The operation's frame: compaction steps, then the buffer opened (with its
// text when `withText`); error 4 when it is no text buffer.
bool Open(Z8STR_DBTABLE* db, uint32_t handle, bool withText, Buffer* b, Measure measure = Measure::kLength) {
  HeapCompact(db, Z8_HEAP_STEPS_OPERATION);
  if (OpenDescriptor(db, handle, b) && (!withText || OpenText(db, b, measure))) return true;
  b->desc.release();
  b->data.release();
  SetError(db, Z8TXB_NOT_A_BUFFER);
  return false;
}

// The second buffer of a two-buffer operation: a buffer of its own, sharing
// no block with the first.
bool OpenOther(Z8STR_DBTABLE* db, uint32_t handle, const Buffer& first, Buffer* b) {
  uint32_t taken[] = {first.handle(), first.d->dataHandle};
  for (uint32_t h : taken) {
    if (handle == h) {
      SetError(db, Z8TXB_NOT_A_BUFFER);
      return false;
    }
  }
  bool ok = OpenDescriptor(db, handle, b) && b->d->dataHandle != taken[0] && b->d->dataHandle != taken[1] &&
            OpenText(db, b);
  if (!ok) {
    b->desc.release();
    b->data.release();
    SetError(db, Z8TXB_NOT_A_BUFFER);
  }
  return ok;
}

// The text and its zero byte moved to a new data block of `size` bytes (at
// least length + 1); false, with the buffer as it was, when the heap has no
// room for it.
bool MoveText(Z8STR_DBTABLE* db, Buffer* b, uint32_t size) {
  uint32_t nh = HandleHeapAlloc(db, size);
  Pin fresh;
  if (nh == 0 || !fresh.lock(db, nh) || fresh.size() < size) {
    fresh.release();
    HeapFree(db, nh);
    return false;
  }
  std::memcpy(fresh.get(), b->text, b->len + 1u);
  uint32_t old = b->data.handle();
  b->data.take(fresh);
  HeapFree(db, old);
  b->d->dataHandle = nh;
  b->d->capacity = size;
  b->cap = size;
  b->text = reinterpret_cast<char*>(b->data.get());
  return true;
}

// The data block made to hold at least `size` bytes; a larger one is made
// first, so that the text stays whole when the heap is full.
bool Reserve(Z8STR_DBTABLE* db, Buffer* b, uint64_t size) {
  if (size <= b->cap) return true;
  if (size > kBlockMax || !MoveText(db, b, static_cast<uint32_t>(size))) {
    SetError(db, Z8TXB_NO_MEMORY);
    return false;
  }
  return true;
}

// The text := n bytes (which never lie in this buffer's blocks).
bool Store(Z8STR_DBTABLE* db, Buffer* b, const void* bytes, uint32_t n) {
  if (!Reserve(db, b, static_cast<uint64_t>(n) + 1)) return false;
  if (n) std::memmove(b->text, bytes, n);
  b->text[n] = 0;
  b->len = static_cast<uint32_t>(strnlen(b->text, n));
  b->d->position = 0;
  SetError(db, Z8TXB_OK);
  return true;
}

// Appends n bytes up to their first zero byte.
bool Append(Z8STR_DBTABLE* db, Buffer* b, const char* text, size_t n) {
  size_t add = text ? strnlen(text, n) : 0;
  if (!Reserve(db, b, static_cast<uint64_t>(b->len) + add + 1)) return false;
  if (add) std::memcpy(b->text + b->len, text, add);
  b->len += static_cast<uint32_t>(add);
  b->text[b->len] = 0;
  SetError(db, Z8TXB_OK);
  return true;
}

// Reads the open file into the buffer: at most its capacity less one byte,
// in pieces; a short piece (the file shrank or a read failed) ends the read
// with its bytes kept.
void ReadInto(int fd, Buffer* b) {
  uint32_t want = b->cap - 1, got = 0;
  while (got < want) {
    uint32_t piece = std::min(kFileChunk, want - got);
    ssize_t n = read(fd, b->text + got, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
    if (static_cast<uint32_t>(n) < piece) break;
  }
  b->text[got] = 0;
  b->len = static_cast<uint32_t>(strnlen(b->text, got));
}

unsigned PageOf(bool utf8) { return utf8 ? platform::kCodePageUtf8 : platform::kCodePageAnsi; }

// The text converted between code pages through UTF-16.
bool Convert(Z8STR_DBTABLE* db, uint32_t handle, unsigned from, unsigned to) {
  Buffer b;
  if (!Open(db, handle, true, &b)) return false;
  std::string out;
  try {
    std::u16string wide = platform::BytesToWide(from, b.text, b.len);
    out = platform::WideToBytes(to, wide.data(), wide.size());
  } catch (const std::bad_alloc&) {
    SetError(db, Z8TXB_NO_CONVERSION);
    return false;
  }
  if (out.size() >= kBlockMax) {
    SetError(db, Z8TXB_NO_MEMORY);
    return false;
  }
  return Store(db, &b, out.data(), static_cast<uint32_t>(out.size()));
}

// Bytes gathered for one operation, in room that only grows and is kept
// for the next one.
class GatherRoom {
 public:
  char* data() const { return bytes_.get(); }
  // Room for `size` bytes, the first `keep` of them kept; false when memory
  // is short (nothing lost).
  bool reserve(uint64_t size, uint64_t keep) {
    if (size <= size_) return true;
    uint64_t grown = std::max<uint64_t>(size, 2 * size_);
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[grown]);
    if (!fresh) return false;
    if (keep) std::memcpy(fresh.get(), bytes_.get(), keep);
    bytes_ = std::move(fresh);
    size_ = grown;
    return true;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  uint64_t size_ = 0;
};

void CountCreated(Z8STR_DBTABLE* db) {
  uint32_t& n = VmStatus(db)->textBufferCount;
  if (n != UINT32_MAX) ++n;
}

}  // namespace

uint32_t TxbNew(Z8STR_DBTABLE* db, uint32_t initialSize, const char* text) {
  if (!HasHeap(db)) return 0;
  uint64_t len = text ? std::strlen(text) : 0;
  uint64_t cap = std::max<uint64_t>(initialSize, text ? len + 1 : 0);
  if (cap == 0) return 0;
  HeapCompact(db, Z8_HEAP_STEPS_OPERATION);
  if (cap > kBlockMax) {
    SetError(db, Z8TXB_NO_MEMORY);
    return 0;
  }
  uint32_t handle = HandleHeapAlloc(db, sizeof(TxbDescriptor));
  uint32_t data = handle ? HandleHeapAlloc(db, static_cast<uint32_t>(cap)) : 0;
  Buffer b;
  if (data == 0 || !b.desc.lock(db, handle) || !b.data.lock(db, data) || b.desc.size() < sizeof(TxbDescriptor) ||
      b.data.size() < cap) {
    b.desc.release();
    b.data.release();
    HeapFree(db, data);
    HeapFree(db, handle);
    SetError(db, Z8TXB_NO_MEMORY);
    return 0;
  }
  auto* d = reinterpret_cast<TxbDescriptor*>(b.desc.get());
  *d = TxbDescriptor{Z8_TXB_MAGIC, static_cast<uint32_t>(cap), 0, data};
  if (text) std::memcpy(b.data.get(), text, len + 1);
  CountCreated(db);
  SetError(db, Z8TXB_OK);
  return handle;
}

bool TxbFree(Z8STR_DBTABLE* db, uint32_t handle) {
  if (!HasHeap(db)) return false;
  Buffer b;
  if (!OpenDescriptor(db, handle, &b)) {
    b.desc.release();
    SetError(db, Z8TXB_NOT_A_BUFFER);
    return false;
  }
  uint32_t data = b.d->dataHandle;
  b.d->magic = 0;  // a handle that comes back to this block is no buffer
  b.desc.release();
  if (data != handle) HeapFree(db, data);
  HeapFree(db, handle);
  uint32_t& n = VmStatus(db)->textBufferCount;
  if (n > 0) --n;
  SetError(db, Z8TXB_OK);
  HeapCompact(db, Z8_HEAP_STEPS_OPERATION);
  return true;
}

uint32_t TxbLength(Z8STR_DBTABLE* db, uint32_t handle) {
  Buffer b;
  if (!HasHeap(db) || !Open(db, handle, true, &b)) return 0;
  SetError(db, Z8TXB_OK);
  return b.len;
}

uint32_t TxbGetData(Z8STR_DBTABLE* db, uint32_t handle, char* dst, uint32_t size) {
  Buffer b;
  // Only what is copied is read: a STRING's worth of a long text costs a
  // STRING's worth.
  if (size == 0 || !dst || !HasHeap(db) || !Open(db, handle, true, &b, Measure::kNone)) return 0;
  uint32_t n = static_cast<uint32_t>(strnlen(b.text, std::min(size - 1, b.cap)));
  std::memcpy(dst, b.text, n);
  dst[n] = 0;
  SetError(db, Z8TXB_OK);
  return n;
}

bool TxbReserve(Z8STR_DBTABLE* db, uint32_t handle, uint32_t size) {
  Buffer b;
  if (!HasHeap(db) || !Open(db, handle, true, &b) || !Reserve(db, &b, size)) return false;
  SetError(db, Z8TXB_OK);
  return true;
}

bool TxbSet(Z8STR_DBTABLE* db, uint32_t handle, const void* bytes, uint32_t count) {
  Buffer b;
  if (!HasHeap(db) || !Open(db, handle, true, &b)) return false;
  return Store(db, &b, bytes, bytes ? count : 0);
}

bool TxbCopy(Z8STR_DBTABLE* db, uint32_t dst, uint32_t src) {
  Buffer s, d;
  if (!HasHeap(db) || !Open(db, src, true, &s) || !OpenOther(db, dst, s, &d)) return false;
  return Store(db, &d, s.text, s.len);
}

bool TxbRewind(Z8STR_DBTABLE* db, uint32_t handle) {
  Buffer b;
  if (!HasHeap(db) || !Open(db, handle, false, &b)) return false;
  b.d->position = 0;
  SetError(db, Z8TXB_OK);
  return true;
}

bool TxbGetLine(Z8STR_DBTABLE* db, uint32_t handle, char* dst, uint32_t size) {
  Buffer b;
  // Only the line is read, never the whole text: reading a long text line
  // by line costs its length, not its length times its lines.
  if (size == 0 || !dst || !HasHeap(db) || !Open(db, handle, true, &b, Measure::kNone)) return false;
  uint32_t pos = b.d->position;
  if (pos >= b.cap || b.text[pos] == 0) {
    dst[0] = 0;
    return false;
  }
  SetError(db, Z8TXB_OK);
  // Room for size - 2 characters (none for a destination of one or two
  // bytes, which keeps its zero byte only).
  uint32_t room = size < 2 ? 0 : size - 2, n = 0;
  while (pos < b.cap && b.text[pos] != 0) {
    if (b.text[pos] == '\r' && pos + 1 < b.cap && b.text[pos + 1] == '\n') {
      pos += 2;
      break;
    }
    if (n == room) {
      SetError(db, Z8TXB_LINE_CUT);
      break;
    }
    dst[n++] = b.text[pos++];
  }
  dst[n] = 0;
  b.d->position = pos;
  return true;
}

bool TxbAppend(Z8STR_DBTABLE* db, uint32_t handle, const char* text, size_t n) {
  Buffer b;
  if (!HasHeap(db) || !Open(db, handle, true, &b)) return false;
  return Append(db, &b, text, n);
}

bool TxbAppend(Z8STR_DBTABLE* db, uint32_t handle, const char* text) {
  return TxbAppend(db, handle, text, text ? std::strlen(text) : 0);
}

uint32_t TxbAppendPieces(Z8STR_DBTABLE* db, uint32_t handle, uint32_t pieceSize, uint32_t maxPieces,
                         const std::function<uint32_t(char* bytes, uint32_t want)>& read,
                         const std::function<uint32_t()>& waiting) {
  Buffer b;
  if (pieceSize == 0 || !HasHeap(db) || !Open(db, handle, true, &b)) return 0;
  // The bytes are read straight into the thread's own room, kept from call
  // to call (a task receives on its own thread), so that a call pays
  // neither for fresh pages nor for a copy on the way: each piece's text
  // moves down behind the texts before it only when a zero byte cut one of
  // them. The buffer then takes them all at once.
  thread_local GatherRoom t_room;
  GatherRoom& gathered = t_room;
  uint64_t kept = 0;  // bytes of the pieces' texts, at the room's start
  // An arena answers exactly whether a block would find room; a block-mode
  // heap cannot (only the system allocator knows), so there the buffer
  // grows before the bytes that need the room are read, and nothing is read
  // for which it has none.
  const bool blockMode = (VmHandleHeap(db)->mode & Z8_HEAP_BLOCK_MODE) != 0;
  const uint32_t capBefore = b.cap;
  bool grown = false;
  // Would `more` bytes beyond those kept find room in the buffer?
  auto room = [&](uint64_t more) {
    uint64_t need = static_cast<uint64_t>(b.len) + kept + more + 1;
    return need <= b.cap || (!blockMode && need <= kBlockMax && HeapRoomFor(db, static_cast<uint32_t>(need)));
  };
  // Bytes the buffer holds beyond its text and those kept.
  auto spare = [&] { return b.cap - std::min<uint64_t>(b.cap, b.len + kept + 1); };
  // Block mode: the buffer grown for all the bytes the call may still take
  // (`budget`, no more than are `ready`), else for one piece of them; false
  // when not even that finds room.
  auto grow = [&](uint64_t budget, uint64_t ready) {
    uint64_t base = static_cast<uint64_t>(b.len) + kept + 1;
    uint64_t all = std::min(budget, ready), one = std::min<uint64_t>(all, pieceSize);
    for (uint64_t more : {all, one}) {
      if (base + more <= kBlockMax && MoveText(db, &b, static_cast<uint32_t>(base + more))) {
        grown = true;
        return true;
      }
      if (one == all) break;
    }
    return false;
  };
  // Bytes are read ahead, many pieces at once, only as far as room is sure
  // for all of them; else one piece at a time, so that the piece that finds
  // no room is the last one read (in an arena; in block mode none is read).
  const uint32_t aheadMax = std::max(pieceSize, kReadAhead / pieceSize * pieceSize);
  const char* run = nullptr;  // the bytes of the last read
  uint32_t have = 0, at = 0, pieces = 0, counted = 0;
  uint32_t error = Z8TXB_OK;
  while (pieces < maxPieces) {
    if (at == have) {
      uint64_t budget = static_cast<uint64_t>(maxPieces - pieces) * pieceSize;
      uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(budget, aheadMax));
      if (blockMode) {
        // Whole pieces into the room the buffer has; when it lacks room for
        // one, it grows first, unless nothing waits.
        if (spare() < pieceSize) {
          uint64_t ready = waiting ? waiting() : budget;
          if (ready == 0) break;
          if (spare() < std::min<uint64_t>(ready, pieceSize) && !grow(budget, ready)) {
            error = Z8TXB_NO_MEMORY;
            break;
          }
        }
        uint64_t fits = spare() < pieceSize ? spare() : spare() / pieceSize * pieceSize;
        want = static_cast<uint32_t>(std::min<uint64_t>(want, fits));
      } else if (want > pieceSize && !room(want)) {
        want = pieceSize;
      }
      if (!gathered.reserve(kept + want, kept)) {
        error = Z8TXB_NO_MEMORY;
        break;
      }
      char* into = gathered.data() + kept;
      have = std::min(read(into, want), want);
      run = into;
      at = 0;
      if (have == 0) break;
    }
    uint32_t got = std::min(pieceSize, have - at);
    const char* piece = run + at;
    at += got;
    ++pieces;
    size_t add = strnlen(piece, got);
    if (!room(add)) {
      error = Z8TXB_NO_MEMORY;
      break;
    }
    char* end = gathered.data() + kept;
    if (piece != end) std::memmove(end, piece, add);
    kept += add;
    counted += got;
  }
  if (kept > 0 && !Append(db, &b, gathered.data(), kept)) return 0;
  // Room made that the pieces did not fill goes back: the buffer keeps
  // exactly what its text needs, or what it had before the call.
  uint32_t fit = std::max(capBefore, b.len + 1);
  if (grown && fit < b.cap) MoveText(db, &b, fit);
  SetError(db, error);
  return counted;
}

bool TxbAppendTxb(Z8STR_DBTABLE* db, uint32_t dst, uint32_t src) {
  Buffer s, d;
  if (!HasHeap(db) || !Open(db, src, true, &s) || !OpenOther(db, dst, s, &d)) return false;
  return Append(db, &d, s.text, s.len);
}

bool TxbReadFile(Z8STR_DBTABLE* db, uint32_t handle, const std::string& path) {
  Buffer b;
  if (!HasHeap(db) || !Open(db, handle, true, &b)) return false;
  int fd = path.empty() ? -1 : platform::OpenRegularFile(path, O_RDONLY);
  if (fd < 0) {
    b.text[0] = 0;
    SetError(db, Z8TXB_READ_FAILED);
    return false;
  }
  ReadInto(fd, &b);
  close(fd);
  SetError(db, Z8TXB_OK);
  return true;
}

uint32_t TxbNewFromFile(Z8STR_DBTABLE* db, const std::string& path) {
  if (!HasHeap(db)) return 0;
  struct stat st {};
  int fd = path.empty() ? -1 : platform::OpenRegularFile(path, O_RDONLY, &st);
  if (fd < 0 || st.st_size <= 0) {
    if (fd >= 0) close(fd);
    SetError(db, Z8TXB_READ_FAILED);
    return 0;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint32_t handle = size + 1 > kBlockMax ? 0 : TxbNew(db, static_cast<uint32_t>(size + 1), nullptr);
  if (handle == 0) {
    close(fd);
    SetError(db, Z8TXB_NO_MEMORY);
    return 0;
  }
  Buffer b;
  if (Open(db, handle, true, &b)) {
    ReadInto(fd, &b);
    SetError(db, Z8TXB_OK);
  }
  close(fd);
  return handle;
}

bool TxbWriteFile(Z8STR_DBTABLE* db, uint32_t handle, const std::string& path) {
  Buffer b;
  if (!HasHeap(db) || !Open(db, handle, true, &b)) return false;
  // Only a regular file is replaced: a FIFO, a folder or a device under the
  // name stays as it is.
  struct stat st {};
  bool refused = path.empty() || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  if (refused || !platform::SaveFileAtomic(path, b.text, b.len, kFileChunk)) {
    SetError(db, Z8TXB_WRITE_FAILED);
    return false;
  }
  SetError(db, Z8TXB_OK);
  return true;
}

bool TxbAnsiToUtf8(Z8STR_DBTABLE* db, uint32_t handle) {
  return HasHeap(db) && Convert(db, handle, platform::kCodePageAnsi, platform::kCodePageUtf8);
}

bool TxbUtf8ToAnsi(Z8STR_DBTABLE* db, uint32_t handle) {
  return HasHeap(db) && Convert(db, handle, platform::kCodePageUtf8, platform::kCodePageAnsi);
}

uint32_t TxbDataHandle(Z8STR_DBTABLE* db, uint32_t handle) {
  if (!HasHeap(db)) return 0;
  Pin p;
  if (!p.lock(db, handle) || p.size() < sizeof(TxbDescriptor)) return 0;
  return reinterpret_cast<const TxbDescriptor*>(p.get())->dataHandle;
}

bool WstrFromTxb(Z8STR_DBTABLE* db, void* var, uint32_t handle, bool utf8) {
  Buffer b;
  if (!var || !HasHeap(db) || !Open(db, handle, true, &b)) return false;
  SetError(db, Z8TXB_OK);
  if (b.len > kWstringMax) return false;
  std::u16string wide;
  try {
    wide = platform::BytesToWide(PageOf(utf8), b.text, b.len);
  } catch (const std::bad_alloc&) {
    SetError(db, Z8TXB_NO_CONVERSION);
    return false;
  }
  return VmStringAssign(db, var, wide.data(), static_cast<uint32_t>(wide.size())) != 0;
}

bool WstrToTxb(Z8STR_DBTABLE* db, void* var, uint32_t handle, bool utf8) {
  if (!var || !HasHeap(db)) return false;
  uint32_t n = 0;
  const char16_t* p = WstrText(db, var, &n);
  std::string bytes;
  try {
    std::u16string wide(p ? p : u"", p ? n : 0);
    wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
    bytes = platform::WideToBytes(PageOf(utf8), wide.data(), wide.size());
  } catch (const std::bad_alloc&) {
    SetError(db, Z8TXB_NO_CONVERSION);
    return false;
  }
  return TxbSet(db, handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TxbTextView::TxbTextView(Z8STR_DBTABLE* db, uint32_t handle) : db_(db) {
  Buffer b;
  if (!HasHeap(db) || !Open(db, handle, true, &b)) return;
  // The pins pass to the view: it unpins both blocks when it ends.
  handle_ = handle;
  dataHandle_ = b.d->dataHandle;
  text_ = b.text;
  size_ = b.len;
  b.desc.forget();
  b.data.forget();
}

TxbTextView::~TxbTextView() {
  if (!text_) return;
  HeapUnlock(db_, dataHandle_);
  HeapUnlock(db_, handle_);
}
