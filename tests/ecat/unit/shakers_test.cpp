// The shaking effects as the card receives them and as the stand-in moves
// by them: the group shakers sized by the group's count, the axis velocity
// with shake, the buffet and impact values, and a group that shakes about
// where it stood until a stop brings it back there.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "motion_command.h"
#include "motion_fixture.h"
#include "zorvex/groups.h"
#include "zorvex/shakers.h"

namespace ecattest {
namespace {

class Shakers : public MotionCard {
 protected:
  // Axes 0..2 mapped and on, all three in group 0.
  void Build() {
    Map(3);
    for (uint16_t a = 0; a < 3; ++a) {
      On(a);
      ASSERT_EQ(ECAT_McAddAxisToGroup(0, 0, a), 0);
    }
    card_->ClearLog();
  }
  std::vector<cardsim::CommandRecord> Sent() {
    auto log = card_->Log();
    card_->ClearLog();
    return log;
  }
  int32_t GroupState() {
    int32_t s = -100;
    EXPECT_EQ(ECAT_McGetGroupState(0, 0, &s), 0);
    return s;
  }
};

TEST_F(Shakers, GroupShakersAreSizedByTheGroupsCount) {
  Build();
  const double values[3] = {1.5, 2.5, 3.5};
  ASSERT_EQ(ECAT_McGroupMoveShaker_Ex(0, 0, 2.0, values, 7.0, 8.0), 0);
  ASSERT_EQ(ECAT_McGroupMoveShaker(0, 0, 2.0, values, 7.0, 8.0), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, 522);
  EXPECT_EQ(sent[0].params, Bytes(52)
                                .Put<double>(4, 2.0)
                                .Put<double>(12, 7.0)
                                .Put<double>(20, 8.0)
                                .Put<double>(28, 1.5)
                                .Put<double>(36, 2.5)
                                .Put<double>(44, 3.5)
                                .v());
  EXPECT_EQ(sent[1].code, 311);
  EXPECT_EQ(sent[1].params, Bytes(540)
                                .Put<double>(4, 2.0)
                                .Put<double>(12, 1.5)
                                .Put<double>(20, 2.5)
                                .Put<double>(28, 3.5)
                                .Put<double>(524, 7.0)
                                .Put<double>(532, 8.0)
                                .v());

  // A group above 7 counts no axes; a count the cache holds above 64 is 64.
  ASSERT_EQ(ECAT_McGroupMoveShaker_Ex(0, 9, 2.0, values, 7.0, 8.0), cardsim::motion::kBadNumber);
  EXPECT_EQ(Sent()[0].params.size(), 28u);
  zorvex::Card(0).groupAxisCounts[1] = 500;
  std::vector<double> many(64, 1.0);
  ECAT_McGroupMoveShaker_Ex(0, 1, 2.0, many.data(), 7.0, 8.0);
  ECAT_McGroupMoveShaker(0, 1, 2.0, many.data(), 7.0, 8.0);
  sent = Sent();
  EXPECT_EQ(sent[0].params.size(), 28u + 8 * 64);
  EXPECT_EQ(sent[1].params.size(), 540u);
  zorvex::Card(0).groupAxisCounts[1] = 0;

  EXPECT_EQ(ECAT_McGroupMoveShaker(0, 0, 2.0, nullptr, 7.0, 8.0), -1018);
  EXPECT_EQ(ECAT_McGroupMoveShaker_Ex(0, 0, 2.0, nullptr, 7.0, 8.0), -1018);
  EXPECT_EQ(ECAT_McGroupMoveShaker(16, 0, 2.0, values, 7.0, 8.0), -1201);
  EXPECT_EQ(ECAT_McGroupMoveShaker_Ex(1, 0, 2.0, values, 7.0, 8.0), -1203);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Shakers, BuffetAndImpactValuesGoWhereTheCardReadsThem) {
  card_->ClearLog();
  struct Case {
    std::string name;
    int32_t code;
    std::function<int32_t()> call;
    uint16_t first, second;
  };
  const Case cases[] = {
      {"buffet amplitude", 432, [] { return ECAT_McSetBuffetAmp(0, 3, 0.5); }, 3, 0},
      {"buffet frequency", 433, [] { return ECAT_McSetBuffetFreq(0, 3, 0.5); }, 3, 0},
      {"buffet gain", 434, [] { return ECAT_McSetBuffetGain(0, 1, 2, 0.5); }, 1, 2},
      {"impact gain", 435, [] { return ECAT_McSetImpactGain(0, 1, 2, 0.5); }, 1, 2},
      {"impact fade time", 436, [] { return ECAT_McSetImpactFadeTime(0, 4, 5, 0.5); }, 4, 5},
      {"impact frequency", 437, [] { return ECAT_McSetImpactFreq(0, 6, 7, 0.5); }, 6, 7},
      {"impact damping", 438, [] { return ECAT_McSetImpactDamp(0, 8, 9, 0.5); }, 8, 9},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.call(), 0) << c.name;
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].code, c.code) << c.name;
    EXPECT_EQ(sent[0].params, Bytes(40).Put<uint16_t>(0, c.second).Put<uint16_t>(4, c.first).Put(16, 0.5).v())
        << c.name;
    double kept = 0;
    EXPECT_TRUE(cardsim::motion::EffectValue(*card_, {c.code, c.first, c.second}, &kept)) << c.name;
    EXPECT_EQ(kept, 0.5) << c.name;
  }
  const uint32_t before = cardsim::motion::Impacts(*card_, nullptr);
  ASSERT_EQ(ECAT_McSetImpact(0, 9), 0);
  EXPECT_EQ(Sent()[0].params, Bytes(40).Put<uint16_t>(4, 9).v());
  uint16_t last = 0;
  EXPECT_EQ(cardsim::motion::Impacts(*card_, &last), before + 1);
  EXPECT_EQ(last, 9);
  EXPECT_EQ(ECAT_McSetImpactGain(0, 1, 2, std::nan("")), cardsim::motion::kBadValue);
}

TEST_F(Shakers, AxisVelocityWithShakeRunsUntilStopped) {
  Build();
  ASSERT_EQ(ECAT_McUngroupAllAxes(0, 0), 0);
  card_->ClearLog();
  ASSERT_EQ(ECAT_McAxisMoveVelShaker(0, 1, 20.0, 3.0, -4), 0);
  EXPECT_EQ(Sent()[0].params,
            Bytes(40).Put<uint16_t>(0, 1).Put<int32_t>(12, -4).Put(16, 20.0).Put(24, 3.0).v());
  Advance(500);
  EXPECT_EQ(Axis(1).state, 6);
  EXPECT_NEAR(Axis(1).velocity, 20.0, 1e-9);
  const double at = Axis(1).position;
  Advance(500);
  EXPECT_NEAR(Axis(1).position - at, 10.0, 1e-6);
  ASSERT_EQ(ECAT_McAxisStop_PLC(0, 1), 0);
  Advance(1000);
  EXPECT_EQ(Axis(1).velocity, 0.0);
}

TEST_F(Shakers, AGroupShakesAboutWhereItStoodUntilAStopBringsItBack) {
  Build();
  const double start[3] = {Axis(0).position, Axis(1).position, Axis(2).position};
  const double amplitudes[3] = {10.0, 0.0, -5.0};
  ASSERT_EQ(ECAT_McGroupMoveShaker_Ex(0, 0, 1.0, amplitudes, 0.0, 0.0), 0);  // 1 Hz
  Advance(250);
  EXPECT_EQ(GroupState(), 5);
  EXPECT_NEAR(Axis(0).position, start[0] + 10.0, 1e-6);
  EXPECT_NEAR(Axis(1).position, start[1], 1e-9);
  EXPECT_NEAR(Axis(2).position, start[2] - 5.0, 1e-6);
  Advance(500);
  EXPECT_NEAR(Axis(0).position, start[0] - 10.0, 1e-6);
  Advance(2000);  // it goes on
  EXPECT_EQ(GroupState(), 5);
  EXPECT_NEAR(Axis(0).position, start[0] - 10.0, 1e-6);
  Advance(100);
  ASSERT_EQ(ECAT_McGroupStop(0, 0), 0);
  Advance(10);
  EXPECT_EQ(GroupState(), 1);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(Axis(a).position, start[a]) << a;
    EXPECT_EQ(Axis(a).velocity, 0.0) << a;
  }
  // The long form shakes too; a frequency not above 0 is refused.
  ASSERT_EQ(ECAT_McGroupMoveShaker(0, 0, 2.0, amplitudes, 0.0, 0.0), 0);
  Advance(125);
  EXPECT_NEAR(Axis(2).position, start[2] - 5.0, 1e-6);
  ASSERT_EQ(ECAT_McGroupStop(0, 0), 0);
  Advance(10);
  EXPECT_EQ(ECAT_McGroupMoveShaker(0, 0, 0.0, amplitudes, 0.0, 0.0), cardsim::motion::kBadValue);
}

TEST_F(Shakers, AShakeEndedUnderItsMembersLeavesNoneMovingForEver) {
  // The shake ends as a line would: the member acted on takes its own
  // state, the others stand still once at rest. Each case shakes a group
  // of its own: group g holds axes 3g..3g+2.
  struct Case {
    std::string name;
    int acted;
    std::function<void(cardsim::Card&, int)> act;
    int32_t actedState;
  };
  const Case cases[] = {
      {"axis stop", 0, [](cardsim::Card&, int a) { ASSERT_EQ(ECAT_McAxisStop_PLC(0, a), 0); }, 3},
      {"error stop", 1, [](cardsim::Card& c, int a) { cardsim::motion::ForceErrorStop(c, a, -5); }, 2},
      {"servo off", 2, [](cardsim::Card& c, int a) { cardsim::motion::SwitchOn(c, a, false); }, 0},
  };
  Map(9);
  for (uint16_t a = 0; a < 9; ++a) {
    On(a);
    ASSERT_EQ(ECAT_McAddAxisToGroup(0, a / 3, a), 0);
  }
  for (uint16_t g = 0; g < 3; ++g) {
    const Case& c = cases[g];
    const double amplitudes[3] = {10.0, 5.0, 2.0};
    ASSERT_EQ(ECAT_McGroupMoveShaker_Ex(0, g, 1.0, amplitudes, 0.0, 0.0), 0) << c.name;
    Advance(100);
    c.act(*card_, 3 * g + c.acted);
    Advance(5000);
    for (int k = 0; k < 3; ++k) {
      const int a = 3 * g + k;
      EXPECT_EQ(Axis(a).state, k == c.acted ? c.actedState : 1) << c.name << ", member " << k;
      EXPECT_EQ(Axis(a).velocity, 0.0) << c.name << ", member " << k;
    }
  }
}

TEST_F(Shakers, AShakeTooFastToCountIsRefused) {
  // Finite values whose speed (amplitude x 2 pi x frequency) is not: the
  // members would be thrown to infinity by the first stop that brakes them.
  Build();
  const double start[3] = {Axis(0).position, Axis(1).position, Axis(2).position};
  struct Case {
    std::string name;
    double frequency;
    double amplitudes[3];
  };
  const Case cases[] = {
      {"largest amplitude", 1.0, {1e308, 0.0, 0.0}},
      {"large amplitude, high frequency", 1e10, {0.0, -1e300, 0.0}},
      {"largest frequency", 1e308, {0.0, 0.0, 1.0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ECAT_McGroupMoveShaker_Ex(0, 0, c.frequency, c.amplitudes, 0.0, 0.0), cardsim::motion::kBadValue)
        << c.name;
    EXPECT_EQ(ECAT_McGroupMoveShaker(0, 0, c.frequency, c.amplitudes, 0.0, 0.0), cardsim::motion::kBadValue)
        << c.name;
    Advance(100);
    ECAT_McAxisStop_PLC(0, 0);
    Advance(1000);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(Axis(a).position, start[a]) << c.name << ", axis " << a;
      EXPECT_EQ(Axis(a).velocity, 0.0) << c.name << ", axis " << a;
    }
    ASSERT_EQ(ECAT_McGroupStop(0, 0), 0);
    Advance(10);
  }
}

TEST_F(Shakers, MembersBeyondTheCompactBlockDoNotShakeByOldBytes) {
  // The host sizes the compact block by its own count; a card whose group
  // holds more members (another process added them) finds no amplitude for
  // them in the block, only what an earlier command left in the data area.
  Build();
  const double start[3] = {Axis(0).position, Axis(1).position, Axis(2).position};
  const double earlier[3] = {1.0, 50.0, 60.0};
  ASSERT_EQ(ECAT_McGroupMoveShaker_Ex(0, 0, 1.0, earlier, 0.0, 0.0), 0);
  ASSERT_EQ(ECAT_McGroupStop(0, 0), 0);
  Advance(10);
  zorvex::Card(0).groupAxisCounts[0] = 1;
  const double one[1] = {4.0};
  ASSERT_EQ(ECAT_McGroupMoveShaker_Ex(0, 0, 1.0, one, 0.0, 0.0), 0);
  zorvex::Card(0).groupAxisCounts[0] = 3;
  Advance(250);
  EXPECT_NEAR(Axis(0).position, start[0] + 4.0, 1e-6);
  EXPECT_EQ(Axis(1).position, start[1]);
  EXPECT_EQ(Axis(2).position, start[2]);
  ASSERT_EQ(ECAT_McGroupStop(0, 0), 0);
}

}  // namespace
}  // namespace ecattest
