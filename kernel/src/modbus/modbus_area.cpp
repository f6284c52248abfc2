// The Modbus client's runtime area: sizing from the code's Modbus list,
// building its records and binding the exchange items to their variables.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "vm/build_util.h"
#include "z8/modbus_client.h"

namespace {

// One record found in the code's Modbus list. off is where it starts in the code image, at its
// length word. ParseList adds it only after checking the fixed bytes of its kind, so later readers
// can take fields from off without further range tests.
struct ListRecord {
  uint32_t off;
  uint16_t kind;
};

// The parsed list. minSize is the first word of the list and acts as a floor for the area's size.
// Code that keeps pointers into records relies on the vector not growing after ParseList returns.
struct ModbusList {
  uint32_t minSize = 0;
  std::vector<ListRecord> records;
};

// Bytes of the fixed fields of each record kind (kind 1: before its text).
uint32_t FixedBytes(uint16_t kind) {
  // The default of 4 covers the length and kind words, which is all that is needed to step over a
  // record of another kind.
  switch (kind) {
    case Z8MB_CONNECTION: return 14;
    case Z8MB_REQUEST: return 26;
    case Z8MB_ITEM_INDEX: case Z8MB_ITEM_STRUCT: return 20;
    case Z8MB_ITEM_INDEX_SCALED: case Z8MB_ITEM_STRUCT_SCALED: return 30;
    case Z8MB_STATISTICS: return 8;
    case Z8MB_CONNECTION_DATA: return 6;
    default: return 4;
  }
}

// Walks the records by their length words until a zero length ends the list. It returns false when
// the list runs off the image or a record is shorter than its kind requires.
bool ParseList(const CodeImage& code, uint32_t list, ModbusList* out) {
  bool ok = true;
  out->minSize = code.u32(list, &ok);
  if (!ok || !code.has(list, 8)) return false;
  // The offset is kept in 64 bits so that adding record lengths does not wrap and send the walk
  // back into the image.
  uint64_t off = static_cast<uint64_t>(list) + 8;
  for (;;) {
    uint16_t len = code.u16(off, &ok);
    if (!ok) return false;
    if (len == 0) return true;
    uint16_t kind = code.u16(off + 2, &ok);
    uint32_t need = FixedBytes(kind);
    // The smallest need is 4, so an accepted record moves the walk on by at least 4 bytes and the
    // loop must end.
    if (!ok || len < need || !code.has(off, need)) return false;
    // A request longer than 26 bytes carries one more word at offset 26, so 28 bytes have to be
    // there. The client reads that word as the period to use after an error.
    if (kind == Z8MB_REQUEST && len > 26 && !code.has(off, 28)) return false;
    if (kind == Z8MB_CONNECTION && !code.textLen(off + 14, code.size, nullptr)) return false;
    // Records of other kinds are stepped over, not refused. The upper limit also matters to
    // GetModbusAreaSize, which uses the kind as an array index.
    if (kind >= Z8MB_CONNECTION && kind <= Z8MB_CONNECTION_DATA) {
      out->records.push_back({static_cast<uint32_t>(off), kind});
    }
    off += len;
  }
}

// Reads a field at a distance from the record's start, without any range test. Use it only with
// offsets inside the fixed bytes that ParseList checked for that kind.
uint16_t Field16(const CodeImage& code, uint32_t rec, uint32_t at) { return z8_rd16(code.data + rec + at); }

// Tests a range, so the four item kinds must keep consecutive numbers with no other kind between
// them.
bool IsItem(uint16_t kind) { return kind >= Z8MB_ITEM_INDEX && kind <= Z8MB_ITEM_STRUCT_SCALED; }

// Connections by id: the first connection record of each id wins.
struct ConnectionIndex {
  std::unordered_map<uint16_t, int> byId;
  std::vector<uint16_t> flags;

  ConnectionIndex(const CodeImage& code, const ModbusList& l) {
    for (const ListRecord& r : l.records) {
      if (r.kind != Z8MB_CONNECTION) continue;
      // A repeated id leaves the map as it was, but flags still gets an entry for it. Ids 5, 5, 7
      // give 5 -> 0 and 7 -> 2 with three flags, so an index here is also the connection's
      // position in list order.
      byId.emplace(Field16(code, r.off, 4), static_cast<int>(flags.size()));
      flags.push_back(Field16(code, r.off, 10));
    }
  }
  int of(uint16_t id) const {
    auto it = byId.find(id);
    return it == byId.end() ? -1 : it->second;
  }
};

// Bytes of a request's data buffers: served coils and holding registers of
// a slave definition carry a second buffer of marks.
uint32_t RequestBuffers(const CodeImage& code, const ConnectionIndex& ci, uint32_t rec) {
  uint32_t size = Field16(code, rec, 24);
  int c = ci.of(Field16(code, rec, 6));
  uint16_t fc = Field16(code, rec, 14);
  // The doubling depends on the connection: a size of 10 with function 3 takes 20 bytes on a slave
  // and 10 on a client. A request whose connection is not in the list counts once.
  if (c >= 0 && (ci.flags[c] & Z8MBC_SLAVE) && (fc == 1 || fc == 3)) size *= 2;
  return size;
}

// Bytes a value of a type code takes where it is stored (0: not a scalar).
uint32_t ScalarBytes(uint8_t type) {
  switch (z8build::PlaceOfType(type).table) {
    case Z8T_VAR8: return 1;
    case Z8T_VAR16: return 2;
    case Z8T_VAR32: case Z8T_TIME: return 4;
    case Z8T_VAR64: return 8;
    default: return 0;
  }
}

uint8_t ClassOfTable(int table) {
  switch (table) {
    case Z8T_VAR8: return Z8MV_8;
    case Z8T_VAR16: return Z8MV_16;
    case Z8T_VAR32: return Z8MV_32;
    case Z8T_VAR64: return Z8MV_64;
    case Z8T_TIME: return Z8MV_TIME;
    case Z8T_STRING_PTRS: return Z8MV_STRING;
    default: return Z8MV_STRUCT;
  }
}

}  // namespace

// Computes an upper bound. It also counts requests, statistics and items that BuildModbusArea
// later leaves out because their connection or request does not exist, so the layout made there
// needs no more than this. On failure size stays 0.
bool GetModbusAreaSize(const CodeImage& code, uint32_t list, uint32_t* size) {
  *size = 0;
  ModbusList l;
  if (!ParseList(code, list, &l)) return false;
  uint64_t total = sizeof(ModbusAreaHeader);
  uint32_t counts[9] = {};
  ConnectionIndex ci(code, l);
  for (const ListRecord& r : l.records) {
    counts[r.kind]++;
    switch (r.kind) {
      case Z8MB_CONNECTION: total += sizeof(ModbusConnection); break;
      case Z8MB_REQUEST: total += sizeof(ModbusRequest) + RequestBuffers(code, ci, r.off); break;
      case Z8MB_STATISTICS: total += sizeof(ModbusStatistics); break;
      default:
        if (IsItem(r.kind)) total += sizeof(ModbusExchangeItem);
        break;
    }
  }
  // The area's header keeps these three counts in 16 bits. Items are not limited here because
  // their count has 32 bits.
  if (counts[Z8MB_CONNECTION] > 0xFFFF || counts[Z8MB_REQUEST] > 0xFFFF || counts[Z8MB_STATISTICS] > 0xFFFF) {
    return false;
  }
  // Rounds up to a multiple of 8: 101 becomes 104, and 104 stays.
  total = (total + 7) & ~uint64_t{7};
  if (total < l.minSize) total = l.minSize;
  // Every position in the area must fit the offset bits of an address.
  if (total > Z8_ADDR_OFFSET_MASK) return false;
  *size = static_cast<uint32_t>(total);
  return true;
}

// Gives null when the table is too small for a header, which the callers here take as "no Modbus
// area" and not as an error.
ModbusAreaHeader* ModbusArea(const Z8STR_DBTABLE* db) {
  const Z8STR_DBTABLE& d = db[Z8T_MODBUS];
  if (d.rawSize < sizeof(ModbusAreaHeader)) return nullptr;
  return static_cast<ModbusAreaHeader*>(z8_resolve_n(db, d.data, sizeof(ModbusAreaHeader)));
}

// Returns 0 when built and 1 on failure. The table must already have its memory and size. The
// records to create are chosen and measured first, and only then written, so indexes into conns,
// reqs, stats and items are final when addresses are made from them.
int BuildModbusArea(const CodeImage& code, uint32_t list, Z8STR_DBTABLE* db) {
  ModbusList l;
  if (!ParseList(code, list, &l)) return 1;
  const Z8STR_DBTABLE& t = db[Z8T_MODBUS];
  auto* area = static_cast<uint8_t*>(z8_resolve_n(db, t.data, t.rawSize));
  if (!area || t.rawSize < sizeof(ModbusAreaHeader)) return 1;
  // The zeros are needed: the code below counts requests and statistics up from 0, and takes a 0
  // address as "not set yet" for the default slave and the connection data.
  std::memset(area, 0, t.rawSize);

  // Which records become runtime records, in the order they are laid out:
  // connections in list order, each connection's requests and statistics
  // together in list order, items in list order.
  ConnectionIndex ci(code, l);
  std::vector<const ListRecord*> conns, reqs, stats, items;
  std::vector<int> reqConn, statConn, itemReq;
  // One slot per connection record, repeated ids included, so the index from ConnectionIndex fits
  // conns as well. A repeated connection gets a record but no requests.
  std::vector<std::vector<const ListRecord*>> reqsOf(ci.flags.size()), statsOf(ci.flags.size());
  for (const ListRecord& r : l.records) {
    if (r.kind == Z8MB_CONNECTION) conns.push_back(&r);
    if (r.kind != Z8MB_REQUEST && r.kind != Z8MB_STATISTICS) continue;
    // The connection id lies at offset 6 in a request and at offset 4 in a statistics record.
    int c = ci.of(Field16(code, r.off, r.kind == Z8MB_REQUEST ? 6 : 4));
    if (c < 0) continue;
    (r.kind == Z8MB_REQUEST ? reqsOf : statsOf)[c].push_back(&r);
  }
  // Each connection's requests and statistics lie together, in list order.
  std::unordered_map<const ListRecord*, int> reqIndex;
  // The grouping lets a connection describe its requests by a first address and a count. RequestOf
  // and StatisticsOf in the client step through them on that basis.
  for (size_t c = 0; c < conns.size(); ++c) {
    for (const ListRecord* r : reqsOf[c]) {
      reqIndex.emplace(r, static_cast<int>(reqs.size()));
      reqs.push_back(r);
      reqConn.push_back(static_cast<int>(c));
    }
    for (const ListRecord* r : statsOf[c]) {
      stats.push_back(r);
      statConn.push_back(static_cast<int>(c));
    }
  }
  // An item's request: the first created request of its id in list order.
  std::unordered_map<uint16_t, int> reqById;
  // Goes through the list again because reqs is ordered by connection. If request 9 of the second
  // connection is listed before request 9 of the first, an item for 9 must get the second
  // connection's.
  for (const ListRecord& r : l.records) {
    auto it = reqIndex.find(&r);
    if (it != reqIndex.end()) reqById.emplace(Field16(code, r.off, 4), it->second);
  }
  for (const ListRecord& r : l.records) {
    if (!IsItem(r.kind)) continue;
    auto it = reqById.find(Field16(code, r.off, 4));
    // An item without a created request is left out and does not fail the build.
    if (it == reqById.end()) continue;
    items.push_back(&r);
    itemReq.push_back(it->second);
  }

  // A write of several coils or registers must fit one frame, and its data
  // buffer must hold what it sends.
  for (size_t q = 0; q < reqs.size(); ++q) {
    const ListRecord* r = reqs[q];
    // The limits concern frames the client sends, so requests of slave connections are exempt.
    if (Field16(code, conns[reqConn[q]]->off, 10) & Z8MBC_SLAVE) continue;
    uint16_t fn = Field16(code, r->off, 14), quantity = Field16(code, r->off, 18), size = Field16(code, r->off, 24);
    // Coils are packed eight to a byte, rounded up: 10 coils need (10 + 7) / 8 = 2 bytes.
    // Registers take two bytes each, so 123 of them need 246.
    if (fn == 15 && (quantity > 1968 || (quantity + 7u) / 8u > size)) return 1;
    if (fn == 16 && (quantity > 123 || 2u * quantity > size)) return 1;
  }

  uint64_t pos = sizeof(ModbusAreaHeader);
  const uint64_t connAt = pos;
  pos += conns.size() * sizeof(ModbusConnection);
  const uint64_t statAt = pos;
  pos += stats.size() * sizeof(ModbusStatistics);
  const uint64_t reqAt = pos;
  pos += reqs.size() * sizeof(ModbusRequest);
  const uint64_t itemAt = pos;
  pos += items.size() * sizeof(ModbusExchangeItem);
  const uint64_t fixedEnd = pos;
  for (const ListRecord* r : reqs) pos += RequestBuffers(code, ci, r->off);
  // This test comes before the first record is written. The sums are 64-bit, so a long list cannot
  // wrap round and seem to fit.
  if (pos > t.rawSize) return 1;

  auto addr = [&](uint64_t off) { return t.data + static_cast<uint32_t>(off); };
  auto* hdr = reinterpret_cast<ModbusAreaHeader*>(area);
  hdr->totalSize = t.rawSize;
  hdr->firstConnection = conns.empty() ? 0 : addr(connAt);
  hdr->firstStatistics = stats.empty() ? 0 : addr(statAt);
  hdr->firstRequest = reqs.empty() ? 0 : addr(reqAt);
  hdr->fixedEnd = addr(fixedEnd);
  hdr->firstExchange = items.empty() ? 0 : addr(itemAt);
  hdr->exchangeCount = static_cast<uint32_t>(items.size());
  hdr->connectionCount = static_cast<uint16_t>(conns.size());
  hdr->statisticsCount = static_cast<uint16_t>(stats.size());
  hdr->requestCount = static_cast<uint16_t>(reqs.size());

  auto* connRec = reinterpret_cast<ModbusConnection*>(area + connAt);
  auto* statRec = reinterpret_cast<ModbusStatistics*>(area + statAt);
  auto* reqRec = reinterpret_cast<ModbusRequest*>(area + reqAt);
  auto* itemRec = reinterpret_cast<ModbusExchangeItem*>(area + itemAt);

  for (size_t c = 0; c < conns.size(); ++c) {
    ModbusConnection& mc = connRec[c];
    uint16_t flags = Field16(code, conns[c]->off, 10);
    mc.record = z8_make_addr(Z8_REGION_CODE, conns[c]->off);
    mc.flags = static_cast<uint16_t>(flags & ~Z8MBC_NAME_AWAITED);  // the client's own mark
    mc.transport = (flags & Z8MBC_SERIAL) ? 1 : 0;
    // The zero fill does not stand in for this value. Closing a network connection compares the
    // socket with it to tell whether there is one to close.
    mc.socket = Z8_MODBUS_NO_SOCKET;
    if ((flags & Z8MBC_SLAVE) && hdr->defaultSlave == 0) hdr->defaultSlave = addr(connAt + c * sizeof(ModbusConnection));
  }
  for (const ListRecord& r : l.records) {
    if (r.kind != Z8MB_CONNECTION_DATA) continue;
    int c = ci.of(Field16(code, r.off, 4));
    if (c >= 0 && connRec[c].data == 0) connRec[c].data = z8_make_addr(Z8_REGION_CODE, r.off + 6);
  }
  // A request's statistics: the first record of its connection and unit.
  std::unordered_map<uint64_t, size_t> statOf;
  // Puts the connection index above the 16 bits of the unit: connection 2 with unit 5 gives 131072
  // + 5 = 131077.
  auto statKey = [](int c, uint16_t unit) { return static_cast<uint64_t>(c) << 16 | unit; };
  for (size_t s = 0; s < stats.size(); ++s) {
    ModbusConnection& mc = connRec[statConn[s]];
    // The first statistics record met for a connection gives its start address. The others follow
    // directly, so only the count has to grow.
    if (mc.statisticsCount++ == 0) mc.firstStatistics = addr(statAt + s * sizeof(ModbusStatistics));
    statRec[s].unitId = Field16(code, stats[s]->off, 6);
    statOf.emplace(statKey(statConn[s], statRec[s].unitId), s);
  }
  // Buffers are handed out in the order and with the sizes summed above, so they end exactly at
  // the checked position.
  uint64_t buf = fixedEnd;
  for (size_t q = 0; q < reqs.size(); ++q) {
    uint32_t rec = reqs[q]->off;
    int c = reqConn[q];
    ModbusConnection& mc = connRec[c];
    ModbusRequest& mr = reqRec[q];
    if (mc.requestCount++ == 0) mc.firstRequest = addr(reqAt + q * sizeof(ModbusRequest));
    mr.record = z8_make_addr(Z8_REGION_CODE, rec);
    mr.connection = addr(connAt + static_cast<uint64_t>(c) * sizeof(ModbusConnection));
    auto st = statOf.find(statKey(c, Field16(code, rec, 8)));
    // Without a matching record the address stays 0, and the client then counts nothing for this
    // request.
    if (st != statOf.end()) mr.statistics = addr(statAt + st->second * sizeof(ModbusStatistics));
    // This is the size of one buffer. A second buffer of marks is not included, so item positions
    // are checked against the first alone.
    mr.dataSize = Field16(code, rec, 24);
    mr.data = addr(buf);
    buf += RequestBuffers(code, ci, rec);
    uint16_t mode = Field16(code, rec, 10);
    // Requests of modes 1 and 3 start out pending. For mode 3 this brings the first send; the
    // client's mode 1 goes by time and does not look at the flag.
    mr.pending = (mode == 1 || mode == 3) ? 1 : 0;
    mr.onSlave = (mc.flags & Z8MBC_SLAVE) ? 1 : 0;
    mr.noReplyYet = mr.onSlave ? 0 : 1;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    itemRec[i].record = z8_make_addr(Z8_REGION_CODE, items[i]->off);
    itemRec[i].request = addr(reqAt + static_cast<uint64_t>(itemReq[i]) * sizeof(ModbusRequest));
    // This is the item's own kind at offset 16, not the record kind at offset 2. BindExchangeItems
    // uses both, so keep them apart.
    itemRec[i].kind = Field16(code, items[i]->off, 16);
  }
  return 0;
}

// Runs after BuildModbusArea, once the variable tables have their sizes and addresses. A database
// without a Modbus area succeeds with nothing to do; the first item that does not resolve or fit
// ends the work with 1.
int BindExchangeItems(Z8STR_DBTABLE* db) {
  ModbusAreaHeader* hdr = ModbusArea(db);
  if (!hdr) return 0;
  for (uint32_t i = 0; i < hdr->exchangeCount; ++i) {
    auto* item = static_cast<ModbusExchangeItem*>(
        z8_resolve_n(db, hdr->firstExchange + i * sizeof(ModbusExchangeItem), sizeof(ModbusExchangeItem)));
    if (!item) return 1;
    // The item's record as long as its kind makes it (20 or 30 bytes).
    auto* head = static_cast<const uint8_t*>(z8_resolve_n(db, item->record, 4));
    uint16_t kind = head ? z8_rd16(head + 2) : 0;
    auto* rec = head && IsItem(kind) ? static_cast<const uint8_t*>(z8_resolve_n(db, item->record, FixedBytes(kind)))
                                     : nullptr;
    auto* req = static_cast<ModbusRequest*>(z8_resolve_n(db, item->request, sizeof(ModbusRequest)));
    const uint8_t* reqRec = req ? static_cast<const uint8_t*>(z8_resolve_n(db, req->record, 26)) : nullptr;
    if (!rec || !reqRec) return 1;
    uint16_t number = z8_rd16(rec + 6);
    uint16_t format = z8_rd16(rec + 8);
    uint8_t type = rec[12];
    uint16_t index = z8_rd16(rec + 14);
    uint16_t fc = z8_rd16(reqRec + 14);

    // Place in the request's data: a bit, or a register and its mask.
    uint32_t width;
    // These functions address single bits. Number 19 lies in byte 19 / 8 = 2 with mask 1 << 3 = 8.
    if (fc == 1 || fc == 2 || fc == 5 || fc == 15) {
      item->bitAccess = 1;
      item->byteOffset = static_cast<uint16_t>(number / 8);
      item->mask = static_cast<uint16_t>(1u << (number % 8));
      width = 1;
    } else {
      uint32_t off = 2u * number;
      // Registers are two bytes wide, so number 5 starts at byte 10. From number 32768 on the
      // offset no longer fits its 16-bit field.
      if (off > 0xFFFF) return 1;
      item->bitAccess = 0;
      item->byteOffset = static_cast<uint16_t>(off);
      item->mask = z8_rd16(rec + 10);
      width = format == 4 ? 8 : (format == 2 || format == 0x8002) ? 4 : 2;
    }
    // Only these item kinds have their place checked against the buffer. Register 3 with format 2
    // covers bytes 6 to 9 and so needs a dataSize of at least 10.
    bool movesData = item->kind == 0 || item->kind == 1 || item->kind == 19 || item->kind == 20;
    if (movesData && static_cast<uint32_t>(item->byteOffset) + width > req->dataSize) return 1;

    // The variable.
    item->variable = 0;
    item->lockFlag = 0;
    item->varClass = Z8MV_STRUCT;
    if (kind == Z8MB_ITEM_STRUCT || kind == Z8MB_ITEM_STRUCT_SCALED) {
      uint32_t off = z8_rd16(rec + 18);
      // A type that is not a scalar has only its first byte checked. A four-byte value at offset
      // 100 needs a structured-data area of at least 104 bytes.
      uint32_t bytes = ScalarBytes(type) ? ScalarBytes(type) : 1;
      if (static_cast<uint64_t>(off) + bytes > db[Z8T_STRUCT].rawSize) return 1;
      item->variable = z8build::StructAddr(db, off);
    } else if (type & Z8TC_REF_FLAG) {
      if (index >= db[Z8T_REFERENCES].capacity) return 1;
      item->variable = z8build::StoredAddr(db, Z8T_REFERENCES, index);
      item->varClass = Z8MV_STRING_REF;
      item->lockFlag = z8build::ElementAddr(db, Z8T_LOCKS, index);
    } else {
      z8build::VarPlace p = z8build::PlaceOfType(type);
      // A type without a table is no error: the item keeps variable 0 and the structure class set
      // above.
      if (p.table >= 0) {
        if (index >= db[p.table].capacity) return 1;
        item->variable = z8build::VarAddr(db, type, index);
        item->varClass = ClassOfTable(p.table);
        // The lock byte has the same index as the variable it belongs to.
        item->lockFlag = z8build::ElementAddr(db, Z8T_LOCKS, index);
      }
    }
    if (item->kind == Z8_MODBUS_ENABLE_KIND) {
      auto* conn = static_cast<ModbusConnection*>(z8_resolve_n(db, req->connection, sizeof(ModbusConnection)));
      // Hands the variable's address to the connection, where the client reads it at run time. If
      // several enable items name one connection, the last one stays.
      if (conn && (conn->flags & Z8MBC_ENABLE_VAR)) conn->enable = item->variable;
    }
  }
  return 0;
}

// Gives null for an index past the last connection, so callers can count upwards and stop there.
ModbusConnection* ModbusConnectionAt(const Z8STR_DBTABLE* db, uint32_t i) {
  ModbusAreaHeader* h = ModbusArea(db);
  if (!h || h->firstConnection == 0 || i >= h->connectionCount) return nullptr;
  return static_cast<ModbusConnection*>(
      z8_resolve_n(db, h->firstConnection + i * static_cast<uint32_t>(sizeof(ModbusConnection)), sizeof(ModbusConnection)));
}
