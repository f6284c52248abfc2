// Text buffers: texts of any length in the task's handle heap, held by the
// application as DINT handles. A buffer is a descriptor block naming a data
// block that holds the text and its zero byte.
//
// Every operation spends a few compaction steps first, pins the blocks it
// works on for its own span only, checks the descriptor's magic and keeps
// every read and write within the blocks' real sizes (a buffer may come
// back from an edited ".hot" image). Each leaves its code in the status
// record's last text-buffer error; without a heap they answer 0 or false at
// once and leave the error as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "z8/database.h"

struct TxbDescriptor {
  uint32_t magic;       // Z8_TXB_MAGIC
  uint32_t capacity;    // bytes of the data block: the text and its zero byte
  uint32_t position;    // where the next line starts
  uint32_t dataHandle;  // the data block, in the same heap
};
static_assert(sizeof(TxbDescriptor) == 16);
static_assert(offsetof(TxbDescriptor, capacity) == 4);
static_assert(offsetof(TxbDescriptor, position) == 8);
static_assert(offsetof(TxbDescriptor, dataHandle) == 12);

#define Z8_TXB_MAGIC 0x425854u  // "TXB" and a zero byte in memory order

// The last text-buffer error.
enum : uint32_t {
  Z8TXB_OK = 0,
  Z8TXB_NOT_A_BUFFER = 4,   // not a text buffer (or held twice by one operation)
  Z8TXB_LINE_CUT = 5,       // the line was longer than the destination
  Z8TXB_READ_FAILED = 6,    // the file is missing, empty or cannot be read
  Z8TXB_WRITE_FAILED = 7,   // the file cannot be created or written
  Z8TXB_NO_MEMORY = 9,      // the heap has no room
  Z8TXB_NO_CONVERSION = 10  // no memory to convert between code pages
};

// A new buffer of capacity max(initialSize, length of `text` + 1) holding
// `text` (zero-terminated, or null for none); 0 on failure. Size 0 without
// a text answers 0 and leaves the error as it is.
uint32_t TxbNew(Z8STR_DBTABLE* db, uint32_t initialSize, const char* text);
bool TxbFree(Z8STR_DBTABLE* db, uint32_t handle);
// The bytes before the first zero byte (0 on error).
uint32_t TxbLength(Z8STR_DBTABLE* db, uint32_t handle);
// At most size - 1 bytes of the text and a zero byte into `dst`; answers the
// bytes copied. Size 0 answers 0 at once.
uint32_t TxbGetData(Z8STR_DBTABLE* db, uint32_t handle, char* dst, uint32_t size);
// Makes the data block hold at least `size` bytes (exactly that when it
// grows); the text and the read position stay.
bool TxbReserve(Z8STR_DBTABLE* db, uint32_t handle, uint32_t size);
// The text := `count` bytes as they are; the read position goes to 0.
bool TxbSet(Z8STR_DBTABLE* db, uint32_t handle, const void* bytes, uint32_t count);
bool TxbCopy(Z8STR_DBTABLE* db, uint32_t dst, uint32_t src);
bool TxbRewind(Z8STR_DBTABLE* db, uint32_t handle);
// The next line (ended by CR LF only) into `dst` of `size` bytes: at most
// size - 2 characters, the rest of a longer line staying for the next call
// (error 5). False with an empty destination at the end of the text.
bool TxbGetLine(Z8STR_DBTABLE* db, uint32_t handle, char* dst, uint32_t size);
// Appends `n` bytes up to the first zero byte among them.
bool TxbAppend(Z8STR_DBTABLE* db, uint32_t handle, const char* text, size_t n);
bool TxbAppend(Z8STR_DBTABLE* db, uint32_t handle, const char* text);
bool TxbAppendTxb(Z8STR_DBTABLE* db, uint32_t dst, uint32_t src);
// Appends what `read` gives (a read that never waits: at most `want` bytes
// into `bytes`, 0 when nothing more is there), taken as pieces of at most
// `pieceSize` bytes, each up to its first zero byte, at most `maxPieces` of
// them: as one append of them all, the buffer left with exactly the size
// they need (or the capacity it had). Nothing is read for which the buffer
// has no room: in an arena, bytes are read ahead of the pieces only as far
// as room is sure, and a piece the heap would have no room for ends the
// pieces (error 9) and is not appended, so that nothing behind it has been
// read; in block mode, where only the system allocator knows, the buffer
// grows before the bytes are read (for all the call may take, else for one
// piece), and when it cannot, the call ends with error 9 having read
// nothing more. `waiting`, when given, answers how many bytes `read` has
// ready now: block mode then grows for no more than those (and for none
// when none wait). Answers the bytes of the pieces appended, zero bytes and
// what follows them included.
uint32_t TxbAppendPieces(Z8STR_DBTABLE* db, uint32_t handle, uint32_t pieceSize, uint32_t maxPieces,
                         const std::function<uint32_t(char* bytes, uint32_t want)>& read,
                         const std::function<uint32_t()>& waiting = {});
// Files by host path (the caller applies the path rule; "" is refused).
// Reading fills the buffer's capacity less one byte at most; writing
// replaces the whole file at once, or leaves the old one as it was.
bool TxbReadFile(Z8STR_DBTABLE* db, uint32_t handle, const std::string& path);
bool TxbWriteFile(Z8STR_DBTABLE* db, uint32_t handle, const std::string& path);
// A new buffer holding the whole regular file at `path`, sized by the open
// file; 0 on failure (error 6, or 9 when the heap cannot hold it). A buffer
// made before a failed read is answered, empty.
uint32_t TxbNewFromFile(Z8STR_DBTABLE* db, const std::string& path);
// The text from the ANSI code page (Windows-1252) to UTF-8, and back.
bool TxbAnsiToUtf8(Z8STR_DBTABLE* db, uint32_t handle);
bool TxbUtf8ToAnsi(Z8STR_DBTABLE* db, uint32_t handle);
// The descriptor's data handle, without the magic check; 0 when the handle
// names no block that could hold a descriptor.
uint32_t TxbDataHandle(Z8STR_DBTABLE* db, uint32_t handle);

// The WSTRING variable `var` := the buffer's text converted from UTF-8 or
// the ANSI code page; false for a text of more than 32000 bytes or no buffer.
bool WstrFromTxb(Z8STR_DBTABLE* db, void* var, uint32_t handle, bool utf8);
// The buffer's text := the WSTRING converted to UTF-8 or the ANSI code page.
bool WstrToTxb(Z8STR_DBTABLE* db, void* var, uint32_t handle, bool utf8);

// A buffer's text pinned for reading during one operation, after the
// operation's compaction steps: `size` bytes before the zero byte, all of
// them inside the data block. Not ok (error 4) for anything but a text
// buffer; nothing of the heap may be allocated or freed while it is held.
class TxbTextView {
 public:
  TxbTextView(Z8STR_DBTABLE* db, uint32_t handle);
  ~TxbTextView();
  TxbTextView(const TxbTextView&) = delete;
  TxbTextView& operator=(const TxbTextView&) = delete;

  bool ok() const { return text_ != nullptr; }
  const char* data() const { return text_; }
  uint32_t size() const { return size_; }

 private:
  Z8STR_DBTABLE* db_;
  uint32_t handle_ = 0, dataHandle_ = 0;
  const char* text_ = nullptr;
  uint32_t size_ = 0;
};
