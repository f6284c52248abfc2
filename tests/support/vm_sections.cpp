/*
 * Turns test descriptions into byte sections: a symbol table head, structure initial values, a
 * retain layout, and lists of Modbus records, links and consumed items. Apart from the retain
 * layout, which is filled by position, fields are appended one after another, so the order of the
 * calls is the format. The lists end with a zero where the next record's length or type would
 * stand. ModbusListBuilder gathers records through chained calls, and build puts the head and the
 * end mark around them.
 */
#include "vm_sections.h"

namespace z8test {

Bytes SymbolHead(uint16_t capacity, uint16_t flags, uint32_t signature) {
  Bytes b;
  Put16(b, 16);  // first record right behind the head
  Put16(b, capacity);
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
  // A length byte of 0 ends the list, so each entry needs 1 to 255 bytes; an empty one would cut
  // off those behind it.
  for (const StructInit& i : inits) {
    Put8(b, static_cast<uint8_t>(i.bytes.size()));
    Put32(b, i.offset);
    b.insert(b.end(), i.bytes.begin(), i.bytes.end());
  }
  Put8(b, 0);
  return b;
}

Bytes RetainLayout(const std::vector<std::pair<unsigned, uint16_t>>& u16s, uint32_t signature, uint32_t structSize,
                   uint32_t structOffset) {
  Bytes b(104, 0);
  // Positions count 16-bit words here and 32-bit words in set32: set32(22, v) fills words 44 and
  // 45, which are bytes 88 to 91.
  auto set16 = [&](unsigned pos, uint16_t v) {
    b[2 * pos] = static_cast<uint8_t>(v);
    b[2 * pos + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto set32 = [&](unsigned pos, uint32_t v) {
    set16(2 * pos, static_cast<uint16_t>(v));
    set16(2 * pos + 1, static_cast<uint16_t>(v >> 16));
  };
  for (auto [pos, v] : u16s) set16(pos, v);
  // Written after the pairs, so these three values win over a pair for words 44 to 49.
  set32(22, signature);
  set32(23, structSize);
  set32(24, structOffset);
  return b;
}

namespace {
void Record(Bytes& out, uint16_t kind, const Bytes& fields) {
  Bytes r;
  Put16(r, 0);
  Put16(r, kind);
  r.insert(r.end(), fields.begin(), fields.end());
  Pad(r, 2);
  // The length is known only after padding and counts the whole record, its own two bytes
  // included.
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
                                              uint16_t addr, uint16_t qty, uint16_t dataSize, uint16_t period) {
  Bytes f;
  // The record holds period before fc, unlike the parameters; 3 and 500 are the same for every
  // request.
  for (uint16_t v : {id, conn, unit, mode, period, fc, addr, qty, uint16_t{3}, uint16_t{500}, dataSize}) Put16(f, v);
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
  Put8(f, 0);
  Put16(f, index);
  Put16(f, exchangeKind);
  Put16(f, structOffset);
  Record(records_, structured ? 4 : 3, f);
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
  records_.insert(records_.end(), record.begin(), record.end());
  return *this;
}

Bytes ModbusListBuilder::build() const {
  Bytes b;
  Put32(b, minSize_);
  Put32(b, 0);
  b.insert(b.end(), records_.begin(), records_.end());
  Put16(b, 0);
  Put16(b, 0);
  return b;
}

Bytes ConsumerLinkList(const std::vector<LinkRecord>& links) {
  Bytes b;
  for (const LinkRecord& l : links) {
    Bytes r;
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
    // Bit 7 tells that a 4-byte offset follows: a structured item of kind 2 gets 0x82 and takes 10
    // bytes instead of 6.
    Put8(b, static_cast<uint8_t>(i.kind | (i.structured ? 0x80 : 0)));
    Put16(b, i.index);
    Put16(b, i.identifier);
    if (i.structured) Put32(b, i.offset);
  }
  Put8(b, 0);
  return b;
}

}  // namespace z8test
