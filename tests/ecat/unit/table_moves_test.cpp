// Axes and groups following the card's tables and profile texts on the
// stand-in's manual clock: one value per interval, then at rest on the last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion_fixture.h"

namespace ecattest {
namespace {

namespace sim = cardsim::motion;

// Fixture with four axes mapped and switched on. Time moves only through Advance, so each position
// can be worked out from the interval and compared exactly. In the states read here, 5 means a
// table move is running and 1 means at rest.
class TableMoves : public MotionCard {
 protected:
  void SetUp() override {
    MotionCard::SetUp();
    Map(4);
    for (int a = 0; a < 4; ++a) On(a);
  }
  int32_t GroupState() {
    // -100 is no state the tests expect, so a failed read cannot pass for one. The check is an
    // EXPECT because ASSERT needs a function that returns void.
    int32_t s = -100;
    EXPECT_EQ(ECAT_McGetGroupState(0, 0, &s), 0);
    return s;
  }
  int32_t AxisState(uint16_t axis) {
    int32_t s = -100;
    EXPECT_EQ(ECAT_McGetAxisState(0, axis, &s), 0);
    return s;
  }
  // The order matters: the first member follows the first value of each point, the second member
  // the second.
  void Group(const std::vector<uint16_t>& members) {
    for (uint16_t a : members) ASSERT_EQ(ECAT_McAddAxisToGroup(0, 0, a), 0);
  }
  double At(int axis) { return Axis(axis).position; }
  void Load(uint16_t table, const std::string& text) {
    ASSERT_EQ(ECAT_McSetProfileCSV_PLC(0, table, 0, text.data(), static_cast<uint32_t>(text.size()), 2), 0);
  }
};

TEST_F(TableMoves, AGroupRunsThroughTheProfileTextsPoints) {
  Group({0, 1});
  Load(5, "1.000000,2.000000\n3.000000,4.000000\n");
  ASSERT_EQ(ECAT_McSetProfileInterval(0, 5, 10), 0);
  ASSERT_EQ(ECAT_McGroupMoveProfileCSV(0, 0, 5), 0);
  EXPECT_EQ(GroupState(), 5);
  // The first point applies from the start and is held for the whole interval. Halfway through it
  // the axis is at 1.0, not at 2.0, so nothing is interpolated between points.
  Advance(5);
  EXPECT_EQ(GroupState(), 5);
  EXPECT_EQ(At(0), 1.0);
  EXPECT_EQ(At(1), 2.0);
  EXPECT_EQ(Axis(0).state, 5);
  Advance(10);
  EXPECT_EQ(GroupState(), 5);
  EXPECT_EQ(At(0), 3.0);
  EXPECT_EQ(At(1), 4.0);
  // Time is now 20, two points of 10 each. The last point is held for its full interval too before
  // the group comes to rest.
  Advance(5);
  EXPECT_EQ(GroupState(), 1);
  EXPECT_EQ(At(0), 3.0);
  EXPECT_EQ(At(1), 4.0);
  EXPECT_EQ(Axis(0).state, 1);
  // The short form does the same; a step of many intervals lands on the end.
  Load(5, "-1,-2\n-3,-4\n-5,-6\n");
  ASSERT_EQ(ECAT_McGroupMoveProfileCSV_Ex(0, 0, 5), 0);
  EXPECT_EQ(GroupState(), 5);
  Advance(1000);
  EXPECT_EQ(GroupState(), 1);
  EXPECT_EQ(At(0), -5.0);
  EXPECT_EQ(At(1), -6.0);
}

TEST_F(TableMoves, TheIntervalIsCountedInClockSteps) {
  Group({0, 1});
  std::string text;
  for (int i = 1; i <= 50; ++i) text += std::to_string(i) + "," + std::to_string(-i) + "\n";
  Load(2, text);
  // The default interval: one point per millisecond.
  ASSERT_EQ(ECAT_McGroupMoveProfileCSV(0, 0, 2), 0);
  int steps = 0;
  // The limit of 1000 steps keeps the test from hanging if the group never leaves state 5.
  while (GroupState() == 5 && steps < 1000) {
    Advance(1);
    ++steps;
    // After n steps point n + 1 is in force, so step 1 shows 2. At step 50 there is no further
    // point and the move has ended.
    if (steps < 50) {
      EXPECT_EQ(At(0), steps + 1.0) << steps;
    }
  }
  EXPECT_EQ(steps, 50);
  EXPECT_EQ(At(1), -50.0);
  ASSERT_EQ(ECAT_McSetProfileInterval(0, 2, 4), 0);
  ASSERT_EQ(ECAT_McGroupMoveProfileCSV(0, 0, 2), 0);
  steps = 0;
  while (GroupState() == 5 && steps < 1000) {
    Advance(1);
    ++steps;
  }
  EXPECT_EQ(steps, 200) << "four times the steps at four times the interval";
}

TEST_F(TableMoves, AnAxisFollowsAProfileTableAndRestsAtItsLastValue) {
  // At an interval of 2 the values hold over 0 to 2, 2 to 4, 4 to 6 and 6 to 8. Time 1 therefore
  // shows 0, time 5 shows 2, and time 15 is past the end.
  const double profile[] = {0, 1, 2, 5};
  ASSERT_EQ(ECAT_McSetProfileData(0, 7, profile, 4), 0);
  ASSERT_EQ(ECAT_McSetProfileInterval(0, 7, 2), 0);
  ASSERT_EQ(ECAT_McAxisMoveProfile(0, 2, 7, 0), 0);
  Advance(1);
  EXPECT_EQ(AxisState(2), 5);
  EXPECT_EQ(At(2), 0.0);
  Advance(4);
  EXPECT_EQ(At(2), 2.0);
  EXPECT_EQ(AxisState(2), 5);
  Advance(10);
  EXPECT_EQ(At(2), 5.0);
  EXPECT_EQ(AxisState(2), 1);
  // The text form takes each point's first value.
  Load(1, "4,100\n8,200\n");
  ASSERT_EQ(ECAT_McAxisMoveProfileCSV(0, 2, 1), 0);
  Advance(10);
  EXPECT_EQ(At(2), 8.0);
  EXPECT_EQ(AxisState(2), 1);
}

TEST_F(TableMoves, EachMemberFollowsItsOwnProfileTable) {
  Group({1, 3});
  const double a[] = {1, 2, 3}, b[] = {10, 20};
  ASSERT_EQ(ECAT_McSetProfileData(0, 0, a, 3), 0);
  ASSERT_EQ(ECAT_McSetProfileData(0, 1, b, 2), 0);
  // Table numbers in member order: axis 1 follows table 0 and axis 3 table 1. At 2.5 the first is
  // on its third value, while the second ran out at 2 and rests on 20.
  const uint16_t entries[] = {0, 1};
  ASSERT_EQ(ECAT_McGroupMoveProfile(0, 0, entries, 0), 0);
  EXPECT_EQ(GroupState(), 5);
  Advance(2.5);
  EXPECT_EQ(At(1), 3.0);
  EXPECT_EQ(At(3), 20.0);
  EXPECT_EQ(GroupState(), 5) << "the longer table still runs";
  Advance(1);
  EXPECT_EQ(GroupState(), 1);
  const uint16_t swapped[] = {1, 0};
  ASSERT_EQ(ECAT_McGroupMoveProfile_Ex(0, 0, swapped, 0), 0);
  Advance(10);
  EXPECT_EQ(At(1), 20.0);
  EXPECT_EQ(At(3), 3.0);
}

TEST_F(TableMoves, ACamFollowsATableWrittenByTheHost) {
  const double cam[] = {0.0, 1.0, 4.0, 9.0};
  ASSERT_EQ(ECAT_McSetEcamTable(0, 6, cam, 4), 0);
  // Four table values over a master range of 30 lie 10 apart. Master position 15 is midway between
  // the second and third, (1 + 4) / 2 = 2.5, and the factor 2 makes it 5.
  ASSERT_EQ(ECAT_McAxisCamIn(0, 0, 2, 6, 0, 30.0, 2.0), 0);
  ASSERT_EQ(ECAT_McAxisMoveAbs(0, 0, 15.0, 100.0), 0);
  Advance(2000);
  EXPECT_NEAR(At(2), 5.0, 1e-9) << "halfway between 1 and 4, twice";
}

TEST_F(TableMoves, TablesWithoutDataAndTextsThatDoNotReadRefuseTheMove) {
  Group({0, 1});
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {{"empty", ""},           {"one value", "1\n2\n"}, {"a word", "1,2\nx,y\n"},
                        {"not finite", "1,nan\n"}, {"blank only", "\n\n"}};
  // Loading such a text succeeds, as Load asserts; the refusal comes from the move, and the group
  // must still be at rest after it.
  for (const Case& c : cases) {
    sim::SetProfileTextTake(*card_, sim::kTakeAll);
    Load(3, c.text);
    EXPECT_EQ(ECAT_McGroupMoveProfileCSV(0, 0, 3), sim::kBadValue) << c.what;
    EXPECT_EQ(GroupState(), 1) << c.what;
  }
  // A table number out of range and a table without usable data give different results: 16 is a
  // bad number, 9 a bad value.
  EXPECT_EQ(ECAT_McGroupMoveProfileCSV(0, 0, 16), sim::kBadNumber);
  const uint16_t entries[] = {9, 0};
  EXPECT_EQ(ECAT_McGroupMoveProfile(0, 0, entries, 0), sim::kBadValue) << "table 9 is empty";
  EXPECT_EQ(ECAT_McAxisMoveProfile(0, 2, 9, 0), sim::kBadValue);
  EXPECT_EQ(ECAT_McAxisMoveProfile(0, 2, 16, 0), sim::kBadNumber);
  // Table 3 still holds the blank text from the loop, yet the answer is kNotReady, so the missing
  // members are found before the text is judged.
  EXPECT_EQ(ECAT_McGroupMoveProfileCSV(0, 1, 3), sim::kNotReady) << "a group without members";
}

TEST_F(TableMoves, AStopEndsATableMoveWhereItStands) {
  Group({0, 1});
  Load(0, "1,1\n2,2\n3,3\n");
  ASSERT_EQ(ECAT_McSetProfileInterval(0, 0, 10), 0);
  ASSERT_EQ(ECAT_McGroupMoveProfileCSV(0, 0, 0), 0);
  // At 12 the second point is in force, from 10 to 20. Without the stop, the further 100 would
  // bring the axis to 3.
  Advance(12);
  ASSERT_EQ(At(0), 2.0);
  ASSERT_EQ(ECAT_McGroupStop(0, 0), 0);
  Advance(100);
  EXPECT_EQ(At(0), 2.0);
  EXPECT_EQ(GroupState(), 1);
}

}  // namespace
}  // namespace ecattest
