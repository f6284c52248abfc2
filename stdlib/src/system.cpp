// System functions: run-state bits, user errors, trace output, system
// information, the CSV characters, dynamic DINT arrays and the Modbus device
// identification.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handle_table.h"
#include "resource_entries.h"
#include "platform/log.h"
#include "z8/heap.h"
#include "stdlib_internal.h"
#include "z8/taskstartstop.h"

namespace z8std {
namespace {

// On the true path the function returns before the result is written, so the BOOL of word 0 keeps
// its old value; only a call that lets the task go on sets it to false.
uint32_t Stop(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  if (a.boolean(1)) return 0;  // the interpreter stops the task, no error queued
  a.setBool(0, false);
  return 1;
}

uint32_t ClearRun(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  // 0xFFF6 clears bits 0 and 3 and keeps the other fourteen: 0x000B becomes 0x0002. The result is
  // true whether or not anything was cleared.
  if (a.boolean(1)) a.status()->statusWord &= 0xFFF6;
  a.setBool(0, true);
  return 1;
}

uint32_t Events(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  bool on = a.boolean(1);
  uint16_t& sw = a.status()->statusWord;
  // The bit means "no events", so the argument is inverted: true clears it, false sets it. The
  // casts bring the int that the operators yield back to 16 bits.
  sw = on ? static_cast<uint16_t>(sw & ~Z8S_NO_EVENTS) : static_cast<uint16_t>(sw | Z8S_NO_EVENTS);
  a.setBool(0, on);
  return 1;
}

uint32_t UserError(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  // The first two DINTs are cut to their low 16 bits, so 70000 arrives as 4464; the third is
  // passed whole.
  VmPushError(db, static_cast<uint16_t>(a.u32(1)), static_cast<uint16_t>(a.u32(2)), a.u32(3));
  a.setBool(0, true);
  return 1;
}

// ---- Trace output ---------------------------------------------------------------------

constexpr size_t kTraceMax = 502;  // below the 503 characters of a trace text

// The format with its integer conversions (%d %i %u %x %X %o %c with flags
// and width) taking the DINTs in turn and %% giving '%'; any other
// conversion is copied as it stands, so no text or pointer is ever read.
std::string TraceText(const char* format, size_t n, const int32_t* values, unsigned count) {
  std::string out;
  unsigned next = 0;
  // The length is tested only between pieces, so the last piece may run past the limit; the resize
  // after the loop cuts it.
  for (size_t i = 0; i < n && out.size() < kTraceMax; ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // start stays on the '%' so that a conversion that is not supported can be copied whole, flags
    // and width included.
    size_t start = i++;
    std::string spec = "%";
    while (i < n && std::strchr("-+ #0", format[i])) spec += format[i++];
    unsigned width = 0;
    while (i < n && format[i] >= '0' && format[i] <= '9') {
      // The cap keeps a long run of digits from overflowing the number, while every digit is still
      // consumed.
      width = std::min(width * 10 + static_cast<unsigned>(format[i] - '0'), 1000u);
      ++i;
    }
    char conv = i < n ? format[i] : 0;
    // Only a bare "%%" gives one '%'. With something between, as in "%5%", the text falls through
    // to the next test and is copied unchanged.
    if (conv == '%' && i == start + 1) {
      out += '%';
      continue;
    }
    // A zero conv must be caught first, because strchr would find it as the terminator of the
    // list. Precision and length letters count as unsupported: "%.3d" copies "%." and then "3d" as
    // plain text, and takes no value.
    if (!conv || !std::strchr("diuxXoc", conv)) {
      out.append(format + start, (i < n ? i + 1 : n) - start);
      continue;
    }
    // Conversions beyond the supplied values print 0 rather than reading past the array.
    int32_t v = next < count ? values[next] : 0;
    ++next;
    // The specification is rebuilt from checked parts only. A missing width is appended as 0, so
    // "%d" becomes "%0d", where the 0 is merely a flag; widths above 502 are lowered so that the
    // piece fits its buffer.
    spec += std::to_string(std::min<unsigned>(width, kTraceMax)) + conv;
    char piece[kTraceMax + 2];
    if (conv == 'd' || conv == 'i' || conv == 'c') std::snprintf(piece, sizeof piece, spec.c_str(), v);
    else std::snprintf(piece, sizeof piece, spec.c_str(), static_cast<uint32_t>(v));
    // The piece is appended as a C string, so "%c" with the value 0 adds nothing.
    out += piece;
  }
  if (out.size() > kTraceMax) out.resize(kTraceMax);
  return out;
}

uint32_t Trace(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText f = TextOf(a.str(1));
  const int32_t values[] = {a.dint(2), a.dint(3), a.dint(4), a.dint(5)};
  // strnlen ends the format at its first zero byte. TraceText relies on that, since its flag
  // search with strchr would accept a zero byte as a match.
  std::string text = TraceText(f.p, strnlen(f.p, f.n), values, 4);
  // The finished text goes through "%s" because it may still hold '%' signs, which must not be
  // interpreted a second time.
  TracePrintf("%s", text.c_str());
  a.setBool(0, false);
  return 1;
}

// ---- System information ------------------------------------------------------------------

int32_t HeapFreeBytes(Z8STR_DBTABLE* db) {
  const HandleHeap* h = VmHandleHeap(db);
  if (!h) return 0;
  if (h->mode & Z8_HEAP_BLOCK_MODE) return -1;
  // Used bytes, 8 fixed bytes and 8 per handle are taken off the capacity: 1000 with 200 used and
  // 10 handles leaves 712. The 64-bit arithmetic lets the difference go negative, which is
  // answered as 0.
  int64_t free = static_cast<int64_t>(h->capacity) - (static_cast<int64_t>(h->used) + 8 + 8ll * h->handleCount);
  return free > 0 ? static_cast<int32_t>(std::min<int64_t>(free, INT32_MAX)) : 0;
}

int32_t DatabaseBytes(Z8STR_DBTABLE* db) {
  uint64_t total = 672;
  for (unsigned t = 0; t < Z8_TABLE_COUNT; ++t) {
    // A nonzero rawSize takes precedence over element size times capacity. The sum below rounds
    // each table up to a multiple of 8, so 13 bytes count as 16.
    uint64_t bytes = db[t].rawSize ? db[t].rawSize : static_cast<uint64_t>(db[t].elementSize) * db[t].capacity;
    total += (bytes + 7) & ~uint64_t{7};
  }
  return static_cast<int32_t>(total);
}

// The DINT of word 1 selects the value. A selector without a case answers 0 and the call still
// succeeds.
uint32_t SystemInfo(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  const Z8VmStatus& st = *a.status();
  int64_t r = 0;
  switch (a.dint(1)) {
    case 0: r = st.cycleTime; break;
    case 1: r = st.cycleTime / 1000; break;
    case 2: r = st.execTime; break;
    case 3: r = st.execTime / 1000; break;
    case 4: r = st.maxExecTime; break;
    case 5: r = st.maxExecTime / 1000; break;
    case 6: r = st.clock; break;
    case 7: r = st.overflowCount; break;
    case 8: r = st.cycleCounter; break;
    case 9: case 10: case 11: case 12: r = st.identity[a.dint(1) - 9]; break;
    case 13: r = (st.statusWord & Z8S_STOPPED) ? 1 : 0; break;
    case 14: r = HeapFreeBytes(db); break;
    case 15: r = DatabaseBytes(db); break;
    case 16: r = st.runTimeSeconds; break;
    case 17: r = (st.optionFlags & Z8O_ONLINE_CHANGE) ? 1 : 0; break;
    case 18: r = (st.optionFlags & Z8O_WARM) ? 1 : 0; break;
    case 19: r = st.lockCount; break;
    case 20:
      for (const Z8Breakpoint& b : st.breakpoints) r += b.kind != 0 && b.kind != 3;
      break;
    case 24: r = (st.optionFlags & Z8O_WSTRING_FAILED) ? 1 : 0; break;
    default: break;
  }
  a.setDint(0, static_cast<int32_t>(r));
  return 1;
}

uint32_t CsvCharacters(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText sep = TextOf(a.str(1)), dec = TextOf(a.str(2));
  // Both strings must hold exactly one character; otherwise neither setting changes and the result
  // is false.
  bool ok = sep.n == 1 && dec.n == 1;
  if (ok) {
    a.status()->csvSeparator = static_cast<uint8_t>(sep.p[0]);
    a.status()->csvDecimal = static_cast<uint8_t>(dec.p[0]);
  }
  a.setBool(0, ok);
  return 1;
}

// ---- Dynamic DINT arrays -------------------------------------------------------------------

// The arrays live in a process-side table; the resource entry {number,
// size in bytes, id + 1, 3} holds the number.
constexpr uint64_t kArrayLimit = 256u << 20;  // the bytes of one VM region

// An array's memory comes zeroed (a large one straight from the system,
// untouched until used): the application never sees what the process kept
// there before.
struct FreeMemory {
  // The memory comes from calloc, so it has to go back through free and not delete[].
  void operator()(int32_t* p) const { std::free(p); }
};
using ArrayMemory = std::unique_ptr<int32_t[], FreeMemory>;
void FreeArray(ArrayMemory& a) { a.reset(); }
using Arrays = HandleTable<ArrayMemory, &FreeArray>;
Arrays& TheArrays() {
  static Arrays a;
  return a;
}

// ArrayCreate registers this for entries of kind Z8RES_ARRAY. It drops the memory behind the
// handle and does not change the entry itself.
void ReleaseArray(Z8STR_DBTABLE*, Z8Resource* e) { TheArrays().remove(e->handle); }

int32_t* ArrayData(uint32_t handle) {
  return TheArrays().with(handle, [](ArrayMemory& a) { return a.get(); },
                          static_cast<int32_t*>(nullptr));
}

// The entry of array `id`, or null.
Z8Resource* ArrayEntry(Z8STR_DBTABLE* db, int32_t id) {
  if (id < 0 || id > 126) return nullptr;
  const Z8STR_DBTABLE& d = db[Z8T_RESOURCES];
  auto* e = static_cast<Z8Resource*>(z8_resolve_n(db, d.data, z8_table_bytes(&d)));
  // The loop steps by sizeof(Z8Resource), so a table with another element size cannot be searched.
  if (d.elementSize != sizeof(Z8Resource)) return nullptr;
  for (uint32_t i = 0; e && i < d.capacity; ++i) {
    // The tag is the id plus one: ids 0 to 126 are stored as 1 to 127, and a tag of 0 matches no
    // array.
    if (e[i].kind == Z8RES_ARRAY && e[i].tag == id + 1) return &e[i];
  }
  return nullptr;
}

// Answers 1 for created, 2 for an id out of range or in use or no free entry, 3 for a count below
// 1, and 4 for too many bytes or failed storage. The tests run in that order, so a bad id hides a
// bad count.
uint32_t ArrayCreate(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  static std::once_flag installed;
  std::call_once(installed, [] { VmSetResourceRelease(Z8RES_ARRAY, &ReleaseArray); });
  int32_t id = a.dint(1), count = a.dint(2);
  Z8Resource* free = FreeResource(db);
  int32_t r = 1;
  // A negative count becomes 0 before widening, as it would otherwise turn into a huge byte size.
  uint64_t bytes = static_cast<uint64_t>(count < 0 ? 0 : count) * 4;
  if (id < 0 || id > 126 || ArrayEntry(db, id) || !free) {
    r = 2;
  } else if (count < 1) {
    r = 3;
  } else if (bytes > kArrayLimit) {
    r = 4;
  } else {
    ArrayMemory data(static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t))));
    uint32_t handle = data ? TheArrays().add(std::move(data)) : 0;
    // The resource entry is filled only once the memory has a handle, so a failure here leaves it
    // as it was.
    if (handle == 0) {
      r = 4;
    } else {
      *free = Z8Resource{handle, static_cast<uint32_t>(bytes), static_cast<uint16_t>(id + 1), Z8RES_ARRAY};
    }
  }
  a.setDint(0, r);
  return 1;
}

// Element i of array `id` when 0 <= i and i * 4 + 4 <= size.
int32_t* Element(Z8STR_DBTABLE* db, int32_t id, int32_t i, bool* absent) {
  Z8Resource* e = ArrayEntry(db, id);
  int32_t* data = e ? ArrayData(e->handle) : nullptr;
  *absent = data == nullptr;
  // The 64-bit product cannot overflow. With ten elements the size is 40: index 9 needs 40 bytes
  // and passes, index 10 needs 44 and fails.
  if (!data || i < 0 || static_cast<uint64_t>(i) * 4 + 4 > e->size) return nullptr;
  return data + i;
}

uint32_t ArrayGet(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  bool absent = false;
  int32_t* p = Element(db, a.dint(1), a.dint(2), &absent);
  // A missing array and an index out of range both read as 0, the same as a stored zero.
  a.setDint(0, p ? *p : 0);
  return 1;
}

uint32_t ArraySet(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  bool absent = false;
  int32_t* p = Element(db, a.dint(1), a.dint(2), &absent);
  if (p) *p = a.dint(3);
  // 1 means stored, 2 that the array is absent, 3 that the index is out of range.
  a.setDint(0, p ? 1 : absent ? 2 : 3);
  return 1;
}

// ---- Modbus device identification ----------------------------------------------------------

std::string TextArg(const Z8String* s) {
  StrText t = TextOf(s);
  return std::string(t.p, strnlen(t.p, t.n));
}

uint32_t DeviceId(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint16_t count = a.word(5);
  uint32_t room = 0;
  const auto* words = static_cast<const uint8_t*>(ArrayArgAddress(db, Z8TC_INT, a.word(4), &room));
  bool ok = false;
  // The literal count is checked against the room behind the array's address before anything is
  // copied.
  if (words && uint32_t{count} * 2 <= room) {
    std::vector<uint16_t> list(count);
    // An empty vector may have a null data pointer, so memcpy is skipped for a count of 0.
    if (count) std::memcpy(list.data(), words, 2u * count);
    ok = SetModbusDeviceId(TextArg(a.str(1)).c_str(), TextArg(a.str(2)).c_str(), TextArg(a.str(3)).c_str(),
                           list.data(), count);
  }
  a.setBool(0, ok);
  return 1;
}

// Each signature has one letter per argument word, the result first: b is a BOOL, d a 32-bit
// value, s a STRING and k a literal word. The letters must match the accessors the handler uses at
// each position.
constexpr StdRow kRows[] = {
    {135, &Stop, "bb"},
    {136, &ClearRun, "bb"},
    {156, &Events, "bb"},
    {94, &UserError, "bddd"},
    {80, &Trace, "bsdddd"},
    {113, &SystemInfo, "dd"},
    {198, &CsvCharacters, "bss"},
    {60, &ArrayCreate, "ddd"},
    {61, &ArrayGet, "ddd"},
    {62, &ArraySet, "dddd"},
    {218, &DeviceId, "bssskk"},
};

}  // namespace

extern const StdRowList kSystemFunctions = {kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace z8std
