// Code-image sections of block classes, instances, called functions, long
// names and bus-driver definitions, for use with CodeBuilder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "code_builder.h"

namespace z8test {

// {u16 number, u16 flag, char name[16]} records behind {u16 first, u16 count}.
struct ListEntry {
  uint16_t number;
  uint16_t flag;  // report flag of a class; unused for functions
  std::string name;
};
Bytes NameList(const std::vector<ListEntry>& entries, uint16_t first = 0);

// Block class list (header word 4) and called-function list (header word 3).
void SetClassList(CodeBuilder& b, const std::vector<ListEntry>& classes);
void SetCalledFunctions(CodeBuilder& b, const std::vector<ListEntry>& functions);

// Instance section (header word 7): u16 count, the stated instance-data size
// at byte 12, records {u16 kind, u16 class number, u32 data} from byte 16,
// ended by a class number of 0.
struct InstanceEntry {
  uint16_t kind;
  uint16_t classNumber;
  uint32_t data;
};
// `count` is the section's instance count when it differs from the records'.
void SetInstances(CodeBuilder& b, const std::vector<InstanceEntry>& instances, uint32_t statedSize = 0,
                  int count = -1);
// Instance names (extension word 22).
void SetInstanceNames(CodeBuilder& b, const std::vector<std::string>& names);

// Long names (extension word 26; the section gets 28 words): kind 1 classes,
// kind 2 called functions.
struct LongNameEntry {
  uint8_t kind;
  uint16_t number;
  std::string name;
};
void SetLongNames(CodeBuilder& b, const std::vector<LongNameEntry>& names);

// A configuration item of a driver.
struct DriverItem {
  uint16_t kind;
  uint16_t version = 0;     // kind 1
  uint8_t type = 0;         // kind 4
  uint16_t index = 0;       // kind 4
  uint32_t offset = 0;      // kind 4
  Bytes data;               // the item's own data
};
DriverItem ConfigItem(uint16_t version, Bytes data = {});
DriverItem GroupItem(Bytes data = {});
DriverItem SubgroupItem(Bytes data = {});
DriverItem VariableItem(uint8_t type, uint16_t index, uint32_t offset = 0, Bytes data = {});
DriverItem OtherItem(uint16_t kind, Bytes data = {});
// Items of the shared-memory driver "Z8BusShm2": a group (mapping name of
// at most 64 bytes, size, mode 0 link or create / 1 link / 2 create, 1 to
// use its "<name>.mutex") and a variable (its place and size in the area,
// class 0 signed / 1 unsigned / 2 floating / 3 text, direction 0 from the
// area / 1 into it / 2 both ways).
DriverItem Shm2GroupItem(const std::string& name, uint32_t size, uint8_t mode, uint8_t useMutex);
DriverItem Shm2VariableItem(uint8_t type, uint16_t index, uint32_t offset, uint16_t size, uint8_t cls,
                            uint8_t direction);

// The item chain, ended by a length of 0.
Bytes DriverItems(const std::vector<DriverItem>& items);

struct DriverConfig {
  std::string name;
  std::vector<DriverItem> items;
};
struct DriverLayout {
  std::vector<uint32_t> itemLists;             // offset of each driver's first item
  std::vector<std::vector<uint32_t>> items;    // offset of every item
  uint32_t defs = 0;                           // offset of the definition records
};
// Places each driver's items and the definition records (extension word 7).
DriverLayout SetDrivers(CodeBuilder& b, const std::vector<DriverConfig>& drivers);

}  // namespace z8test
