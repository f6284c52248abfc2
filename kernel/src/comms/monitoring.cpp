// Monitoring and debug requests of the workbench. One table gives every
// sub-request code its room, whether it needs a virtual machine and the
// function that writes its answer; the request walk reads only that table.
//
// A request is outside input: every index, offset and pointer it names is
// checked against the table or area it reads, and a sub-request that names
// nothing fails the whole request as an unserved code does.
#include "z8/monitoring.h"

#include <cstring>
#include <iterator>

#include "comms/wire.h"
#include "z8/codesections.h"
#include "z8/commserver.h"
#include "z8/database.h"
#include "z8/recorder.h"
#include "z8/symbols.h"
#include "z8/vmclock.h"
#include "z8/wstring.h"

namespace {

using wire::Be16;
using wire::Be32;
using wire::PutBe16;
using wire::PutBe32;

// In place of a code, this byte marks a six-byte sub-request that names its value by a 32-bit
// offset into the structured area.
constexpr uint8_t kOffsetForm = 31;
// Limits the listing that Symbol appends: no entry is added once the reply holds this many
// answers.
constexpr uint32_t kListingAnswers = 50;
constexpr uint32_t kTypePage = 512;
// Sized for the longer of the two symbol forms: 14 fixed bytes, the name and one byte more, so one
// buffer serves both codes.
constexpr uint32_t kDescriptionMax = 14 + Z8_SYMBOL_NAME_MAX + 1;

// One decoded sub-request. In offset form `index` stays 0, and in short form `offset` stays 0, so
// a writer that supports both must test `offsetForm` before it uses either.
struct Sub {
  uint8_t code;
  uint16_t index;
  bool offsetForm;
  uint32_t offset;
  bool last;  // the last sub-request of the request
};

// The reply under construction.
struct Reply {
  Z8STR_DBTABLE* db;
  uint8_t* out;      // reply data; byte 0 is the answer count
  uint32_t pos = 1;  // bytes written
  // Counts only what follows the answer count in byte 0, so the caller's buffer must hold
  // Z8_MONITOR_ROOM + 1 bytes.
  uint32_t room = Z8_MONITOR_ROOM;
  uint32_t answers = 0;

  // Take moves `pos`, so a writer must fetch this pointer before it takes room, or it would write
  // behind its own answer.
  uint8_t* at() { return out + pos; }
  // Takes `n` bytes of room for an answer; false when they do not fit.
  bool Take(uint32_t n) {
    // On failure neither `room` nor `pos` changes. Writers that must fill the buffer before they
    // know their length test `room` for the worst case first and take the true length afterwards.
    if (n > room) return false;
    room -= n;
    pos += n;
    return true;
  }
};

// An answer writer: false fails the request (room, bounds). `counted`
// is cleared by codes whose answer does not count.
using Writer = bool (*)(Reply& r, const Sub& s, bool* counted);

// `machine` is tested before `write` is called, so writers in such rows use the status and tables
// without a null check. A row with `machine` false must handle a null `db` itself.
struct CodeRow {
  bool served;
  bool machine;  // needs a virtual machine
  Writer write;
};

// ---- Helpers ----------------------------------------------------------------------

Z8VmStatus* Status(const Reply& r) { return VmStatus(r.db); }

// Gives 1 when `bit` is set in the lock byte of the same index, else 0. Structured-area bytes have
// no lock entry, and a missing entry reads as unlocked instead of failing the request.
uint8_t LockBit(const Reply& r, const Sub& s, uint8_t bit) {
  if (s.offsetForm) return 0;
  const uint8_t* lock = static_cast<const uint8_t*>(z8_element(r.db, Z8T_LOCKS, s.index));
  return lock && (*lock & bit) ? 1 : 0;
}

// Host pointer to `n` bytes at an offset of the structured area, or null.
uint8_t* StructBytes(const Reply& r, uint32_t offset, uint32_t n) {
  const Z8STR_DBTABLE& d = r.db[Z8T_STRUCT];
  uint64_t size = z8_table_bytes(&d);
  // The sum is made in 64 bits: offset 0xFFFFFFFF with 4 bytes would wrap to 3 in 32 bits and pass
  // the test.
  if (static_cast<uint64_t>(offset) + n > size) return nullptr;
  uint8_t* base = static_cast<uint8_t*>(z8_resolve_n(r.db, d.data, size));
  return base ? base + offset : nullptr;
}

// The variable a sub-request of a value code names: table element or
// structured-area bytes.
uint8_t* Variable(const Reply& r, const Sub& s, unsigned table, uint32_t width) {
  if (s.offsetForm) return StructBytes(r, s.offset, width);
  // An element narrower than the value would let the read run into the next element or past the
  // table, so it counts as no variable.
  if (r.db[table].elementSize < width) return nullptr;
  return static_cast<uint8_t*>(z8_element(r.db, table, s.index));
}

// A value of `width` bytes (little-endian in the table) as big-endian.
void PutValue(uint8_t* out, const uint8_t* value, uint32_t width) {
  // Copies from the last byte to the first: a 16-bit 0x1234 stored as 34 12 goes out as 12 34.
  for (uint32_t i = 0; i < width; ++i) out[i] = value[width - 1 - i];
}

// A kernel STRING record at a VM address, whole inside memory the task owns.
const Z8String* StringAt(const Reply& r, uint32_t address) {
  if (address == 0) return nullptr;
  // Two steps are needed because the record's size depends on its first byte: two bytes are
  // resolved to read it, then the whole record is resolved again at its full size.
  const auto* head = static_cast<const uint8_t*>(z8_resolve_n(r.db, address, 2));
  if (!head) return nullptr;
  return static_cast<const Z8String*>(z8_resolve_n(r.db, address, Z8_STRING_SIZE(head[0])));
}

// Writes lock byte, length, text and a closing zero, so "abc" takes 6 bytes. A null `str` fails
// the request, which lets callers pass a lookup result straight in.
bool PutString(Reply& r, uint8_t lock, const Z8String* str) {
  if (!str) return false;
  // A current length above the maximum reads as the maximum.
  uint32_t n = str->len <= str->maxLen ? str->len : str->maxLen;
  uint8_t* o = r.at();
  if (!r.Take(n + 3)) return false;
  o[0] = lock;
  o[1] = static_cast<uint8_t>(n);
  std::memcpy(o + 2, str->text, n);
  o[2 + n] = 0;
  return true;
}

// Writes a bare 32-bit value, high byte first, with no lock byte before it.
bool PutU32(Reply& r, uint32_t v) {
  uint8_t* o = r.at();
  if (!r.Take(4)) return false;
  PutBe32(o, v);
  return true;
}

// Target of reference `index` (table 26), `n` bytes, or null.
const uint8_t* Referenced(const Reply& r, uint16_t index, uint32_t n) {
  const void* ref = z8_element(r.db, Z8T_REFERENCES, index);
  // The width of the table's elements is checked before four bytes are read as an address. Address
  // 0 means the reference has no target, and the request then fails.
  if (!ref || r.db[Z8T_REFERENCES].elementSize < 4) return nullptr;
  uint32_t address = z8_rd32(ref);
  return address ? static_cast<const uint8_t*>(z8_resolve_n(r.db, address, n)) : nullptr;
}

// ---- Codes ----------------------------------------------------------------------------

bool Identification(Reply& r, const Sub& s, bool*) {
  // The string is written straight into the reply and its length is known only afterwards, so room
  // for the longest answer is required beforehand.
  if (r.room < 280) return false;
  uint8_t* o = r.at();
  uint32_t n = GetIdentificationString(r.db, s.index, o + 1);
  o[0] = static_cast<uint8_t>(n);
  return r.Take(n + 1);
}

// Index 0 answers the name held in the machine's status, any other index the text in the running
// code. With no machine the answer is an empty name: a zero length and a zero terminator.
bool AppName(Reply& r, const Sub& s, bool*) {
  uint8_t* o = r.at();
  if (!r.db) {
    if (!r.Take(2)) return false;
    o[0] = o[1] = 0;
    return true;
  }
  const char* text = nullptr;
  size_t len = 0;
  if (s.index == 0) {
    text = Status(r)->appName;
    len = ::strnlen(text, sizeof(Status(r)->appName));
  } else {
    CodeImage code = VmRunningCode(r.db);
    CodeExtension ext;
    uint32_t app = AppRecordOffset(code);
    // The text starts 44 bytes further into the record when the code has an extension for which
    // `has(27)` holds.
    size_t at = app + (ReadCodeExtension(code, &ext) && ext.has(27) ? 44 : 0);
    // A missing record or unreadable text gives an empty name, not a failed request. `text` is
    // then still null, which is why the copy below depends on `len`.
    if (app != 0 && code.textLen(at, 256, &len)) text = reinterpret_cast<const char*>(code.data + at);
    else len = 0;
  }
  // The length must fit its single byte, so the longest answer is 257 bytes with length and
  // terminator.
  if (len > 255) len = 255;
  if (!r.Take(static_cast<uint32_t>(len) + 2)) return false;
  o[0] = static_cast<uint8_t>(len);
  if (len) std::memcpy(o + 1, text, len);
  o[1 + len] = 0;
  return true;
}

// The answer has two lengths: the status word alone, or 6 bytes with program and offset added when
// Z8S_STEP is set. The reader has to look at that bit to find where the next answer begins.
bool StatusWord(Reply& r, const Sub&, bool*) {
  uint8_t* o = r.at();
  if (!r.db) {
    if (!r.Take(2)) return false;
    o[0] = o[1] = 0;
    return true;
  }
  const Z8VmStatus* st = Status(r);
  bool broke = st->statusWord & Z8S_STEP;
  uint16_t program = st->resumeProgram;
  if (broke) {
    uint16_t depth = r.db[Z8T_CALL_STACK].usedEnd;
    if (depth != 0) {
      const auto* f = static_cast<const Z8CallFrame*>(z8_element(r.db, Z8T_CALL_STACK, depth));
      if (!f) return false;
      program = f->program;
    }
  }
  if (!r.Take(broke ? 6 : 2)) return false;
  PutBe16(o, st->statusWord);
  if (broke) {
    PutBe16(o + 2, program);
    PutBe16(o + 4, st->resumeOffset);
  }
  return true;
}

bool Signature(Reply& r, const Sub&, bool*) {
  uint8_t* o = r.at();
  if (!r.Take(4)) return false;
  std::memcpy(o, "\x2E\x58\x54\x49", 4);
  return true;
}

bool Identity1(Reply& r, const Sub&, bool*) { return PutU32(r, Status(r)->identity[0]); }
bool Identity2(Reply& r, const Sub&, bool*) { return PutU32(r, Status(r)->identity[1]); }

// The index runs against the array: 0 gives identity[3] and 1 gives identity[2]. A higher index
// answers 0 and does not fail the request.
bool Identity43(Reply& r, const Sub& s, bool*) {
  const Z8VmStatus* st = Status(r);
  return PutU32(r, s.index == 0 ? st->identity[3] : s.index == 1 ? st->identity[2] : 0);
}

bool Times(Reply& r, const Sub& s, bool*) {
  const Z8VmStatus* st = Status(r);
  const uint32_t values[] = {st->execTime, st->cycleTime, st->maxExecTime, st->overflowCount};
  // An index of 4 or more answers 0, so it neither reads past `values` nor fails the request.
  return PutU32(r, s.index < 4 ? values[s.index] : 0);
}

// Lock byte and value; false when there is no value or no room.
bool PutLockedValue(Reply& r, const Sub& s, const uint8_t* v, uint32_t width, uint8_t lockBit) {
  uint8_t* o = r.at();
  if (!v || !r.Take(width + 1)) return false;
  o[0] = LockBit(r, s, lockBit);
  PutValue(o + 1, v, width);
  return true;
}

// One body serves codes 9 to 13; the code table picks table, width and lock bit. Width 4 gives a
// 5-byte answer, the lock byte first.
template <unsigned kTable, uint32_t kWidth, uint8_t kLock>
bool Value(Reply& r, const Sub& s, bool*) {
  return PutLockedValue(r, s, Variable(r, s, kTable, kWidth), kWidth, kLock);
}

bool StringValue(Reply& r, const Sub& s, bool*) {
  if (s.offsetForm) {
    // The first check covers just enough to read the size byte, the second the whole record it
    // calls for, so a string running over the end of the area fails.
    const uint8_t* head = StructBytes(r, s.offset, 2);
    if (!head || !StructBytes(r, s.offset, Z8_STRING_SIZE(head[0]))) return false;
    return PutString(r, 0, reinterpret_cast<const Z8String*>(head));
  }
  const void* ptr = z8_element(r.db, Z8T_STRING_PTRS, s.index);
  if (!ptr || r.db[Z8T_STRING_PTRS].elementSize < 4) return false;
  return PutString(r, LockBit(r, s, Z8LOCK_STRING), StringAt(r, z8_rd32(ptr)));
}

bool ProgramFlags(Reply& r, const Sub& s, bool*) {
  const auto* p = static_cast<const Z8ProgramEntry*>(z8_element(r.db, Z8T_PROGRAMS, s.index));
  uint8_t* o = r.at();
  if (!p || r.db[Z8T_PROGRAMS].elementSize < sizeof(Z8ProgramEntry) || !r.Take(2)) return false;
  PutBe16(o, p->flags);
  return true;
}

// Answers the oldest entry, the one at the front of the queue, and removes it at once, so asking
// twice gives two different errors. No machine, no queue or no entry gives eight zero bytes.
bool Error(Reply& r, const Sub&, bool*) {
  uint8_t* o = r.at();
  if (!r.Take(8)) return false;
  std::memset(o, 0, 8);
  if (!r.db) return true;
  Z8VmStatus* st = Status(r);
  auto* q = static_cast<ErrorQueue*>(z8_table(r.db, Z8T_ERRORS));
  // The count is held to 16 so that the shift below stays within that many entries, whatever the
  // status says.
  uint32_t count = st->errorCount < 16 ? st->errorCount : 16;
  if (count == 0 || !q) return true;
  const Z8ErrorEntry e = q->entry[0];
  PutBe16(o, e.code);
  PutBe16(o + 2, e.arg16);
  PutBe32(o + 4, e.arg32);
  // The rest moves down one place and the freed last place is zeroed. With a count of 3, two
  // entries move, entry[2] is cleared and the count becomes 2; with a count of 1 nothing moves.
  std::memmove(&q->entry[0], &q->entry[1], (count - 1) * sizeof(Z8ErrorEntry));
  std::memset(&q->entry[count - 1], 0, sizeof(Z8ErrorEntry));
  st->errorCount = static_cast<uint16_t>(count - 1);
  // The error bit stays set as long as entries remain and is dropped with the last one.
  if (st->errorCount == 0) st->statusWord &= static_cast<uint16_t>(~Z8S_ERROR);
  return true;
}

// Joins the names into one text: "AB" and "C" become " AB,C" with length 5, 7 bytes in all. The
// required 257 bytes are the length byte, at most 255 characters and the closing zero.
bool MissingNames(Reply& r, const Sub&, bool*) {
  if (r.room < 257) return false;
  uint8_t* o = r.at();
  uint32_t len = 0;
  uint32_t count = Status(r)->missingCount;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* entry = static_cast<const char*>(z8_element(r.db, Z8T_MISSING, i));
    // An entry that cannot be read ends the list, but the names gathered so far are still
    // answered.
    if (!entry || r.db[Z8T_MISSING].elementSize < Z8_MISSING_SIZE) break;
    uint32_t k = static_cast<uint32_t>(::strnlen(entry, Z8_MISSING_SIZE));
    // Each name costs one byte more for its separator. The loop goes on after a skip, so a shorter
    // name further on can still get in.
    if (len + k + 1 > 255) continue;  // a text that does not fit is skipped
    o[1 + len] = len == 0 ? ' ' : ',';
    std::memcpy(o + 2 + len, entry, k);
    len += k + 1;
  }
  o[0] = static_cast<uint8_t>(len);
  o[1 + len] = 0;
  return r.Take(len + 2);
}

// The width check must precede any use of the record, since both step codes read its fields
// without another test.
const Z8Record12* Step(const Reply& r, uint16_t index) {
  if (r.db[Z8T_RECORDS12].elementSize < sizeof(Z8Record12)) return nullptr;
  return static_cast<const Z8Record12*>(z8_element(r.db, Z8T_RECORDS12, index));
}

// The first byte is 1 for states 1 and 3 and 0 for every other state; the second is the low byte
// of `debug`.
void PutStep(uint8_t* o, const Z8Record12* step) {
  o[0] = step->state == 1 || step->state == 3 ? 1 : 0;
  o[1] = static_cast<uint8_t>(step->debug);
}

bool ChartStep(Reply& r, const Sub& s, bool*) {
  const Z8Record12* step = Step(r, s.index);
  uint8_t* o = r.at();
  if (!step || !r.Take(2)) return false;
  PutStep(o, step);
  return true;
}

// The same two bytes as ChartStep, followed by the elapsed time in four.
bool ChartStepTime(Reply& r, const Sub& s, bool*) {
  const Z8Record12* step = Step(r, s.index);
  uint8_t* o = r.at();
  if (!step || !r.Take(6)) return false;
  PutStep(o, step);
  PutBe32(o + 2, step->elapsed);
  return true;
}

// Reads two 16-bit words of the element: the first is reduced to 0 or 1, the second to its low
// byte.
bool Transition(Reply& r, const Sub& s, bool*) {
  const auto* t = static_cast<const uint16_t*>(z8_element(r.db, Z8T_INTERP, s.index));
  uint8_t* o = r.at();
  if (!t || r.db[Z8T_INTERP].elementSize < 4 || !r.Take(2)) return false;
  o[0] = t[0] != 0 ? 1 : 0;
  o[1] = static_cast<uint8_t>(t[1]);
  return true;
}

// Follows the reference to its target, while the lock bit is looked up under the index of the
// reference itself.
template <uint32_t kWidth>
bool RefValue(Reply& r, const Sub& s, bool*) {
  return PutLockedValue(r, s, Referenced(r, s.index, kWidth), kWidth, Z8LOCK_REF_PROTECT);
}

bool RefString(Reply& r, const Sub& s, bool*) {
  const void* ref = z8_element(r.db, Z8T_REFERENCES, s.index);
  if (!ref || r.db[Z8T_REFERENCES].elementSize < 4) return false;
  return PutString(r, LockBit(r, s, Z8LOCK_REF_PROTECT), StringAt(r, z8_rd32(ref)));
}

// The leading 30 is the number of bytes after that word. Eight 16-bit variables fill offsets 16 to
// 31 and complete the 32 bytes taken, so a new field changes both numbers.
bool RecorderSetup(Reply& r, const Sub&, bool*) {
  const Z8TraceRecorder* rec = TraceRecorder(r.db);
  uint8_t* o = r.at();
  if (!rec || !r.Take(32)) return false;
  PutBe16(o, 30);
  PutBe16(o + 2, rec->flags);
  PutBe32(o + 4, rec->period);
  PutBe16(o + 8, rec->startDelay);
  PutBe16(o + 10, rec->stopDelay);
  PutBe16(o + 12, rec->startTrigger);
  PutBe16(o + 14, rec->stopTrigger);
  for (unsigned i = 0; i < 8; ++i) PutBe16(o + 16 + 2 * i, rec->vars[i]);
  return true;
}

// The leading 920 counts the bytes after that word. Samples start at offset 22, so they may take
// at most 900 of the 922 bytes. The refreshed stop time is stored in the recorder itself, not just
// in the reply.
bool RecorderState(Reply& r, const Sub&, bool*) {
  Z8TraceRecorder* rec = TraceRecorder(r.db);
  uint8_t* o = r.at();
  if (!rec || !r.Take(922)) return false;
  // A running recording reports the present time as its stop time.
  if (rec->flags & Z8TR_RECORDING) ReadVmClock(&rec->stopDate);
  PutBe16(o, 920);
  PutBe32(o + 2, rec->countHi);
  PutBe32(o + 6, rec->countLo);
  PutBe16(o + 10, rec->flags);
  PutBe16(o + 12, rec->writePos);
  PutBe32(o + 14, rec->stopDate);
  PutBe32(o + 18, rec->stopMs);
  std::memcpy(o + 22, rec->samples, sizeof(rec->samples));
  return true;
}

// Symbol description of number `n`: 12-byte form (code 28) or 14-byte form.
uint32_t Describe(const Reply& r, uint8_t code, uint32_t n, uint8_t* out) {
  CodeImage image = VmRunningCode(r.db);
  return code == 28 ? DescribeSymbol12(r.db, image, n, out) : DescribeSymbol14(r.db, image, n, out);
}

// Answers the description asked for and may then append the symbols that follow it, each with its
// own code and number in front, as if the client had requested them one by one.
bool Symbol(Reply& r, const Sub& s, bool*) {
  uint8_t desc[kDescriptionMax];
  uint32_t size = Describe(r, s.code, s.index, desc);
  uint8_t* o = r.at();
  if (!r.Take(size)) return false;
  std::memcpy(o, desc, size);
  // A listing follows the last sub-request when the symbol asked for has a
  // name of more than 2 characters.
  uint32_t first = s.code == 28 ? 14 : 16;
  uint32_t extra = s.code == 28 ? 15 : 17;
  uint32_t end = s.code == 28 ? 12 : 16;
  // A listing is allowed only after the last sub-request, since its entries would otherwise stand
  // between answers the client expects in request order.
  if (!s.last || r.answers + 1 >= kListingAnswers || size <= first) return true;
  ++r.answers;  // this answer; the walk's caller counts it again below
  // `n` is 32 bits wide so that the loop can end: a 16-bit counter would wrap from 0xFFFF to 0 and
  // never exceed the limit.
  for (uint32_t n = s.index + 1u; n <= 0xFFFF; ++n) {
    size = Describe(r, s.code, n, desc);
    // More is required than the 3 + size bytes taken: with code 28, a 20-byte description needs 35
    // bytes of room and uses 23. This test also guarantees that the Take below succeeds.
    if (size + extra > r.room) break;
    o = r.at();
    r.Take(3 + size);
    o[0] = s.code;
    PutBe16(o + 1, n);
    std::memcpy(o + 3, desc, size);
    ++r.answers;
    // Tested after writing, so the short description that ends the list is itself sent and
    // counted.
    if (r.answers >= kListingAnswers || size <= end) break;
  }
  // Undoes the early count of the first answer, which InterpretRequest adds again. A lone request
  // that lists to the limit leaves here with 49 and ends at 50.
  --r.answers;
  return true;
}

// Indexes 128 to 143 name the 16 breakpoints, and 1 up to the depth name call stack frames. An
// index that names neither answers four zero bytes.
bool CallEntry(Reply& r, const Sub& s, bool*) {
  uint8_t* o = r.at();
  if (!r.Take(4)) return false;
  std::memset(o, 0, 4);
  const Z8VmStatus* st = Status(r);
  if (s.index >= 128 && s.index <= 143) {
    const Z8Breakpoint& b = st->breakpoints[s.index - 128];
    // A breakpoint of kind 2 is not answered here; its index goes on to the call stack test. Kind
    // 3 is marked in the top bit, so program 5 is sent as 0x8005.
    if (b.kind != 2) {
      PutBe16(o, static_cast<uint16_t>(b.program | (b.kind == 3 ? 0x8000 : 0)));
      PutBe16(o + 2, b.position);
      return true;
    }
  }
  uint16_t depth = r.db[Z8T_CALL_STACK].usedEnd;
  if (s.index >= 1 && s.index <= depth) {
    // Frames are numbered from 1 in the request and from 0 in the table.
    const auto* f = static_cast<const Z8CallFrame*>(z8_element(r.db, Z8T_CALL_STACK, s.index - 1u));
    if (!f) return false;
    PutBe16(o, f->program);
    PutBe16(o + 2, static_cast<uint16_t>(f->returnOffset - 2));
  }
  return true;
}

// Answers 256 bytes of 0xFF whatever the index, and fails if they do not fit.
bool Filler(Reply& r, const Sub&, bool*) {
  uint8_t* o = r.at();
  if (!r.Take(256)) return false;
  std::memset(o, 0xFF, 256);
  return true;
}

bool TypePage(Reply& r, const Sub& s, bool* counted) {
  *counted = false;
  // 8 header bytes and a full page of 512.
  if (r.room < 520) return false;
  uint8_t* o = r.at();
  CodeImage code = VmRunningCode(r.db);
  CodeExtension ext;
  uint32_t section = 0;
  // If the status bit or the extension is missing, `section` stays 0 and the answer is a header
  // with size 0, not a failure.
  if ((Status(r)->statusWord & Z8S_STRUCT) && ReadCodeExtension(code, &ext) && ext.has(8)) section = ext.word(10);
  bool ok = true;
  uint32_t size = section ? code.u32(section, &ok) : 0;
  if (!ok) return false;
  uint64_t start = static_cast<uint64_t>(kTypePage) * s.index;
  // The last page is cut to what is left: with size 1300, index 2 starts at 1024 and gives 276
  // bytes, while index 3 gives none. Pages count from the size word itself, so page 0 contains it.
  uint32_t length = start >= size ? 0 : (size - start < kTypePage ? static_cast<uint32_t>(size - start) : kTypePage);
  if (length && !code.has(section + start, length)) return false;
  PutBe32(o, size);
  PutBe16(o + 4, length);
  PutBe16(o + 6, 0);
  if (length) std::memcpy(o + 8, code.data + section + start, length);
  return r.Take(8 + length);
}

// The WSTRING identifier a sub-request names (given a slot if it has none).
const char16_t* WideText(Reply& r, const Sub& s, uint32_t* n) {
  // Both forms require four bytes for the identifier; a narrower table leaves `var` null and fails
  // the request.
  void* var = s.offsetForm ? StructBytes(r, s.offset, 4) : nullptr;
  if (!s.offsetForm && r.db[Z8T_WSTRING_IDS].elementSize >= 4) var = z8_element(r.db, Z8T_WSTRING_IDS, s.index);
  if (!var) return nullptr;
  return WstrText(r.db, var, n);
}

// Swaps by value, not by copying bytes, so each 16-bit unit goes out high byte first.
void PutUnits(uint8_t* o, const char16_t* text, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) PutBe16(o + 2 * i, text[i]);
}

bool WideFirst(Reply& r, const Sub& s, bool*) {
  uint32_t n = 0;
  const char16_t* text = WideText(r, s, &n);
  if (!text) return false;
  // With 125 units the answer is 253 bytes, which still fits the one-byte length in front; that
  // length counts itself. The full unit count follows it, so a client can tell that the text was
  // cut.
  uint32_t m = n < 125 ? n : 125;
  uint8_t* o = r.at();
  if (!r.Take(2 * m + 3)) return false;
  o[0] = static_cast<uint8_t>(2 * m + 3);
  PutBe16(o + 1, n);
  PutUnits(o + 3, text, m);
  return true;
}

bool WideWhole(Reply& r, const Sub& s, bool*) {
  uint32_t n = 0;
  const char16_t* text = WideText(r, s, &n);
  // The count is sent in 16 bits, so a longer text fails. Unlike WideFirst, this writer does not
  // shorten a text to make it fit.
  if (!text || n > 0xFFFF) return false;
  uint8_t* o = r.at();
  if (!r.Take(2 * n + 2)) return false;
  PutBe16(o, n);
  PutUnits(o + 2, text, n);
  return true;
}

// One row per code; codes without a row (8, 31 short form, 37 to 255) fail
// the request.
constexpr CodeRow kCodes[37] = {
    /* 0 */ {true, false, Identification},
    /* 1 */ {true, false, AppName},
    /* 2 */ {true, false, StatusWord},
    /* 3 */ {true, false, Signature},
    /* 4 */ {true, true, Identity1},
    /* 5 */ {true, true, Identity2},
    /* 6 */ {true, true, Identity43},
    /* 7 */ {true, true, Times},
    /* 8 */ {false, false, nullptr},
    /* 9 */ {true, true, Value<Z8T_VAR8, 1, Z8LOCK_8>},
    /* 10 */ {true, true, Value<Z8T_VAR16, 2, Z8LOCK_16>},
    /* 11 */ {true, true, Value<Z8T_VAR32, 4, Z8LOCK_32>},
    /* 12 */ {true, true, Value<Z8T_VAR64, 8, Z8LOCK_64>},
    /* 13 */ {true, true, Value<Z8T_TIME, 4, Z8LOCK_TIME>},
    /* 14 */ {true, true, StringValue},
    /* 15 */ {true, true, ProgramFlags},
    /* 16 */ {true, false, Error},
    /* 17 */ {true, true, MissingNames},
    /* 18 */ {true, true, ChartStep},
    /* 19 */ {true, true, Transition},
    /* 20 */ {true, true, RefValue<1>},
    /* 21 */ {true, true, RefValue<2>},
    /* 22 */ {true, true, RefValue<4>},
    /* 23 */ {true, true, RefValue<8>},
    /* 24 */ {true, true, RefValue<4>},
    /* 25 */ {true, true, RefString},
    /* 26 */ {true, true, RecorderSetup},
    /* 27 */ {true, true, RecorderState},
    /* 28 */ {true, true, Symbol},
    /* 29 */ {true, true, CallEntry},
    /* 30 */ {true, true, Filler},
    /* 31 */ {false, false, nullptr},
    /* 32 */ {true, true, TypePage},
    /* 33 */ {true, true, ChartStepTime},
    /* 34 */ {true, true, Symbol},
    /* 35 */ {true, true, WideFirst},
    /* 36 */ {true, true, WideWhole},
};

}  // namespace

// Each answer is the echoed 3-byte sub-request head followed by the writer's data. The request 01
// 0A 00 05 for a 16-bit value 0x1234 gives 7 bytes: 01, 0A 00 05, the lock byte, 12 34. A failure
// returns 0 and leaves the count byte 0, though bytes behind it may already be written. A count of
// 0 returns 1.
uint16_t InterpretRequest(Z8STR_DBTABLE* db, const uint8_t* request, size_t length, uint8_t* reply) {
  Reply r{db, reply};
  reply[0] = 0;
  if (length < 1) return 0;
  uint32_t count = request[0];
  size_t at = 1;
  for (uint32_t i = 0; i < count; ++i) {
    // With more than 3 bytes left, the Take of the echoed head cannot fail, so its result is not
    // tested below.
    if (r.room <= 3) return 0;
    Sub s{};
    s.last = i + 1 == count;
    // Without a machine the marker is read as an ordinary code 31, which has no served row, so the
    // request fails.
    if (db && at < length && request[at] == kOffsetForm) {
      if (at + 6 > length) return 0;
      s.offsetForm = true;
      s.code = request[at + 1];
      s.offset = Be32(request + at + 2);
      at += 6;
      uint8_t* echo = r.at();
      r.Take(3);
      echo[0] = s.code;
      // An offset does not fit the two index bytes of the echo, so they are sent as zero and the
      // client must match the answer by its position.
      echo[1] = echo[2] = 0;
    } else {
      if (at + 3 > length) return 0;  // fewer bytes than the sub-requests take
      s.code = request[at];
      s.index = Be16(request + at + 1);
      std::memcpy(r.at(), request + at, 3);
      r.Take(3);
      at += 3;
    }
    // Must stay ahead of the table access: the code comes from the request and can be up to 255,
    // while the table has 37 rows.
    if (s.code >= std::size(kCodes)) return 0;
    const CodeRow& row = kCodes[s.code];
    if (!row.served || (row.machine && !db)) return 0;
    bool counted = true;
    if (!row.write(r, s, &counted)) return 0;
    if (counted) ++r.answers;
  }
  // Written only after the whole walk has succeeded. It can differ from the requested count,
  // because listings add answers and type pages are not counted.
  reply[0] = static_cast<uint8_t>(r.answers);
  return static_cast<uint16_t>(r.pos);
}
