// The table and profile-text loops on replies made of fuzz bytes: whatever
// results, heads, counts, taken counts and last flags the card answers, a
// call ends after a bounded number of commands and writes nothing outside
// the caller's buffers (guard bytes on both sides must be intact).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "card_driver/virtual_card.h"
#include "fuzz_input.h"
#include "guarded_array.h"
#include "virtual_card_fuzz.h"
#include "zorvex/motion.h"

namespace {

fuzzing::Input g_input;
size_t g_answers = 0;

// A result, then reply bytes from the input; the chunk's own head is
// echoed first when the input asks, so that the loops get past it. An
// input that has run out answers a refusal, so every loop ends.
int32_t Scripted(cardsim::CommandCall& call) {
  ++g_answers;
  if (g_input.empty()) return -1;
  const uint8_t kind = g_input.Take<uint8_t>();
  const int32_t result = kind < 192 ? 0 : kind < 224 ? static_cast<int32_t>(kind - 192) : -static_cast<int32_t>(kind);
  if (kind & 1) std::memcpy(call.reply, call.params, 8);
  const uint16_t bytes = g_input.Take<uint16_t>() % 600;
  const uint16_t from = kind & 1 ? 8 : 0;
  for (uint16_t i = from; i < bytes && !g_input.empty(); ++i) call.reply[i] = g_input.Take<uint8_t>();
  call.replyBytes = bytes < from ? from : bytes;
  return result;
}

bool Setup() {
  if (!fuzzing::OpenVirtualCard("motion-reply-tables-fuzz")) return false;
  for (int32_t code : {33, 34, 81, 82, 141, 142}) cardsim::RegisterCommand(code, Scripted);
  return true;
}

using fuzzing::Guarded;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready || size < 4) return 0;
  const uint8_t op = data[0];
  const uint16_t count = static_cast<uint16_t>(data[1] | data[2] << 8) % 3100;
  const uint16_t table = data[3] % 18;
  g_input = fuzzing::Input(data + 4, size - 4);
  g_answers = 0;
  switch (op % 6) {
    case 0:
    case 1: {
      Guarded<double> out(count);
      auto read = op % 6 == 0 ? ECAT_McGetProfileData : ECAT_McGetEcamTable;
      read(0, table, out.at(), count);
      out.Check();
      if (g_answers > 47) __builtin_trap();
      break;
    }
    case 2: {
      std::vector<double> values(count, 1.0);
      ECAT_McSetProfileData(0, table, values.data(), count);
      if (g_answers > 47) __builtin_trap();
      break;
    }
    case 3: {
      // The text exactly as long as its length, so that a read past it is seen.
      std::vector<char> text(count);
      ECAT_McSetProfileCSV(0, table, g_input.Take<uint32_t>(), text.data(), count, op & 0x80);
      if (g_answers > count + 1u) __builtin_trap();
      break;
    }
    case 4: {
      std::vector<char> text(count % 600);
      ECAT_McSetProfileCSV_PLC(0, table, 0, text.data(), static_cast<uint32_t>(text.size()), op >> 4);
      if (g_answers > 1) __builtin_trap();
      break;
    }
    default: {
      const uint32_t room = count;
      Guarded<char> out(room);
      Guarded<int32_t> info(1);
      Guarded<uint32_t> sizeOut(1);
      Guarded<uint8_t> last(1);
      *sizeOut.get() = room;
      *last.get() = op & 0x80 ? 255 : 0;
      ECAT_McGetProfileCSV(0, table, info.get(), out.at(), sizeOut.get(), last.get());
      out.Check();
      info.Check();
      sizeOut.Check();
      last.Check();
      if (g_answers > room + 1u) __builtin_trap();
      break;
    }
  }
  return 0;
}
