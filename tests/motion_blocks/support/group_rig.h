// Group block instances on a test database and the virtual card's group
// answers a test scripts: the pin lists of the group blocks, the member
// records cleared between tests, and the commands the blocks send.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "block_rig.h"
#include "card_rig.h"
#include "handlers.h"
#include "motion_state.h"
#include "scripted_reply.h"

namespace blocktest {

// Commands of the card the group blocks send.
enum GroupCode : int32_t {
  kAddCode = 45,
  kUngroupCode = 47,
  kGroupStateCode = 52,
  kGroupQuickStopCode = 55,
  kPlcMoveCode = 115,
  kPlcQueryCode = 173,
  kAxisStopCode = 112,
  kGroupStopCode = 114,
  kPauseCode = 184,
  kMembersCode = 190,
  kLastErrorCode = 191,
  kActualVelCode = 195,
};
// Sub-queries of 173 and sub-operations of the stops.
enum : int { kAxisStatesQuery = 0, kGroupCmdStateQuery = 3, kServoOnQuery = 4, kGroupStatesQuery = 5 };
enum : uint16_t { kStopSub = 0, kQuickStopSub = 1, kClearStoppingSub = 2, kStopDoneSub = 3 };

// Add and remove: AxesGroup, Axis, Execute and the outputs.
inline BlockRig MemberRig(BlockHandler h) {
  return BlockRig(h, {{"AxesGroup", Pin::kRecord},
                      {"Axis", Pin::kRecord},
                      {"Execute", Pin::kBool},
                      {"Done", Pin::kBool},
                      {"Busy", Pin::kBool},
                      {"Error", Pin::kBool},
                      {"ErrorID", Pin::kDint}});
}
// The group's stop and halt: AxesGroup, Execute, Quick and the outputs.
inline BlockRig GroupStopRig(BlockHandler h, BlockClass* cls = nullptr) {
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
// Ungroup, enable, disable, continue, reset: AxesGroup, Execute and the outputs.
inline BlockRig GroupRig(BlockHandler h) {
  return BlockRig(h, {{"AxesGroup", Pin::kRecord},
                      {"Execute", Pin::kBool},
                      {"Done", Pin::kBool},
                      {"Busy", Pin::kBool},
                      {"Error", Pin::kBool},
                      {"ErrorID", Pin::kDint}});
}

inline std::vector<int64_t> Ended(const BlockRig& r) { return Values(r, {"Done", "Busy", "Error", "ErrorID"}); }
inline std::vector<int64_t> DoneOut() { return {1, 0, 0, 0}; }
inline std::vector<int64_t> BusyOut() { return {0, 1, 0, 0}; }
inline std::vector<int64_t> FailOut(int32_t code) { return {0, 0, 1, code}; }

// A rising Execute (after a cycle with it FALSE).
inline void Pulse(BlockRig& r) {
  r.Cycle("Execute", false);
  r.Cycle("Execute", true);
}

inline std::vector<uint16_t> Record(uint16_t card, uint16_t group) {
  const ostrel::FbGroupMemberList& l = ostrel::FbGroupMembers[card * ostrel::kGroupsPerCard + group];
  return std::vector<uint16_t>(l.axes, l.axes + (l.count < 16 ? l.count : 16));
}

class GroupRigTest : public CardRig {
 protected:
  void SetUp() override {
    CardRig::SetUp();
    for (auto& l : ostrel::FbGroupMembers) l = {};
  }
  void TearDown() override {
    for (auto& l : ostrel::FbGroupMembers) l = {};
    CardRig::TearDown();
  }
  // The codes sent without the state queries of 173.
  std::vector<int32_t> CodesBut173() {
    std::vector<int32_t> out;
    for (int32_t c : Codes()) {
      if (c != kPlcQueryCode) out.push_back(c);
    }
    return out;
  }
  // Adds `axes` to the record of group `group` of card 0 through the block.
  void AddAll(uint16_t group, std::initializer_list<uint16_t> axes) {
    BlockRig add = MemberRig(MC_ADDAXISTOGROUP_I);
    add.Words("AxesGroup", {0, group});
    for (uint16_t a : axes) {
      add.Words("Axis", {0, a});
      Pulse(add);
      ASSERT_EQ(Ended(add), DoneOut()) << a;
    }
  }
};

}  // namespace blocktest
