// Byte images of the code sections that the machine build reads beyond the
// builder's own: the symbol section head, the structured-data section, the
// retained layout, Modbus lists and consumer links. Place them with
// CodeBuilder::section / extSection / initEntry(pos, append(...)).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "code_builder.h"

namespace z8test {

// Two instructions for programs that must pass the code check.
constexpr uint16_t kOpNothing = 526;  // no operands, no effect
constexpr uint16_t kOpReturn = 68;    // ends the program

// A symbol section without symbols: head with the table's capacity and flags.
Bytes SymbolHead(uint16_t capacity, uint16_t flags = 0, uint32_t signature = 0x5359530A);

// Structured-data section: area size, the word copied to the execution
// record, then initial values {offset, bytes}.
struct StructInit {
  uint32_t offset;
  Bytes bytes;
};
Bytes StructSection(uint32_t size, uint32_t word1, const std::vector<StructInit>& inits);

// Retained layout (initial-value entry 9): u16 values at their positions and
// the u32 values at u32 positions 22 (signature), 23 (structured size) and
// 24 (structured offset).
Bytes RetainLayout(const std::vector<std::pair<unsigned, uint16_t>>& u16s, uint32_t signature,
                   uint32_t structSize = 0, uint32_t structOffset = 0);

// Modbus list: minimum size, then records.
class ModbusListBuilder {
 public:
  explicit ModbusListBuilder(uint32_t minSize = 0) : minSize_(minSize) {}
  ModbusListBuilder& connection(uint16_t id, uint16_t port, uint16_t flags, const std::string& text,
                                uint16_t pause = 0, uint16_t reconnect = 0);
  ModbusListBuilder& request(uint16_t id, uint16_t conn, uint16_t unit, uint16_t mode, uint16_t fc, uint16_t addr,
                             uint16_t qty, uint16_t dataSize, uint16_t period = 100, uint16_t tries = 3,
                             uint16_t timeout = 500);
  // Exchange item of kind 5 (by index) or 6 (structured offset): with gain and offset.
  ModbusListBuilder& scaledItem(uint16_t request, uint16_t number, uint16_t format, uint16_t mask, uint8_t type,
                                uint16_t index, uint16_t exchangeKind, float gain, float offset);
  // Exchange item of kind 3 (by index) or 4 (structured offset).
  ModbusListBuilder& item(uint16_t request, uint16_t number, uint16_t format, uint16_t mask, uint8_t type,
                          uint16_t index, uint16_t exchangeKind, uint16_t structOffset = 0, bool structured = false);
  ModbusListBuilder& statistics(uint16_t conn, uint16_t unit);
  ModbusListBuilder& raw(const Bytes& record);  // a record as given (its length word first)
  Bytes build() const;

 private:
  uint32_t minSize_;
  Bytes records_;
};

// Consumer links and consumed variables (extension words 5 and 6).
struct LinkRecord {
  uint16_t port;
  uint16_t flags;
  uint16_t first;
  uint16_t count;
  std::string host;
};
Bytes ConsumerLinkList(const std::vector<LinkRecord>& links);
struct ItemRecord {
  uint8_t type;
  uint8_t kind;
  uint16_t index;
  uint16_t identifier;
  bool structured = false;
  uint32_t offset = 0;
};
Bytes ConsumedItemList(const std::vector<ItemRecord>& items);

// Produced public variables (extension word 4): type, flags (bit 7: a
// structured offset follows), index, identifier, the dead-band size and the
// upper and lower dead bands, ended by a type of 0.
struct ProducedRecord {
  uint8_t type;
  uint16_t index;
  uint16_t identifier;
  Bytes up = {};    // empty: no dead band
  Bytes down = {};
  bool structured = false;
  uint32_t offset = 0;
};
Bytes ProducedVariableList(const std::vector<ProducedRecord>& records);

// A code that uses most of what the machine build fills: value tables with
// initial values, STRINGs, programs of several kinds, references, a special
// program, three symbols (40-byte entries), a structured area, an arena heap of 1024 bytes, a retained layout,
// a Modbus list and a redundant pair of consumer links.
struct SampleApp {
  CodeBuilder b;
  uint32_t extList = 0;  // offset of the list of extension word 15
  SampleApp();
};

// A code that retains two variables of every kind (indices 1 and 2 of each
// table; STRINGs of at most 8 and 5 characters), two of three WSTRINGs and
// 32 bytes of the 64-byte structured area from offset 16.
CodeBuilder RetainApp(uint32_t signature);

// The smallest code that builds: a symbol section and a TIME table whose
// used end stays below its capacity (an all-zero count array fails with 13).
CodeBuilder MinimalApp();

}  // namespace z8test
