/*
 * Produces the binary lists and layouts that a code image carries beside its programs, and
 * assembles them into ready-made test applications. Most functions turn plain records into a
 * self-contained byte string, which the applications then place in a CodeBuilder by section number
 * or by the offset that append returns. The lists have no count in front: a reader walks from
 * entry to entry until it meets a zero length or a zero type. The Modbus builder gathers its
 * records in call order and adds the frame around them in build.
 */
#include "vm_sections.h"
#include <cstring>

#include "symbol_builder.h"

#include "z8/codefile.h"
#include "z8/consumer.h"
#include "z8/database.h"
#include "z8/modbus_client.h"

namespace z8test {

Bytes SymbolHead(uint16_t capacity, uint16_t flags, uint32_t signature) {
  Bytes b;
  Put16(b, 16);  // first record right behind the head
  Put16(b, capacity);
  // The number of symbols stays 0 whatever the capacity is, since the table may have room without
  // any symbol being defined.
  Put16(b, 0);
  Put16(b, flags);
  Put32(b, signature);
  Put16(b, 0);
  Put16(b, 0x8000);
  Bytes end(16, 0);  // a record whose next offset is 0
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

Bytes StructSection(uint32_t size, uint32_t word1, const std::vector<StructInit>& inits) {
  Bytes b;
  Put32(b, size);
  Put32(b, word1);
  for (const StructInit& i : inits) {
    // The length is a single byte and 0 is the end mark below, so each initial value must have 1
    // to 255 bytes.
    Put8(b, static_cast<uint8_t>(i.bytes.size()));
    Put32(b, i.offset);
    b.insert(b.end(), i.bytes.begin(), i.bytes.end());
  }
  Put8(b, 0);
  return b;
}

Bytes RetainLayout(const std::vector<std::pair<unsigned, uint16_t>>& u16s, uint32_t signature, uint32_t structSize,
                   uint32_t structOffset) {
  // 104 bytes are 52 u16 positions (0 to 51) or 26 u32 positions. Nothing checks the range, so
  // callers must keep to it.
  Bytes b(104, 0);
  auto set16 = [&](unsigned pos, uint16_t v) {
    b[2 * pos] = static_cast<uint8_t>(v);
    b[2 * pos + 1] = static_cast<uint8_t>(v >> 8);
  };
  // A u32 position covers two u16 positions, low half first: position 22 fills u16 positions 44
  // and 45, which are bytes 88 to 91.
  auto set32 = [&](unsigned pos, uint32_t v) {
    set16(2 * pos, static_cast<uint16_t>(v));
    set16(2 * pos + 1, static_cast<uint16_t>(v >> 16));
  };
  for (auto [pos, v] : u16s) set16(pos, v);
  // Written after the u16 values, so these three win over any pair given for positions 44 to 49.
  set32(22, signature);
  set32(23, structSize);
  set32(24, structOffset);
  return b;
}

namespace {
// Appends one record to the list: length word, kind, fields. The record is built apart so that its
// length can be taken once it is complete; the length includes the four head bytes and any
// padding, so adding it to a record's start leads to the next one.
void Record(Bytes& out, uint16_t kind, const Bytes& fields) {
  Bytes r;
  Put16(r, 0);
  Put16(r, kind);
  r.insert(r.end(), fields.begin(), fields.end());
  Pad(r, 2);
  r[0] = static_cast<uint8_t>(r.size());
  r[1] = static_cast<uint8_t>(r.size() >> 8);
  out.insert(out.end(), r.begin(), r.end());
}
}  // namespace

ModbusListBuilder& ModbusListBuilder::connection(uint16_t id, uint16_t port, uint16_t flags, const std::string& text,
                                                 uint16_t pause, uint16_t reconnect) {
  Bytes f;
  Put16(f, id);
  Put16(f, port);
  Put16(f, pause);
  Put16(f, flags);
  Put16(f, reconnect);
  PutText(f, text);
  Record(records_, 1, f);
  return *this;
}

ModbusListBuilder& ModbusListBuilder::request(uint16_t id, uint16_t conn, uint16_t unit, uint16_t mode, uint16_t fc,
                                              uint16_t addr, uint16_t qty, uint16_t dataSize, uint16_t period,
                                              uint16_t tries, uint16_t timeout) {
  Bytes f;
  // The stored order differs from the parameter order: period comes before the function code, and
  // dataSize goes last. A new field has to be placed here by its stored position.
  for (uint16_t v : {id, conn, unit, mode, period, fc, addr, qty, tries, timeout, dataSize}) Put16(f, v);
  Record(records_, 2, f);
  return *this;
}

ModbusListBuilder& ModbusListBuilder::item(uint16_t request, uint16_t number, uint16_t format, uint16_t mask,
                                           uint8_t type, uint16_t index, uint16_t exchangeKind, uint16_t structOffset,
                                           bool structured) {
  Bytes f;
  Put16(f, request);
  Put16(f, number);
  Put16(f, format);
  Put16(f, mask);
  Put8(f, type);
  // Fills the byte beside the type, so that the index starts at an even offset, 14 bytes into the
  // record.
  Put8(f, 0);
  Put16(f, index);
  Put16(f, exchangeKind);
  Put16(f, structOffset);
  Record(records_, structured ? 4 : 3, f);
  return *this;
}

ModbusListBuilder& ModbusListBuilder::scaledItem(uint16_t request, uint16_t number, uint16_t format, uint16_t mask,
                                                 uint8_t type, uint16_t index, uint16_t exchangeKind, float gain,
                                                 float offset) {
  // Relies on the item record being the last 20 bytes of records_: 4 for the head and 16 for the
  // fields. Its low length byte is therefore 20 from the end and its low kind byte 18. The length
  // becomes 30 for the 10 bytes added below (2 + 4 + 4), and kind 3 becomes 5. A change to the
  // fields of item must be carried over to these numbers.
  item(request, number, format, mask, type, index, exchangeKind);
  // The same fields as kind 3, then a spare word, the gain and the offset.
  records_[records_.size() - 20] = 30;
  records_[records_.size() - 18] = 5;
  uint32_t g, o;
  // Copies the bit pattern; a cast would convert the value and lose the fraction.
  std::memcpy(&g, &gain, 4);
  std::memcpy(&o, &offset, 4);
  Put16(records_, 0);
  Put32(records_, g);
  Put32(records_, o);
  return *this;
}

ModbusListBuilder& ModbusListBuilder::statistics(uint16_t conn, uint16_t unit) {
  Bytes f;
  Put16(f, conn);
  Put16(f, unit);
  Record(records_, 7, f);
  return *this;
}

ModbusListBuilder& ModbusListBuilder::raw(const Bytes& record) {
  // Taken over unchanged, without a computed length or padding, so a test can also place a record
  // that Record would not produce.
  records_.insert(records_.end(), record.begin(), record.end());
  return *this;
}

Bytes ModbusListBuilder::build() const {
  Bytes b;
  Put32(b, minSize_);
  Put32(b, 0);
  b.insert(b.end(), records_.begin(), records_.end());
  // A record head with length 0 and kind 0 ends the list.
  Put16(b, 0);
  Put16(b, 0);
  return b;
}

Bytes ConsumerLinkList(const std::vector<LinkRecord>& links) {
  Bytes b;
  for (const LinkRecord& l : links) {
    Bytes r;
    // Length word, set once the host text is in. Unlike the Modbus records, a link has no kind
    // word: the port follows directly.
    Put16(r, 0);
    Put16(r, l.port);
    Put16(r, l.flags);
    Put16(r, l.first);
    Put16(r, l.count);
    PutText(r, l.host);
    Pad(r, 2);
    r[0] = static_cast<uint8_t>(r.size());
    r[1] = static_cast<uint8_t>(r.size() >> 8);
    b.insert(b.end(), r.begin(), r.end());
  }
  Put16(b, 0);
  return b;
}

Bytes ConsumedItemList(const std::vector<ItemRecord>& items) {
  Bytes b;
  for (const ItemRecord& i : items) {
    Put8(b, i.type);
    // Bit 7 announces the 32-bit offset at the end of the entry, which then takes 10 bytes instead
    // of 6. The kind itself must fit the lower seven bits.
    Put8(b, static_cast<uint8_t>(i.kind | (i.structured ? 0x80 : 0)));
    Put16(b, i.index);
    Put16(b, i.identifier);
    if (i.structured) Put32(b, i.offset);
  }
  Put8(b, 0);
  return b;
}

Bytes ProducedVariableList(const std::vector<ProducedRecord>& records) {
  Bytes b;
  for (const ProducedRecord& r : records) {
    Put8(b, r.type);
    Put8(b, r.structured ? 0x80 : 0);
    Put16(b, r.index);
    Put16(b, r.identifier);
    // One size stands for both dead bands, so down must be as long as up. With 4 bytes each, 8
    // bytes follow; with both empty, the entry goes on without any.
    Put16(b, static_cast<uint16_t>(r.up.size()));
    b.insert(b.end(), r.up.begin(), r.up.end());
    b.insert(b.end(), r.down.begin(), r.down.end());
    if (r.structured) Put32(b, r.offset);
  }
  Put8(b, 0);
  return b;
}

SampleApp::SampleApp() {
  b.appName("PLANT").cycleTime(20000).appWords(0x11, 0x22, 0x33).appExec(0x44, 0x55);
  b.appIdentityWord(0x66).identityWord(0x77);
  b.table(kCount8, 3).table(kCount16, 2).table(kCount32, 4, 2).table(kCount64, 1);
  b.table(kCountTime, 2).table(kCountString, 2);
  b.count(29, 3).count(36, 1).count(42, 5).count(40, 3).count(41, 3);
  // One maximum per STRING, from index 1 on; the symbol TEXT below repeats the 10 of STRING 1 as
  // its attribute.
  b.stringMax({10, 0});
  b.init8(1, 1).init8(3, 0xAB).init8(4, 7);  // index 4 lies at the used end: not written
  b.init16(2, 0x1234).init32(1, 0xDEADBEEF).initReal(4, 1.5f).init64(1, 0x0102030405060708ull);
  b.initTime(2, 5000).initString(1, "hello").initString(2, "xyz");
  b.flagWord(0x5);
  b.program({kOpNothing, kOpNothing, kOpReturn}, 0).program({kOpReturn}, 1);
  b.program({kOpNothing, kOpReturn}, 0).program({kOpReturn}, 2);
  b.reference(Z8TC_DINT, 3).reference(Z8TC_STRING, 1).reference(Z8TC_INT, 2);
  b.special("@@B", {2, 0});
  // A capacity of 10 with three symbols keeps the two head values apart, so mixing them up would
  // show.
  b.section(Z8H_SYMBOLS, SymbolSection()
                            .runtimeData()
                            .capacity(10)
                            .add({"FLAG", Z8TC_BOOL, 1})
                            .add({"COUNTER", Z8TC_DINT, 3, 1, 0, 0, 0x0201})
                            .add({"TEXT", Z8TC_STRING, 1, 1, 10})
                            .build());
  b.ext(1, 0x99).ext(12, 1).ext(18, 1024).ext(19, 8).ext(21, 3);
  b.extSection(9, StructSection(64, 0xAA, {{8, {1, 2, 3}}}));
  Bytes list;
  Put16(list, 2);
  Put16(list, 0);
  Put32(list, 0x100);
  Put32(list, 0x200);
  // Kept in a member because the offset is known only once the list is appended, and tests can
  // then find the list in the image.
  extList = b.append(list);
  b.ext(15, extList);
  // Entry 9 of the initial values is not extension section 9 above. The last two arguments retain
  // 8 bytes from offset 8 of the 64-byte area, which includes the three bytes initialised there.
  b.initEntry(9, b.append(RetainLayout({{33, 1}, {32, 2}, {35, 2}, {34, 3}, {39, 1}, {38, 2}}, 0xABCD, 8, 8)));
  b.extSection(2, ModbusListBuilder()
                      .connection(1, 502, 0, "127.0.0.1")
                      .connection(2, 0, Z8MBC_SLAVE, "SLAVE1")
                      .request(10, 1, 1, 1, 3, 100, 4, 8)
                      .request(11, 2, 7, 0, 3, 0, 2, 4)
                      .request(12, 9, 1, 1, 3, 0, 3, 6)             // no such connection
                      .item(10, 1, 0, 0xFFFF, Z8TC_DINT, 2, 0)
                      .item(10, 2, 2, 0xFFFF, Z8TC_REAL, 4, 1)
                      .item(99, 0, 0, 0xFFFF, Z8TC_DINT, 1, 0)      // no such request
                      .item(11, 0, 0, 0x00FF, Z8TC_INT, 0, 0, 8, true)
                      .statistics(1, 1)
                      .build());
  // The links' first and count values (0, 2 and 2, 2) divide the four items below into two halves.
  // Both halves hold identifiers 0 and 5 but write to different variables, as a redundant pair
  // needs.
  b.extSection(5, ConsumerLinkList({{9001, Z8CL_PAIR_FIRST, 0, 2, "10.0.0.1"},
                                    {9002, Z8CL_PAIR_SECOND, 2, 2, "10.0.0.2"}}));
  b.extSection(6, ConsumedItemList({{Z8TC_BOOL, 2, 1, 0},
                                    {Z8TC_DINT, 1, 3, 5},
                                    {Z8TC_BOOL, 2, 2, 0},
                                    {Z8TC_INT, 1, 0, 5, true, 16}}));
  Bytes params;
  Put32(params, 0x1111);
  Put32(params, 0x2222);
  b.extSection(24, params);
}

CodeBuilder MinimalApp() {
  CodeBuilder b;
  b.section(16, SymbolHead(4)).table(kCountTime, 0);
  return b;
}

CodeBuilder RetainApp(uint32_t signature) {
  CodeBuilder b = MinimalApp();
  b.appExec(0x44, 0x55);  // a code that may be hot-started
  b.table(kCount8, 3).table(kCount16, 3).table(kCount32, 3).table(kCount64, 3).table(kCountTime, 3, 1);
  b.table(kCountString, 3).stringMax({8, 5, 4}).extWords(29).table(kCountWString, 3);
  // The area has to reach past the retained part: 16 + 32 = 48 of its 64 bytes.
  b.extSection(9, StructSection(64, 0, {}));
  b.initEntry(9, b.append(RetainLayout({{33, 1}, {32, 2}, {41, 1}, {40, 2}, {35, 1}, {34, 2}, {43, 1}, {42, 2},
                                         {37, 1}, {36, 2}, {39, 1}, {38, 2}, {51, 1}, {50, 2}},
                                        signature, 32, 16)));
  return b;
}

}  // namespace z8test
