// The card's PID loops: the blocks the setters send, the offsets the
// getters read, round trips through the stand-in and its live values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "motion_fixture.h"
#include "scripted_command.h"

namespace ecattest {
namespace {

namespace sim = cardsim::motion;

// Drives the PID calls of the ECAT interface against a simulated card and checks them at two
// levels. On the wire, setters are judged by the block the card logged last, and getters by a
// scripted reply whose values are known by position. End to end, settings go through the card's
// own loop records and come back through the getters, and the control output is compared with
// values worked out by hand. The card holds those records between calls, so the set-point, gains,
// process value and status set early in a test decide the numbers expected later.
class PidLoops : public MotionCard {};

// Each call uses its own loop number and values, so a leftover block from an earlier call cannot
// pass for the new one. Whole blocks are compared, so a stray byte outside the named offsets fails
// as well.
TEST_F(PidLoops, TheSettersBlocks) {
  ASSERT_EQ(ECAT_PidSetStatus(0, 3, 1), 0);
  auto b = Last();
  EXPECT_EQ(b.code, 121);
  EXPECT_EQ(b.params, Bytes(40).Put<uint32_t>(0, 3).Put<uint8_t>(4, 1).v()) << "only +0 and +4";
  ASSERT_EQ(ECAT_PidSetSimulateMode(0, 2, 7), 0);
  EXPECT_EQ(Last().params, Bytes(40).Put<uint32_t>(0, 2).Put<uint8_t>(4, 7).v());
  ASSERT_EQ(ECAT_PidSetSetPointValue(0, 1, 2.5), 0);
  // The last block has to be fetched again after each setter, as b holds what was sent before.
  b = Last();
  EXPECT_EQ(b.code, 118);
  EXPECT_EQ(b.params, Bytes(12).Put<uint32_t>(0, 1).Put<double>(4, 2.5).v());
  ASSERT_EQ(ECAT_PidSetParameter(0, 1, 1.5, 2.5, 3.5), 0);
  // The gains start at +16, clear of the byte at +4 that the status and simulate-mode blocks of
  // the same size use.
  EXPECT_EQ(Last().params, Bytes(40).Put<uint32_t>(0, 1).Put(16, 1.5).Put(24, 2.5).Put(32, 3.5).v());
  ASSERT_EQ(ECAT_PidSetSampleTime(0, 4, 250), 0);
  b = Last();
  EXPECT_EQ(b.code, 123);
  // Sample time, process-variable module and control-output module share one 72-byte layout
  // without overlapping: the time sits at +4, the process-variable part at +8 to +31 and the
  // control-output part at +32 to +71.
  EXPECT_EQ(b.params, Bytes(72).Put<uint32_t>(0, 4).Put<uint32_t>(4, 250).v());
  ASSERT_EQ(ECAT_PidSetProcessVariableModule(0, 5, 11, 12, 13, 0.5, 0.75), 0);
  b = Last();
  EXPECT_EQ(b.code, 124);
  EXPECT_EQ(b.params, Bytes(72)
                          .Put<uint32_t>(0, 5)
                          .Put<uint16_t>(8, 11)
                          .Put<uint16_t>(10, 12)
                          .Put<uint16_t>(12, 13)
                          .Put(16, 0.5)
                          .Put(24, 0.75)
                          .v());
  ASSERT_EQ(ECAT_PidSetControlOutputModule(0, 6, 21, 22, 23, 1.0, 2.0, 3.0, 4.0), 0);
  b = Last();
  EXPECT_EQ(b.code, 125);
  EXPECT_EQ(b.params, Bytes(72)
                          .Put<uint32_t>(0, 6)
                          .Put<uint16_t>(32, 21)
                          .Put<uint16_t>(34, 22)
                          .Put<uint16_t>(36, 23)
                          .Put(40, 1.0)
                          .Put(48, 2.0)
                          .Put(56, 3.0)
                          .Put(64, 4.0)
                          .v());
}

// A reply of distinct doubles packed from +4: each getter reads its own offsets.
TEST_F(PidLoops, TheGettersReadTheirOffsetsAndOnlyOnSuccess) {
  // Captured by reference in fill, so changing it later turns the same script from success to
  // refusal without installing a new one.
  int32_t result = 0;
  auto fill = [&](cardsim::CommandCall& call) {
    EXPECT_EQ(GetAt<uint32_t>(call.params, 0), 9u);
    for (uint32_t at = 0; at < 72; ++at) call.reply[at] = 0;
    // Eight doubles from +4 end at +68, inside the 72 bytes. Value 100 + i sits at 4 + 8 * i, so a
    // getter reading 8 bytes too far would return 101 where 100 is expected.
    for (uint32_t i = 0; i < 8; ++i) PutAt<double>(call.reply, 4 + 8 * i, 100.0 + i);
    call.replyBytes = 72;
    return result;
  };
  {
    ScriptedCommand s(135, fill);
    double sp = 0, err = 0, op = 0, pv = 0;
    ASSERT_EQ(ECAT_PidGet_Sp_Err_Op_Pv(0, 9, &sp, &err, &op, &pv), 0);
    EXPECT_EQ(Last().params, Bytes(8).Put<uint32_t>(0, 9).v());
    EXPECT_EQ(sp, 100.0);
    EXPECT_EQ(err, 101.0);
    EXPECT_EQ(op, 102.0);
    EXPECT_EQ(pv, 103.0);
    // The reply is still filled with good values when the result is 5, so an untouched sp shows
    // that the getter looks at the result before it copies.
    result = 5;
    sp = -1;
    EXPECT_EQ(ECAT_PidGet_Sp_Err_Op_Pv(0, 9, &sp, nullptr, nullptr, nullptr), 5);
    EXPECT_EQ(sp, -1.0) << "no output on a refusal";
    result = 0;
  }
  {
    ScriptedCommand s(132, fill);
    double pv = 0;
    ASSERT_EQ(ECAT_PidGetProcessVariable(0, 9, &pv), 0);
    EXPECT_EQ(pv, 100.0);
  }
  {
    ScriptedCommand s(134, fill);
    double sp = 0;
    ASSERT_EQ(ECAT_PidGetSetPointValue(0, 9, &sp), 0);
    EXPECT_EQ(sp, 100.0);
  }
}

// Writes seven settings to one loop before reading the first one back, so a setter that overwrote
// a neighbouring field of the record would show up here.
TEST_F(PidLoops, EveryPartRoundTripsThroughTheCard) {
  ASSERT_EQ(ECAT_PidSetSetPointValue(0, 15, -3.25), 0);
  ASSERT_EQ(ECAT_PidSetParameter(0, 15, 1.5, 2.5, 3.5), 0);
  ASSERT_EQ(ECAT_PidSetStatus(0, 15, 2), 0);
  ASSERT_EQ(ECAT_PidSetSimulateMode(0, 15, 3), 0);
  // Larger than 65535, so a sample time cut to 16 bits somewhere on the way would not come back
  // equal.
  ASSERT_EQ(ECAT_PidSetSampleTime(0, 15, 1234567), 0);
  ASSERT_EQ(ECAT_PidSetProcessVariableModule(0, 15, 11, 12, 13, 0.5, 0.75), 0);
  ASSERT_EQ(ECAT_PidSetControlOutputModule(0, 15, 21, 22, 23, 1.0, 2.0, 3.0, 4.0), 0);
  double sp = 0, k[3] = {}, d[4] = {};
  uint8_t status = 0, mode = 0;
  uint32_t time = 0;
  uint16_t w[3] = {};
  ASSERT_EQ(ECAT_PidGetSetPointValue(0, 15, &sp), 0);
  EXPECT_EQ(sp, -3.25);
  ASSERT_EQ(ECAT_PidGetParameter(0, 15, &k[0], &k[1], &k[2]), 0);
  EXPECT_EQ(k[0], 1.5);
  EXPECT_EQ(k[1], 2.5);
  EXPECT_EQ(k[2], 3.5);
  ASSERT_EQ(ECAT_PidGetStatus(0, 15, &status), 0);
  EXPECT_EQ(status, 2);
  ASSERT_EQ(ECAT_PidGetSimulateMode(0, 15, &mode), 0);
  EXPECT_EQ(mode, 3);
  ASSERT_EQ(ECAT_PidGetSampleTime(0, 15, &time), 0);
  EXPECT_EQ(time, 1234567u);
  ASSERT_EQ(ECAT_PidGetProcessVariableModule(0, 15, &w[0], &w[1], &w[2], &d[0], &d[1]), 0);
  EXPECT_EQ(w[0], 11);
  EXPECT_EQ(w[1], 12);
  EXPECT_EQ(w[2], 13);
  EXPECT_EQ(d[0], 0.5);
  EXPECT_EQ(d[1], 0.75);
  // Reuses w and d from the process-variable read. The expected values differ from those left in
  // them (21 against 11, 1.0 against 0.5), so stale contents cannot pass.
  ASSERT_EQ(ECAT_PidGetControlOutputModule(0, 15, &w[0], &w[1], &w[2], &d[0], &d[1], &d[2], &d[3]), 0);
  EXPECT_EQ(w[0], 21);
  EXPECT_EQ(w[2], 23);
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[3], 4.0);
  // The other loops keep their own records.
  ASSERT_EQ(ECAT_PidGetSetPointValue(0, 14, &sp), 0);
  // sp still held -3.25 from loop 15, so the zero was really read from loop 14.
  EXPECT_EQ(sp, 0.0);
  // kPidLoops is the first number past the last loop, and both getter and setter must refuse it.
  EXPECT_EQ(ECAT_PidGetStatus(0, sim::kPidLoops, &status), sim::kBadNumber);
  EXPECT_EQ(ECAT_PidSetStatus(0, sim::kPidLoops, 1), sim::kBadNumber);
  EXPECT_EQ(ECAT_PidSetStatus(9, 0, 1), -1203) << "a card not open";
}

// With set-point 10 and process value 4 the error is 6, and status 1 gives 2.0 * 6 = 12. The
// second and third gains are non-zero but add nothing to the expected output. Status 0 and 2 give
// 0 while set-point, error and process value still read as usual.
TEST_F(PidLoops, TheLiveValuesFollowTheLaw) {
  ASSERT_EQ(ECAT_PidSetSetPointValue(0, 2, 10.0), 0);
  ASSERT_EQ(ECAT_PidSetParameter(0, 2, 2.0, 0.5, 0.25), 0);
  // The process value is placed straight into the simulated card, since it is an input of the loop
  // and not something these setters write.
  sim::SetPidProcessValue(*card_, 2, 4.0);
  struct Case {
    uint8_t status;
    double op;
  };
  for (Case c : {Case{0, 0.0}, Case{1, 12.0}, Case{2, 0.0}}) {
    ASSERT_EQ(ECAT_PidSetStatus(0, 2, c.status), 0);
    // Outputs start at values the card should not return, such as -1 for op, so an expected 0.0
    // proves that the getter wrote it.
    double sp = 0, err = 0, op = -1, pv = 0, out = -1, fb = -1, pvOnly = 0;
    ASSERT_EQ(ECAT_PidGet_Sp_Err_Op_Pv(0, 2, &sp, &err, &op, &pv), 0);
    EXPECT_EQ(sp, 10.0);
    EXPECT_EQ(err, 6.0);
    EXPECT_EQ(op, c.op) << int(c.status);
    EXPECT_EQ(pv, 4.0);
    ASSERT_EQ(ECAT_PidGetControlOutputValue(0, 2, &out), 0);
    EXPECT_EQ(out, c.op);
    ASSERT_EQ(ECAT_PidGetSimulateFeedback(0, 2, &fb), 0);
    EXPECT_EQ(fb, c.op);
    ASSERT_EQ(ECAT_PidGetProcessVariable(0, 2, &pvOnly), 0);
    EXPECT_EQ(pvOnly, 4.0);
  }
  sim::SetPidProcessValue(*card_, 2, 12.5);
  double op = 0;
  // Null outputs are skipped on a successful call too, so a caller may ask for op alone.
  ASSERT_EQ(ECAT_PidGet_Sp_Err_Op_Pv(0, 2, nullptr, nullptr, &op, nullptr), 0);
  EXPECT_EQ(op, 0.0) << "status 2 from the last case";
  ASSERT_EQ(ECAT_PidSetStatus(0, 2, 1), 0);
  ASSERT_EQ(ECAT_PidGet_Sp_Err_Op_Pv(0, 2, nullptr, nullptr, &op, nullptr), 0);
  // The error is now 10 - 12.5 = -2.5, and 2.0 * -2.5 = -5: a negative output is not clamped to
  // zero.
  EXPECT_EQ(op, -5.0);
}

// A set-point, gain or module value that is not a number is refused and
// the loop keeps what it had: the control output stays a number.
TEST_F(PidLoops, ValuesThatAreNotNumbersAreRefusedAndTheLoopKeepsItsOwn) {
  // Establishes a complete, running loop first, so that there is something to lose when the bad
  // values arrive.
  ASSERT_EQ(ECAT_PidSetSetPointValue(0, 4, 10.0), 0);
  ASSERT_EQ(ECAT_PidSetParameter(0, 4, 2.0, 0.5, 0.25), 0);
  ASSERT_EQ(ECAT_PidSetProcessVariableModule(0, 4, 1, 2, 3, 0.5, 0.75), 0);
  ASSERT_EQ(ECAT_PidSetControlOutputModule(0, 4, 1, 2, 3, 1.0, 2.0, 3.0, 4.0), 0);
  ASSERT_EQ(ECAT_PidSetStatus(0, 4, 1), 0);
  sim::SetPidProcessValue(*card_, 4, 4.0);
  const double kInf = std::numeric_limits<double>::infinity(), kNaN = std::nan("");
  struct Case {
    const char* what;
    int32_t result;
  };
  // The calls run here, in order, while the array is being built; the loop below merely compares
  // their results. Each bad call also carries good values that differ from the stored ones (3.0
  // for the first gain, 7 for the module words), which exposes a setter that stores part of a
  // refused block.
  const Case cases[] = {
      {"set-point NaN", ECAT_PidSetSetPointValue(0, 4, kNaN)},
      {"set-point inf", ECAT_PidSetSetPointValue(0, 4, -kInf)},
      {"k1 NaN", ECAT_PidSetParameter(0, 4, kNaN, 0.5, 0.25)},
      {"k2 inf", ECAT_PidSetParameter(0, 4, 3.0, kInf, 0.25)},
      {"k3 NaN", ECAT_PidSetParameter(0, 4, 3.0, 0.5, kNaN)},
      {"pv value inf", ECAT_PidSetProcessVariableModule(0, 4, 7, 7, 7, 0.5, kInf)},
      {"op value NaN", ECAT_PidSetControlOutputModule(0, 4, 7, 7, 7, 1.0, 2.0, 3.0, kNaN)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, sim::kBadValue) << c.what;
  double sp = 0, err = 0, op = 0, pv = 0, k[3] = {};
  ASSERT_EQ(ECAT_PidGet_Sp_Err_Op_Pv(0, 4, &sp, &err, &op, &pv), 0);
  EXPECT_EQ(sp, 10.0);
  // Still 2.0 * (10 - 4) = 12. Had the 3.0 of a refused call been stored, this would be 18.
  EXPECT_EQ(op, 12.0);
  ASSERT_EQ(ECAT_PidGetParameter(0, 4, &k[0], &k[1], &k[2]), 0);
  EXPECT_EQ(k[0], 2.0);
  EXPECT_EQ(k[1], 0.5);
  EXPECT_EQ(k[2], 0.25);
  uint16_t w[3] = {};
  double d[4] = {};
  ASSERT_EQ(ECAT_PidGetProcessVariableModule(0, 4, &w[0], &w[1], &w[2], &d[0], &d[1]), 0);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(d[1], 0.75);
  ASSERT_EQ(ECAT_PidGetControlOutputModule(0, 4, &w[0], &w[1], &w[2], &d[0], &d[1], &d[2], &d[3]), 0);
  EXPECT_EQ(w[2], 3);
  EXPECT_EQ(d[3], 4.0);
}

}  // namespace
}  // namespace ecattest
