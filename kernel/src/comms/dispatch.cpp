// The monitoring dispatcher of request kind 1 and the identification texts.
#include <cstring>
#include <string>

#include "z8/commserver.h"
#include "z8/events.h"
#include "z8/heap.h"
#include "z8/monitoring.h"
#include "z8/registry.h"
#include "z8/symbols.h"
#include "comms/wire.h"

namespace {

using wire::Be16;
using wire::Be32;
using wire::PutBe16;
using wire::PutBe32;

constexpr uint8_t kFailed = 0xFF;
constexpr uint32_t kMemoryReadMax = 64976;  // a longer read does not fit the frame
// Area numbers below Z8_TABLE_COUNT select a database table in MemoryRead; 254 and 255 select the
// two areas that are no table, and the numbers between are refused.
constexpr uint8_t kAreaCode = 254;
constexpr uint8_t kAreaDescriptors = 255;

const char kPlatformText[] = "PLATFORM=TQ-5000-MCTL; OS=Windows IoT";
const char kCompanyText[] = "COMPANY=Kestrune; VERSION=12.00.23; DATE=2024-03-18;";
// The value of identification code 9, fixed by this runtime.
constexpr uint32_t kIdentification9 = 1;

// The walk of identification codes 5 and 6 (process-wide, written by the
// supervisor thread only).
uint32_t g_namePosition = 0;

// Copies at most 255 characters and adds a zero, so `out` needs room for 256 bytes. The result
// counts the zero: "abc" gives 4, and a null text gives 1.
uint32_t PutText(uint8_t* out, const char* text) {
  size_t n = text ? ::strnlen(text, 255) : 0;
  std::memcpy(out, text ? text : "", n);
  out[n] = 0;
  return static_cast<uint32_t>(n + 1);
}

// Name p of the walk: the named-function table up to its first empty name,
// then the block plug-ins' names; null after the last.
const char* WalkName(uint32_t p) {
  const NamedFunctionRow* table = InstalledLibrary().namedFunctions;
  uint32_t named = 0;
  while (named < Z8_NAMED_FUNCTION_MAX && table[named].name) ++named;
  // Positions past the table carry on in the plug-in list: with 3 named functions, p = 3 becomes
  // plug-in 0.
  if (p < named) return table[p].name;
  p -= named;
  return p < FbPluginNameCount() ? FbPluginName(p) : nullptr;
}

// Besides the bytes in use, 8 bytes and another 8 per handle count as taken: capacity 1000, used
// 100 and 5 handles leave 1000 - 148 = 852. The sum is signed and 64 bits wide, so an overfull
// heap gives 0 instead of wrapping to a huge number. A heap in block mode answers all ones, not a
// byte count.
uint32_t HeapFreeBytes(const Z8STR_DBTABLE* db) {
  const VmExecRecord* exec = VmExec(db);
  if (!exec || exec->heap == 0) return 0;
  const auto* heap = static_cast<const HandleHeap*>(z8_resolve_n(db, exec->heap, sizeof(HandleHeap)));
  if (!heap) return 0;
  if (heap->mode & Z8_HEAP_BLOCK_MODE) return 0xFFFFFFFFu;
  int64_t free = static_cast<int64_t>(heap->capacity) - (static_cast<int64_t>(heap->used) + 8 + 8ll * heap->handleCount);
  return free > 0 ? static_cast<uint32_t>(free) : 0;
}

// Writes the lock count, then three bytes for each non-zero lock byte (index, value), then 0xFFFF
// as the end mark. The count comes from the status record, not from the entries listed, so it can
// differ from their number.
uint32_t LockList(const Z8STR_DBTABLE* db, uint8_t* out) {
  PutBe32(out, VmStatus(db)->lockCount);
  uint32_t n = 4;
  const uint8_t* locks = static_cast<const uint8_t*>(z8_table(db, Z8T_LOCKS));
  uint32_t count = locks ? db[Z8T_LOCKS].capacity : 0;
  for (uint32_t i = 0; i < count && i <= 0xFFFF; ++i) {
    if (locks[i] == 0) continue;
    // Bounds the reply: n grows 4, 7, ... 247, 250, so at most 82 entries are written, and with
    // the end mark the list takes no more than 252 bytes.
    if (n > 248) break;
    PutBe16(out + n, i);
    out[n + 2] = locks[i];
    n += 3;
  }
  out[n] = 0xFF;
  out[n + 1] = 0xFF;
  return n + 2;
}

// Each table counts rounded up to a multiple of 8, so 13 bytes count as 16.
uint32_t DatabaseSize(const Z8STR_DBTABLE* db) {
  uint64_t total = Z8_DESCRIPTORS_SIZE;
  for (unsigned t = 0; t < Z8_TABLE_COUNT; ++t) total += (z8_table_bytes(&db[t]) + 7ull) & ~7ull;
  return static_cast<uint32_t>(total);
}

// ---- Dispatcher codes ---------------------------------------------------------

struct Body {
  const uint8_t* data;
  uint32_t length;
};

struct Out {
  uint8_t* data;   // reply data (behind the 4-byte header)
  uint32_t length = 0;
  bool failed = false;
  bool keepData = false;  // the data goes out with the error byte
};

// The event port and four zero bytes are written before the check, because a mismatch still sends
// them: keepData stops DispatchRequest from clearing the length. Fewer than 4 bytes of input count
// as the value 0, which fails against a non-zero extWord1. An extWord1 of 0 accepts whatever is
// given.
void Identify(Z8STR_DBTABLE* db, const Body& in, Out* out, uint16_t eventPort) {
  uint32_t given = in.length >= 4 ? Be32(in.data) : 0;
  PutBe16(out->data, eventPort);
  std::memset(out->data + 2, 0, 4);
  out->length = 6;
  const VmExecRecord* exec = db ? VmExec(db) : nullptr;
  if (exec && exec->extWord1 != 0 && exec->extWord1 != given) {
    out->failed = true;
    out->keepData = true;
  }
}

// Appends the request's big-endian words, turned to native order, behind the code already waiting.
// Nothing is written unless everything fits, so a refused request leaves the waiting code as it
// was.
void PendingCall(Z8STR_DBTABLE* db, const Body& in, Out* out) {
  Z8VmStatus* st = VmStatus(db);
  uint8_t* buffer = static_cast<uint8_t*>(z8_table(db, Z8T_PENDING_CODE));
  uint32_t capacity = z8_table_bytes(&db[Z8T_PENDING_CODE]);
  uint32_t waiting = st->pendingLength;
  // The 2 extra bytes hold the closing word: 10 bytes waiting and 6 new ones need a capacity of
  // 18. An odd length is refused because the data are copied as whole words.
  if (!buffer || (in.length & 1) || waiting + in.length + 2ull > capacity) {
    out->failed = true;
    return;
  }
  for (uint32_t i = 0; i < in.length; i += 2) {
    uint16_t w = Be16(in.data + i);
    std::memcpy(buffer + waiting + i, &w, 2);
  }
  uint16_t end = 68;
  std::memcpy(buffer + waiting + in.length, &end, 2);
  // The closing word is left out of the length, so the next call overwrites it and the code stays
  // one run with a single end.
  st->pendingLength = static_cast<uint16_t>(waiting + in.length);
}

// Item lists of codes 5 and 7: {type, index, [tag], client}.
bool Unsubscribe(Z8STR_DBTABLE* db, const Body& in, bool tagged) {
  uint32_t item = tagged ? 9 : 5;
  // The whole list is measured before anything is removed; two tagged items need 1 + 2 * 9 = 19
  // bytes. What EventUndefine answers for an item is ignored, so it does not fail the request.
  if (in.length < 1 || 1ull + in.data[0] * item > in.length) return false;
  for (uint32_t i = 0, at = 1; i < in.data[0]; ++i, at += item) {
    const uint8_t* p = in.data + at;
    uint32_t tag = tagged ? Be32(p + 3) : 0;
    uint16_t client = Be16(p + item - 2);
    (void)EventUndefine(db, client, p[0], Be16(p + 1), tag);
  }
  return true;
}

// Once the 11 request bytes are there, refusals are answered as a single status byte in a reply
// that itself counts as successful; a caller must look at that byte, which is 0 when memory
// follows. A shorter request fails with the error byte of the frame.
void MemoryRead(Z8STR_DBTABLE* db, const Body& in, Out* out) {
  if (in.length < 11) {
    out->failed = true;
    return;
  }
  uint8_t area = in.data[0];
  uint32_t offset = Be32(in.data + 1);
  uint32_t length = Be16(in.data + 5);
  uint32_t signature = Be32(in.data + 7);
  out->length = 1;
  if (!db) {
    out->data[0] = 'E';
    return;
  }
  if ((area >= Z8_TABLE_COUNT && area < kAreaCode) || length > kMemoryReadMax) {
    out->data[0] = 6;
    return;
  }
  // This is the word VariableByName returns at byte 8 of its reply, so an address obtained under
  // another identity is refused here.
  if (signature != VmStatus(db)->identity[3]) {
    out->data[0] = 'F';
    return;
  }
  // The read stays inside its area: a table's memory, the code image from the
  // offset the code names, or the descriptors.
  const uint8_t* base = nullptr;
  uint64_t size = 0;
  if (area < Z8_TABLE_COUNT) {
    size = z8_table_bytes(&db[area]);
    base = static_cast<const uint8_t*>(z8_resolve_n(db, db[area].data, size));
  } else if (area == kAreaCode) {
    CodeImage code = VmRunningCode(db);
    uint32_t start = code.u32(code.word(9) + 24ull, nullptr);
    if (code.word(9) != 0 && start <= code.size) {
      base = code.data + start;
      size = code.size - start;
    }
  } else if (area == kAreaDescriptors) {
    base = reinterpret_cast<const uint8_t*>(db);
    size = Z8_DESCRIPTORS_SIZE;
  }
  // The sum is taken in 64 bits, so an offset near 0xFFFFFFFF cannot wrap back into the area. A
  // read of length 0 needs no base, but its offset must still not exceed the size.
  if ((length != 0 && !base) || static_cast<uint64_t>(offset) + length > size) {
    out->data[0] = 6;
    return;
  }
  out->data[0] = 0;
  out->data[1] = area;
  PutBe32(out->data + 2, offset);
  PutBe16(out->data + 6, length);
  if (length) std::memcpy(out->data + 8, base + offset, length);
  out->length = 8 + length;
}

void VariableByName(Z8STR_DBTABLE* db, const Body& in, Out* out) {
  if (!db) {
    out->failed = true;
    return;
  }
  // The name ends at the first zero or, without one, at the end of the data; the copy into a
  // string supplies the terminator that the request may lack.
  const void* zero = std::memchr(in.data, 0, in.length);
  size_t n = zero ? static_cast<const uint8_t*>(zero) - in.data : in.length;
  std::string name(reinterpret_cast<const char*>(in.data), n);
  if (!DescribeVariableByName(db, VmRunningCode(db), name.c_str(), out->data)) {
    out->failed = true;
    return;
  }
  PutBe32(out->data + 8, VmStatus(db)->identity[3]);
  out->length = 12;
}

// Code 4 and 6 lists: {type, index, [tag], client, value size, two values}.
int32_t Subscribe(Z8STR_DBTABLE* db, const uint8_t* data, size_t length, uint8_t* reply, bool tagged) {
  // Type 1, index 2, client 2 and size 1 make 6 bytes; the tag adds 4. The size is therefore the
  // last byte of the head, and the client stands in the two bytes before it.
  uint32_t head = tagged ? 10 : 6;  // bytes before the two values
  if (length < 1) return -1;
  uint32_t count = data[0];
  // The whole list is checked before any item is served.
  size_t at = 1;
  for (uint32_t i = 0; i < count; ++i) {
    // The head must fit before its size byte is read. An untagged item with 2-byte values takes 6
    // + 2 * 2 = 10 bytes, so a list of one such item is 11 bytes long.
    if (at + head > length) return -1;
    at += head + 2u * data[at + head - 1];
    if (at > length) return -1;
  }
  reply[0] = static_cast<uint8_t>(count);
  uint32_t n = 1;
  uint32_t echo = tagged ? 7 : 3;
  at = 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = data + at;
    uint8_t type = p[0];
    uint32_t tag = tagged ? Be32(p + 3) : 0;
    uint16_t client = Be16(p + head - 3);
    uint8_t size = p[head - 1];
    at += head + 2u * size;
    // Each item is answered by its type, index and tag followed by a result byte, 4 or 8 bytes in
    // all. An item that is refused gets 0 there and the rest are still served.
    std::memcpy(reply + n, p, echo);
    n += echo;
    uint8_t ok = 0;
    // A value size that is neither 0 nor the type's own cannot be read as its values.
    if (size == 0 || size == EventValueSize(type)) {
      uint8_t values[2][8] = {};
      for (unsigned v = 0; v < 2 && size; ++v) {
        // Turns the big-endian value to little-endian order: with size 2, the bytes 12 34 (hex)
        // are stored as 34 12.
        for (unsigned b = 0; b < size; ++b) values[v][b] = p[head + v * size + (size - 1 - b)];
      }
      ok = EventDefine(db, client, type, Be16(p + 1), 0, size ? values[0] : nullptr, size ? values[1] : nullptr,
                       tag) != 0;
    }
    reply[n++] = ok;
  }
  return static_cast<int32_t>(n);
}

}  // namespace

int32_t SubscribeVariableList(Z8STR_DBTABLE* db, const uint8_t* data, size_t length, uint8_t* reply) {
  return Subscribe(db, data, length, reply, false);
}

int32_t SubscribeVariableListEx(Z8STR_DBTABLE* db, const uint8_t* data, size_t length, uint8_t* reply) {
  return Subscribe(db, data, length, reply, true);
}

// Answers the number of bytes written, 0 for an unknown code or when the name walk has ended.
// Without a database the codes that depend on it still answer, with zeros in place of its values.
uint32_t GetIdentificationString(const Z8STR_DBTABLE* db, uint16_t code, uint8_t* out) {
  const Z8VmStatus* st = db ? VmStatus(db) : nullptr;
  switch (code) {
    case 1: PutBe32(out, (st ? st->optionFlags : 0) | 0x80000000u); return 4;
    case 2: PutBe32(out, 0xDF7FFFFFu); return 4;
    case 3: PutBe32(out, 0x2D629FEFu); return 4;
    case 4: PutBe32(out, 0x000C0001u); return 4;
    case 5:
    case 6: {
      // Code 5 starts over and code 6 continues, so a caller sends 5 once and then 6 until nothing
      // comes back. The position stays put at the end, and walks by several callers share it.
      if (code == 5) g_namePosition = 0;
      const char* name = WalkName(g_namePosition);
      if (!name) return 0;
      ++g_namePosition;
      return PutText(out, name);
    }
    case 7: return PutText(out, kPlatformText);
    case 8: return PutText(out, kCompanyText);
    case 9: PutBe32(out, kIdentification9); return 4;
    case 10:
      if (!st) {
        PutBe32(out, 0);
        return 4;
      }
      return LockList(db, out);
    case 11: PutBe32(out, st ? DatabaseSize(db) : 0); return 4;
    case 12: PutBe32(out, st ? HeapFreeBytes(db) : 0); return 4;
    case 13: PutBe32(out, st ? st->runTimeSeconds : 0); return 4;
    case 14: PutBe32(out, st ? st->runTimeMillis : 0); return 4;
    case 15: PutBe32(out, 0); return 4;
    default: return 0;
  }
}

uint32_t DispatchRequest(Z8STR_DBTABLE* db, const uint8_t* body, size_t bodyLength, uint8_t* reply,
                         uint16_t eventPort) {
  Out out;
  // Handlers write straight into the reply behind the header, which is filled in last, when the
  // length and outcome are known.
  out.data = reply + 4;
  uint8_t tag = bodyLength >= 1 ? body[0] : 0;
  uint8_t code = bodyLength >= 2 ? body[1] : 0;
  uint32_t dataLength = bodyLength >= 4 ? Be16(body + 2) : 0;
  // A request that claims more data than arrived is refused whole.
  if (bodyLength < 4 || 4ull + dataLength > bodyLength) {
    out.failed = true;
    code = 0;
  }
  // The data start past the header only where a whole header arrived: a
  // shorter body (possibly none at all) has no data to point at.
  Body in{bodyLength >= 4 ? body + 4 : body, dataLength};
  switch (out.failed ? 0 : code) {
    case 0: out.failed = true; break;
    case 1: Identify(db, in, &out, eventPort); break;
    case 2: {
      uint16_t n = InterpretRequest(db, in.data, in.length, out.data);
      if (n == 0) out.failed = true;
      out.length = n;
      break;
    }
    // Codes 3 to 7 without a database do nothing and are answered as successful with no data.
    case 3:
      if (db) PendingCall(db, in, &out);
      break;
    case 4:
    case 6:
      if (db) {
        int32_t n = Subscribe(db, in.data, in.length, out.data, code == 6);
        if (n < 0) out.failed = true;
        else out.length = static_cast<uint32_t>(n);
      }
      break;
    case 5:
    case 7:
      if (db && !Unsubscribe(db, in, code == 7)) out.failed = true;
      break;
    case 8: MemoryRead(db, in, &out); break;
    case 9: VariableByName(db, in, &out); break;
    default: out.failed = true; break;
  }
  // Drops whatever a failed handler had already written, so the reply is the bare 4-byte header
  // unless keepData is set.
  if (out.failed && !out.keepData) out.length = 0;
  reply[0] = tag;
  reply[1] = out.failed ? kFailed : 0;
  PutBe16(reply + 2, out.length);
  return out.length + 4;
}
