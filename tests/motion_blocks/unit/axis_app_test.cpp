// An application made by the code builder that powers an axis, sets its
// position, moves it, holds it with a stop and powers it off, built by the
// kernel with Fb_Ostrel.so loaded from the runtime's folder and run cycle by
// cycle while the virtual card's clock advances.
#include <gtest/gtest.h>

#include "app_rig.h"

namespace axis_app_test {

using namespace z8test;
namespace sim = cardsim::motion;

// BOOL / USINT variables of the four blocks.
enum : uint16_t { kEnable = 1, kStatus, kValid, kPowerError };
enum : uint16_t { kSetExec = 5, kRelative, kSetDone, kSetBusy, kSetError };
enum : uint16_t { kMoveExec = 10, kProfile, kBuffer, kMoveDone, kMoveBusy, kMoveActive, kMoveAborted, kMoveError };
enum : uint16_t { kStopExec = 18, kQuick, kStopDone, kStopBusy, kStopAborted, kStopError };
// DINT: the AxisRef's offset and the ErrorIDs; UINT: the move option; LREAL: positions and velocity.
enum : uint16_t { kRef = 1, kPowerId, kSetId, kMoveId, kStopId };
enum : uint16_t { kOption = 1 };
enum : uint16_t { kSetPos = 1, kMovePos, kMoveVel };
constexpr uint16_t kAxis = 1;

CodeBuilder AxisApp() {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 23).table(kCount16, 1).table(kCount32, 5).table(kCount64, 3);
  // Names of 16 characters and more come from the long-name section.
  SetClassList(b, {{100, 1, "MC_POWER_I"}, {101, 1, "MC_SETPOSITION_"}, {102, 1, "MC_MOVEABSOLUTE"}, {103, 1, "MC_STOP_I"}});
  SetLongNames(b, {{1, 101, "MC_SETPOSITION_I"}, {1, 102, "MC_MOVEABSOLUTE_I"}});
  SetInstances(b, {{0, 100, 0x10}, {0, 101, 0x11}, {0, 102, 0x12}, {0, 103, 0x13}});
  SetInstanceNames(b, {"POWER", "SETPOS", "MOVE", "STOP"});
  Bytes ref;
  Put16(ref, 0);
  Put16(ref, kAxis);
  b.extSection(9, StructSection(16, 0, {{0, ref}}));
  b.program({287, 1, 6,  kRef, kEnable, kStatus, kValid, kPowerError, kPowerId,
             287, 2, 8,  kRef, kSetExec, kSetPos, kRelative, kSetDone, kSetBusy, kSetError, kSetId,
             287, 3, 13, kRef, kMoveExec, kMovePos, kMoveVel, kOption, kProfile, kBuffer, kMoveDone, kMoveBusy,
             kMoveActive, kMoveAborted, kMoveError, kMoveId,
             287, 4, 8,  kRef, kStopExec, kQuick, kStopDone, kStopBusy, kStopAborted, kStopError, kStopId, 68});
  return b;
}

class AxisApp_ : public blocktest::AppRig {
 protected:
  void SetUp() override { Start(AxisApp(), 2, true); }

  int32_t State() { return sim::Axis(*card, kAxis).state; }
  void NoErrors() {
    EXPECT_EQ(D(kPowerId), 0);
    EXPECT_EQ(D(kSetId), 0);
    EXPECT_EQ(D(kMoveId), 0);
    EXPECT_EQ(D(kStopId), 0);
  }
};

TEST_F(AxisApp_, PowerSetPositionMoveHeldStopAndPowerOff) {
  Cycle();
  EXPECT_EQ(State(), 0);
  EXPECT_EQ(B(kValid), 1);  // disabled and not enabled: nothing to do

  Set8(kEnable, 1);
  Cycle();
  EXPECT_EQ(B(kValid), 0);
  EXPECT_EQ(State(), 1);
  Cycle();
  EXPECT_EQ(B(kValid), 1);
  EXPECT_EQ(B(kStatus), 1);

  SetLr(kSetPos, 25.0);
  Set8(kSetExec, 1);
  Cycle();
  EXPECT_EQ(B(kSetBusy), 1);
  EXPECT_EQ(D(kSetId), 0);
  ASSERT_TRUE(RunUntil(kSetDone));
  EXPECT_EQ(State(), 1);
  EXPECT_TRUE(sim::Axis(*card, kAxis).homed);
  EXPECT_EQ(sim::Axis(*card, kAxis).position, 25.0);

  SetLr(kMovePos, 100.0);
  SetLr(kMoveVel, 50.0);
  Set8(kMoveExec, 1);
  Cycle();
  Cycle();
  EXPECT_EQ(State(), 5);
  ASSERT_TRUE(RunUntil(kMoveDone));
  EXPECT_EQ(State(), 1);
  EXPECT_EQ(sim::Axis(*card, kAxis).position, 100.0);

  // A new move, stopped and held.
  Set8(kMoveExec, 0);
  Cycle();
  SetLr(kMovePos, 400.0);
  Set8(kMoveExec, 1);
  Cycle(200);
  Cycle(200);
  Set8(kStopExec, 1);
  Cycle();
  EXPECT_EQ(State(), 3);
  ASSERT_TRUE(RunUntil(kStopDone));
  Cycle(100);
  EXPECT_EQ(B(kMoveAborted), 1);
  EXPECT_EQ(State(), 3);  // held while Execute stays 1
  EXPECT_EQ(sim::Axis(*card, kAxis).velocity, 0.0);
  Set8(kStopExec, 0);
  Cycle();
  EXPECT_EQ(State(), 1);

  Set8(kEnable, 0);
  Cycle();
  EXPECT_EQ(State(), 0);
  Cycle();
  EXPECT_EQ(B(kValid), 1);
  EXPECT_EQ(B(kStatus), 0);
  NoErrors();
}

}  // namespace axis_app_test
