// The exchange list: each cycle moves values between the requests' register
// images and the application's variables, and shows the requests' state.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modbus_internal.h"
#include "vm/build_util.h"
#include "z8/convert.h"
#include "z8/vmclock.h"
#include "z8/wstring.h"

namespace z8mb {
namespace {

// At 127 registers a string takes at most 254 characters, so the lengths held in one byte cannot
// overflow.
constexpr unsigned kMaxStringRegisters = 127;

bool IsFloat(uint8_t type) { return type == Z8TC_REAL || type == Z8TC_LREAL; }
bool IsSigned(uint8_t type) {
  return type == Z8TC_SINT || type == Z8TC_INT || type == Z8TC_DINT || type == Z8TC_LINT;
}

// One item as the cycle sees it: its record fields, request and variable.
struct Item {
  Z8STR_DBTABLE* db;
  ModbusExchangeItem* x;
  const uint8_t* rec;
  ModbusRequest* req;
  // Comes from RequestRecord, which resolves at least 26 bytes, so the words read at 10 and 14 are
  // covered.
  const uint8_t* reqRec;
  uint8_t* data;      // the request's register image, or null
  // Stays null unless the request is on the slave side with function 1 or 3; a null here means the
  // exchange has one direction, image to variable.
  uint8_t* marks;     // served coils and registers: one mark byte a data byte
  uint8_t type;       // the variable's type code (bit 7 cleared)
  uint16_t format;
  bool scaled;
  // Filled in for scaled items; otherwise both stay 0 and are not used.
  float gain, offset;

  uint16_t function() const { return z8_rd16(reqRec + 14); }
  uint16_t mode() const { return z8_rd16(reqRec + 10); }
  bool idle() const { return req->state == kRequestDone || req->state == kRequestFailed; }
  // Width of the item's value in the register image.
  uint32_t width() const {
    // A bit item touches one byte, and its mask picks the bit there.
    if (x->bitAccess) return 1;
    // Formats 2 and 0x8002 are both 32 bits wide and differ in word order; a format not named here
    // counts as one register.
    return format == 4 ? 8 : (format == 2 || format == 0x8002) ? 4 : 2;
  }
};

// The variable's bytes, or null: a scalar of its type, resolved where used.
void* Variable(const Item& it, uint32_t bytes) {
  if (it.x->variable == 0 || bytes == 0) return nullptr;
  return z8_resolve_n(it.db, it.x->variable, bytes);
}

// Finds the string by the item's variable class, and returns null for a scalar. A referenced
// string is resolved twice: two bytes first to learn maxLen, then the full size that maxLen
// implies, so callers may use the whole text.
Z8String* StringVariable(const Item& it) {
  if (it.x->varClass == Z8MV_STRING) return VmStringAt(it.db, z8_rd16(it.rec + 14));
  if (it.x->varClass == Z8MV_STRING_REF) {
    auto* s = static_cast<Z8String*>(z8_resolve_n(it.db, it.x->variable, 2));
    return s && z8_resolve_n(it.db, it.x->variable, Z8_STRING_SIZE(s->maxLen)) ? s : nullptr;
  }
  return nullptr;
}

// An item without a lock flag, or whose flag byte does not resolve, counts as unlocked. The bit
// tested depends on the variable's type, since one byte holds several locks.
bool Locked(const Item& it) {
  if (it.x->lockFlag == 0) return false;
  auto* lock = static_cast<const uint8_t*>(z8_resolve_n(it.db, it.x->lockFlag, 1));
  uint8_t mask = it.x->varClass == Z8MV_STRING_REF ? uint8_t{Z8LOCK_STRING} : z8build::PlaceOfType(it.type).lockMask;
  return lock && (*lock & mask) != 0;
}

// Stores a value of type `srcType` into the scalar variable.
void Store(const Item& it, const void* value, uint8_t srcType) {
  unsigned bytes = VmTypeSize(it.type);
  // A variable that does not resolve is skipped silently; the value is dropped.
  if (void* v = Variable(it, bytes)) ConvertValue(v, value, it.type, srcType);
}

// Reads the scalar variable as `dstType`; false when it has none.
bool Load(const Item& it, void* out, uint8_t dstType) {
  unsigned bytes = VmTypeSize(it.type);
  const void* v = Variable(it, bytes);
  if (!v) return false;
  ConvertValue(out, v, dstType, it.type);
  return true;
}

template <typename T>
void StoreNumber(const Item& it, T value, uint8_t type) {
  Store(it, &value, type);
}

// Registers of the image, host order; a 32- or 64-bit value by word order.
uint16_t Reg(const Item& it, uint32_t k) { return z8_rd16(it.data + it.x->byteOffset + 2 * k); }
// Sets `changed` when the register differs and never clears it, so one flag can collect the result
// over several registers.
void SetReg(const Item& it, uint32_t k, uint16_t v, bool* changed) {
  uint8_t* p = it.data + it.x->byteOffset + 2 * k;
  if (z8_rd16(p) != v) {
    z8_wr16(p, v);
    *changed = true;
  }
}

// Registers 0x1234, 0x5678 give 0x12345678, or 0x56781234 in format 0x8002, where the low word
// comes first. Write32 must mirror this.
uint32_t Read32(const Item& it) {
  uint32_t a = Reg(it, 0), b = Reg(it, 1);
  return it.format == 0x8002 ? (b << 16 | a) : (a << 16 | b);
}
void Write32(const Item& it, uint32_t v, bool* changed) {
  uint16_t hi = static_cast<uint16_t>(v >> 16), lo = static_cast<uint16_t>(v);
  SetReg(it, 0, it.format == 0x8002 ? lo : hi, changed);
  SetReg(it, 1, it.format == 0x8002 ? hi : lo, changed);
}
// The most significant register comes first; there is no swapped order for 64 bits.
uint64_t Read64(const Item& it) {
  uint64_t v = 0;
  for (uint32_t k = 0; k < 4; ++k) v = v << 16 | Reg(it, k);
  return v;
}
void Write64(const Item& it, uint64_t v, bool* changed) {
  // The shifts run 48, 32, 16, 0, which puts the high word in register 0 as Read64 expects.
  for (uint32_t k = 0; k < 4; ++k) SetReg(it, k, static_cast<uint16_t>(v >> (48 - 16 * k)), changed);
}

// Register image into the variable (exchange kind 0 and its scaled forms).
void ReadValue(const Item& it) {
  double number = 0;  // the raw value when it is scaled
  if (it.x->bitAccess) {
    // The masked bit is reduced to 0 or 1, whatever its position in the byte.
    uint8_t b = (it.data[it.x->byteOffset] & it.x->mask) ? 1 : 0;
    if (!it.scaled) return StoreNumber(it, b, Z8TC_BOOL);
    number = b;
  } else if (it.format == 2 || it.format == 0x8002) {
    uint32_t bits = Read32(it);
    if (IsFloat(it.type)) {
      float f;
      // The registers hold the float's bit pattern, so the bits are copied and not converted as a
      // number.
      std::memcpy(&f, &bits, 4);
      if (!it.scaled) return StoreNumber(it, f, Z8TC_REAL);
      number = f;
    } else {
      if (!it.scaled) return StoreNumber(it, bits, Z8TC_UDINT);
      number = bits;
    }
  } else if (it.format == 4) {
    uint64_t bits = Read64(it);
    if (IsFloat(it.type)) {
      double d;
      std::memcpy(&d, &bits, 8);
      if (!it.scaled) return StoreNumber(it, d, Z8TC_LREAL);
      number = d;
    } else if (IsSigned(it.type)) {
      if (!it.scaled) return StoreNumber(it, bits, Z8TC_LINT);
      // The cast to signed comes before the one to double; without it, all bits set would become
      // about 1.8e19 instead of -1.
      number = static_cast<double>(static_cast<int64_t>(bits));
    } else {
      if (!it.scaled) return StoreNumber(it, bits, Z8TC_ULINT);
      number = static_cast<double>(bits);
    }
  } else {
    // The masked bits keep their place and are not shifted down: 0x1234 with mask 0x0F00 gives
    // 0x0200.
    uint16_t reg = static_cast<uint16_t>(Reg(it, 0) & it.x->mask);
    if (!it.scaled) return StoreNumber(it, reg, Z8TC_UINT);
    number = reg;
  }
  // Undoes the scaling of WriteValue: with gain 10 and offset 5, 2.5 is written as 30 and read
  // back as (30 - 5) / 10 = 2.5. A gain of 0 cannot be divided by, so the raw value passes through
  // without the offset too.
  if (it.gain != 0.0f) number = (number - it.offset) / it.gain;
  StoreNumber(it, number, Z8TC_LREAL);
}

// The variable into the register image (exchange kind 1 and its scaled
// forms); true when a register changed.
bool WriteValue(const Item& it) {
  bool changed = false;
  double value = 0;
  // Also proves that the variable resolves, so nothing in the image changes for an item without
  // one.
  if (!Load(it, &value, Z8TC_LREAL)) return false;
  if (it.scaled) value = value * it.gain + it.offset;
  // An integer register takes the scaled value truncated; out-of-range
  // values and NaN convert by the conversions' fixed rule.
  auto integer = [&]() {
    uint64_t bits = 0;
    if (it.scaled) {
      ConvertValue(&bits, &value, Z8TC_LINT, Z8TC_LREAL);
    } else {
      // An unscaled integer is loaded again as 64 bits, because a double is exact only up to 2^53.
      // Signed types go through LINT, so -2 cut to one register is 0xFFFE.
      Load(it, &bits, IsSigned(it.type) ? Z8TC_LINT : Z8TC_ULINT);
    }
    return bits;
  };
  if (it.x->bitAccess) {
    uint8_t& b = it.data[it.x->byteOffset];
    // Sets or clears just the masked bit; the other bits of the byte belong to neighbouring coils
    // or inputs.
    uint8_t next = value != 0 ? static_cast<uint8_t>(b | it.x->mask) : static_cast<uint8_t>(b & ~it.x->mask);
    changed = next != b;
    b = next;
  } else if (it.format == 2 || it.format == 0x8002) {
    uint32_t bits;
    if (IsFloat(it.type)) {
      float f;
      ConvertValue(&f, &value, Z8TC_REAL, Z8TC_LREAL);
      std::memcpy(&bits, &f, 4);
    } else {
      bits = static_cast<uint32_t>(integer());
    }
    Write32(it, bits, &changed);
  } else if (it.format == 4) {
    uint64_t bits;
    if (IsFloat(it.type)) {
      std::memcpy(&bits, &value, 8);
    } else {
      bits = integer();
    }
    Write64(it, bits, &changed);
  } else {
    uint16_t reg = static_cast<uint16_t>(integer());
    uint16_t now = Reg(it, 0);
    // Bits outside the mask keep their value: 0x1234 with mask 0x00FF and a new value of 0xAB
    // becomes 0x12AB.
    SetReg(it, 0, static_cast<uint16_t>((now & ~it.x->mask) | (reg & it.x->mask)), &changed);
  }
  return changed;
}

// Registers (high byte first) into the STRING, up to the first zero.
void ReadString(const Item& it) {
  Z8String* s = StringVariable(it);
  if (!s) return;
  // Takes whole registers from the item's offset to the end of the image. Exchange has checked the
  // offset against dataSize, so the difference is not negative.
  uint32_t registers = std::min<uint32_t>(kMaxStringRegisters, (it.req->dataSize - it.x->byteOffset) / 2);
  uint8_t len = 0;
  for (uint32_t k = 0; k < 2 * registers && len < s->maxLen; ++k) {
    uint16_t reg = Reg(it, k / 2);
    // Even positions take the high byte: 0x4142 reads as "AB".
    char ch = static_cast<char>(k % 2 == 0 ? reg >> 8 : reg);
    if (ch == 0) break;
    s->text[len++] = ch;
  }
  s->len = len;
  s->text[len] = 0;
}

// The STRING into registers, high byte first, its capacity's worth.
bool WriteString(const Item& it) {
  const Z8String* s = StringVariable(it);
  if (!s) return false;
  // The capacity is rounded up to whole registers, so maxLen 5 gives 3. Registers of the image
  // beyond that are left alone.
  uint32_t registers = std::min<uint32_t>({kMaxStringRegisters, (it.req->dataSize - it.x->byteOffset) / 2u,
                                           (s->maxLen + 1u) / 2u});
  // Holds a stored length above the capacity to maxLen, so the loop does not read past the text.
  uint8_t len = std::min(s->len, s->maxLen);
  bool changed = false;
  for (uint32_t k = 0; k < registers; ++k) {
    // Positions past the length are sent as zero, which wipes the tail of a longer earlier string:
    // "ABC" with maxLen 5 gives 0x4142, 0x4300, 0x0000.
    uint8_t hi = 2 * k < len ? static_cast<uint8_t>(s->text[2 * k]) : 0;
    uint8_t lo = 2 * k + 1 < len ? static_cast<uint8_t>(s->text[2 * k + 1]) : 0;
    SetReg(it, k, static_cast<uint16_t>(hi << 8 | lo), &changed);
  }
  return changed;
}

// In mode 3 a changed image starts the request; in other modes the new values wait in the image
// until something else sets `pending`.
void MarkPendingIfChanged(const Item& it, bool changed) {
  if (changed && it.mode() == 3) it.req->pending = 1;
}

// Served coils and registers: did a master write the item's value?
bool MarkedByMaster(const Item& it) {
  // The marks have the same layout as the data, so the item's offset and mask apply to both.
  const uint8_t* m = it.marks + it.x->byteOffset;
  if (it.x->bitAccess) return (*m & it.x->mask) != 0;
  switch (it.width()) {
    case 4: return m[2] != 0;
    case 8: return m[0] || m[2] || m[4] || m[6];
    default: return m[0] != 0;
  }
}

// Returns null for requests on the slave side and for those without a statistics block; kinds 11
// to 18 then do nothing.
ModbusStatistics* Statistics(const Item& it) {
  if (it.req->onSlave || it.req->statistics == 0) return nullptr;
  return static_cast<ModbusStatistics*>(z8_resolve_n(it.db, it.req->statistics, sizeof(ModbusStatistics)));
}

bool VariableTrue(const Item& it) {
  uint8_t b = 0;
  return Load(it, &b, Z8TC_BOOL) && b != 0;
}

// Carries out one item according to its kind: moving data, showing the request's state or
// counters, or starting and resetting the request. It touches the request's fields and image but
// sends nothing itself; a start is just `pending` set to 1.
void Exchange(const Item& it) {
  const uint16_t kind = it.x->kind;
  const bool movesData = kind == 0 || kind == 1 || kind == 19 || kind == 20;
  // The range check that the register helpers rely on. Kinds that move no data run even when the
  // request has no buffer.
  if (movesData && (!it.data || it.x->byteOffset + it.width() > it.req->dataSize)) return;
  // Items that store into their variable wait while it is locked.
  if (kind != 1 && kind != 3 && kind != 18 && kind != 20 && Locked(it)) return;
  const bool stringItem = it.x->varClass == Z8MV_STRING || it.x->varClass == Z8MV_STRING_REF;
  switch (kind) {
    case 0:
      // While noReplyYet is set, the variable keeps its own value instead of taking the image's.
      if (it.req->state != kRequestDone || it.req->noReplyYet) break;
      if (stringItem) break;
      if (it.marks && !MarkedByMaster(it)) {
        WriteValue(it);  // masters read the variable's current value
      } else {
        ReadValue(it);
      }
      break;
    case 1:
      if (!it.idle() && !it.req->noReplyYet) break;
      if (!stringItem) MarkPendingIfChanged(it, WriteValue(it));
      break;
    case 2: StoreNumber(it, it.req->lastError, Z8TC_UINT); break;
    case 3:
      // Acts on the level: the variable is not cleared, so the request starts again each time it
      // is idle while the variable stays TRUE.
      if (it.idle() && VariableTrue(it)) it.req->pending = 1;
      break;
    case 4: StoreNumber(it, it.req->retryCount, Z8TC_UINT); break;
    case 5:
      // One TRUE gives one request. Starting sets the latch to 1, which blocks another start; at
      // 255 the latch returns to 0 and the variable is set to FALSE. If the variable is locked,
      // Exchange has already returned, so the latch stays at 255 and the clearing is made up
      // later.
      if (it.req->triggerLatch == 255) {
        it.req->triggerLatch = 0;
        StoreNumber(it, uint8_t{0}, Z8TC_BOOL);
      } else if (it.idle() && it.req->triggerLatch == 0 && VariableTrue(it)) {
        it.req->pending = 1;
        it.req->triggerLatch = 1;
      }
      break;
    case 6: StoreNumber(it, it.req->goodCount, Z8TC_UINT); break;
    case 7: StoreNumber(it, it.req->failedCount, Z8TC_UINT); break;
    case 8:
      if (it.idle() && VariableTrue(it)) {
        it.req->goodCount = 0;
        it.req->failedCount = 0;
        // Clearing the variable makes this a single reset for each TRUE.
        StoreNumber(it, uint8_t{0}, Z8TC_BOOL);
      }
      break;
    case 9: StoreNumber(it, uint8_t{it.req->state == 3 || it.req->state == 5}, Z8TC_BOOL); break;
    case 10:
      // Kind 2 follows lastError back to 0; this kind skips the 0, so the variable keeps the
      // latest error after a good exchange.
      if (it.req->lastError != 0) StoreNumber(it, it.req->lastError, Z8TC_UINT);
      break;
    case 11: case 12: case 13: case 14: case 15: case 16: case 17: {
      ModbusStatistics* s = Statistics(it);
      if (!s) break;
      // The order must match kinds 11 to 17, which index it by kind - 11: kind 13 takes values[2],
      // the error time.
      const uint32_t values[] = {s->lastError, s->errorDate, s->errorTime, s->resetDate,
                                 s->resetTime, s->requestCount, s->errorCount};
      if (kind == 11) {
        StoreNumber(it, static_cast<uint16_t>(values[0]), Z8TC_UINT);
      } else {
        StoreNumber(it, values[kind - 11], Z8TC_UDINT);
      }
      break;
    }
    case 18:
      if (ModbusStatistics* s = Statistics(it); s && VariableTrue(it)) {
        // The variable is not cleared, so the reset repeats and its time moves on each cycle while
        // it is TRUE. The date and time of the last error are kept.
        s->requestCount = s->errorCount = 0;
        s->lastError = 0;
        GetDateTime(true, &s->resetDate, &s->resetTime, nullptr);
      }
      break;
    case 19:
      if (it.req->state != kRequestDone) break;
      if (it.marks && it.marks[it.x->byteOffset] == 0) {
        WriteString(it);
      } else {
        ReadString(it);
      }
      break;
    case 20:
      // Unlike kind 1, this waits for an idle request even while noReplyYet is set.
      if (it.idle()) MarkPendingIfChanged(it, WriteString(it));
      break;
    default:  // 21, the enable variable, is the connection's
      break;
  }
}

}  // namespace
}  // namespace z8mb

// Rebuilds an Item from its stored references for each list entry in every cycle, passes it to
// Exchange, and clears the masters' marks at the end. Items run in list order, so a later one sees
// what an earlier one did to the same request.
void ExchangeListCycle(Z8STR_DBTABLE* db) {
  using namespace z8mb;
  ModbusAreaHeader* h = db ? ModbusArea(db) : nullptr;
  if (!h) return;
  for (uint32_t i = 0; i < h->exchangeCount; ++i) {
    // The zeroed fields matter: marks, gain and offset are set below for some items only.
    Item it{};
    it.db = db;
    it.x = static_cast<ModbusExchangeItem*>(
        z8_resolve_n(db, h->firstExchange + i * static_cast<uint32_t>(sizeof(ModbusExchangeItem)), sizeof(ModbusExchangeItem)));
    if (!it.x) return;
    it.req = static_cast<ModbusRequest*>(z8_resolve_n(db, it.x->request, sizeof(ModbusRequest)));
    // 20 bytes cover the fields read from an unscaled record, the last being the word at 14.
    it.rec = static_cast<const uint8_t*>(z8_resolve_n(db, it.x->record, 20));
    it.reqRec = it.req ? RequestRecord(db, it.req) : nullptr;
    if (!it.rec || !it.reqRec) continue;
    uint16_t recordKind = z8_rd16(it.rec + 2);
    it.scaled = recordKind == Z8MB_ITEM_INDEX_SCALED || recordKind == Z8MB_ITEM_STRUCT_SCALED;
    if (it.scaled) {
      // The gain at 22 and the offset at 26 lie beyond those 20 bytes, so a scaled record is
      // resolved again at its full 30.
      const uint8_t* s = static_cast<const uint8_t*>(z8_resolve_n(db, it.x->record, 30));
      if (!s) continue;
      std::memcpy(&it.gain, s + 22, 4);
      std::memcpy(&it.offset, s + 26, 4);
    }
    it.type = static_cast<uint8_t>(it.rec[12] & 0x7F);
    it.format = z8_rd16(it.rec + 8);
    it.data = it.req->dataSize ? static_cast<uint8_t*>(z8_resolve_n(db, it.req->data, it.req->dataSize)) : nullptr;
    const uint16_t fn = it.function();
    if (it.req->onSlave && (fn == 1 || fn == 3) && it.data) {
      // The marks follow directly behind the data and are equally long: 20 bytes of data at 100
      // have their marks at 120 to 139.
      it.marks = static_cast<uint8_t*>(z8_resolve_n(db, it.req->data + it.req->dataSize, it.req->dataSize));
    }
    Exchange(it);
  }
  // The masters' marks last one cycle.
  for (uint32_t i = 0; i < h->requestCount; ++i) {
    auto* r = static_cast<ModbusRequest*>(
        z8_resolve_n(db, h->firstRequest + i * static_cast<uint32_t>(sizeof(ModbusRequest)), sizeof(ModbusRequest)));
    if (!r) break;
    const uint8_t* rec = RequestRecord(db, r);
    if (!r->onSlave || !rec || r->dataSize == 0) continue;
    uint16_t fn = z8_rd16(rec + 14);
    // The slave-side and function tests must agree with those that set `marks` above; a function
    // added there alone would keep its marks set for good.
    if (fn != 1 && fn != 3) continue;
    if (auto* marks = static_cast<uint8_t*>(z8_resolve_n(db, r->data + r->dataSize, r->dataSize))) {
      std::memset(marks, 0, r->dataSize);
    }
  }
}
