// Register commands of the firmware stand-in: a slave's ESC registers (77,
// 78) and its register error counters (372-375).
#include <cstring>

#include "slave_model.h"

namespace cardsim::slaves::detail {
namespace {

constexpr uint8_t kErrLength = 1;  // a register access of 0 or more than 4 bytes

// 77 and 78: slave, address +2, length +4 (the value written at +8).
template <bool kWrite>
int32_t Register(Model&, Slave& s, CommandCall& call) {
  uint16_t address = Get<uint16_t>(call.params, 2);
  uint16_t length = Get<uint16_t>(call.params, 4);
  std::memset(call.reply, 0, 8);
  call.replyBytes = 8;
  if (length == 0 || length > 4) {
    call.reply[4] = kErrLength;
    return kBadRange;
  }
  uint32_t value = kWrite ? Get<uint32_t>(call.params, 8) : 0;
  for (uint16_t i = 0; i < length; ++i) {
    uint16_t at = static_cast<uint16_t>(address + i);
    if (kWrite) {
      s.registers[at] = static_cast<uint8_t>(value >> (8 * i));
    } else {
      auto it = s.registers.find(at);
      value |= static_cast<uint32_t>(it == s.registers.end() ? 0 : it->second) << (8 * i);
    }
  }
  if (!kWrite) Put<uint32_t>(call.reply, 0, value);
  return 0;
}

int32_t Accept(Model&, Slave&, CommandCall&) { return 0; }

// 373: the eight counters.
int32_t ReadCounters(Model&, Slave& s, CommandCall& call) {
  std::memcpy(call.reply, s.counters, sizeof(s.counters));
  call.replyBytes = sizeof(s.counters);
  return 0;
}

// 374: the counters are cleared.
int32_t ClearCounters(Model&, Slave& s, CommandCall&) {
  std::memset(s.counters, 0, sizeof(s.counters));
  return 0;
}

struct Registrations {
  Registrations() {
    RegisterCommand(77, SlaveCommand<Register<false>>);
    RegisterCommand(78, SlaveCommand<Register<true>>);
    RegisterCommand(372, SlaveCommand<Accept>);
    RegisterCommand(373, SlaveCommand<ReadCounters>);
    RegisterCommand(374, SlaveCommand<ClearCounters>);
    RegisterCommand(375, SlaveCommand<Accept>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::slaves::detail
