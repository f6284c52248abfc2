// Symbol functions: symbol handles by name and by variable, the symbol's
// name, second text and type name, and the attributes that symbols with run-time data
// carry (a 64-bit status mask, a date and a time stamp).
//
// A handle is the VM address of the symbol's entry in table 24; one that
// names no entry of the table counts as none.
#include <algorithm>
#include <cstring>

#include "stdlib_internal.h"
#include "z8/symbols.h"
#include "z8/vmclock.h"

namespace z8std {
namespace {

constexpr uint16_t kRecordFlags = 14;

// The entry a handle names, or null.
const Z8SymbolEntry* EntryOf(Z8STR_DBTABLE* db, uint32_t handle) {
  const Z8STR_DBTABLE& t = db[Z8T_SYMBOLS];
  if (handle == 0 || t.elementSize == 0 || handle < t.data) return nullptr;
  uint32_t off = handle - t.data;
  if (off % t.elementSize != 0 || off / t.elementSize >= t.capacity) return nullptr;
  const auto* e = static_cast<const Z8SymbolEntry*>(z8_element(db, Z8T_SYMBOLS, off / t.elementSize));
  return e && e->record ? e : nullptr;
}

uint32_t HandleOf(Z8STR_DBTABLE* db, const Z8SymbolEntry* e) {
  if (!e) return 0;
  auto* base = static_cast<const uint8_t*>(z8_table(db, Z8T_SYMBOLS));
  return db[Z8T_SYMBOLS].data + static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(e) - base);
}

// The flags of the entry's record (0 when outside the code).
uint16_t FlagsOf(const CodeImage& code, const Z8SymbolEntry* e) {
  if (!e || z8_addr_region(e->record) != Z8_REGION_CODE) return 0;
  bool ok = true;
  uint16_t flags = code.u16(z8_addr_offset(e->record) + kRecordFlags, &ok);
  return ok ? flags : 0;
}

uint32_t ByName(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1));
  char name[256];
  std::memcpy(name, t.p, t.n);
  name[t.n] = 0;
  const char* cursor = name;
  CodeImage code = VmRunningCode(db);
  const Z8SymbolEntry* e = name[0] ? FindSymbolByPath(db, code, &cursor) : nullptr;
  a.setU32(0, e && *cursor == 0 ? HandleOf(db, e) : 0);
  return 1;
}

uint32_t ByVariable(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setU32(0, HandleOf(db, FindSymbol(db, VmRunningCode(db), a.word(1), a.word(2))));
  return 1;
}

// D handle -> S: the text of the handle's record when its flags hold Flag,
// else the empty string.
template <uint16_t Flag>
uint32_t RecordText(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  const char* text = "";
  size_t len = 0;
  SymbolRecordText(db, VmRunningCode(db), EntryOf(db, a.u32(1)), Flag, &text, &len);
  SetText(a.str(0), text, static_cast<uint32_t>(len));
  return 1;
}

uint32_t TypeName(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  const Z8SymbolEntry* e = EntryOf(db, a.u32(1));
  const char* name = e ? TypeNameOf(e, db, VmRunningCode(db)) : "";
  SetText(a.str(0), name, static_cast<uint32_t>(strnlen(name, 255)));
  return 1;
}

// The four attribute words of (type, index): mask bits 32-63, mask bits
// 0-31, date, time; null without attributes.
uint32_t* Attributes(Z8STR_DBTABLE* db, uint16_t type, uint16_t index) {
  CodeImage code = VmRunningCode(db);
  const Z8SymbolEntry* e = FindSymbol(db, code, type, index);
  if (!e || !(FlagsOf(code, e) & Z8SYM_RUNTIME)) return nullptr;
  return SymbolRunData(db, e);
}

uint32_t TestMask(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint32_t* r = Attributes(db, a.word(1), a.word(2));
  int32_t bit = a.dint(3);
  bool set = r && bit >= 0 && bit < 64 && ((bit >= 32 ? r[0] >> (bit - 32) : r[1] >> bit) & 1u);
  a.setBool(0, set);
  return 1;
}

uint32_t SetMask(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint32_t* r = Attributes(db, a.word(1), a.word(2));
  int32_t bit = a.dint(3);
  bool ok = r && bit >= 0 && bit < 64;
  if (ok) {
    uint32_t& word = bit >= 32 ? r[0] : r[1];
    uint32_t mask = 1u << (bit % 32);
    word = a.boolean(4) ? (word | mask) : (word & ~mask);
  }
  a.setBool(0, ok);
  return 1;
}

template <unsigned Word>
uint32_t GetStamp(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint32_t* r = Attributes(db, a.word(1), a.word(2));
  a.setU32(0, r ? r[Word] : 0);
  return 1;
}

template <unsigned Word>
uint32_t PutStamp(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint32_t* r = Attributes(db, a.word(1), a.word(2));
  if (r) r[Word] = a.u32(3);
  a.setBool(0, r != nullptr);
  return 1;
}

template <bool Local>
uint32_t StampNow(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint32_t* r = Attributes(db, a.word(1), a.word(2));
  if (r) GetDateTime(Local, &r[2], &r[3], nullptr);
  a.setBool(0, r != nullptr);
  return 1;
}

// lit type, lit to, lit from, B mask, B stamp -> B.
uint32_t CopyAttributes(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  uint32_t* to = Attributes(db, a.word(1), a.word(2));
  uint32_t* from = Attributes(db, a.word(1), a.word(3));
  bool ok = to && from;
  if (ok && a.boolean(4)) to[0] = from[0], to[1] = from[1];
  if (ok && a.boolean(5)) to[2] = from[2], to[3] = from[3];
  a.setBool(0, ok);
  return 1;
}

constexpr StdRow kRows[] = {
    {143, &ByName, "ds"},
    {144, &ByVariable, "dkk"},
    {145, &RecordText<Z8SYM_NAMED>, "sd"},
    {146, &RecordText<Z8SYM_TEXT>, "sd"},
    {147, &TypeName, "sd"},
    {187, &TestMask, "bkkd"},
    {188, &SetMask, "bkkdb"},
    {189, &GetStamp<2>, "dkk"},
    {190, &PutStamp<2>, "bkkd"},
    {191, &GetStamp<3>, "dkk"},
    {192, &PutStamp<3>, "bkkd"},
    {193, &StampNow<true>, "bkk"},
    {13, &StampNow<false>, "bkk"},
    {220, &CopyAttributes, "bkkkbb"},
};

}  // namespace

extern const StdRowList kSymbolFunctions = {kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace z8std
