// A slave's process data: its output (Rx) and input (Tx) images by byte
// offset, and the layout tables of its PDO entries.
#include <algorithm>

#include "device_command.h"
#include "zorvex/sdo_pdo.h"

namespace zorvex {
namespace {

// A PDO transfer carries at most this many bytes.
constexpr uint16_t kPdoMax = 511;

constexpr CommandRow kSetRx{10};
constexpr CommandRow kSetRxEx{484};
constexpr CommandRow kGetRx{11};
constexpr CommandRow kGetTx{12};
constexpr CommandRow kGetRxEx{459};
constexpr CommandRow kGetTxEx{458};
constexpr CommandRow kRxOffset{73};
constexpr CommandRow kTxOffset{74};
constexpr CommandRow kRxChannel{75};
constexpr CommandRow kTxChannel{76};

// Image block: slave, offset, length, then the data (at +6 for 10, +8 for 484).
struct PdoBlock {
  static constexpr uint32_t kSlave = 0;
  static constexpr uint32_t kOffset = 2;
  static constexpr uint32_t kLength = 4;
  static constexpr uint32_t kData = 6;
  static constexpr uint32_t kDataEx = 8;
  static constexpr uint32_t kBytes = 520;   // code 10 always sends this much
  static constexpr uint32_t kRequest = 8;   // the reads send slave, offset and length
};
static_assert(PdoBlock::kData + kPdoMax <= PdoBlock::kBytes);
static_assert(PdoBlock::kDataEx + kPdoMax + 1 <= PdoBlock::kBytes);

template <uint32_t N>
Block<N> Header(uint16_t slave, uint16_t offset, uint16_t length) {
  Block<N> b;
  b.template Put<uint16_t>(PdoBlock::kSlave, slave)
      .template Put<uint16_t>(PdoBlock::kOffset, offset)
      .template Put<uint16_t>(PdoBlock::kLength, length);
  return b;
}

int32_t SetRx(uint16_t card, uint16_t slave, uint16_t offset, uint16_t length, const void* data, bool ex) {
  if (length > kPdoMax || (length > 0 && !data)) return kErrDataLength;
  auto b = Header<PdoBlock::kBytes>(slave, offset, length);
  b.PutBytes(ex ? PdoBlock::kDataEx : PdoBlock::kData, data, length);
  if (!ex) return Command(card, kSetRx, b);
  // Whole words as far as the data reaches.
  uint32_t bytes = length % 4 == 0 ? length + 8u : length - length % 4 + 12u;
  return Command(card, kSetRxEx.code, b.bytes, bytes, nullptr, 0, kSetRxEx.timeoutMs);
}

// The plain readers read the reply's 128 words, the _Ex ones only the words
// the data needs; either way the caller gets `length` bytes (none without
// a buffer).
int32_t Get(const CommandRow& row, uint16_t card, uint16_t slave, uint16_t offset, uint16_t length, void* data,
            bool ex) {
  if (length > kPdoMax) return kErrDataLength;
  Reply<kPdoMax + 1> reply;
  uint32_t replyBytes = ex ? (length + 3u) / 4 * 4 : sizeof(reply.bytes);
  int32_t r = Command(card, row.code, Header<PdoBlock::kRequest>(slave, offset, length).bytes, PdoBlock::kRequest,
                      reply.bytes, replyBytes, row.timeoutMs);
  if (r == 0 && length && data) std::memcpy(data, reply.bytes, length);
  return r;
}

int32_t Offset(const CommandRow& row, uint16_t card, uint16_t slave, uint8_t entry, uint16_t* byteOffset) {
  Block<4> b;
  b.Put<uint16_t>(0, slave).Put<uint8_t>(2, entry);
  Reply<4> reply;
  int32_t r = Command(card, row, b, &reply);
  // The card reports a bit offset.
  Output(r, byteOffset, reply.Get<uint16_t>(0) >> 3);
  return r;
}

int32_t Channel(const CommandRow& row, uint16_t card, uint16_t slave, uint8_t* count1, uint8_t* count2) {
  Block<4> b;
  b.Put<uint16_t>(0, slave);
  Reply<4> reply;
  int32_t r = Command(card, row, b, &reply);
  Output(r, count1, reply.Get<uint8_t>(2));
  Output(r, count2, reply.Get<uint8_t>(3));
  return r;
}

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_SetSlaveRxPdoData(uint16_t card, uint16_t slave, uint16_t offset, uint16_t length,
                                                     const void* data) {
  return SetRx(card, slave, offset, length, data, false);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveRxPdoData_Ex(uint16_t card, uint16_t slave, uint16_t offset,
                                                        uint16_t length, const void* data) {
  return SetRx(card, slave, offset, length, data, true);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveRxPdoData(uint16_t card, uint16_t slave, uint16_t offset, uint16_t length,
                                                     void* data) {
  return Get(kGetRx, card, slave, offset, length, data, false);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveTxPdoData(uint16_t card, uint16_t slave, uint16_t offset, uint16_t length,
                                                     void* data) {
  return Get(kGetTx, card, slave, offset, length, data, false);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveRxPdoData_Ex(uint16_t card, uint16_t slave, uint16_t offset,
                                                        uint16_t length, void* data) {
  return Get(kGetRxEx, card, slave, offset, length, data, true);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveTxPdoData_Ex(uint16_t card, uint16_t slave, uint16_t offset,
                                                        uint16_t length, void* data) {
  return Get(kGetTxEx, card, slave, offset, length, data, true);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveRxPdoOffset(uint16_t card, uint16_t slave, uint8_t entry,
                                                       uint16_t* byteOffset) {
  return Offset(kRxOffset, card, slave, entry, byteOffset);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveTxPdoOffset(uint16_t card, uint16_t slave, uint8_t entry,
                                                       uint16_t* byteOffset) {
  return Offset(kTxOffset, card, slave, entry, byteOffset);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveRxPdoChannel(uint16_t card, uint16_t slave, uint8_t* count1,
                                                        uint8_t* count2) {
  return Channel(kRxChannel, card, slave, count1, count2);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveTxPdoChannel(uint16_t card, uint16_t slave, uint8_t* count1,
                                                        uint8_t* count2) {
  return Channel(kTxChannel, card, slave, count1, count2);
}

// The card's input process image read by the card driver, not through the
// mailbox; the driver's result in 16 bits.
extern "C" ZORVEX_API int32_t ECAT_McGetPdo_Directly(uint16_t card, uint16_t count, void* buffer) {
  if (int32_t r = CheckCard(card)) return r;
  if (count > 0 && !buffer) return kErrDataLength;
  return Locked(card, [&](CardRecord& rec) {
    return static_cast<int32_t>(static_cast<uint32_t>(Vessik_ReadMem(rec.driverIndex, count, buffer)) & 0xFFFF);
  });
}
