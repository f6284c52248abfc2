// An application made by the code builder, with a MC_MOVEABSOLUTE_I and a
// MC_MOVEVELOCITY_I instance on one axis, built by the kernel with
// Fb_Ostrel.so loaded from the runtime's folder, run cycle by cycle while
// the virtual card's clock advances.
#include <gtest/gtest.h>

#include <cstring>

#include "app_rig.h"
#include "motion_fixture.h"

namespace {

using namespace z8test;
using ecattest::Field;
namespace sim = cardsim::motion;

// BOOL / USINT variables of the two blocks.
enum : uint16_t { kExecA = 1, kProfileA, kBufferA, kDoneA, kBusyA, kActiveA, kAbortedA, kErrorA };
enum : uint16_t { kExecB = 9, kUpdateB, kUnnamedB, kBufferB, kInVelB, kBusyB, kActiveB, kAbortedB, kErrorB };
// DINT: the AxisRef's offset and the two ErrorIDs; UINT: move options; LREAL: position and velocities.
enum : uint16_t { kRef = 1, kErrorIdA = 2, kErrorIdB = 3 };
enum : uint16_t { kOptionA = 1, kOptionB = 2 };
enum : uint16_t { kPosA = 1, kVelA = 2, kVelB = 3 };
constexpr uint16_t kAxis = 1;

CodeBuilder MoveApp() {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 17).table(kCount16, 2).table(kCount32, 3).table(kCount64, 3);
  b.init8(kProfileA, 1).init16(kOptionA, 0x0102);
  SetClassList(b, {{100, 1, "MC_MOVEABSOLUTE"}, {101, 1, "MC_MOVEVELOCITY"}});
  SetLongNames(b, {{1, 100, "MC_MOVEABSOLUTE_I"}, {1, 101, "MC_MOVEVELOCITY_I"}});
  SetInstances(b, {{0, 100, 0x22}, {0, 101, 0x33}});
  SetInstanceNames(b, {"MOVE", "VEL"});
  Bytes ref;
  Put16(ref, 0);
  Put16(ref, kAxis);
  b.extSection(9, StructSection(16, 0, {{0, ref}}));
  b.program({287, 1, 13, kRef, kExecA, kPosA, kVelA, kOptionA, kProfileA, kBufferA, kDoneA, kBusyA, kActiveA,
             kAbortedA, kErrorA, kErrorIdA,
             287, 2, 13, kRef, kExecB, kUpdateB, kVelB, kOptionB, kUnnamedB, kBufferB, kInVelB, kBusyB, kActiveB,
             kAbortedB, kErrorB, kErrorIdB, 68});
  return b;
}

struct Outputs {
  uint8_t done, busy, active, aborted, error;
  int32_t errorId;
  bool operator==(const Outputs&) const = default;
};

class MoveApp_ : public blocktest::AppRig {
 protected:
  void SetUp() override {
    Start(MoveApp(), 2, false);
    sim::SwitchOn(*card, kAxis, true);
    card->ClearLog();
  }

  Outputs Move() { return {B(kDoneA), B(kBusyA), B(kActiveA), B(kAbortedA), B(kErrorA), D(kErrorIdA)}; }
  Outputs Velocity() { return {B(kInVelB), B(kBusyB), B(kActiveB), B(kAbortedB), B(kErrorB), D(kErrorIdB)}; }
  // A cycle with the card's clock where the test left it.
  void Cycle() { AppRig::Cycle(0); }
};

TEST_F(MoveApp_, AnAbsoluteMoveRunsToItsTargetAndAVelocityMoveAbortsTheNext) {
  SetLr(kPosA, 100.0);
  SetLr(kVelA, 50.0);
  Cycle();
  EXPECT_TRUE(card->Log().empty());
  EXPECT_EQ(Move(), (Outputs{}));

  Set8(kExecA, 1);
  Cycle();
  auto log = card->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, 173);
  EXPECT_EQ(log[0].params, (std::vector<uint8_t>{6, 0, kAxis, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[1].code, 115);
  std::vector<uint8_t> record(612, 0);
  auto put = [&](size_t off, auto v) { std::memcpy(record.data() + off, &v, sizeof(v)); };
  put(2, kAxis);
  put(4, uint8_t{2});
  put(8, 100.0);
  put(520, uint8_t{1});
  put(524, 50.0);
  put(548, uint16_t{0x0102});
  EXPECT_EQ(log[1].params, record);
  EXPECT_EQ(Move(), (Outputs{0, 1, 0, 0, 0, 0}));

  sim::AdvanceClock(*card, 10);
  Cycle();
  EXPECT_EQ(Move(), (Outputs{0, 1, 1, 0, 0, 0}));
  for (int i = 0; i < 100 && !B(kDoneA); ++i) {
    sim::AdvanceClock(*card, 100);
    Cycle();
  }
  EXPECT_EQ(Move(), (Outputs{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sim::Axis(*card, kAxis).position, 100.0);
  Cycle();
  EXPECT_EQ(Move(), (Outputs{1, 0, 0, 0, 0, 0}));
  Set8(kExecA, 0);
  Cycle();
  EXPECT_EQ(Move(), (Outputs{}));

  // A new move, then a velocity block on the same axis takes over.
  SetLr(kPosA, 300.0);
  Set8(kExecA, 1);
  Cycle();
  sim::AdvanceClock(*card, 100);
  Cycle();
  ASSERT_EQ(Move(), (Outputs{0, 1, 1, 0, 0, 0}));
  SetLr(kVelB, -5.0);
  Set8(kExecB, 1);
  Cycle();
  EXPECT_EQ(Velocity(), (Outputs{0, 1, 1, 0, 0, 0}));
  sim::AdvanceClock(*card, 10);
  Cycle();
  EXPECT_EQ(Move(), (Outputs{0, 0, 0, 1, 0, 0}));
  sim::AdvanceClock(*card, 5000);
  Cycle();
  EXPECT_EQ(Velocity(), (Outputs{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(sim::Axis(*card, kAxis).velocity, -5.0);
}

}  // namespace
