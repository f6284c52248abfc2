// A slave's object dictionary: blocking SDO reads and writes (also for
// callers that hold the semaphore) and the card's background transfers.
#include "sdo.h"

#include "device_command.h"
#include "zorvex/sdo_pdo.h"

namespace zorvex {
namespace {

// Blocking transfers go out in one exchange on a card record whose semaphore is held: the exports
// take it through Locked and then call the Internal forms, which other multi-step callers can also
// use directly. Background transfers take two calls instead: a request names the object and
// carries a request word, and a later state call names only the slave and the size. All of them
// build their blocks from the SdoRequest layout, cut off after the last field the command needs.
// Outputs are written through helpers that look at the result first, so callers must check the
// return value before using them.
constexpr CommandRow kSdoRead{6, kLongTimeout};
constexpr CommandRow kSdoWrite{7, kLongTimeout};
constexpr CommandRow kRequestRead{102};
constexpr CommandRow kReadState{103};
constexpr CommandRow kRequestWrite{104};
constexpr CommandRow kWriteState{105};

// The blocks send the request's fields up to the last one each names.
constexpr uint32_t kThroughSize = offsetof(SdoRequest, data);
// Each length is the offset of the first field left out, so a change to SdoRequest moves the block
// sizes with it; the assertion below then stops the build if the 8, 12 or 16 bytes change.
constexpr uint32_t kThroughData = offsetof(SdoRequest, requestWord);
constexpr uint32_t kWhole = sizeof(SdoRequest);
static_assert(kThroughSize == 8 && kThroughData == 12 && kWhole == 16);

// Reply: the value read at +0, a refusal's abort code at +4.
constexpr uint32_t kValue = 0;
constexpr uint32_t kAbort = 4;

// N picks the block length and with it the fields that exist. With N = 12, a 2-byte write of 0x0F
// puts the slave at +0, the index at +2, the subindex at +4, the size at +6 and the value at +8,
// and has no request word.
template <uint32_t N>
Block<N> Request(uint16_t slave, uint16_t index, uint8_t subindex, uint16_t size, uint32_t data = 0,
                 uint32_t requestWord = 0) {
  Block<N> b;
  b.template Put<uint16_t>(offsetof(SdoRequest, slave), slave)
      .template Put<uint16_t>(offsetof(SdoRequest, index), index)
      .template Put<uint8_t>(offsetof(SdoRequest, subindex), subindex)
      .template Put<uint16_t>(offsetof(SdoRequest, size), size);
  // The test is made at compile time, so an 8-byte block gets no store at +8, which would lie past
  // its end.
  if constexpr (N > offsetof(SdoRequest, data)) b.template Put<uint32_t>(offsetof(SdoRequest, data), data);
  if constexpr (N > offsetof(SdoRequest, requestWord))
    b.template Put<uint32_t>(offsetof(SdoRequest, requestWord), requestWord);
  return b;
}

// A state query of a background transfer: slave and size.
Block<kThroughSize> StateQuery(uint16_t slave, uint16_t size) {
  // The object is not named here: index and subindex are left out, although the block keeps their
  // places so that the size stays at +6.
  Block<kThroughSize> b;
  b.Put<uint16_t>(offsetof(SdoRequest, slave), slave).Put<uint16_t>(offsetof(SdoRequest, size), size);
  return b;
}

}  // namespace

int32_t SlaveSdoReadInternal(CardRecord& rec, uint16_t slave, uint16_t index, uint8_t subindex, uint16_t size,
                             uint32_t* value, uint32_t* abortCode) {
  Reply<8> reply;
  // Both a failed transaction and a refusal give a nonzero result; this flag tells them apart, so
  // that an abort code is taken only from a reply that arrived.
  bool answered = false;
  int32_t r = Exchange(rec, kSdoRead, Request<kThroughSize>(slave, index, subindex, size), &reply, &answered);
  // The whole 32-bit word is passed on whatever the size; nothing here masks it to the bytes asked
  // for.
  Output(r, value, reply.Get<uint32_t>(kValue));
  RefusalOutput(answered, r, abortCode, reply.Get<uint32_t>(kAbort));
  return r;
}

int32_t SlaveSdoWriteInternal(CardRecord& rec, uint16_t slave, uint16_t index, uint8_t subindex, uint16_t size,
                              uint32_t value, uint32_t* abortCode) {
  Reply<8> reply;
  bool answered = false;
  // The 12-byte form carries the value. A write returns no data, so only the abort code is taken
  // from the reply.
  int32_t r = Exchange(rec, kSdoWrite, Request<kThroughData>(slave, index, subindex, size, value), &reply, &answered);
  RefusalOutput(answered, r, abortCode, reply.Get<uint32_t>(kAbort));
  return r;
}

}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_GetSlaveSdoObject(uint16_t card, uint16_t slave, uint16_t index, uint8_t subindex,
                                                     uint16_t size, uint32_t* value, uint32_t* abortCode) {
  return Locked(card, [&](CardRecord& rec) {
    return SlaveSdoReadInternal(rec, slave, index, subindex, size, value, abortCode);
  });
}

extern "C" ZORVEX_API int32_t ECAT_SetSlaveSdoObject(uint16_t card, uint16_t slave, uint16_t index, uint8_t subindex,
                                                     uint16_t size, uint32_t value, uint32_t* abortCode) {
  return Locked(card, [&](CardRecord& rec) {
    return SlaveSdoWriteInternal(rec, slave, index, subindex, size, value, abortCode);
  });
}

extern "C" ZORVEX_API int32_t ECAT_SlaveNonBlockSdoRequestRead(uint16_t card, uint16_t slave, uint16_t index,
                                                               uint8_t subindex, uint32_t requestWord) {
  // Size and data go out as 0: for a background read the size is given later, with the state query
  // that fetches the value.
  auto b = Request<kWhole>(slave, index, subindex, 0, 0, requestWord);
  return Command(card, kRequestRead, b);
}

extern "C" ZORVEX_API int32_t ECAT_SlaveNonBlockSdoRequestReadState(uint16_t card, uint16_t slave, uint16_t size,
                                                                    uint32_t* value) {
  // Four bytes hold the value alone, so unlike the blocking read this form has no abort code to
  // hand out.
  Reply<4> reply;
  int32_t r = Command(card, kReadState, StateQuery(slave, size), &reply);
  Output(r, value, reply.Get<uint32_t>(kValue));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_SlaveNonBlockSdoRequestWrite(uint16_t card, uint16_t slave, uint16_t index,
                                                                uint8_t subindex, uint16_t size, uint32_t data,
                                                                uint32_t requestWord) {
  return Command(card, kRequestWrite, Request<kWhole>(slave, index, subindex, size, data, requestWord));
}

extern "C" ZORVEX_API int32_t ECAT_SlaveNonBlockSdoRequestWriteState(uint16_t card, uint16_t slave, uint16_t size) {
  // No reply buffer is passed: the result alone tells the caller how the write stands.
  return Command(card, kWriteState, StateQuery(slave, size));
}
