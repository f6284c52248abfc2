// The move blocks on argument lists, structured areas and pin values from
// downloaded code: whatever the indices and offsets, a handler reads and
// writes only inside the database. No card is open, so every device call
// answers at once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "vm_fixture.h"
#include "z8/z8plugin.h"

extern "C" {
uint32_t MC_MOVEABSOLUTE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
uint32_t MC_MOVERELATIVE_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
uint32_t MC_MOVEVELOCITY_I(uint16_t, Z8STR_DBTABLE*, void*, void*, const uint16_t*);
}

using fuzzing::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  z8test::VmLayout layout;
  layout.structBytes = in.Take<uint8_t>() % 72;
  z8test::VmMachine vm(layout);
  const BlockHandler handlers[3] = {MC_MOVEABSOLUTE_I, MC_MOVERELATIVE_I, MC_MOVEVELOCITY_I};
  BlockHandler h = handlers[in.Take<uint8_t>() % 3];
  std::vector<uint8_t> inst(h(3, nullptr, nullptr, nullptr, nullptr));
  h(6, vm.db(), nullptr, inst.data(), nullptr);
  uint16_t args[13];
  for (uint16_t& a : args) a = in.Take<uint16_t>() % 80;
  const Z8STR_DBTABLE& area = vm.db()[Z8T_STRUCT];
  if (auto* p = static_cast<uint8_t*>(z8_resolve_n(vm.db(), area.data, area.rawSize))) {
    for (uint32_t i = 0; i < area.rawSize; ++i) p[i] = in.Take<uint8_t>();
  }
  for (uint16_t i = 1; i <= 8; ++i) vm.setD(i, in.Take<uint32_t>());
  for (uint16_t i = 1; i <= 8; ++i) vm.setQ(i, in.Take<uint64_t>());
  while (!in.empty()) {
    uint8_t step = in.Take<uint8_t>();
    vm.setB(static_cast<uint16_t>(1 + step % 16), in.Take<uint8_t>());
    h(step & 0x80 ? in.Take<uint16_t>() : 0, vm.db(), nullptr, inst.data(), args);
  }
  return 0;
}
