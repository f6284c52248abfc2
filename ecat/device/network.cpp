// The network of a card: its state, a slave's identity and the card's
// operational task, which takes the network to Operational.
#include "device_command.h"
#include "zorvex/network.h"

namespace zorvex {
namespace {

// Each export here is one firmware command. Parameters are packed into a block at fixed byte
// offsets, Command runs the transaction, and the reply is taken apart field by field through
// Output, which is handed the result code with each value. The two slave information exports share
// one decoder and differ only in the command code they send.
constexpr CommandRow kDeviceState{2};
constexpr CommandRow kDeviceStateEx{369};
constexpr CommandRow kSlaveInfo{3};
constexpr CommandRow kSlaveInfoEx{482};
// The second member is the command's time-out; the other rows here leave it at its default.
constexpr CommandRow kStartOpTask{8, kLongTimeout};
constexpr CommandRow kStopOpTask{9};

// The slave information reply: 23 words, the name from +25 to the end.
struct SlaveInfoReply {
  // These are byte offsets into the reply, so the word fields lie 4 apart.
  static constexpr uint32_t kPosition = 0;
  static constexpr uint32_t kProduct = 4;
  static constexpr uint32_t kVendor = 8;
  static constexpr uint32_t kWord12 = 12;
  static constexpr uint32_t kWord16 = 16;
  static constexpr uint32_t kWord20 = 20;
  static constexpr uint32_t kByte24 = 24;
  // The name starts right after the single byte at +24, off any word boundary, so it is read as
  // characters and not as words.
  static constexpr uint32_t kName = 25;
  static constexpr uint32_t kBytes = 23 * 4;
  static constexpr uint32_t kNameBytes = kBytes - kName;
};
static_assert(SlaveInfoReply::kNameBytes == 67);

// The parameters take byte24 before word20, while the reply holds word 20 first. Both exports pass
// their arguments through in this same order, so a change of order must be made in all three
// places.
int32_t SlaveInfo(const CommandRow& row, uint16_t card, uint16_t slave, uint16_t* position, uint32_t* productCode,
                  uint32_t* vendorId, uint32_t* word12, uint32_t* word16, uint8_t* byte24, uint32_t* word20,
                  char* name) {
  Block<4> block;
  block.Put<uint16_t>(0, slave);
  Reply<SlaveInfoReply::kBytes> reply;
  int32_t r = Command(card, row, block, &reply);
  Output(r, position, reply.Get<uint16_t>(SlaveInfoReply::kPosition));
  Output(r, productCode, reply.Get<uint32_t>(SlaveInfoReply::kProduct));
  Output(r, vendorId, reply.Get<uint32_t>(SlaveInfoReply::kVendor));
  Output(r, word12, reply.Get<uint32_t>(SlaveInfoReply::kWord12));
  Output(r, word16, reply.Get<uint32_t>(SlaveInfoReply::kWord16));
  Output(r, byte24, reply.Get<uint8_t>(SlaveInfoReply::kByte24));
  Output(r, word20, reply.Get<uint32_t>(SlaveInfoReply::kWord20));
  // On a failed command the caller's name buffer is left as it was.
  if (r == 0 && name) {
    // The reply holds at most 67 name bytes; a name without its zero ends there.
    const char* text = reinterpret_cast<const char*>(reply.bytes + SlaveInfoReply::kName);
    size_t n = strnlen(text, SlaveInfoReply::kNameBytes);
    std::memcpy(name, text, n);
    // n is at most 67, so the zero lands at name[67] at the latest and the caller's buffer needs
    // 68 bytes.
    name[n] = 0;
  }
  return r;
}

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_GetDeviceState(uint16_t card, int32_t* errFlag, int32_t* word0, int32_t* state,
                                                  int32_t* word2) {
  Reply<12> reply;
  int32_t r = Command(card, kDeviceState, &reply);
  // One word carries two results: the low four bits are the state and bit 4 the error flag. 0x14,
  // for example, gives state 4 and flag 1.
  uint32_t status = reply.Get<uint32_t>(4);
  Output(r, word0, reply.Get<int32_t>(0));
  Output(r, state, status & 0xF);
  Output(r, errFlag, status >> 4 & 1);
  Output(r, word2, reply.Get<int32_t>(8));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_GetDeviceStateEx(uint16_t card, int32_t* flag, int32_t* word0, int32_t* word1,
                                                    int32_t* word3) {
  Reply<16> reply;
  int32_t r = Command(card, kDeviceStateEx, &reply);
  // Only bit 0 of the third word is reported; the words around it go out whole.
  Output(r, flag, reply.Get<uint32_t>(8) & 1);
  Output(r, word0, reply.Get<int32_t>(0));
  Output(r, word1, reply.Get<int32_t>(4));
  Output(r, word3, reply.Get<int32_t>(12));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_GetSlaveInfo(uint16_t card, uint16_t slave, uint16_t* position,
                                                uint32_t* productCode, uint32_t* vendorId, uint32_t* word12,
                                                uint32_t* word16, uint8_t* byte24, uint32_t* word20, char* name) {
  return SlaveInfo(kSlaveInfo, card, slave, position, productCode, vendorId, word12, word16, byte24, word20, name);
}

extern "C" ZORVEX_API int32_t ECAT_GetSlaveInfo_Ex(uint16_t card, uint16_t slave, uint16_t* position,
                                                   uint32_t* productCode, uint32_t* vendorId, uint32_t* word12,
                                                   uint32_t* word16, uint8_t* byte24, uint32_t* word20, char* name) {
  return SlaveInfo(kSlaveInfoEx, card, slave, position, productCode, vendorId, word12, word16, byte24, word20, name);
}

extern "C" ZORVEX_API int32_t ECAT_StartDeviceOpTask(uint16_t card, uint16_t p1, uint8_t p2, uint32_t p3) {
  Block<8> block;
  // p3 starts at +4 to stay on a word boundary, which leaves byte 3 without a parameter.
  block.Put<uint16_t>(0, p1).Put<uint8_t>(2, p2).Put<uint32_t>(4, p3);
  return Command(card, kStartOpTask, block);
}

extern "C" ZORVEX_API int32_t ECAT_StopDeviceOpTask(uint16_t card) {
  return Command(card, kStopOpTask);
}
