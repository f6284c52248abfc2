// The capture readers on replies made of fuzz bytes: whatever counts, next
// starts and sequence echoes the card answers to 295, 379 and 450-453, a
// reader ends in bounded time and writes only inside the caller's arrays
// as their sizes are documented. Every array has guard bytes on both
// sides that must be intact after the call.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "card_driver/virtual_card.h"
#include "card_record.h"
#include "fuzz_input.h"
#include "guarded_array.h"
#include "virtual_card_fuzz.h"
#include "zorvex/slave_services.h"

namespace {

fuzzing::Input g_input;

// A result, then the reply's first words from the input: counts, starts and
// echoes mostly small so that loops run, sometimes anything.
int32_t Scripted(cardsim::CommandCall& call) {
  uint8_t kind = g_input.Take<uint8_t>();
  int32_t result = kind < 224 ? 0 : -static_cast<int32_t>(kind);
  uint16_t head[4];
  for (uint16_t& h : head) {
    uint8_t form = g_input.Take<uint8_t>();
    h = form & 0x80 ? g_input.Take<uint16_t>() : form;
  }
  // 453 mostly echoes the sequence it was sent.
  if (call.code == 453 && !(kind & 1)) head[2] = static_cast<uint16_t>(call.params[0] | call.params[1] << 8);
  std::memcpy(call.reply, head, sizeof(head));
  uint16_t bytes = g_input.Take<uint16_t>() % 2041;
  for (uint16_t i = 8; i < bytes && !g_input.empty(); ++i) call.reply[i] = g_input.Take<uint8_t>();
  // 295 and 379 put their count at +512.
  uint32_t count = g_input.Take<uint8_t>() & 1 ? g_input.Take<uint32_t>() : g_input.Take<uint8_t>();
  std::memcpy(call.reply + 512, &count, 4);
  call.replyBytes = bytes < 516 ? 516 : bytes;
  return result;
}

bool Setup() {
  if (!fuzzing::OpenVirtualCard("capture-reply-fuzz")) return false;
  for (int32_t code : {295, 379, 450, 451, 452, 453}) cardsim::RegisterCommand(code, Scripted);
  return true;
}

using fuzzing::Guarded;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready || size < 2) return 0;
  g_input = fuzzing::Input(data, size);
  zorvex::Card(0).captureSequence = g_input.Take<uint16_t>();
  while (!g_input.empty()) {
    const uint8_t op = g_input.Take<uint8_t>();
    const uint16_t modules = g_input.Take<uint8_t>() % 4;
    switch (op % 6) {
      case 0: {
        const uint16_t length = g_input.Take<uint16_t>() % 700;
        Guarded<uint8_t> d(length);
        Guarded<uint16_t> count(1);
        if (ECAT_GetTxPdoBufValue(0, g_input.Take<uint8_t>(), d.get(), length, count.get()) == 0 &&
            *count.get() > 128)
          __builtin_trap();
        d.Check();
        count.Check();
        break;
      }
      case 1: {
        const uint32_t max = g_input.Take<uint8_t>() & 1 ? g_input.Take<uint32_t>() % 1000 : g_input.Take<uint8_t>();
        Guarded<int32_t> d(max < 128 ? max : 128);
        Guarded<uint32_t> count(1);
        if (ECAT_GetSlaveEncIdxLatchBuffer(0, 1, 0, max, count.get(), d.get()) == 0 && *count.get() > max)
          __builtin_trap();
        d.Check();
        count.Check();
        break;
      }
      case 2: {
        const uint16_t wanted = g_input.Take<uint16_t>() % 600;
        Guarded<int32_t> d(wanted);
        Guarded<uint16_t> count(1), next(1);
        if (ECAT_GetTxPdoBufValue_Ex(0, 0, wanted, d.get(), count.get()) == 0 && *count.get() > wanted)
          __builtin_trap();
        if (ECAT_GetTxPdoBufValue_Ex_(0, g_input.Take<uint16_t>(), wanted, d.get(), count.get(), next.get()) == 0 &&
            *count.get() > wanted)
          __builtin_trap();
        d.Check();
        count.Check();
        next.Check();
        break;
      }
      case 3: {
        Guarded<uint8_t> d(2560u * modules);
        Guarded<uint16_t> samples(1);
        if (ECAT_GetQK520_Data(0, modules, d.get(), samples.get()) == 0 && *samples.get() > 128) __builtin_trap();
        d.Check();
        samples.Check();
        break;
      }
      case 4: {
        Guarded<int32_t> d(640u * modules);
        Guarded<uint16_t> samples(1);
        if (ECAT_GetQK520_Data_Ex(0, modules, d.get(), samples.get()) == 0 && *samples.get() > 128) __builtin_trap();
        d.Check();
        samples.Check();
        break;
      }
      default: {
        Guarded<int32_t> d(640u * modules);
        Guarded<uint16_t> samples(1);
        if (ECAT_GetQK520_Data_SAN(0, modules, d.get(), samples.get()) == 0 && *samples.get() > 128) __builtin_trap();
        d.Check();
        samples.Check();
        break;
      }
    }
  }
  return 0;
}
