// The channels of I/O slaves: digital words and bits (command 93), analog
// outputs and inputs (94), encoder, latch and compare-trigger channels (95),
// each export one row of sub-operation, fields sent and fields read; and
// the multi-channel module reads.
#include <array>
#include <type_traits>

#include "device_command.h"
#include "slave_module_input.h"
#include "zorvex/sdo_pdo.h"
#include "zorvex/slave_io.h"
#include "zorvex/slave_services.h"

namespace zorvex {
namespace {

// Nearly every export here is a single call of the Io template with a constant row, which fixes
// the command, the sub-operation and the byte offsets. The argument types do the rest: plain
// values are stored in the request, pointers are filled from the reply, and Fits rejects at
// compile time a row that does not match its export's arguments. The request and the reply share
// one layout, with slave, channel and sub-operation in the first 8 bytes. The two module reads
// stand apart: one uses its own command for up to 16 voltages, the other decodes a 10-byte record
// from the slave's input process data.
constexpr CommandRow kDigital{93};
constexpr CommandRow kAnalog{94};
// An encoder command never waits longer than this, whatever the card's own time-out.
constexpr CommandRow kEncoder{95, 200};

// The 8 header bytes plus one 32-bit value at +8.
constexpr uint32_t kDigitalBytes = 12;
// The 8 header bytes plus 20 bytes of fields; the furthest is the double at +20, which ends
// exactly at 28.
constexpr uint32_t kChannelBytes = 28;
// Marks an unused place in a row. It cannot be mistaken for a real offset, since the longest block
// is 28 bytes.
constexpr uint8_t kNone = 0xFF;

// One export: the command and sub-operation, the offsets its values go to
// and the offsets its outputs come from, both in argument order.
struct IoRow {
  CommandRow command;
  uint32_t blockBytes;
  uint32_t subOp;
  // The places default to kNone and not to 0, because 0 is a valid offset, that of the slave
  // number. Used offsets must come first, as they are taken from the left.
  std::array<uint8_t, 3> sent{kNone, kNone, kNone};
  std::array<uint8_t, 3> read{kNone, kNone, kNone};
};

// Dig, Ana and Enc tie each command to its block length, so a row cannot combine, say, the digital
// command with the 28-byte block.
constexpr IoRow Dig(uint32_t subOp, std::array<uint8_t, 3> sent, std::array<uint8_t, 3> read) {
  return {kDigital, kDigitalBytes, subOp, sent, read};
}
constexpr IoRow Ana(uint32_t subOp, std::array<uint8_t, 3> sent, std::array<uint8_t, 3> read) {
  return {kAnalog, kChannelBytes, subOp, sent, read};
}
constexpr IoRow Enc(uint32_t subOp, std::array<uint8_t, 3> sent, std::array<uint8_t, 3> read) {
  return {kEncoder, kChannelBytes, subOp, sent, read};
}
constexpr std::array<uint8_t, 3> kNo{kNone, kNone, kNone};
// Lists offsets in the order of the export's arguments, not by address; the places not given stay
// kNone.
constexpr std::array<uint8_t, 3> At(uint8_t a, uint8_t b = kNone, uint8_t c = kNone) { return {a, b, c}; }

// Digital: the value at +8 both ways; get-operations send 0 there.
constexpr IoRow kGetDI = Dig(0, kNo, At(8));
// The bit operations use the same value field as the whole-word ones; the bit number travels in
// the header's channel field.
constexpr IoRow kGetDIBit = Dig(1, kNo, At(8));
constexpr IoRow kGetDO = Dig(2, kNo, At(8));
constexpr IoRow kGetDOBit = Dig(3, kNo, At(8));
constexpr IoRow kSetDO = Dig(4, At(8), kNo);
constexpr IoRow kSetDOBit = Dig(5, At(8), kNo);

// Analog: range +8, raw +10, volts +12, milliamperes +20.
constexpr IoRow kSetAoProperty = Ana(0, At(8), kNo);
constexpr IoRow kGetAoProperty = Ana(1, kNo, At(8));
// The raw value is 16 bits at +10, which fills the gap up to the double at +12, so the argument
// type must stay two bytes wide.
constexpr IoRow kSetAoRaw = Ana(2, At(10), kNo);
constexpr IoRow kSetAoVolt = Ana(3, At(12), kNo);
constexpr IoRow kGetAoRaw = Ana(4, kNo, At(10));
// The same sub-operation as the raw read: one reply carries both forms, and the two rows differ
// only in the offset they pick. The analog inputs use separate sub-operations, 7 and 8, for this.
constexpr IoRow kGetAoVolt = Ana(4, kNo, At(12));
constexpr IoRow kSetAiProperty = Ana(5, At(8), kNo);
constexpr IoRow kGetAiProperty = Ana(6, kNo, At(8));
constexpr IoRow kGetAiRaw = Ana(7, kNo, At(10));
constexpr IoRow kGetAiVolt = Ana(8, kNo, At(12));
// An 8-byte double at +20 ends at 28, the last byte of the block; a field placed any further would
// need a larger kChannelBytes.
constexpr IoRow kGetAimA = Ana(9, kNo, At(20));

// Encoder: compare property +8, counts and data +12, +16, +20, property bytes +24..+26.
constexpr IoRow kSetEncProperty = Enc(0, At(24, 25, 26), kNo);
constexpr IoRow kGetEncProperty = Enc(1, kNo, At(24, 25, 26));
constexpr IoRow kGetEncCount = Enc(2, kNo, At(12));
constexpr IoRow kResetEncCount = Enc(3, kNo, kNo);
// The byte at +24 has several meanings: it is the first property byte in operation 0, the index
// latch property here and the buffer enable in operation 18. Only the sub-operation tells them
// apart.
constexpr IoRow kSetIdxLatchProperty = Enc(4, At(24), kNo);
constexpr IoRow kGetIdxLatchProperty = Enc(5, kNo, At(24));
constexpr IoRow kGetIdxLatchCnt = Enc(6, kNo, At(12));
constexpr IoRow kSetEncCount = Enc(7, At(12), kNo);
constexpr IoRow kResetIdxLatchCnt = Enc(8, kNo, kNo);
constexpr IoRow kSetExtLatchProperty = Enc(9, At(24, 25, 26), kNo);
constexpr IoRow kGetExtLatchProperty = Enc(10, kNo, At(24, 25, 26));
// Two 32-bit counts side by side, the first at +12 and the second at +16, from one reply, so both
// come from the same exchange.
constexpr IoRow kGetExtLatchCnt = Enc(11, kNo, At(12, 16));
constexpr IoRow kResetExtLatchCnt = Enc(12, kNo, kNo);
constexpr IoRow kSetCmpTrigProperty = Enc(13, At(8), kNo);
constexpr IoRow kGetCmpTrigProperty = Enc(14, kNo, At(8));
constexpr IoRow kSetCmpTrigData = Enc(15, At(12), kNo);
// The second value goes to +20, not to the next word: +16 lies between the two and is not filled
// by this row.
constexpr IoRow kSetContCmpTrigData = Enc(16, At(12, 20, 24), kNo);
// Nothing but the header is sent, so slave, channel and sub-operation are the whole request.
constexpr IoRow kSetArrCmpTrig = Enc(17, kNo, kNo);
constexpr IoRow kSetIdxLatchBufferEnable = Enc(18, At(24), kNo);
constexpr IoRow kGetIdxLatchBufferEnable = Enc(19, kNo, At(24));
constexpr IoRow kResetIdxLatchBuffer = Enc(21, kNo, kNo);

// For an output the size that counts is that of the variable pointed to: a uint32_t* takes 4 bytes
// of the block, whatever the size of the pointer itself.
template <class A>
constexpr uint32_t FieldBytes() {
  if constexpr (std::is_pointer_v<A>) {
    return sizeof(std::remove_pointer_t<A>);
  } else {
    return sizeof(A);
  }
}

// The row's offsets take the argument types: every value and output in the block.
template <const IoRow& R, class... A>
consteval bool Fits() {
  // Two cursors walk the row in argument order, one for values and one for outputs, and each
  // argument takes the next place of its kind. It must be a real offset, and the field must end
  // inside the block: a double at +20 passes with 20 + 8 = 28, while one at +24 would give 32 and
  // fail.
  uint32_t sent = 0, read = 0;
  bool ok = true;
  ((ok = ok && (std::is_pointer_v<A> ? R.read[read] != kNone && R.read[read++] + FieldBytes<A>() <= R.blockBytes
                                     : R.sent[sent] != kNone && R.sent[sent++] + FieldBytes<A>() <= R.blockBytes)),
   ...);
  // The row may not have offsets left over either: after the last argument the next place must be
  // kNone, unless all three are used. An export that forgets an argument therefore does not
  // compile.
  return ok && (sent == 3 || R.sent[sent] == kNone) && (read == 3 || R.read[read] == kNone);
}

// One row: +0 slave, +2 channel (the bit number for digital rows), +4 the
// sub-operation, the values at their offsets; the outputs from the reply
// (the same layout) when the result is 0, null outputs skipped.
template <const IoRow& R, class... A>
int32_t Io(uint16_t card, uint16_t slave, uint16_t channel, A... args) {
  // R is a reference template parameter, so this check runs for each row and argument list at
  // build time and costs nothing in a call.
  static_assert(Fits<R, A...>(), "each value and output has its offset inside the block");
  // The buffer always has the larger size, which lets one function serve all rows; the row's
  // blockBytes decides how much of it is sent, 12 bytes for a digital row.
  Block<kChannelBytes> b;
  b.Put<uint16_t>(0, slave).Put<uint16_t>(2, channel).Put<uint32_t>(4, R.subOp);
  // Unused when the row sends no values, as in the get and reset operations.
  [[maybe_unused]] uint32_t sent = 0;
  (
      [&] {
        // Put takes its width from the argument's type, so changing an export's parameter from
        // uint8_t to uint16_t also changes the bytes sent. The comma fold runs from left to right,
        // which keeps the cursor in step with the arguments.
        if constexpr (!std::is_pointer_v<A>) b.Put(R.sent[sent++], args);
      }(),
      ...);
  Reply<kChannelBytes> reply;
  // The same length is used both ways, because the reply repeats the request's layout.
  int32_t r = Command(card, R.command.code, b.bytes, R.blockBytes, reply.bytes, R.blockBytes, R.command.timeoutMs);
  [[maybe_unused]] uint32_t read = 0;
  (
      [&] {
        if constexpr (std::is_pointer_v<A>) {
          // The cursor moves on even when the pointer is null or the result is not 0, so a skipped
          // output does not shift the offsets of those after it.
          Output(r, args, reply.Get<std::remove_pointer_t<A>>(R.read[read++]));
        }
      }(),
      ...);
  return r;
}

constexpr CommandRow kModuleVolts{431};
// Sets both the highest channel count accepted and the size of the reply, 16 * 8 = 128 bytes.
constexpr uint16_t kModuleChannels = 16;
// The M8R40 module: 10 bytes of input data per value set.
constexpr uint16_t kM8R40Bytes = 10;

}  // namespace

// Gives the card's own not-ready code the library's value for it; every other result, 0 included,
// passes unchanged. It stands outside the unnamed namespace so that it can be called from
// elsewhere.
int32_t ModuleInputResult(int32_t r) { return r == kCardInputNotReady ? kErrInputNotReady : r; }

}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_GetSlaveAiVoltData_Ex(uint16_t card, uint16_t slave, uint16_t channels,
                                                         double* volts) {
  // Checked before anything is sent: the copy below takes its length from this count, and more
  // than 16 doubles would run past the reply.
  if (channels > kModuleChannels) return kErrArgument;
  Block<4> b;
  b.Put<uint16_t>(0, slave).Put<uint16_t>(2, channels);
  // The reply buffer has room for all 16 channels whatever the count asked for.
  Reply<kModuleChannels * 8> reply;
  int32_t r = Command(card, kModuleVolts, b, &reply);
  // Only the channels asked for reach the caller: 3 channels copy 24 bytes, so the buffer needs
  // room for just that many doubles. With a count of 0 or no buffer the command is still sent and
  // its result returned.
  if (r == 0 && channels > 0 && volts) std::memcpy(volts, reply.bytes, channels * sizeof(double));
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_Get_M8R40(uint16_t card, uint16_t slave, uint16_t n, uint8_t* a, uint8_t* b,
                                             int32_t* c, int32_t* d) {
  // Multiplied in 32 bits so that a large n is caught and not wrapped round to another record's
  // offset. The last n accepted is 6553, at byte 65530; 6554 gives 65540 and is refused.
  uint32_t offset = static_cast<uint32_t>(n) * kM8R40Bytes;
  if (offset > UINT16_MAX) return kErrArgument;
  // Zeroed because a failed read leaves it unfilled, and the copies below run whatever the result.
  uint8_t bytes[kM8R40Bytes] = {};
  int32_t r = ModuleInputResult(
      ECAT_GetSlaveTxPdoData_Ex(card, slave, static_cast<uint16_t>(offset), kM8R40Bytes, bytes));
  // The record is packed: two single bytes, then 32-bit values at +2 and +6. Neither is aligned to
  // 4 bytes, so they are copied out and not read through an int32_t pointer.
  int32_t c32, d32;
  std::memcpy(&c32, bytes + 2, 4);
  std::memcpy(&d32, bytes + 6, 4);
  // The outputs depend on the translated result, so after any failure the caller's variables are
  // left as they were.
  Output(r, a, bytes[0]);
  Output(r, b, bytes[1]);
  Output(r, c, c32);
  Output(r, d, d32);
  return r;
}

// Digital.
extern "C" ZORVEX_API int32_t ECAT_GetSlaveDI(uint16_t card, uint16_t slave, uint32_t* value) {
  // The whole-word operations address no single bit and send 0 in the channel field.
  return Io<kGetDI>(card, slave, 0, value);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveDIBit(uint16_t card, uint16_t slave, uint16_t bit, uint32_t* value) {
  return Io<kGetDIBit>(card, slave, bit, value);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveDO(uint16_t card, uint16_t slave, uint32_t* value) {
  return Io<kGetDO>(card, slave, 0, value);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveDOBit(uint16_t card, uint16_t slave, uint16_t bit, uint32_t* value) {
  return Io<kGetDOBit>(card, slave, bit, value);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveDO(uint16_t card, uint16_t slave, uint32_t value) {
  return Io<kSetDO>(card, slave, 0, value);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveDOBit(uint16_t card, uint16_t slave, uint16_t bit, uint32_t value) {
  // The value is sent as a full 32-bit word even for one bit, as the digital block has just one
  // value field.
  return Io<kSetDOBit>(card, slave, bit, value);
}

// Analog.
extern "C" ZORVEX_API int32_t ECAT_SetSlaveAoProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                      uint8_t range) {
  // The range is a single byte at +8; the input property below uses the same place under its own
  // sub-operation.
  return Io<kSetAoProperty>(card, slave, channel, range);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveAoProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                      uint8_t* range) {
  return Io<kGetAoProperty>(card, slave, channel, range);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveAoRawData(uint16_t card, uint16_t slave, uint16_t channel, uint16_t raw) {
  return Io<kSetAoRaw>(card, slave, channel, raw);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveAoVoltData(uint16_t card, uint16_t slave, uint16_t channel,
                                                      double volts) {
  // The double is stored as it stands, 8 bytes from +12; no conversion to raw counts is made here.
  return Io<kSetAoVolt>(card, slave, channel, volts);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveAoRawData(uint16_t card, uint16_t slave, uint16_t channel,
                                                     uint16_t* raw) {
  return Io<kGetAoRaw>(card, slave, channel, raw);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveAoVoltData(uint16_t card, uint16_t slave, uint16_t channel,
                                                      double* volts) {
  return Io<kGetAoVolt>(card, slave, channel, volts);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveAiProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                      uint8_t range) {
  return Io<kSetAiProperty>(card, slave, channel, range);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveAiProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                      uint8_t* range) {
  return Io<kGetAiProperty>(card, slave, channel, range);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveAiRawData(uint16_t card, uint16_t slave, uint16_t channel,
                                                     uint16_t* raw) {
  return Io<kGetAiRaw>(card, slave, channel, raw);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveAiVoltData(uint16_t card, uint16_t slave, uint16_t channel,
                                                      double* volts) {
  return Io<kGetAiVolt>(card, slave, channel, volts);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveAimAData(uint16_t card, uint16_t slave, uint16_t channel,
                                                    double* milliamps) {
  // Current has an offset of its own at +20, apart from the volts at +12, so the two readings
  // never share a field.
  return Io<kGetAimA>(card, slave, channel, milliamps);
}

// Encoder, latch and compare trigger.
extern "C" ZORVEX_API int32_t ECAT_SetSlaveEncProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t p1,
                                                       uint8_t p2, uint8_t p3) {
  // The three bytes go to +24, +25 and +26 in argument order. All have the same type, so swapping
  // two of them compiles without complaint and sends the wrong layout.
  return Io<kSetEncProperty>(card, slave, channel, p1, p2, p3);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveEncProperty(uint16_t card, uint16_t slave, uint16_t channel, uint8_t* p1,
                                                       uint8_t* p2, uint8_t* p3) {
  return Io<kGetEncProperty>(card, slave, channel, p1, p2, p3);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveEncCount(uint16_t card, uint16_t slave, uint16_t channel, int32_t* count) {
  return Io<kGetEncCount>(card, slave, channel, count);
}
extern "C" ZORVEX_API int32_t ECAT_ResetSlaveEncCount(uint16_t card, uint16_t slave, uint16_t channel) {
  // With no arguments after the channel, the row must have no offsets at all for Fits to pass.
  return Io<kResetEncCount>(card, slave, channel);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveEncIdxLatchProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                               uint8_t property) {
  return Io<kSetIdxLatchProperty>(card, slave, channel, property);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveEncIdxLatchProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                               uint8_t* property) {
  return Io<kGetIdxLatchProperty>(card, slave, channel, property);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveEncIdxLatchCnt(uint16_t card, uint16_t slave, uint16_t channel,
                                                          int32_t* count) {
  return Io<kGetIdxLatchCnt>(card, slave, channel, count);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveEncCount(uint16_t card, uint16_t slave, uint16_t channel, int32_t count) {
  // The count is sent in the field at +12 from which the count read takes its value.
  return Io<kSetEncCount>(card, slave, channel, count);
}
extern "C" ZORVEX_API int32_t ECAT_ResetSlaveEncIdxLatchCnt(uint16_t card, uint16_t slave, uint16_t channel) {
  return Io<kResetIdxLatchCnt>(card, slave, channel);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveEncExtLatchProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                               uint8_t p1, uint8_t p2, uint8_t p3) {
  return Io<kSetExtLatchProperty>(card, slave, channel, p1, p2, p3);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveEncExtLatchProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                               uint8_t* p1, uint8_t* p2, uint8_t* p3) {
  return Io<kGetExtLatchProperty>(card, slave, channel, p1, p2, p3);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveEncExtLatchCnt(uint16_t card, uint16_t slave, uint16_t channel,
                                                          int32_t* count1, int32_t* count2) {
  // Either pointer may be null to fetch just one of the counts; the other is still taken from its
  // own offset.
  return Io<kGetExtLatchCnt>(card, slave, channel, count1, count2);
}
extern "C" ZORVEX_API int32_t ECAT_ResetSlaveEncExtLatchCnt(uint16_t card, uint16_t slave, uint16_t channel) {
  return Io<kResetExtLatchCnt>(card, slave, channel);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveCmpTrigProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                           uint16_t property) {
  // Two bytes at +8, where the analog rows keep a one-byte range; the width comes from the
  // uint16_t parameter.
  return Io<kSetCmpTrigProperty>(card, slave, channel, property);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveCmpTrigProperty(uint16_t card, uint16_t slave, uint16_t channel,
                                                           uint16_t* property) {
  return Io<kGetCmpTrigProperty>(card, slave, channel, property);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveCmpTrigData(uint16_t card, uint16_t slave, uint16_t channel, int32_t data) {
  return Io<kSetCmpTrigData>(card, slave, channel, data);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveContCmpTrigData(uint16_t card, uint16_t slave, uint16_t channel,
                                                           int32_t start, int32_t second, uint8_t property) {
  // The argument order maps to +12, +20 and +24: the two 32-bit values first, then the property
  // byte.
  return Io<kSetContCmpTrigData>(card, slave, channel, start, second, property);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveArrCmpTrig(uint16_t card, uint16_t slave, uint16_t channel) {
  return Io<kSetArrCmpTrig>(card, slave, channel);
}
extern "C" ZORVEX_API int32_t ECAT_SetSlaveEncIdxLatchBufferEnable(uint16_t card, uint16_t slave, uint16_t channel,
                                                                   uint8_t enable) {
  // The byte is passed on as given, without being reduced to 0 or 1.
  return Io<kSetIdxLatchBufferEnable>(card, slave, channel, enable);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveEncIdxLatchBufferEnable(uint16_t card, uint16_t slave, uint16_t channel,
                                                                   uint8_t* enable) {
  return Io<kGetIdxLatchBufferEnable>(card, slave, channel, enable);
}
extern "C" ZORVEX_API int32_t ECAT_ResetSlaveEncIdxLatchBuffer(uint16_t card, uint16_t slave, uint16_t channel) {
  // Has its own sub-operation, 21, separate from the index latch count reset, which is 8.
  return Io<kResetIdxLatchBuffer>(card, slave, channel);
}
