// Set-up of the public-variable consumer links at build and online change.
#include <cstring>

#include "comms/consumed_index.h"
#include "vm/build_util.h"
#include "z8/codesections.h"
#include "z8/consumer.h"
#include "z8/symbols.h"

namespace {

struct ConsumerLists {
  uint32_t links = 0;  // offset of the consumer-link records, 0: none
  uint32_t items = 0;  // offset of the consumed-variable records
  uint32_t params = 0; // offset of the link parameters (extension word 24)
};

bool FindLists(const CodeImage& code, ConsumerLists* l) {
  CodeExtension ext;
  if (!ReadCodeExtension(code, &ext)) return false;
  *l = ConsumerLists{};
  if (!ext.has(4) || ext.word(5) == 0 || ext.word(6) == 0) return true;
  l->links = ext.word(5);
  l->items = ext.word(6);
  if (ext.has(24)) l->params = ext.word(24);
  return true;
}

// A producer host (a name or a dotted address) is at most 255 characters;
// it is measured no further, so that hosts that run on cannot make the walk
// read the rest of the image once per link.
constexpr size_t kHostMax = 255;

// Walks the consumer-link records: calls f(offset) for each; false when a
// record does not lie in the image or its host is longer than kHostMax.
template <typename F>
bool WalkLinks(const CodeImage& code, uint32_t at, F f) {
  uint64_t off = at;
  for (;;) {
    bool ok = true;
    uint16_t next = code.u16(off, &ok);
    if (!ok) return false;
    if (next == 0) return true;
    if (!code.has(off, 10) || !code.textLen(off + 10, kHostMax + 1, nullptr)) return false;
    if (!f(static_cast<uint32_t>(off))) return false;
    off += next;
  }
}

// Walks the consumed-variable records: f(offset, size) for each.
template <typename F>
bool WalkItems(const CodeImage& code, uint32_t at, F f) {
  uint64_t off = at;
  for (;;) {
    if (!code.has(off, 1)) return false;
    if (code.data[off] == 0) return true;
    if (!code.has(off, 6)) return false;
    uint32_t size = (code.data[off + 1] & 0x80) ? 10 : 6;
    if (!code.has(off, size)) return false;
    if (!f(static_cast<uint32_t>(off), size)) return false;
    off += size;
  }
}

}  // namespace

bool CountConsumerRecords(const CodeImage& code, uint32_t* links, uint32_t* items) {
  *links = 0;
  *items = 0;
  ConsumerLists l;
  if (!FindLists(code, &l)) return false;
  if (l.links == 0) return true;
  uint32_t nl = 0, ni = 0;
  bool ok = WalkLinks(code, l.links, [&](uint32_t) { return ++nl <= 0xFFFF; }) &&
            WalkItems(code, l.items, [&](uint32_t, uint32_t) { return ++ni <= 0xFFFF; });
  if (!ok) return false;
  *links = nl;
  *items = ni;
  return true;
}

int InitConsumerLinks(const CodeImage& code, Z8STR_DBTABLE* db) {
  ConsumerLists l;
  if (!FindLists(code, &l)) return 1;
  // The items are filled anew: the cycle finds none until they are resolved.
  DropConsumedOrder(db);
  Z8STR_DBTABLE& links = db[Z8T_CONSUMER_LINKS];
  Z8STR_DBTABLE& items = db[Z8T_CONSUMED_ITEMS];
  if (l.links == 0) {
    // A code without links (after a change from one with them): no link of
    // the code before runs on into this code's variables.
    links.changeStart = links.usedEnd = 0;
    items.changeStart = items.usedEnd = 0;
    return 0;
  }
  links.changeStart = links.usedEnd = links.capacity;
  items.changeStart = items.usedEnd = items.capacity;

  uint32_t k = 0;
  bool ok = WalkLinks(code, l.links, [&](uint32_t rec) {
    auto* link = static_cast<ConsumerLink*>(z8_element(db, Z8T_CONSUMER_LINKS, k));
    if (!link) return false;
    uint16_t flags = z8_rd16(code.data + rec + 4);
    uint16_t first = z8_rd16(code.data + rec + 6);
    uint16_t count = z8_rd16(code.data + rec + 8);
    if (static_cast<uint32_t>(first) + count > items.capacity) return false;
    std::memset(link, 0, sizeof(ConsumerLink));
    link->codeRecord = z8_make_addr(Z8_REGION_CODE, rec);
    link->firstItem = z8build::ElementAddr(db, Z8T_CONSUMED_ITEMS, first);
    link->itemCount = count;
    if (l.params) {
      bool pok = true;
      link->parameter = code.u32(l.params + 4ull * k, &pok);
      if (!pok) return false;
    }
    if (flags & Z8CL_PAIR_FIRST) {
      if (static_cast<uint32_t>(first) + 2u * count > items.capacity) return false;
      link->partnerItems = z8build::ElementAddr(db, Z8T_CONSUMED_ITEMS, first + count);
    } else if (flags & Z8CL_PAIR_SECOND) {
      if (first < count) return false;
      link->partnerItems = z8build::ElementAddr(db, Z8T_CONSUMED_ITEMS, first - count);
    }
    link->socket = Z8_LINK_NO_SOCKET;
    link->state = Z8LS_CLOSED;
    static const uint8_t ack[Z8_LINK_ACK_SIZE] = {'Z', '8', 0, 10, 18, 0x45, 0, 0, 0, 0, 0, 0, 0xFD, 0xE8};
    std::memcpy(link->ack, ack, sizeof(ack));
    ++k;
    return true;
  });
  if (!ok) return 1;

  uint32_t n = 0;
  ok = WalkItems(code, l.items, [&](uint32_t rec, uint32_t size) {
    auto* item = static_cast<ConsumedItem*>(z8_element(db, Z8T_CONSUMED_ITEMS, n));
    if (!item) return false;
    std::memset(item, 0, sizeof(ConsumedItem));
    const uint8_t* r = code.data + rec;
    item->type = r[0];
    item->kind = r[1] & 0x7F;
    item->index = z8_rd16(r + 2);
    item->identifier = z8_rd16(r + 4);
    if (size == 10) {
      item->structOffset = z8_rd32(r + 6);
      item->address = item->structOffset;
      item->index = 0;
    }
    ++n;
    return true;
  });
  // Items past the code's own hold nothing, as after a first build: a link
  // that claims more items than the code lists finds no item of the code
  // before there.
  for (uint32_t i = n; ok && i < items.capacity; ++i) {
    auto* item = static_cast<ConsumedItem*>(z8_element(db, Z8T_CONSUMED_ITEMS, i));
    if (!item) break;
    std::memset(item, 0, sizeof(ConsumedItem));
  }
  return ok ? 0 : 1;
}

int CheckConsumerLinks(const CodeImage& code, Z8STR_DBTABLE* db) {
  uint32_t links = 0, items = 0;
  if (!CountConsumerRecords(code, &links, &items)) return 1;
  if (links > db[Z8T_CONSUMER_LINKS].capacity || items > db[Z8T_CONSUMED_ITEMS].capacity) return 1;
  return InitConsumerLinks(code, db);
}

int ResolveConsumedItems(Z8STR_DBTABLE* db) {
  const Z8STR_DBTABLE& items = db[Z8T_CONSUMED_ITEMS];
  for (uint32_t i = 0; i < items.usedEnd; ++i) {
    auto* item = static_cast<ConsumedItem*>(z8_element(db, Z8T_CONSUMED_ITEMS, i));
    if (!item) break;
    item->lockByte = z8build::ElementAddr(db, Z8T_LOCKS, item->index);
    if (item->structOffset) {
      item->address = z8build::StructAddr(db, item->structOffset);
      item->lockMask = 0;
    } else {
      item->address = z8build::VarAddr(db, item->type, item->index);
      item->lockMask = (item->type & Z8TC_REF_FLAG) ? static_cast<uint8_t>(Z8LOCK_REF_PROTECT)
                                                     : z8build::PlaceOfType(item->type).lockMask;
    }
    // The run-time bytes of the symbol whose data address is the item's.
    item->runtimeBytes = SymbolRunBytesAt(db, item->address);
  }
  KeepConsumedOrder(db);
  return 0;
}
