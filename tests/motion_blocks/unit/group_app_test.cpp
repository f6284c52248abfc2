// An application made by the code builder that lists three axes in a group,
// enables the group, moves it along a line, holds it with a stop, disables
// it and enables it again from the same list, built by the kernel with
// Fb_Ostrel.so loaded from the runtime's folder and run cycle by cycle while
// the virtual card's clock advances.
#include <gtest/gtest.h>

#include <cstring>

#include "app_rig.h"
#include "zorvex/groups.h"

namespace group_app_test {

using namespace z8test;
namespace sim = cardsim::motion;

// BOOL / USINT variables: Execute, Done, Busy, Error of each block (the
// move and the stop with their own inputs and outputs between).
enum : uint16_t { kAddExec = 1 };  // three adds: 1..4, 5..8, 9..12
enum : uint16_t { kEnableExec = 13, kEnableDone, kEnableBusy, kEnableError };
enum : uint16_t {
  kMoveExec = 17,
  kProfile,
  kBuffer,
  kTransition,
  kMoveDone,
  kMoveBusy,
  kMoveActive,
  kMoveAborted,
  kMoveError
};
enum : uint16_t { kStopExec = 26, kQuick, kStopDone, kStopBusy, kStopAborted, kStopError };
enum : uint16_t { kDisableExec = 32, kDisableDone, kDisableBusy, kDisableError };
// DINT: the GroupRef's, AxisRefs' and Position's offsets, then the ErrorIDs.
enum : uint16_t { kGroupRef = 1, kAxisRef0, kAxisRef1, kAxisRef2, kPositions, kAddId0, kAddId1, kAddId2 };
enum : uint16_t { kEnableId = 9, kMoveId, kStopId, kDisableId };
enum : uint16_t { kOption = 1, kTransitionParameter };
enum : uint16_t { kVelocity = 1 };

Bytes Words(std::initializer_list<uint16_t> words) {
  Bytes b;
  for (uint16_t w : words) Put16(b, w);
  return b;
}

CodeBuilder GroupApp() {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 35).table(kCount16, 2).table(kCount32, 12).table(kCount64, 1);
  b.init32(kAxisRef0, 4).init32(kAxisRef1, 8).init32(kAxisRef2, 12).init32(kPositions, 16);
  b.init8(kBuffer, 1).initLreal(kVelocity, 20.0);
  // Names of 16 characters and more come from the long-name section.
  SetClassList(b, {{100, 1, "MC_ADDAXISTOGRO"},
                   {101, 1, "MC_GRPENABLE_I"},
                   {102, 1, "MC_MOVELINEARAB"},
                   {103, 1, "MC_GRPSTOP_I"},
                   {104, 1, "MC_GRPDISABLE_I"}});
  SetLongNames(b, {{1, 100, "MC_ADDAXISTOGROUP_I"}, {1, 102, "MC_MOVELINEARABSOLUTE_I"}});
  SetInstances(
      b,
      {{0, 100, 0x10}, {0, 100, 0x11}, {0, 100, 0x12}, {0, 101, 0x13}, {0, 102, 0x14}, {0, 103, 0x15}, {0, 104, 0x16}});
  SetInstanceNames(b, {"ADD0", "ADD1", "ADD2", "ENABLE", "MOVE", "STOP", "DISABLE"});
  Bytes positions;
  for (double v : {10.0, 20.0, 30.0}) {
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    positions.insert(positions.end(), raw, raw + 8);
  }
  b.extSection(
      9,
      StructSection(
          48, 0, {{0, Words({0, 0})}, {4, Words({0, 0})}, {8, Words({0, 1})}, {12, Words({0, 2})}, {16, positions}}));
  std::vector<uint16_t> code;
  for (uint16_t k = 0; k < 3; ++k) {
    const uint16_t at = static_cast<uint16_t>(kAddExec + 4 * k);
    code.insert(code.end(), {287, static_cast<uint16_t>(1 + k), 7, kGroupRef, static_cast<uint16_t>(kAxisRef0 + k), at,
                             static_cast<uint16_t>(at + 1), static_cast<uint16_t>(at + 2),
                             static_cast<uint16_t>(at + 3), static_cast<uint16_t>(kAddId0 + k)});
  }
  code.insert(code.end(), {287, 4, 6, kGroupRef, kEnableExec, kEnableDone, kEnableBusy, kEnableError, kEnableId});
  code.insert(code.end(),
              {287, 5, 16, kGroupRef, kMoveExec, kPositions, 3, kVelocity, kOption, kProfile, kBuffer, kTransition,
               kTransitionParameter, kMoveDone, kMoveBusy, kMoveActive, kMoveAborted, kMoveError, kMoveId});
  code.insert(code.end(),
              {287, 6, 8, kGroupRef, kStopExec, kQuick, kStopDone, kStopBusy, kStopAborted, kStopError, kStopId});
  code.insert(code.end(),
              {287, 7, 6, kGroupRef, kDisableExec, kDisableDone, kDisableBusy, kDisableError, kDisableId, 68});
  b.program(code);
  return b;
}

class GroupApp_ : public blocktest::AppRig {
 protected:
  void SetUp() override {
    Start(GroupApp(), 3, true);
    for (int a = 0; a < 3; ++a) sim::SwitchOn(*card, a, true);
    card->ClearLog();
  }

  int32_t GroupState() {
    int32_t s = -1;
    EXPECT_EQ(ECAT_McGetGroupState(0, 0, &s), 0);
    return s;
  }
};

TEST_F(GroupApp_, ListEnableMoveHeldStopDisableAndEnableAgain) {
  for (uint16_t k = 0; k < 3; ++k) Set8(static_cast<uint16_t>(kAddExec + 4 * k), 1);
  Cycle();
  for (uint16_t k = 0; k < 3; ++k) {
    EXPECT_EQ(B(static_cast<uint16_t>(kAddExec + 4 * k + 1)), 1) << k;
    EXPECT_EQ(D(static_cast<uint16_t>(kAddId0 + k)), 0) << k;
  }
  EXPECT_EQ(GroupState(), 0);  // the list alone builds nothing on the card

  Set8(kEnableExec, 1);
  Cycle();
  EXPECT_EQ(B(kEnableDone), 1);
  EXPECT_EQ(D(kEnableId), 0);
  EXPECT_EQ(GroupState(), 1);
  uint16_t axes[64] = {}, count = 0;
  ASSERT_EQ(ECAT_McGetGroupAxisNo(0, 0, axes, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(axes[2], 2);

  Set8(kMoveExec, 1);
  Cycle();
  EXPECT_EQ(B(kMoveBusy), 1);
  ASSERT_TRUE(RunUntil(kMoveDone));
  EXPECT_EQ(D(kMoveId), 0);
  EXPECT_EQ(sim::Axis(*card, 0).position, 10.0);
  EXPECT_EQ(sim::Axis(*card, 1).position, 20.0);
  EXPECT_EQ(sim::Axis(*card, 2).position, 30.0);

  Set8(kStopExec, 1);
  Cycle();
  EXPECT_EQ(GroupState(), 3);
  ASSERT_TRUE(RunUntil(kStopDone));
  Cycle(100);
  EXPECT_EQ(GroupState(), 3);  // held while Execute stays 1
  Set8(kStopExec, 0);
  Cycle();
  EXPECT_EQ(GroupState(), 1);
  EXPECT_EQ(D(kStopId), 0);

  Set8(kDisableExec, 1);
  Cycle();
  EXPECT_EQ(B(kDisableDone), 1);
  EXPECT_EQ(D(kDisableId), 0);
  EXPECT_EQ(GroupState(), 0);
  EXPECT_EQ(sim::Axis(*card, 1).group, sim::kNoGroup);

  // The list is kept: the same group again.
  Set8(kEnableExec, 0);
  Cycle();
  Set8(kEnableExec, 1);
  Cycle();
  EXPECT_EQ(B(kEnableDone), 1);
  EXPECT_EQ(GroupState(), 1);
  EXPECT_EQ(sim::Axis(*card, 2).group, 0);
}

}  // namespace group_app_test
