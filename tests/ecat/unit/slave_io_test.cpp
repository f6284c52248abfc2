// Digital, analog and encoder channels of I/O slaves through the mailbox,
// against the virtual card's slave I/O model.
#include <gtest/gtest.h>

#include <cmath>

#include "card_driver/slave_io_sim.h"
#include "card_driver/slave_sim.h"
#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/slave_io.h"

namespace {

using ecattest::Bytes;
using ecattest::Field;
using ecattest::MotionCard;
namespace slaves = cardsim::slaves;

// Puts one slave, number 4, on the virtual card before each test. A test calls a host function,
// compares the block that went out with one built by hand, and then looks into the slave model or
// reads the value back. The byte comparison matters because a setter and getter that agree on a
// wrong offset would still pass a round trip.
class IoSlave : public MotionCard {
 protected:
  void SetUp() override {
    // The base set-up runs first because card_ is used straight after it. The log is cleared last,
    // so adding the slave leaves nothing in it for a test to trip over.
    MotionCard::SetUp();
    slaves::AddSlave(*card_, 4, {});
    card_->ClearLog();
  }
  // The last block sent, with its code checked.
  std::vector<uint8_t> Sent(int32_t code) {
    // Looks only at the latest command, so it has to be called before the next host call. The
    // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value; on a wrong code the block is still returned and compared.
    auto rec = Last();
    EXPECT_EQ(rec.code, code);
    return rec.params;
  }
};

// All the digital calls share code 93 and a 12-byte block: slave at +0, bit number at +2,
// sub-operation at +4, value at +8. Sub-operations 0 and 1 read the input word and one input bit,
// 2 and 3 do the same for outputs, 4 and 5 write them. Sub-operation 0 needs no Put in the
// expected block.
TEST_F(IoSlave, DigitalWordsAndBitsTravelAtPlusEight) {
  slaves::SetDigitalInputs(*card_, 4, 0xA5);
  uint32_t v = 0;
  ASSERT_EQ(ECAT_GetSlaveDI(0, 4, &v), 0);
  EXPECT_EQ(v, 0xA5u);
  // A get-operation sends 0 where a set sends its value.
  EXPECT_EQ(Sent(93), Bytes(12).Put<uint16_t>(0, 4).v());
  // 0xA5 is 1010 0101 in binary, so bit 2 reads as 1 and bit 1 as 0.
  ASSERT_EQ(ECAT_GetSlaveDIBit(0, 4, 2, &v), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(Sent(93), Bytes(12).Put<uint16_t>(0, 4).Put<uint16_t>(2, 2).Put<uint32_t>(4, 1).v());
  ASSERT_EQ(ECAT_GetSlaveDIBit(0, 4, 1, &v), 0);
  EXPECT_EQ(v, 0u);

  ASSERT_EQ(ECAT_SetSlaveDO(0, 4, 0x1230), 0);
  EXPECT_EQ(Sent(93), Bytes(12).Put<uint16_t>(0, 4).Put<uint32_t>(4, 4).Put<uint32_t>(8, 0x1230).v());
  ASSERT_EQ(ECAT_SetSlaveDOBit(0, 4, 0, 1), 0);
  EXPECT_EQ(Sent(93),
            Bytes(12).Put<uint16_t>(0, 4).Put<uint16_t>(2, 0).Put<uint32_t>(4, 5).Put<uint32_t>(8, 1).v());
  // Bit writes change the stored word and keep its other bits: 0x1230 with bit 0 set is 0x1231,
  // and with bit 4 cleared 0x1221. Bit 5 of that is 1, which the bit read below relies on.
  ASSERT_EQ(ECAT_SetSlaveDOBit(0, 4, 4, 0), 0);
  EXPECT_EQ(slaves::DigitalOutputs(*card_, 4), 0x1221u);
  ASSERT_EQ(ECAT_GetSlaveDO(0, 4, &v), 0);
  EXPECT_EQ(v, 0x1221u);
  EXPECT_EQ(Field<uint32_t>(Sent(93), 4), 2u);
  ASSERT_EQ(ECAT_GetSlaveDOBit(0, 4, 5, &v), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(Field<uint32_t>(Sent(93), 4), 3u);

  // Null outputs: the command still goes, nothing is written.
  EXPECT_EQ(ECAT_GetSlaveDI(0, 4, nullptr), 0);
  EXPECT_EQ(ECAT_GetSlaveDOBit(0, 4, 5, nullptr), 0);
  // A refusal leaves the output alone.
  v = 77;
  // Slave 9 was not added, and bit 32 is one past the end of a 32-bit word.
  EXPECT_EQ(ECAT_GetSlaveDI(0, 9, &v), slaves::kNoSlave);
  EXPECT_EQ(ECAT_GetSlaveDIBit(0, 4, 32, &v), slaves::kBadRange);
  EXPECT_EQ(v, 77u);
  EXPECT_EQ(ECAT_GetSlaveDI(16, 4, &v), -1201);
  EXPECT_EQ(ECAT_GetSlaveDI(1, 4, &v), -1203);
}

// Code 94 carries 28 bytes, and each kind of value has its own place after the sub-operation at
// +4: range at +8, raw at +10, volts at +12. A set fills in its own value and leaves the other
// places 0.
TEST_F(IoSlave, AnalogChannelsSendTheirSubOperationsAndReadTheirOffsets) {
  ASSERT_EQ(ECAT_SetSlaveAoProperty(0, 4, 1, 3), 0);
  EXPECT_EQ(Sent(94), Bytes(28).Put<uint16_t>(0, 4).Put<uint16_t>(2, 1).Put<uint8_t>(8, 3).v());
  ASSERT_EQ(ECAT_SetSlaveAoRawData(0, 4, 1, 0x7FF0), 0);
  EXPECT_EQ(Sent(94), Bytes(28).Put<uint16_t>(0, 4).Put<uint16_t>(2, 1).Put<uint32_t>(4, 2).Put<uint16_t>(10, 0x7FF0).v());
  ASSERT_EQ(ECAT_SetSlaveAoVoltData(0, 4, 1, -2.5), 0);
  EXPECT_EQ(Sent(94), Bytes(28).Put<uint16_t>(0, 4).Put<uint16_t>(2, 1).Put<uint32_t>(4, 3).Put<double>(12, -2.5).v());
  // The model keeps range, raw and volts apart. Writing -2.5 volts after 0x7FF0 does not recompute
  // the raw value, so all three can be checked after the last set.
  auto ao = slaves::AnalogOutputOf(*card_, 4, 1);
  EXPECT_EQ(ao.range, 3);
  EXPECT_EQ(ao.raw, 0x7FF0);
  EXPECT_EQ(ao.volts, -2.5);

  // Raw and volts of an output are one sub-operation, two offsets of its reply.
  uint16_t raw = 0;
  double volts = 0;
  ASSERT_EQ(ECAT_GetSlaveAoRawData(0, 4, 1, &raw), 0);
  EXPECT_EQ(raw, 0x7FF0);
  EXPECT_EQ(Sent(94), Bytes(28).Put<uint16_t>(0, 4).Put<uint16_t>(2, 1).Put<uint32_t>(4, 4).v());
  ASSERT_EQ(ECAT_GetSlaveAoVoltData(0, 4, 1, &volts), 0);
  EXPECT_EQ(volts, -2.5);
  EXPECT_EQ(Sent(94), Bytes(28).Put<uint16_t>(0, 4).Put<uint16_t>(2, 1).Put<uint32_t>(4, 4).v());
  uint8_t range = 0;
  ASSERT_EQ(ECAT_GetSlaveAoProperty(0, 4, 1, &range), 0);
  EXPECT_EQ(range, 3);

  // Inputs come from the module.
  slaves::SetAnalogInput(*card_, 4, 2, 1234, 3.75, 12.5);
  // Inputs carry on the same numbering: 5 sets the property, and 7, 8 and 9 read raw, volts and
  // mA.
  ASSERT_EQ(ECAT_SetSlaveAiProperty(0, 4, 2, 7), 0);
  EXPECT_EQ(Field<uint32_t>(Sent(94), 4), 5u);
  ASSERT_EQ(ECAT_GetSlaveAiProperty(0, 4, 2, &range), 0);
  EXPECT_EQ(range, 7);
  ASSERT_EQ(ECAT_GetSlaveAiRawData(0, 4, 2, &raw), 0);
  EXPECT_EQ(raw, 1234);
  EXPECT_EQ(Field<uint32_t>(Sent(94), 4), 7u);
  ASSERT_EQ(ECAT_GetSlaveAiVoltData(0, 4, 2, &volts), 0);
  EXPECT_EQ(volts, 3.75);
  EXPECT_EQ(Field<uint32_t>(Sent(94), 4), 8u);
  ASSERT_EQ(ECAT_GetSlaveAimAData(0, 4, 2, &volts), 0);
  EXPECT_EQ(volts, 12.5);
  EXPECT_EQ(Field<uint32_t>(Sent(94), 4), 9u);
}

// Code 95 puts whole numbers at +12 and +20 and single bytes at +24 to +26. The continuous compare
// uses all three areas at once: start 100, second value 250, property 9.
TEST_F(IoSlave, EncoderChannelsStoreAndAnswerEveryField) {
  ASSERT_EQ(ECAT_SetSlaveEncProperty(0, 4, 1, 1, 2, 3), 0);
  EXPECT_EQ(Sent(95), Bytes(28).Put<uint16_t>(0, 4).Put<uint16_t>(2, 1).Put<uint8_t>(24, 1).Put<uint8_t>(25, 2).Put<uint8_t>(26, 3).v());
  ASSERT_EQ(ECAT_SetSlaveEncCount(0, 4, 1, -5000), 0);
  EXPECT_EQ(Sent(95), Bytes(28).Put<uint16_t>(0, 4).Put<uint16_t>(2, 1).Put<uint32_t>(4, 7).Put<int32_t>(12, -5000).v());
  ASSERT_EQ(ECAT_SetSlaveContCmpTrigData(0, 4, 1, 100, 250, 9), 0);
  EXPECT_EQ(Sent(95), Bytes(28)
                          .Put<uint16_t>(0, 4)
                          .Put<uint16_t>(2, 1)
                          .Put<uint32_t>(4, 16)
                          .Put<int32_t>(12, 100)
                          .Put<int32_t>(20, 250)
                          .Put<uint8_t>(24, 9)
                          .v());
  // The blocks of these six are not compared; their values are checked through the model or the
  // matching getters below.
  ASSERT_EQ(ECAT_SetSlaveCmpTrigProperty(0, 4, 1, 0xBEEF), 0);
  ASSERT_EQ(ECAT_SetSlaveCmpTrigData(0, 4, 1, 42), 0);
  ASSERT_EQ(ECAT_SetSlaveEncIdxLatchProperty(0, 4, 1, 6), 0);
  ASSERT_EQ(ECAT_SetSlaveEncExtLatchProperty(0, 4, 1, 7, 8, 9), 0);
  ASSERT_EQ(ECAT_SetSlaveEncIdxLatchBufferEnable(0, 4, 1, 1), 0);
  ASSERT_EQ(ECAT_SetSlaveArrCmpTrig(0, 4, 1), 0);

  // This is a copy of the channel's state, so later commands do not show in it. It is taken again
  // after the resets.
  auto e = slaves::Encoder(*card_, 4, 1);
  EXPECT_EQ(e.property, (std::array<uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(e.count, -5000);
  EXPECT_EQ(e.continuousStart, 100);
  EXPECT_EQ(e.continuousSecond, 250);
  EXPECT_EQ(e.continuousProperty, 9);
  EXPECT_EQ(e.compareProperty, 0xBEEF);
  EXPECT_EQ(e.compareData, 42);
  EXPECT_EQ(e.arrayCompareStarts, 1u);

  uint8_t a = 0, b = 0, c = 0;
  ASSERT_EQ(ECAT_GetSlaveEncProperty(0, 4, 1, &a, &b, &c), 0);
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
  ASSERT_EQ(ECAT_GetSlaveEncExtLatchProperty(0, 4, 1, &a, &b, &c), 0);
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({7, 8, 9}));
  ASSERT_EQ(ECAT_GetSlaveEncIdxLatchProperty(0, 4, 1, &a), 0);
  EXPECT_EQ(a, 6);
  ASSERT_EQ(ECAT_GetSlaveEncIdxLatchBufferEnable(0, 4, 1, &a), 0);
  EXPECT_EQ(a, 1);
  uint16_t property = 0;
  ASSERT_EQ(ECAT_GetSlaveCmpTrigProperty(0, 4, 1, &property), 0);
  EXPECT_EQ(property, 0xBEEF);

  // Four different numbers, so a getter that reads its neighbour's field fails, and -7 shows that
  // the sign survives. They also give the resets below something other than 0 to clear.
  slaves::SetEncoderCounts(*card_, 4, 1, 123, 456, -7, 8);
  int32_t n1 = 0, n2 = 0;
  ASSERT_EQ(ECAT_GetSlaveEncCount(0, 4, 1, &n1), 0);
  EXPECT_EQ(n1, 123);
  ASSERT_EQ(ECAT_GetSlaveEncIdxLatchCnt(0, 4, 1, &n1), 0);
  EXPECT_EQ(n1, 456);
  ASSERT_EQ(ECAT_GetSlaveEncExtLatchCnt(0, 4, 1, &n1, &n2), 0);
  EXPECT_EQ(n1, -7);
  EXPECT_EQ(n2, 8);

  // The resets, each its own sub-operation.
  struct Reset {
    int32_t (*fn)(uint16_t, uint16_t, uint16_t);
    uint32_t subOp;
  };
  for (Reset r : {Reset{ECAT_ResetSlaveEncCount, 3}, Reset{ECAT_ResetSlaveEncIdxLatchCnt, 8},
                  Reset{ECAT_ResetSlaveEncExtLatchCnt, 12}, Reset{ECAT_ResetSlaveEncIdxLatchBuffer, 21}}) {
    ASSERT_EQ(r.fn(0, 4, 1), 0);
    EXPECT_EQ(Sent(95), Bytes(28).Put<uint16_t>(0, 4).Put<uint16_t>(2, 1).Put<uint32_t>(4, r.subOp).v());
  }
  e = slaves::Encoder(*card_, 4, 1);
  EXPECT_EQ(e.count, 0);
  EXPECT_EQ(e.indexLatchCount, 0);
  EXPECT_EQ(e.externalLatchCounts, (std::array<int32_t, 2>{0, 0}));
}

TEST_F(IoSlave, AnEncoderCommandWaitsItsOwnShortTimeOut) {
  // A card time-out of a minute: only the command's own one ends the wait
  // (it writes no log line, as a time-out of the card's own does).
  ECAT_SetDeviceCmdDataTimeOut(0, 60000);
  // Code 95 now gets no answer at all, so the getter must give up by itself with -1206 and leave
  // count at 99.
  ecattest::ScriptedCommand silent(95, [](cardsim::CommandCall&) { return cardsim::kNoAnswer; });
  env_.ClearDebugTexts();
  int32_t count = 99;
  EXPECT_EQ(ECAT_GetSlaveEncCount(0, 4, 0, &count), -1206);
  EXPECT_EQ(count, 99);
  auto texts = env_.DebugTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "H301: Ex Timeout 95\n");
  EXPECT_EQ(env_.LogText(), "");
}

}  // namespace
