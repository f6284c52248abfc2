// The group commands as the card receives them: the set-up rows over the
// long and short blocks, the host's count of a group's axes, the sized
// moves, the arcs solved on the host, and the path record. The firmware's
// answers are scripted here; the stand-in's groups are tested on the
// manual clock (group_motion_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "motion_command.h"
#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/groups.h"

namespace ecattest {
namespace {

using zorvex::motion::GroupAxisCount;
using zorvex::motion::StoreGroupAxisCount;

// Lets a test replace the card's answer to a command code with a script, make an exported call,
// and compare the block that was logged byte by byte. The number of axes in a group is kept on the
// host, apart from the card, so a test can set it directly.
class GroupCommands : public MotionCard {
 protected:
  // Stores the count in the host's state for card 0 without sending a membership command, so the
  // log stays as it was.
  void SetCount(uint16_t group, uint16_t n) { StoreGroupAxisCount(zorvex::Card(0), group, n); }
  uint16_t Count(uint16_t group) { return GroupAxisCount(zorvex::Card(0), group); }
  // The commands the card received since the last call.
  std::vector<cardsim::CommandRecord> Sent() {
    // The log is copied before it is cleared, so the next call returns just what was sent in
    // between.
    auto log = card_->Log();
    card_->ClearLog();
    return log;
  }
};

// Makes a script that returns a fixed result and leaves the reply alone. The result is captured by
// value because the function outlives its parameter.
ScriptFn Answer(int32_t result) {
  return [result](cardsim::CommandCall&) { return result; };
}

// One row of the table: the command code that is scripted and also expected in the log, the export
// to call, and the whole block it should send.
struct SetupCase {
  std::string name;
  int32_t code;
  std::function<int32_t()> call;
  Bytes expect;
};

// Every set-up export sends its row's block: group at 0, its values where
// the row puts them, nothing else set.
TEST_F(GroupCommands, SetupRowsSendTheirBlocks) {
  // Both helpers build a new block on each call, with group 3 already at 0, so the values one row
  // puts in do not reach another.
  auto longBlock = [] { return Bytes(1136).Put<uint16_t>(0, 3); };
  auto shortBlock = [] { return Bytes(36).Put<uint16_t>(0, 3); };
  // For the exports that have both forms, the value fields of the short block lie 32 bytes lower
  // than in the long one: 36 becomes 4, 40 becomes 8, 44 becomes 12 and 52 becomes 20. The axis
  // number is the exception and stays at 2. The two DO and AO rows have layouts of their own, and
  // the AO row does not follow the order of the arguments: its 0xA0B0C0D0 is the second value
  // passed but goes in at 4, ahead of the 1 at 8.
  const SetupCase cases[] = {
      {"add", 45, [] { return ECAT_McAddAxisToGroup(0, 3, 2); }, longBlock().Put<uint16_t>(2, 2)},
      {"remove", 46, [] { return ECAT_McRemoveAxisFromGroup(0, 3, 5); }, longBlock().Put<uint16_t>(2, 5)},
      {"ungroup", 47, [] { return ECAT_McUngroupAllAxes(0, 3); }, longBlock()},
      {"cmd mode", 48, [] { return ECAT_McSetGroupCmdMode(0, 3, 9); }, longBlock().Put<uint16_t>(36, 9)},
      {"cmd mode ex", 48, [] { return ECAT_McSetGroupCmdModeEx(0, 3, 9); },
       longBlock().Put<uint16_t>(36, 9).Put<uint16_t>(38, 1)},
      {"vel limit value", 146, [] { return ECAT_McSetGroupVelLimitValue(0, 3, 2.5); },
       longBlock().Put<double>(44, 2.5)},
      {"pause", 184, [] { return ECAT_McSetGroupPause(0, 3, 1); }, longBlock().Put<uint16_t>(36, 1)},
      {"coordinate limit", 348, [] { return ECAT_McSetGroupCoordinateLimit(0, 3, 4, 5, 1.5, -2.5); },
       longBlock().Put<uint16_t>(36, 4).Put<uint16_t>(38, 5).Put<double>(44, 1.5).Put<double>(52, -2.5)},
      {"lpf", 463, [] { return ECAT_McSetGroupLpf(0, 3, 7.0, 8.0); },
       longBlock().Put<double>(44, 7.0).Put<double>(52, 8.0)},
      {"dwell", 63, [] { return ECAT_McGroupMoveDwell(0, 3, 0x89ABCDEF); }, longBlock().Put<uint32_t>(40, 0x89ABCDEF)},
      {"csv profile", 140, [] { return ECAT_McGroupMoveProfileCSV(0, 3, 12); }, longBlock().Put<uint16_t>(4, 12)},
      {"add ex", 487, [] { return ECAT_McAddAxisToGroup_Ex(0, 3, 2); }, shortBlock().Put<uint16_t>(2, 2)},
      {"ungroup ex", 489, [] { return ECAT_McUngroupAllAxes_Ex(0, 3); }, shortBlock()},
      {"cmd mode short", 490, [] { return ECAT_McSetGroupCmdMode_Ex(0, 3, 9); }, shortBlock().Put<uint16_t>(4, 9)},
      {"cmd mode ex short", 490, [] { return ECAT_McSetGroupCmdModeEx_Ex(0, 3, 9); },
       shortBlock().Put<uint16_t>(4, 9).Put<uint16_t>(6, 1)},
      {"dwell short", 494, [] { return ECAT_McGroupMoveDwell_Ex(0, 3, 0x89ABCDEF); },
       shortBlock().Put<uint32_t>(8, 0x89ABCDEF)},
      {"blending sync short", 495, [] { return ECAT_McGroupMoveBlendingSync_Ex(0, 3); }, shortBlock()},
      {"vel limit short", 498, [] { return ECAT_McSetGroupVelLimitValue_Ex(0, 3, 2.5); },
       shortBlock().Put<double>(12, 2.5)},
      {"coordinate limit short", 525, [] { return ECAT_McSetGroupCoordinateLimit_Ex(0, 3, 4, 5, 1.5, -2.5); },
       shortBlock().Put<uint16_t>(4, 4).Put<uint16_t>(6, 5).Put<double>(12, 1.5).Put<double>(20, -2.5)},
      {"lpf short", 533, [] { return ECAT_McSetGroupLpf_Ex(0, 3, 7.0, 8.0); },
       shortBlock().Put<double>(12, 7.0).Put<double>(20, 8.0)},
      {"group DO", 98, [] { return ECAT_McGroupMoveDO(0, 3, 1, 2, 0xA0B0C0D0); },
       Bytes(12).Put<uint16_t>(0, 3).Put<uint16_t>(4, 1).Put<uint16_t>(6, 2).Put<uint32_t>(8, 0xA0B0C0D0)},
      {"group AO", 172, [] { return ECAT_McGroupMoveAO(0, 3, 1, 0xA0B0C0D0, 3, 4, 0.5); },
       Bytes(24).Put<uint16_t>(0, 3).Put<uint32_t>(4, 0xA0B0C0D0).Put<uint16_t>(8, 1).Put<uint16_t>(10, 3)
           .Put<uint16_t>(12, 4).Put<double>(16, 0.5)},
  };
  for (const SetupCase& c : cases) {
    // The script lives for one round of the loop, so each row runs with its own code replaced.
    ScriptedCommand scripted(c.code, Answer(0));
    card_->ClearLog();
    EXPECT_EQ(c.call(), 0) << c.name;
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].code, c.code) << c.name;
    // The whole block is compared, so a wrong length or a stray byte in an unused field fails as
    // well as a wrong value.
    EXPECT_EQ(sent[0].params, c.expect.v()) << c.name;
  }
}

// The count of a group's axes follows the card's answers to the membership
// commands of both generations, in 0..64, and only for groups 0..7.
TEST_F(GroupCommands, MembershipKeepsTheGroupCountOnSuccessOnly) {
  // One membership call with the answer the card gives to it, and the count the named group should
  // have afterwards.
  struct Step {
    const char* what;
    int32_t code;
    int32_t answer;
    std::function<int32_t()> call;
    uint16_t group;
    uint16_t count;
  };
  // The rows must run in this order, as each starts from the count the one before left. Group 1
  // goes 1, 2, 2, 3, 2, 2, 0, 0: a refused add or remove changes nothing, and a remove at 0 does
  // not wrap round to 65535. Group 9 gets its command through, but its count reads 0.
  const Step steps[] = {
      {"add", 45, 0, [] { return ECAT_McAddAxisToGroup(0, 1, 4); }, 1, 1},
      {"add again (the host keeps no member list)", 45, 0, [] { return ECAT_McAddAxisToGroup(0, 1, 4); }, 1, 2},
      {"refused add", 45, -1115, [] { return ECAT_McAddAxisToGroup(0, 1, 5); }, 1, 2},
      {"add ex", 487, 0, [] { return ECAT_McAddAxisToGroup_Ex(0, 1, 6); }, 1, 3},
      {"remove ex", 488, 0, [] { return ECAT_McRemoveAxisFromGroup_Ex(0, 1, 6); }, 1, 2},
      {"refused remove", 46, -5, [] { return ECAT_McRemoveAxisFromGroup(0, 1, 4); }, 1, 2},
      {"ungroup", 47, 0, [] { return ECAT_McUngroupAllAxes(0, 1); }, 1, 0},
      {"remove at 0 stays 0", 46, 0, [] { return ECAT_McRemoveAxisFromGroup(0, 1, 4); }, 1, 0},
      {"group above 7", 45, 0, [] { return ECAT_McAddAxisToGroup(0, 9, 4); }, 9, 0},
      {"ungroup ex", 489, 0, [] { return ECAT_McUngroupAllAxes_Ex(0, 2); }, 2, 0},
  };
  // Group 2 begins at 5, so the last row shows that the short ungroup command also brings a count
  // down to 0.
  SetCount(2, 5);
  for (const Step& s : steps) {
    ScriptedCommand scripted(s.code, Answer(s.answer));
    // The export passes on the card's answer unchanged, refusals included.
    EXPECT_EQ(s.call(), s.answer) << s.what;
    EXPECT_EQ(Count(s.group), s.count) << s.what;
  }
  SetCount(1, 64);
  ScriptedCommand scripted(45, Answer(0));
  EXPECT_EQ(ECAT_McAddAxisToGroup(0, 1, 4), 0);
  EXPECT_EQ(Count(1), 64) << "a 65th add keeps the count at 64";
  for (uint16_t g = 0; g < 8; ++g) EXPECT_LE(Count(g), 64);
}

TEST_F(GroupCommands, ReadersCopyWhatTheGroupHolds) {
  // Members: the count at 260, the axes in 32-bit slots from 4, at most 64.
  for (uint16_t answered : {3, 100}) {
    // Puts axis k in slot k and then the claimed number of members. The 64 slots of 4 bytes end at
    // 4 + 256 = 260, where the count stands. With 100 the card claims more members than the reply
    // has room for.
    ScriptedCommand scripted(190, [answered](cardsim::CommandCall& call) {
      for (uint16_t k = 0; k < 64; ++k) std::memcpy(call.reply + 4 + 4 * k, &k, 2);
      std::memcpy(call.reply + 260, &answered, 2);
      call.replyBytes = 264;
      return 0;
    });
    // Two entries beyond the largest possible list, filled with a marker, so that a write past the
    // members shows up even when all 64 slots are used.
    std::vector<uint16_t> axes(66, 0xEEEE);
    uint16_t count = 0;
    ASSERT_EQ(ECAT_McGetGroupAxisNo(0, 1, axes.data(), &count), 0);
    // 3 stays 3, and 100 is cut to 64, both in the returned count and in the number of axes
    // copied.
    const uint16_t n = answered > 64 ? 64 : answered;
    EXPECT_EQ(count, n);
    for (uint16_t k = 0; k < n; ++k) EXPECT_EQ(axes[k], k);
    EXPECT_EQ(axes[n], 0xEEEE) << "nothing beyond the members";
    EXPECT_EQ(axes[65], 0xEEEE);
    card_->ClearLog();
    EXPECT_EQ(ECAT_McGetGroupAxisNo(0, 1, nullptr, nullptr), 0);
    EXPECT_EQ(Sent().size(), 1u) << "null outputs still ask the card";
  }
  // Members' values: zeros beyond the group's count, cut at the caller's length.
  ScriptedCommand positions(194, [](cardsim::CommandCall& call) {
    // The card answers with eight values, 10 to 17, more than the group has members, so the cut
    // has to be made on the host.
    for (int k = 0; k < 8; ++k) {
      double v = 10.0 + k;
      std::memcpy(call.reply + 44 + 8 * k, &v, 8);
    }
    call.replyBytes = 1136;
    return 0;
  });
  // With three members and a length of 8, the caller gets 10, 11, 12 and five zeros, and the ninth
  // entry keeps its -1. With a length of 2 the result is just 10 and 11, and nothing after them is
  // written.
  SetCount(1, 3);
  std::vector<double> v(9, -1.0);
  ASSERT_EQ(ECAT_McGetGroupAxesActualPos(0, 1, v.data(), 8), 0);
  EXPECT_EQ(v, (std::vector<double>{10, 11, 12, 0, 0, 0, 0, 0, -1}));
  std::fill(v.begin(), v.end(), -1.0);
  ASSERT_EQ(ECAT_McGetGroupAxesActualPos(0, 1, v.data(), 2), 0);
  EXPECT_EQ(v, (std::vector<double>{10, 11, -1, -1, -1, -1, -1, -1, -1}));
  // Plain readers pick their field.
  ScriptedCommand limit(147, [](cardsim::CommandCall& call) {
    double x = 4.25;
    std::memcpy(call.reply + 12, &x, 8);
    call.replyBytes = 28;
    return 0;
  });
  double lim = 0;
  ASSERT_EQ(ECAT_McGetGroupVelLimitValue(0, 1, &lim), 0);
  EXPECT_EQ(lim, 4.25);
}

// Lines and the sized moves: the scalars each profile uses, the block sized
// by the group's count.
TEST_F(GroupCommands, LinesAndSizedMovesCarryTheGroupsCount) {
  // All eight numbers differ, so a position that lands in an end velocity's place, or the reverse,
  // is seen.
  const double pos[4] = {1, 2, 3, 4};
  const double ev[4] = {5, 6, 7, 8};
  // Four axes match the four entries of each array. The count decides how many values are read
  // from the caller's pointers, and so must not exceed what they hold.
  SetCount(2, 4);
  struct LineCase {
    const char* name;
    int32_t code;
    std::function<int32_t()> call;
    size_t bytes;
    std::function<void(const std::vector<uint8_t>&)> check;
  };
  // In the 1136-byte block, 580 is 1 for an absolute move and 0 for a relative one, and 581 tells
  // the profiles apart: 0 velocity, 2 PVT, 3 P2P, 4 time with velocity. Velocity is at 600, time
  // at 608, positions start at 44 and end velocities at 616. A scalar that the profile does not
  // use is expected to be 0.
  const LineCase cases[] = {
      {"P2P", 56, [&] { return ECAT_McGroupMoveLineAbs_P2P(0, 2, pos); }, 1136,
       [](const std::vector<uint8_t>& b) {
         EXPECT_EQ(Field<uint8_t>(b, 580), 1);
         EXPECT_EQ(Field<uint8_t>(b, 581), 3);
         EXPECT_EQ(Field<double>(b, 600), 0.0);
         EXPECT_EQ(Field<double>(b, 608), 0.0);
         EXPECT_EQ(Field<double>(b, 44 + 24), 4.0);
         // The slot after the fourth axis stays zero: the copy stops at the group's count.
         EXPECT_EQ(Field<double>(b, 44 + 32), 0.0);
       }},
      {"PVT", 56, [&] { return ECAT_McGroupMoveLineRel_PVT(0, 2, pos, ev, 2.5); }, 1136,
       [](const std::vector<uint8_t>& b) {
         EXPECT_EQ(Field<uint8_t>(b, 580), 0);
         EXPECT_EQ(Field<uint8_t>(b, 581), 2);
         EXPECT_EQ(Field<double>(b, 608), 2.5);
         EXPECT_EQ(Field<double>(b, 600), 0.0);
         // End velocities lie eight bytes apart from 616, so the fourth, 8.0, is at 640.
         EXPECT_EQ(Field<double>(b, 616), 5.0);
         EXPECT_EQ(Field<double>(b, 616 + 24), 8.0);
       }},
      {"PT with velocity", 56, [&] { return ECAT_McGroupMoveLineAbs_PTexT(0, 2, pos, 2.5, 9.0); }, 1136,
       [](const std::vector<uint8_t>& b) {
         EXPECT_EQ(Field<uint8_t>(b, 581), 4);
         EXPECT_EQ(Field<double>(b, 608), 2.5);
         EXPECT_EQ(Field<double>(b, 600), 9.0);
         EXPECT_EQ(Field<double>(b, 616), 0.0) << "end velocities only for PVT";
       }},
      {"velocity line", 56, [&] { return ECAT_McGroupMoveLineAbs(0, 2, pos, 9.0); }, 1136,
       [](const std::vector<uint8_t>& b) {
         EXPECT_EQ(Field<uint8_t>(b, 581), 0);
         EXPECT_EQ(Field<double>(b, 600), 9.0);
         EXPECT_EQ(Field<double>(b, 608), 0.0);
       }},
      {"466", 466, [&] { return ECAT_McGroupMoveLineRel_PT_Ex(0, 2, pos, 2.5); }, 20 + 32,
       [](const std::vector<uint8_t>& b) {
         // The sized line has a 20-byte head and then one double for each member: 20 + 4 * 8 = 52
         // bytes. The head has the group at 0, absolute or relative at 2, the profile at 3,
         // velocity at 4 and time at 12.
         EXPECT_EQ(Field<uint16_t>(b, 0), 2);
         EXPECT_EQ(Field<uint8_t>(b, 2), 0);
         EXPECT_EQ(Field<uint8_t>(b, 3), 1);
         EXPECT_EQ(Field<double>(b, 4), 0.0);
         EXPECT_EQ(Field<double>(b, 12), 2.5);
         EXPECT_EQ(Field<double>(b, 20 + 24), 4.0);
       }},
      {"532 on 4 axes", 532, [&] { return ECAT_McGroupMoveLineAbs_PT_LPF_Ex(0, 2, pos, 2.5); }, 52,
       [](const std::vector<uint8_t>& b) {
         EXPECT_EQ(Field<uint8_t>(b, 2), 1);
         EXPECT_EQ(Field<double>(b, 12), 2.5);
         EXPECT_EQ(Field<double>(b, 20), 1.0);
       }},
      {"462", 462, [&] { return ECAT_McGroupMoveLineAbs_PT_LPF(0, 2, pos, 2.5); }, 1136,
       [](const std::vector<uint8_t>& b) {
         EXPECT_EQ(Field<uint8_t>(b, 580), 1);
         EXPECT_EQ(Field<double>(b, 608), 2.5);
         EXPECT_EQ(Field<double>(b, 44), 1.0);
       }},
      {"506", 506, [&] { return ECAT_McGroupMoveVel_Ex(0, 2, ev); }, 4 + 32,
       [](const std::vector<uint8_t>& b) { EXPECT_EQ(Field<double>(b, 4 + 24), 8.0); }},
      {"189", 189, [&] { return ECAT_McGroupMoveVel(0, 2, ev); }, 1136,
       [](const std::vector<uint8_t>& b) { EXPECT_EQ(Field<double>(b, 44), 5.0); }},
      {"468 sends the count it copied", 468,
       [&] { return ECAT_McGroupMoveLineAbsAdv_S(0, 2, pos, 0, 10, 0, 100, 100, 1); }, 48 + 32,
       [](const std::vector<uint8_t>& b) {
         // This form has a longer head of 48 bytes, so the fourth position is at 48 + 24 = 72 and
         // the block ends at 80.
         EXPECT_EQ(Field<uint8_t>(b, 2), 1);
         EXPECT_EQ(Field<uint16_t>(b, 44), 1);
         EXPECT_EQ(Field<double>(b, 48 + 24), 4.0);
       }},
  };
  for (const LineCase& c : cases) {
    ScriptedCommand scripted(c.code, Answer(0));
    card_->ClearLog();
    ASSERT_EQ(c.call(), 0) << c.name;
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    // The sized commands change length with the group's count, while the long ones stay at 1136
    // bytes, so the length is checked before the fields are read.
    EXPECT_EQ(sent[0].params.size(), c.bytes) << c.name;
    EXPECT_EQ(Field<uint16_t>(sent[0].params, 0), 2) << c.name;
    c.check(sent[0].params);
  }
}

TEST_F(GroupCommands, BadArgumentsSendNothing) {
  const uint16_t entries[17] = {};
  const double pos[3] = {};
  // One more than the 16 members a profile move takes, which makes the first two rows fail with
  // -1109. The entries array has 17 elements to match.
  SetCount(1, 17);
  const std::pair<int32_t, std::function<int32_t()>> cases[] = {
      {-1109, [&] { return ECAT_McGroupMoveProfile(0, 1, entries, 1); }},
      {-1109, [&] { return ECAT_McGroupMoveProfile_Ex(0, 1, entries, 1); }},
      {-1018, [&] { return ECAT_McGroupMoveLineAbs(0, 1, nullptr, 1.0); }},
      {-1018, [&] { return ECAT_McGroupMoveLineAbs_PVT(0, 1, pos, nullptr, 1.0); }},
      {-1018, [&] { return ECAT_McGroupMoveVel_Ex(0, 1, nullptr); }},
      {-1018, [&] { return ECAT_McGroupMoveCircularAbs_CP_EP(0, 1, 1.0, 0, pos, nullptr); }},
      {-1018, [&] { return ECAT_McGroupMove3DCircularAbs_CP_Angle_Ex(0, 1, 1.0, 90, pos, nullptr); }},
      {-1018, [&] { return ECAT_McGroupMoveLineRelAdv_Ex(0, 1, nullptr, 0, 1, 0, 1, 1, 0); }},
      // Three points on one slanted line have no circle.
      {-1109, [&] {
         // With the current point at the origin, the three points are (0,0), (1,1) and (2,2). That
         // can be found out only after the card has been asked for the current point, so this row
         // sends one read and no arc.
         double b[3] = {1, 1, 0}, e[3] = {2, 2, 0};
         return ECAT_McGroupMoveCircularAbs_BP_EP_Ex(0, 1, 1.0, 0, b, e);
       }},
  };
  // Exactly 16 members is still accepted; group 0 is used so that group 1 keeps its 17.
  SetCount(0, 16);
  {
    ScriptedCommand ok(535, Answer(0));
    EXPECT_EQ(ECAT_McGroupMoveProfile_Ex(0, 0, entries, 1), 0) << "16 members fit";
  }
  // The current point of the collinear arc: the origin.
  ScriptedCommand origin(512, [](cardsim::CommandCall& call) {
    // Marks 4 + 24 bytes as answered, three coordinates after a 4-byte head, without writing a
    // value to them.
    call.replyBytes = 4 + 24;
    return 0;
  });
  card_->ClearLog();
  // All rows run under the one script for 512, and the log is looked at afterwards for the whole
  // set.
  for (const auto& [result, call] : cases) EXPECT_EQ(call(), result);
  for (const auto& rec : Sent()) EXPECT_EQ(rec.code, 512) << "only the read of the current point went out";
}

// The arcs: the current point read first (80 in the same hold, or the
// scaled reader 512), the solved arc in the long block (57) or the short
// one (534); a failed read sends no arc.
TEST_F(GroupCommands, ArcsSolveFromTheCurrentPointAndSendTheirBlock) {
  SetCount(1, 3);
  card_->ClearLog();
  // One script answers every replaced code: the read of the current point
  // (80 at 44, 512 at 4) with `readResult`, the arcs with 0.
  int32_t readResult = 0;
  // Holds readResult by reference, so the change to -7 further down reaches this same script. The
  // point it gives is (10, 0, 5), at 44 in the long reply and at 4 in the short one.
  ScriptFn script = [&readResult](cardsim::CommandCall& call) {
    if (call.code != 80 && call.code != 512) return 0;
    const uint32_t at = call.code == 80 ? 44 : 4;
    const double s[3] = {10, 0, 5};
    std::memcpy(call.reply + at, s, sizeof(s));
    call.replyBytes = at + 24;
    return readResult;
  };
  {
    ScriptedCommand read(80, script);
    ScriptedCommand arc(57, script);
    // Relative points from (10, 0): the border is (11, 1) and the end (12, 0), so the circle has
    // its centre at (11, 0) and radius 1. The call writes back into the caller's arrays: border
    // becomes the centre relative to the start, (1, 0), with its third value left at 7, and the
    // end's first value becomes the absolute 12.
    double border[3] = {1, 1, 7}, end[3] = {2, 0, 9};
    ASSERT_EQ(ECAT_McGroupMoveCircularRel_BP_EP(0, 1, 3.5, 0, border, end), 0);
    EXPECT_EQ(border[0], 1.0);
    EXPECT_EQ(border[1], 0.0);
    EXPECT_EQ(border[2], 7.0);
    EXPECT_EQ(end[0], 12.0);
    EXPECT_EQ(end[1], 0.0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 80);
    const auto& b = sent[1].params;
    ASSERT_EQ(b.size(), 1136u);
    EXPECT_EQ(Field<double>(b, 44), 1.0);
    EXPECT_EQ(Field<double>(b, 52), 0.0);
    EXPECT_EQ(Field<double>(b, 60), 7.0);
    // The normal is the third axis, so the arc lies in the plane of the first two.
    EXPECT_EQ(Field<double>(b, 556 + 16), 1.0);
    EXPECT_EQ(Field<uint8_t>(b, 580), 0);
    EXPECT_EQ(Field<uint8_t>(b, 582), 0);
    EXPECT_EQ(Field<uint8_t>(b, 583), 2);
    // From the centre, the start is at 180 degrees, the border at 90 and the end at 0. Passing
    // through the border therefore means a clockwise half turn, which is -180.
    EXPECT_NEAR(Field<double>(b, 584), -180.0, 1e-9);
    EXPECT_EQ(Field<double>(b, 600), 3.5);
  }
  {
    ScriptedCommand read(512, script);
    ScriptedCommand arc(534, script);
    const double centre[3] = {1, 2, 3}, normal[3] = {0, 1, 0};
    // The short arc block is 88 bytes: centre from 4, normal from 28, three one-byte fields at 52
    // to 54, then the angle at 56, height at 64 and velocity at 72. Angle and height are given as
    // -90 and 2.0, and the height goes out as -2.0.
    ASSERT_EQ(ECAT_McGroupMove3DConicalHelixAbs_CP_Angle_Ex(0, 1, 3.5, -90, 2.0, centre, normal, 0.25), 0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << "the centre-angle form reads no current point";
    const auto& b = sent[0].params;
    ASSERT_EQ(b.size(), 88u);
    EXPECT_EQ(Field<uint16_t>(b, 0), 1);
    EXPECT_EQ(Field<double>(b, 4 + 16), 3.0);
    EXPECT_EQ(Field<double>(b, 28 + 8), 1.0);
    EXPECT_EQ(Field<uint8_t>(b, 52), 1);
    EXPECT_EQ(Field<uint8_t>(b, 53), 2);
    EXPECT_EQ(Field<uint8_t>(b, 54), 3);
    EXPECT_EQ(Field<double>(b, 56), -90.0);
    EXPECT_EQ(Field<double>(b, 64), -2.0) << "the height takes the sign of the angle";
    EXPECT_EQ(Field<double>(b, 72), 3.5);
    EXPECT_EQ(Field<double>(b, 80), 0.25);
    // Start (10, 0) and end (12, 0) lie opposite each other about the centre (11, 0). Both ways
    // round are 180 degrees, so the sign alone shows which direction was taken. This form needs
    // the start point, so a read goes out before the arc.
    const double c2[3] = {11, 0, 0}, e2[3] = {12, 0, 0};
    ASSERT_EQ(ECAT_McGroupMoveCircularAbs_CP_EP_Ex(0, 1, 3.5, 1, c2, e2), 0);
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 512);
    EXPECT_NEAR(Field<double>(sent[1].params, 56), 180.0, 1e-9);
  }
  // A failed read of the current point sends no arc, in both generations.
  readResult = -7;
  for (int32_t code : {80, 512}) {
    ScriptedCommand read(code, script);
    // Both arc codes are scripted although neither should be sent: an arc that did go out would be
    // answered with 0 and be seen in the log.
    ScriptedCommand arc57(57, script);
    ScriptedCommand arc534(534, script);
    double border[3] = {1, 1, 0}, end[3] = {2, 0, 0};
    const int32_t r = code == 80 ? ECAT_McGroupMoveCircularAbs_BP_EP(0, 1, 1.0, 0, border, end)
                                 : ECAT_McGroupMoveCircularAbs_BP_EP_Ex(0, 1, 1.0, 0, border, end);
    EXPECT_EQ(r, -7);
    // On success the border is replaced by the centre; after a failed read that must not have
    // happened.
    EXPECT_EQ(border[0], 1.0) << "the caller's points stay as given";
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << code;
    EXPECT_EQ(sent[0].code, code);
  }
}

TEST_F(GroupCommands, PathRecordLayouts) {
  // All the path calls share code 275 and a 596-byte record, and the word at 8 tells them apart: 0
  // adds, 1 sets, 2 reads, 4 asks for the size and 5 starts the move. The script fills a reply for
  // 2 and 4 and just returns 0 for the others.
  ScriptedCommand path(275, [](cardsim::CommandCall& call) {
    uint16_t op;
    std::memcpy(&op, call.params + 8, 2);
    if (op == 2) {
      // Echoes the request first and then lays the answer over it: the value at 12, the type at 16
      // and the first double at 532.
      std::memcpy(call.reply, call.params, 596);
      uint32_t value = 77;
      std::memcpy(call.reply + 12, &value, 4);
      call.reply[16] = 9;
      double v = 1.5;
      std::memcpy(call.reply + 532, &v, 8);
      call.replyBytes = 596;
    } else if (op == 4) {
      uint16_t size = 12;
      std::memcpy(call.reply + 4, &size, 2);
      call.replyBytes = 596;
    }
    return 0;
  });
  card_->ClearLog();
  // Null vectors are allowed here and leave their part of the record zero, which the comparison of
  // all 596 bytes confirms.
  ASSERT_EQ(ECAT_McAddPathData(0, 3, 0xDEADBEEF, 4, nullptr, nullptr, nullptr), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params,
            Bytes(596).Put<uint16_t>(2, 3).Put<uint16_t>(8, 0).Put<uint32_t>(12, 0xDEADBEEF).Put<uint8_t>(16, 4).v());
  const double first[3] = {1, 2, 3};
  ASSERT_EQ(ECAT_McSetPathData(0, 3, 6, 1, 2, nullptr, first, nullptr), 0);
  sent = Sent();
  EXPECT_EQ(Field<uint16_t>(sent[0].params, 4), 6);
  EXPECT_EQ(Field<uint16_t>(sent[0].params, 8), 1);
  // The second vector starts at 532, so its third value is at 548. The third vector follows at 556
  // and stays zero because its pointer is null.
  EXPECT_EQ(Field<double>(sent[0].params, 532 + 16), 3.0);
  EXPECT_EQ(Field<double>(sent[0].params, 556), 0.0);
  // The four numbers differ in value so that their places can be told apart: the third argument
  // after the group, 0x3333, goes to 4, in front of 0x22 at 6. Here the group is at 0, where the
  // add call above has its 3 at 2.
  ASSERT_EQ(ECAT_McGroupMovePath(0, 3, 0x1111, 0x22, 0x3333, 0x44), 0);
  sent = Sent();
  EXPECT_EQ(sent[0].params, Bytes(596)
                                .Put<uint16_t>(0, 3)
                                .Put<uint16_t>(2, 0x1111)
                                .Put<uint16_t>(4, 0x3333)
                                .Put<uint8_t>(6, 0x22)
                                .Put<uint8_t>(7, 0x44)
                                .Put<uint16_t>(8, 5)
                                .v());
  uint32_t value = 0;
  uint8_t type = 0;
  double v3[3] = {};
  ASSERT_EQ(ECAT_McGetPathData(0, 3, 1, &value, &type, nullptr, v3, nullptr), 0);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(type, 9);
  // The 1.5 placed at 532 comes back through the second vector pointer, the same place the set
  // call writes to.
  EXPECT_EQ(v3[0], 1.5);
  uint16_t size = 0;
  ASSERT_EQ(ECAT_McGetPathDataSize(0, 3, &size), 0);
  EXPECT_EQ(size, 12);
  // The value pointer is required, while the first and third vectors could be null in the
  // successful read above.
  EXPECT_EQ(ECAT_McGetPathData(0, 3, 1, nullptr, &type, nullptr, nullptr, nullptr), -1018);
}

}  // namespace
}  // namespace ecattest
