// The chunked upload and download loops and the slave-information reader on
// scripted card replies: whatever results, counts, last flags and names the
// card answers, a call ends after a bounded number of blocks and writes
// nothing outside the caller's buffers (each buffer is allocated to its exact
// size, so the address sanitizer sees any byte past it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "card_driver/virtual_card.h"
#include "chunked_transfer.h"
#include "fuzz_input.h"
#include "virtual_card_fuzz.h"
#include "zorvex/network.h"

namespace {

// The replies still to give, read from the fuzz input.
fuzzing::Input g_script;
size_t g_answers = 0;

// Every scripted reply: a result, then the reply's first words. An input
// that has run out answers a refusal, so every loop ends.
int32_t Scripted(cardsim::CommandCall& call) {
  ++g_answers;
  if (g_script.empty()) return -1;
  uint8_t kind = g_script.Take<uint8_t>();
  int32_t result = kind < 200 ? 0 : kind < 230 ? static_cast<int32_t>(kind - 200) : -static_cast<int32_t>(kind);
  uint16_t words = g_script.Take<uint16_t>() % 140;
  std::memset(call.reply, 0, 560);
  // The count or taken word comes in a small and a large form.
  uint32_t count = g_script.Take<uint16_t>();
  if (count & 0x8000) count = g_script.Take<uint32_t>();
  std::memcpy(call.reply, &count, 4);   // taken (uploads)
  call.reply[0] = g_script.Take<uint8_t>() & 1 ? call.reply[0] | 1 : call.reply[0];
  std::memcpy(call.reply + 8, &count, 4);  // count (downloads)
  for (uint32_t i = 12; i < words * 4u && !g_script.empty(); ++i) call.reply[i] = g_script.Take<uint8_t>();
  call.replyBytes = words * 4u;
  return result;
}

bool Setup() {
  if (!fuzzing::OpenVirtualCard("device-transfer-fuzz")) return false;
  for (int32_t code : {3, 4, 5}) cardsim::RegisterCommand(code, Scripted);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready || size < 4) return 0;
  uint8_t op = data[0];
  uint16_t length = static_cast<uint16_t>(data[1] | data[2] << 8) % 3000;
  g_script = fuzzing::Input(data + 4, size - 4);
  g_answers = 0;
  switch (op % 4) {
    case 0: {
      std::vector<uint8_t> image(length, 0x5A);
      int32_t r = ECAT_UploadNetworkInfo(0, data[3], 100, image.data(), length, op & 0x80);
      // Each block took at least one byte of the image: never more blocks than bytes.
      if (g_answers > static_cast<size_t>(length) + 1) __builtin_trap();
      (void)r;
      break;
    }
    case 1:
    case 2: {
      std::vector<uint8_t> buffer(length);
      uint32_t info = 0, capacity = length;
      uint8_t state = op % 4 == 2 ? 255 : 0;
      int32_t r = ECAT_DownloadNetworkInfo(0, data[3], &info, buffer.data(), &capacity, &state);
      if (r == 0 && state != 255 && capacity > length) __builtin_trap();
      break;
    }
    default: {
      std::vector<char> name(68);
      uint16_t position = 0;
      uint32_t words[5] = {};
      uint8_t b24 = 0;
      if (ECAT_GetSlaveInfo(0, data[3], &position, &words[0], &words[1], &words[2], &words[3], &b24, &words[4],
                            name.data()) == 0 &&
          std::memchr(name.data(), 0, name.size()) == nullptr)
        __builtin_trap();
      break;
    }
  }
  return 0;
}
