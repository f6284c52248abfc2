// Group blocks driven as a careless or hostile application drives them:
// instances that end while they hold the group, inputs that make no sense.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "group_rig.h"

namespace {

using namespace blocktest;

BlockRig StopRig(BlockHandler h, BlockClass* cls = nullptr) {
  return BlockRig(h,
                  {{"AxesGroup", Pin::kRecord},
                   {"Execute", Pin::kBool},
                   {"Quick", Pin::kBool},
                   {"Done", Pin::kBool},
                   {"Busy", Pin::kBool},
                   {"CommandAborted", Pin::kBool},
                   {"Error", Pin::kBool},
                   {"ErrorID", Pin::kDint}},
                  cls);
}

std::vector<int64_t> Out(const BlockRig& r) {
  return Values(r, {"Done", "Busy", "CommandAborted", "Error", "ErrorID"});
}
const std::vector<int64_t> kDone{1, 0, 0, 0, 0};

class GroupHostile : public GroupRigTest {
 protected:
  void SetUp() override {
    GroupRigTest::SetUp();
    for (int a : {0, 1}) {
      On(a);
      ASSERT_EQ(ECAT_McAddAxisToGroup(0, 0, static_cast<uint16_t>(a)), 0);
    }
    ClearLog();
  }
  int32_t State() {
    int32_t s = -1;
    EXPECT_EQ(ECAT_McGetGroupState(0, 0, &s), 0);
    return s;
  }
  size_t Clears() { return SentWith(kGroupStopCode, 2, kClearStoppingSub); }
};

// An application that ends (its instances ended, its class data freed)
// while stops of it hold the group lets the group leave Stopping: no later
// application finds it stopped by a stop nobody holds any more.
TEST_F(GroupHostile, StopsOfAnEndedApplicationLetTheGroupGo) {
  BlockClass cls(MC_GRPSTOP_I);
  BlockRig first = StopRig(MC_GRPSTOP_I, &cls), second = StopRig(MC_GRPSTOP_I, &cls);
  for (BlockRig* r : {&first, &second}) {
    r->Words("AxesGroup", {0, 0});
    r->Cycle("Execute", true);
    r->Cycle();
    ASSERT_EQ(Out(*r), kDone);
  }
  ASSERT_EQ(State(), 3);
  ClearLog();
  EXPECT_EQ(first.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(Clears(), 0u);  // the second still holds it
  EXPECT_EQ(State(), 3);
  EXPECT_EQ(second.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(Clears(), 1u);
  EXPECT_EQ(State(), 1);
  // An instance whose hold was already given up sends nothing more.
  ClearLog();
  EXPECT_EQ(second.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(Clears(), 0u);
}

}  // namespace
