// Calls a built-in block or named function the way the interpreter does:
// command 6 once on a zeroed instance record, then command 0 per cycle with
// the cycle's clock in the status record.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "vm_fixture.h"
#include "z8/registry.h"
#include "z8std/library.h"

namespace z8test {

// Milliseconds in a day: the VM clock wraps to 0 at midnight.
inline constexpr uint32_t kDay = 86400000;

inline BlockHandler Builtin(const std::string& name) {
  for (const FbBuiltinEntry& e : g_fbBuiltins) {
    if (e.name && name == e.name) return e.handler;
  }
  for (const NamedFunctionRow& e : g_namedFunctionTable) {
    if (e.name && name == e.name) return e.handler;
  }
  throw std::invalid_argument(name);
}

struct BlockCall {
  const VmMachine& m;
  BlockHandler h;
  std::vector<uint8_t> instance;

  BlockCall(const VmMachine& machine, const std::string& name)
      : m(machine), h(Builtin(name)), instance(h(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr)) {
    h(Z8FB_INIT_INSTANCE, m.db(), nullptr, data(), nullptr);
  }
  void* data() { return instance.empty() ? nullptr : instance.data(); }
  uint32_t run(uint32_t clock, const std::vector<uint16_t>& args) {
    m.status()->clock = clock;
    return h(Z8FB_EXECUTE, m.db(), nullptr, data(), args.data());
  }
  template <typename T>
  T field(size_t offset) const {
    T v;
    std::memcpy(&v, instance.data() + offset, sizeof v);
    return v;
  }
  template <typename T>
  void setField(size_t offset, T v) {
    std::memcpy(instance.data() + offset, &v, sizeof v);
  }
};

}  // namespace z8test
