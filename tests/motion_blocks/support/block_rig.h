// A block instance on a test database, its pins given as data: a list of
// {name, type} in the block's pin order. Each pin gets an element of its
// own in the table of its type (pin i at index i + 1); a structured pin's
// table-8 element holds an offset of its own into the structured area; an
// array's count entry holds its number in the argument list itself. Class
// data, when the block keeps some, is made once per `BlockClass` and shared
// by every rig given it, as the kernel shares it among a class's instances.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "arg_list.h"
#include "vm_fixture.h"
#include "z8/z8plugin.h"

namespace blocktest {

enum class Pin {
  kBool, kSint, kUsint,  // table 6
  kInt, kUint,           // table 7
  kDint, kUdint, kReal,  // table 8
  kLreal, kLint,         // table 9
  kTime,                 // table 10
  kString,               // table 17
  kRecord,               // table 8: an offset into the structured area
  kCount,                // the argument entry is the number itself
};

struct PinDef {
  const char* name;
  Pin type;
  uint32_t recordBytes = 0;  // room of a record or array in the structured area
};

class BlockClass {
 public:
  explicit BlockClass(BlockHandler h) : handler_(h) {
    bytes_.assign(h(Z8FB_CLASS_SIZE, nullptr, nullptr, nullptr, nullptr), 0xA5);
    if (!bytes_.empty()) h(Z8FB_INIT_CLASS, nullptr, bytes_.data(), nullptr, nullptr);
  }
  ~BlockClass() {
    if (!bytes_.empty()) handler_(Z8FB_END_CLASS, nullptr, bytes_.data(), nullptr, nullptr);
  }
  BlockClass(const BlockClass&) = delete;
  BlockClass& operator=(const BlockClass&) = delete;
  void* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  BlockHandler handler_;
  std::vector<uint8_t> bytes_;
};

class BlockRig {
 public:
  BlockRig(BlockHandler h, std::initializer_list<PinDef> pins, BlockClass* cls = nullptr,
           const z8test::VmLayout& layout = Layout())
      : BlockRig(h, std::vector<PinDef>(pins), cls, layout) {}
  BlockRig(BlockHandler h, const std::vector<PinDef>& pins, BlockClass* cls = nullptr,
           const z8test::VmLayout& layout = Layout())
      : vm(layout), handler(h), cls_(cls) {
    uint32_t offset = 0;
    for (const PinDef& p : pins) {
      uint16_t index = static_cast<uint16_t>(pins_.size() + 1);
      pins_.push_back(p);
      byName_[p.name] = pins_.size() - 1;
      args.push_back(p.type == Pin::kCount ? 0 : index);
      if (p.type == Pin::kRecord) {
        offsets_.push_back(offset);
        vm.setD(index, offset);
        offset += p.recordBytes ? p.recordBytes : 8;
      } else {
        offsets_.push_back(0);
      }
    }
    inst.assign(h(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr), 0xA5);
    h(Z8FB_INIT_INSTANCE, vm.db(), ClassData(), inst.data(), nullptr);
  }
  ~BlockRig() = default;
  BlockRig(const BlockRig&) = delete;
  BlockRig& operator=(const BlockRig&) = delete;

  static z8test::VmLayout Layout() {
    z8test::VmLayout l;
    l.structBytes = 512;
    l.strings = 24;
    return l;
  }

  // Elementary values by pin name (a STRING through Text).
  void Set(const char* name, double v) {
    size_t i = At(name);
    uint16_t index = static_cast<uint16_t>(i + 1);
    switch (pins_[i].type) {
      case Pin::kBool: case Pin::kSint: case Pin::kUsint: vm.setB(index, static_cast<uint8_t>(static_cast<int64_t>(v))); break;
      case Pin::kInt: case Pin::kUint: vm.setH(index, static_cast<uint16_t>(static_cast<int64_t>(v))); break;
      case Pin::kDint: case Pin::kUdint: vm.setD(index, static_cast<uint32_t>(static_cast<int64_t>(v))); break;
      case Pin::kReal: vm.setR(index, static_cast<float>(v)); break;
      case Pin::kLreal: vm.setLr(index, v); break;
      case Pin::kLint: vm.setQ(index, static_cast<uint64_t>(static_cast<int64_t>(v))); break;
      case Pin::kTime: vm.setT(index, static_cast<uint32_t>(v)); break;
      case Pin::kCount: args[i] = static_cast<uint16_t>(v); break;
      default: ADD_FAILURE() << name << " is not elementary"; break;
    }
  }
  // Signed values: SINT, INT, DINT, LINT read with their sign.
  double Get(const char* name) const {
    size_t i = At(name);
    uint16_t index = static_cast<uint16_t>(i + 1);
    switch (pins_[i].type) {
      case Pin::kBool: case Pin::kUsint: return vm.b(index);
      case Pin::kSint: return static_cast<int8_t>(vm.b(index));
      case Pin::kUint: return vm.h(index);
      case Pin::kInt: return static_cast<int16_t>(vm.h(index));
      case Pin::kUdint: return vm.d(index);
      case Pin::kDint: return static_cast<int32_t>(vm.d(index));
      case Pin::kReal: return vm.r(index);
      case Pin::kLreal: return vm.lr(index);
      case Pin::kLint: return static_cast<double>(static_cast<int64_t>(vm.q(index)));
      case Pin::kTime: return vm.t(index);
      case Pin::kCount: return args[i];
      default: ADD_FAILURE() << name << " is not elementary"; return 0;
    }
  }
  int32_t Id(const char* name) const { return static_cast<int32_t>(Get(name)); }
  void Text(const char* name, const std::string& v) { vm.setS(static_cast<uint16_t>(At(name) + 1), v); }
  std::string Text(const char* name) const { return vm.s(static_cast<uint16_t>(At(name) + 1)); }

  // A record pin's bytes in the structured area.
  void Record(const char* name, const std::vector<uint8_t>& bytes) {
    size_t i = At(name);
    uint8_t* area = Area();
    ASSERT_LE(offsets_[i] + bytes.size(), vm.db()[Z8T_STRUCT].rawSize);
    std::memcpy(area + offsets_[i], bytes.data(), bytes.size());
  }
  // Records of u16 fields (AxisRef {card, axis}, IoRef as the block reads it, ...).
  void Words(const char* name, std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> bytes(words.size() * 2);
    size_t k = 0;
    for (uint16_t w : words) {
      std::memcpy(bytes.data() + k, &w, 2);
      k += 2;
    }
    Record(name, bytes);
  }
  // Points a record pin somewhere else (an offset that may lie outside).
  void Offset(const char* name, uint32_t offset) { vm.setD(static_cast<uint16_t>(At(name) + 1), offset); }
  uint8_t* Area() const {
    const Z8STR_DBTABLE& t = vm.db()[Z8T_STRUCT];
    return static_cast<uint8_t*>(z8_resolve_n(vm.db(), t.data, t.rawSize));
  }

  uint32_t Command(uint16_t command) { return handler(command, vm.db(), ClassData(), inst.data(), args.data()); }
  void Cycle() { EXPECT_EQ(Command(Z8FB_EXECUTE), 0u); }
  // Sets a BOOL input and runs one cycle.
  void Cycle(const char* input, bool on) {
    Set(input, on ? 1 : 0);
    Cycle();
  }

  z8test::VmMachine vm;
  BlockHandler handler;
  ArgList args;
  std::vector<uint8_t> inst;

 private:
  void* ClassData() const { return cls_ ? cls_->data() : nullptr; }
  size_t At(const char* name) const {
    auto it = byName_.find(name);
    if (it == byName_.end()) {
      ADD_FAILURE() << "no pin " << name;
      return 0;
    }
    return it->second;
  }

  BlockClass* cls_;
  std::vector<PinDef> pins_;
  std::vector<uint32_t> offsets_;
  std::map<std::string, size_t> byName_;
};

// The outputs of a pin list as one comparable record: the named pins' values
// in order (BOOLs and ErrorIDs alike).
inline std::vector<int64_t> Values(const BlockRig& rig, std::initializer_list<const char*> names) {
  std::vector<int64_t> out;
  for (const char* n : names) out.push_back(static_cast<int64_t>(rig.Get(n)));
  return out;
}

}  // namespace blocktest
