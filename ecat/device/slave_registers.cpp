// A slave's ESC registers and its register error counters.
#include "device_command.h"
#include "zorvex/sdo_pdo.h"

namespace zorvex {
namespace {

// Reads and writes slave registers through a 12-byte request, and handles the error counters
// through 4-byte requests. A register call brings back its data and a refusal code in the same
// reply. The counters are split into request and state calls: a request returns only the command's
// result, and the counter bytes come back through ECAT_SlaveNonBlockRegErrReadState.
constexpr CommandRow kGetRegister{77};
constexpr CommandRow kSetRegister{78};
constexpr CommandRow kErrReadRequest{372};
constexpr CommandRow kErrReadState{373};
constexpr CommandRow kErrClearRequest{374};
constexpr CommandRow kErrClearState{375};

// Register block: slave, address, length in bytes, the value written at +8.
struct RegisterBlock {
  static constexpr uint32_t kSlave = 0;
  static constexpr uint32_t kAddress = 2;
  static constexpr uint32_t kLength = 4;
  static constexpr uint32_t kValue = 8;
  static constexpr uint32_t kBytes = 12;
};
// The 4-byte value at +8 must end the block exactly: 8 + 4 = 12. The length ends at +6, so bytes 6
// and 7 are a gap that Register does not fill in.
static_assert(RegisterBlock::kValue + 4 == RegisterBlock::kBytes);
// Reply: the value read at +0, a refusal's error code in the low byte of +4.
constexpr uint32_t kErrorCode = 4;

// A read leaves `value` at its default, so the block keeps its full 12 bytes with 0 at +8.
Block<RegisterBlock::kBytes> Register(uint16_t slave, uint16_t address, uint16_t length, uint32_t value = 0) {
  Block<RegisterBlock::kBytes> b;
  b.Put<uint16_t>(RegisterBlock::kSlave, slave)
      .Put<uint16_t>(RegisterBlock::kAddress, address)
      .Put<uint16_t>(RegisterBlock::kLength, length)
      .Put<uint32_t>(RegisterBlock::kValue, value);
  return b;
}

Block<4> Counters(uint16_t slave, uint16_t arg) {
  Block<4> b;
  b.Put<uint16_t>(0, slave).Put<uint16_t>(2, arg);
  return b;
}

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_GetSlaveRegister(uint16_t card, uint16_t slave, uint16_t address, uint16_t length,
                                                    uint32_t* value, uint8_t* errorCode) {
  Reply<8> reply;
  bool answered = false;
  int32_t r = Command(card, kGetRegister, Register(slave, address, length), &reply, &answered);
  Output(r, value, reply.Get<uint32_t>(0));
  // The result alone does not tell a refusal by the card from a command that got no answer, so
  // `answered` goes along with it. The code is one byte at +4, just past the 4-byte value.
  RefusalOutput(answered, r, errorCode, reply.Get<uint8_t>(kErrorCode));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_SetSlaveRegister(uint16_t card, uint16_t slave, uint16_t address, uint16_t length,
                                                    uint32_t value, uint8_t* errorCode) {
  Reply<8> reply;
  bool answered = false;
  int32_t r = Command(card, kSetRegister, Register(slave, address, length, value), &reply, &answered);
  // A write hands out nothing but the error code; the reply's first four bytes are not passed on.
  RefusalOutput(answered, r, errorCode, reply.Get<uint8_t>(kErrorCode));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_GetSlaveRegErr(uint16_t, ...) { return 0; }

extern "C" ZORVEX_API int32_t ECAT_SlaveNonBlockRegErrReadRequest(uint16_t card, uint16_t slave, uint16_t arg) {
  return Command(card, kErrReadRequest, Counters(slave, arg));
}

extern "C" ZORVEX_API int32_t ECAT_SlaveNonBlockRegErrReadState(uint16_t card, uint16_t slave, uint16_t arg,
                                                                uint8_t counters1[4], uint8_t counters2[4]) {
  Reply<8> reply;
  int32_t r = Command(card, kErrReadState, Counters(slave, arg), &reply);
  // The 8-byte reply is split in two: bytes 0 to 3 go to counters1 and 4 to 7 to counters2. Either
  // pointer may be null to skip its half, and on a nonzero result both arrays keep their old
  // contents.
  if (r == 0 && counters1) std::memcpy(counters1, reply.bytes, 4);
  if (r == 0 && counters2) std::memcpy(counters2, reply.bytes + 4, 4);
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_SlaveNonBlockRegErClrRequest(uint16_t card, uint16_t slave, uint16_t arg) {
  return Command(card, kErrClearRequest, Counters(slave, arg));
}

extern "C" ZORVEX_API int32_t ECAT_SlaveNonBlockRegErrClrState(uint16_t card, uint16_t slave, uint16_t arg) {
  return Command(card, kErrClearState, Counters(slave, arg));
}
