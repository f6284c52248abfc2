/*
 * Encodes lists, instances, names and driver definitions as byte blocks and hands them to a
 * CodeBuilder. The Set functions place their bytes at once, so call order decides the position in
 * the image, and a repeated call redirects the header or extension word while the earlier bytes
 * stay in place. Driver items are written by one function and located by another; both rely on
 * ItemBytes, so lengths and offsets agree.
 */
#include "registry_builder.h"

#include <algorithm>
#include <cstring>

namespace z8test {

namespace {

// Shorter names are filled with zeros and longer ones cut; a name of exactly 16 characters has no
// terminating zero.
void PutName16(Bytes& b, const std::string& s) {
  Bytes name(16, 0);
  std::copy_n(s.begin(), std::min<size_t>(s.size(), 16), name.begin());
  b.insert(b.end(), name.begin(), name.end());
}

// Bytes in front of an item's own data: 16 for kinds 1 and 4, 8 otherwise.
uint32_t ItemHead(uint16_t kind) { return (kind == 1 || kind == 4) ? 16 : 8; }

// Rounds up to an even length: kind 2 with 3 data bytes gives 8 + 3 = 11, stored as 12.
uint32_t ItemBytes(const DriverItem& it) {
  uint32_t head = ItemHead(it.kind);
  return static_cast<uint32_t>((head + it.data.size() + 1) & ~size_t{1});
}

}  // namespace

Bytes NameList(const std::vector<ListEntry>& entries, uint16_t first) {
  Bytes b;
  Put16(b, first);
  Put16(b, static_cast<uint16_t>(entries.size()));
  for (const ListEntry& e : entries) {
    Put16(b, e.number);
    Put16(b, e.flag);
    PutName16(b, e.name);
  }
  return b;
}

void SetClassList(CodeBuilder& b, const std::vector<ListEntry>& classes) {
  b.section(4, NameList(classes));
}

void SetCalledFunctions(CodeBuilder& b, const std::vector<ListEntry>& functions) {
  // Here `first` carries the number of functions, whereas the class list leaves it at 0.
  b.section(3, NameList(functions, static_cast<uint16_t>(functions.size())));
}

void SetInstances(CodeBuilder& b, const std::vector<InstanceEntry>& instances, uint32_t statedSize, int count) {
  Bytes s;
  // Any negative `count` means the number of records; 0 is written as a real count.
  Put16(s, static_cast<uint16_t>(count >= 0 ? static_cast<size_t>(count) : instances.size()));
  while (s.size() < 12) s.push_back(0);
  Put32(s, statedSize);
  for (const InstanceEntry& e : instances) {
    Put16(s, e.kind);
    Put16(s, e.classNumber);
    Put32(s, e.data);
  }
  Put16(s, 0);
  Put16(s, 0);
  Put32(s, 0);
  b.section(7, s);
}

// The names follow each other with only their zeros between them, without numbers or an end mark,
// so their order is the only link to the instances.
void SetInstanceNames(CodeBuilder& b, const std::vector<std::string>& names) {
  Bytes s;
  for (const std::string& n : names) PutText(s, n);
  b.extSection(22, s);
}

void SetLongNames(CodeBuilder& b, const std::vector<LongNameEntry>& names) {
  Bytes s;
  for (const LongNameEntry& n : names) {
    Put8(s, n.kind);
    Put16(s, n.number);
    PutText(s, n.name);
  }
  // A kind of 0 ends the list, so entries need a nonzero kind.
  Put8(s, 0);
  // Storing word 26 alone would give only 27 words.
  b.extWords(28);
  b.extSection(26, s);
}

DriverItem ConfigItem(uint16_t version, Bytes data) {
  return DriverItem{1, version, 0, 0, 0, std::move(data)};
}
DriverItem GroupItem(Bytes data) { return DriverItem{2, 0, 0, 0, 0, std::move(data)}; }
DriverItem SubgroupItem(Bytes data) { return DriverItem{3, 0, 0, 0, 0, std::move(data)}; }
DriverItem VariableItem(uint8_t type, uint16_t index, uint32_t offset, Bytes data) {
  return DriverItem{4, 0, type, index, offset, std::move(data)};
}
DriverItem OtherItem(uint16_t kind, Bytes data) { return DriverItem{kind, 0, 0, 0, 0, std::move(data)}; }

DriverItem Shm2GroupItem(const std::string& name, uint32_t size, uint8_t mode, uint8_t useMutex) {
  // Name in bytes 0 to 63, size at 64, then the two mode bytes. A 64-byte name fills its field
  // without a zero.
  Bytes d(70, 0);
  std::memcpy(d.data(), name.data(), std::min<size_t>(name.size(), 64));
  std::memcpy(d.data() + 64, &size, 4);
  d[68] = mode;
  d[69] = useMutex;
  return GroupItem(d);
}

DriverItem Shm2VariableItem(uint8_t type, uint16_t index, uint32_t offset, uint16_t size, uint8_t cls,
                            uint8_t direction) {
  Bytes d(8, 0);
  std::memcpy(d.data(), &offset, 4);
  std::memcpy(d.data() + 4, &size, 2);
  d[6] = cls;
  d[7] = direction;
  // The place in the area travels in the item's data; the item's own offset field stays 0.
  return VariableItem(type, index, 0, d);
}

Bytes DriverItems(const std::vector<DriverItem>& items) {
  Bytes b;
  for (const DriverItem& it : items) {
    size_t start = b.size();
    uint32_t len = ItemBytes(it);
    // The length covers head, data and padding, so it leads straight to the next item; it must fit
    // in 16 bits.
    Put16(b, static_cast<uint16_t>(len));
    Put16(b, it.kind);
    if (it.kind == 1) {
      Put16(b, it.version);
    } else if (it.kind == 4) {
      while (b.size() - start < 8) b.push_back(0);
      Put8(b, it.type);
      Put8(b, 0);
      Put16(b, it.index);
      Put32(b, it.offset);
    }
    while (b.size() - start < ItemHead(it.kind)) b.push_back(0);
    b.insert(b.end(), it.data.begin(), it.data.end());
    while (b.size() - start < len) b.push_back(0);
  }
  Put16(b, 0);
  Put16(b, 0);
  return b;
}

DriverLayout SetDrivers(CodeBuilder& b, const std::vector<DriverConfig>& drivers) {
  DriverLayout out;
  for (const DriverConfig& d : drivers) {
    // Items go first because the definitions need their offsets. A driver without items still gets
    // a valid offset, that of the end mark.
    uint32_t first = b.append(DriverItems(d.items));
    out.itemLists.push_back(first);
    std::vector<uint32_t> offs;
    uint32_t at = first;
    for (const DriverItem& it : d.items) {
      offs.push_back(at);
      // Follows the chain as written: with the first item at 128 and a kind 1 item without data,
      // the second is at 144.
      at += ItemBytes(it);
    }
    out.items.push_back(offs);
  }
  Bytes defs;
  for (size_t i = 0; i < drivers.size(); ++i) {
    Put32(defs, out.itemLists[i]);
    PutName16(defs, drivers[i].name);
  }
  // A record with offset 0 and an empty name closes the definitions; real offsets are never 0, as
  // the header comes first.
  Put32(defs, 0);
  PutName16(defs, "");
  out.defs = b.append(defs);
  b.ext(7, out.defs);
  return out;
}

}  // namespace z8test
