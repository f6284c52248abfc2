// The power, reset, stop and halt blocks called as the kernel calls them,
// against the virtual card's axis model on its manual clock; what they do is
// read from the firmware's command log.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "block_rig.h"
#include "card_rig.h"
#include "handlers.h"
#include "power_rig.h"

namespace {

using namespace blocktest;
namespace sim = cardsim::motion;

constexpr int32_t kServoOn = 14, kDeviceStateEx = 369, kAxisStop = 112, kStop = 37, kQuickStop = 38,
                  kErrorReset = 36;

BlockRig ResetRig() {
  return BlockRig(MC_RESET_I, {{"Axis", Pin::kRecord}, {"Execute", Pin::kBool}, {"Done", Pin::kBool},
                               {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}});
}

// Status, Valid, Error, ErrorID.
std::vector<int64_t> PowerOut(const BlockRig& r) { return Values(r, {"Status", "Valid", "Error", "ErrorID"}); }
// Done, Busy, CommandAborted, Error, ErrorID.
std::vector<int64_t> StopOut(const BlockRig& r) {
  return Values(r, {"Done", "Busy", "CommandAborted", "Error", "ErrorID"});
}

class PowerBlocks : public CardRig {
 protected:
  PowerBlocks() : CardRig(2) {}
};

TEST_F(PowerBlocks, EnableSwitchesADisabledDriveOnAndIsValidOnceItStandsStill) {
  BlockClass cls(MC_POWER_I);
  BlockRig power = PowerRig(cls);
  power.Words("Axis", {0, 2});
  sim::SetInputBits(Card(), 2, 0x3);
  power.Cycle("Enable", true);
  EXPECT_EQ(PowerOut(power), (std::vector<int64_t>{0, 0, 0, 0}));
  ASSERT_EQ(Sent(kServoOn), 1u);
  EXPECT_EQ(At<uint16_t>(LastOf(kServoOn).params, 0), 2);
  EXPECT_EQ(At<uint16_t>(LastOf(kServoOn).params, 4), 1);
  EXPECT_EQ(Sent(kDeviceStateEx), 1u);

  ClearLog();
  power.Cycle();
  EXPECT_EQ(Axis(2).state, 1);
  EXPECT_EQ(PowerOut(power), (std::vector<int64_t>{1, 1, 0, 0}));  // Status: bit 5, the drive on
  EXPECT_EQ(Sent(kServoOn), 0u);
  EXPECT_EQ(Sent(kDeviceStateEx), 0u);  // the claim is kept
}

TEST_F(PowerBlocks, AMasterThatIsNotOperationalFailsTheBlock) {
  ASSERT_EQ(ECAT_StopDeviceOpTask(0), 0);
  BlockClass cls(MC_POWER_I);
  BlockRig power = PowerRig(cls);
  power.Words("Axis", {0, 1});
  power.Cycle("Enable", true);
  EXPECT_EQ(PowerOut(power), (std::vector<int64_t>{0, 0, 1, -1010}));
  EXPECT_EQ(Sent(kServoOn), 0u);
  // A failing state read reports its own code.
  Card().SetResultForCode(kDeviceStateEx, -1206);
  power.Cycle();
  EXPECT_EQ(power.Id("ErrorID"), -1206);
}

TEST_F(PowerBlocks, SwitchingOffAtStandstillWaitsForTheAxisToRestEitherWay) {
  BlockClass cls(MC_POWER_I);
  BlockRig power = PowerRig(cls);
  power.Words("Axis", {0, 4});
  On(4);
  struct Row {
    double velocity;
    bool off;
  };
  for (Row r : {Row{12.0, false}, Row{-500.0, false}, Row{5.0, true}}) {
    SCOPED_TRACE(r.velocity);
    sim::SetReportedVelocity(Card(), 4, r.velocity);
    ClearLog();
    power.Cycle("Enable", false);
    EXPECT_EQ(power.Get("Valid"), 0);
    EXPECT_EQ(power.Get("Error"), 0);
    EXPECT_EQ(SentWith(kServoOn, 4, 0), r.off ? 1u : 0u);
  }
  EXPECT_EQ(Axis(4).state, 0);
  ClearLog();
  power.Cycle();
  EXPECT_EQ(PowerOut(power), (std::vector<int64_t>{0, 1, 0, 0}));
  EXPECT_EQ(Sent(kServoOn), 0u);
}

TEST_F(PowerBlocks, SwitchingOffByAxisState) {
  BlockClass cls(MC_POWER_I);
  BlockRig power = PowerRig(cls);
  power.Words("Axis", {0, 5});
  On(5);
  power.Cycle("Enable", true);
  // ErrorStop with the drive still on: no reset (Status 1).
  sim::ForceErrorStop(Card(), 5, -77);
  ClearLog();
  power.Cycle("Enable", false);
  EXPECT_EQ(Sent(kErrorReset), 0u);
  EXPECT_EQ(PowerOut(power), (std::vector<int64_t>{1, 1, 0, 0}));
  // Moving: a quick stop, the axis held stopping until it rests.
  ASSERT_EQ(ECAT_McAxisErrorReset(0, 5), 0);
  ASSERT_EQ(ECAT_McAxisMoveVel(0, 5, 200.0), 0);
  Advance(500);
  ClearLog();
  power.Cycle();
  EXPECT_EQ(SentWith(kAxisStop, 2, 1), 1u);
  EXPECT_EQ(Axis(5).state, 3);
  ClearLog();
  power.Cycle();  // still braking: nothing
  EXPECT_EQ(Sent(kServoOn), 0u);
  EXPECT_EQ(power.Get("Valid"), 1);
  Advance(1000);
  power.Cycle();  // at rest: the stopping state cleared, the drive off
  EXPECT_EQ(SentWith(kAxisStop, 2, 2), 1u);
  EXPECT_EQ(SentWith(kServoOn, 4, 0), 1u);
  EXPECT_EQ(Axis(5).state, 0);
  // Coupled (SynchronizedMotion) and in no group: the group is asked, no
  // stop is sent.
  On(5);
  On(6);
  ASSERT_EQ(ECAT_McAxisGearIn(0, 6, 5, 1, 1, 0), 0);
  ASSERT_EQ(Axis(5).state, 7);
  ClearLog();
  power.Cycle();
  EXPECT_EQ(Codes(), (std::vector<int32_t>{417, 423, 173}));
  EXPECT_EQ(At<uint16_t>(LastOf(173).params, 0), 6);
  EXPECT_EQ(power.Get("Valid"), 1);
}

TEST_F(PowerBlocks, OneClaimPerCardAndAxis) {
  BlockClass cls(MC_POWER_I);
  BlockRig first = PowerRig(cls), second = PowerRig(cls), other = PowerRig(cls);
  first.Words("Axis", {0, 3});
  second.Words("Axis", {0, 3});
  other.Words("Axis", {1, 3});
  first.Cycle("Enable", true);
  other.Cycle("Enable", true);
  for (int i = 0; i < 3; ++i) {
    ClearLog();
    second.Cycle("Enable", true);
    EXPECT_EQ(PowerOut(second), (std::vector<int64_t>{0, 0, 1, -2039}));
    EXPECT_EQ(SentWith(kAxisStop, 2, 4), 1u);
    EXPECT_EQ(At<uint16_t>(LastOf(kAxisStop).params, 0), 3);
  }
  On(3, 0);  // the second's error stop happened; the owner clears and powers again
  ASSERT_EQ(ECAT_McAxisErrorReset(0, 3), 0);
  first.Cycle();
  other.Cycle();
  EXPECT_EQ(first.Get("Valid"), 1);
  EXPECT_EQ(other.Get("Valid"), 1);
  EXPECT_EQ(other.Get("Error"), 0);

  // A reference that changes drops the claim (-2039 for one cycle), error
  // stops the old axis that was powered, and claims the new one next cycle.
  first.Words("Axis", {0, 4});
  ClearLog();
  first.Cycle();
  EXPECT_EQ(first.Id("ErrorID"), -2039);
  EXPECT_EQ(SentWith(kAxisStop, 2, 4), 1u);
  first.Cycle();
  EXPECT_EQ(first.Get("Error"), 0);
  second.Cycle();  // axis 3 of card 0 is free again
  EXPECT_EQ(second.Get("Error"), 0);
}

TEST_F(PowerBlocks, TheEndOfAnInstanceStopsResetsAndSwitchesOffItsAxis) {
  BlockClass cls(MC_POWER_I);
  {
    BlockRig power = PowerRig(cls);
    power.Words("Axis", {0, 6});
    power.Cycle("Enable", true);
    power.Cycle();
    ClearLog();
    EXPECT_EQ(power.Command(7), 0u);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{kQuickStop, kErrorReset, kServoOn}));
    EXPECT_EQ(At<uint16_t>(LastOf(kServoOn).params, 4), 0);
    ClearLog();
    EXPECT_EQ(power.Command(7), 0u);  // no claim held any more
    EXPECT_TRUE(Log().empty());
  }
  BlockRig unclaimed = PowerRig(cls);
  EXPECT_EQ(unclaimed.Command(7), 0u);
  EXPECT_TRUE(Log().empty());
  // The axis is free for another instance.
  BlockRig next = PowerRig(cls);
  next.Words("Axis", {0, 6});
  next.Cycle("Enable", true);
  EXPECT_EQ(next.Get("Error"), 0);
}

TEST_F(PowerBlocks, InstancesAreNumberedByTheClass) {
  BlockClass cls(MC_POWER_I);
  BlockRig a = PowerRig(cls), b = PowerRig(cls);
  uint16_t na, nb;
  std::memcpy(&na, a.inst.data() + 20, 2);
  std::memcpy(&nb, b.inst.data() + 20, 2);
  EXPECT_EQ(na, 1);
  EXPECT_EQ(nb, 2);
  EXPECT_EQ(a.Command(8), 0u);
  std::memcpy(&na, a.inst.data() + 20, 2);
  EXPECT_EQ(na, 3);
}

TEST_F(PowerBlocks, BadReferencesSendNothing) {
  BlockClass cls(MC_POWER_I);
  BlockRig power = PowerRig(cls);
  BlockRig stop = StopRig(MC_STOP_I), halt = StopRig(MCV_HALT_I);
  BlockRig reset = ResetRig();
  for (BlockRig* r : {&power, &stop, &halt, &reset}) {
    for (auto ref : {std::pair<uint16_t, uint16_t>{16, 0}, {0, 32}}) {
      r->Words("Axis", {ref.first, ref.second});
      r->Cycle(r == &power ? "Enable" : "Execute", true);
      EXPECT_EQ(r->Id("ErrorID"), -2022);
      EXPECT_EQ(r->Get("Error"), 1);
      r->Cycle(r == &power ? "Enable" : "Execute", false);
    }
    r->Words("Axis", {0, 0});
    r->Offset("Axis", 510);  // the record runs past the structured area
    r->Cycle(r == &power ? "Enable" : "Execute", true);
    EXPECT_EQ(r->Id("ErrorID"), -2022);
    r->Cycle(r == &power ? "Enable" : "Execute", false);
  }
  EXPECT_TRUE(Log().empty());
}

TEST_F(PowerBlocks, ResetClearsAnErrorStopAndIsDoneOnceTheAxisLeavesIt) {
  BlockRig reset = ResetRig();
  reset.Words("Axis", {0, 1});
  On(1);
  sim::ForceErrorStop(Card(), 1, -77);
  reset.Cycle("Execute", true);
  EXPECT_EQ(Sent(kErrorReset), 1u);
  EXPECT_EQ(Values(reset, {"Done", "Busy", "Error"}), (std::vector<int64_t>{0, 1, 0}));
  reset.Cycle();
  EXPECT_EQ(Values(reset, {"Done", "Busy", "Error"}), (std::vector<int64_t>{1, 0, 0}));
  reset.Cycle("Execute", false);
  EXPECT_EQ(Values(reset, {"Done", "Busy", "Error"}), (std::vector<int64_t>{0, 0, 0}));
  // Not in ErrorStop: Done on the cycle after the edge, no reset sent.
  ClearLog();
  reset.Cycle("Execute", true);
  reset.Cycle();
  EXPECT_EQ(reset.Get("Done"), 1);
  EXPECT_EQ(Sent(kErrorReset), 0u);
  reset.Cycle("Execute", false);
  Card().SetResultForCode(kErrorReset, -1206);
  sim::ForceErrorStop(Card(), 1, -77);
  reset.Cycle("Execute", true);
  EXPECT_EQ(reset.Id("ErrorID"), -1206);
}

TEST_F(PowerBlocks, TheLastStopHolderToFallLetsTheAxisGo) {
  BlockClass cls(MC_STOP_I);
  BlockRig a = StopRig(MC_STOP_I, &cls), b = StopRig(MC_STOP_I, &cls);
  a.Words("Axis", {0, 2});
  b.Words("Axis", {0, 2});
  On(2);
  a.Cycle("Execute", true);
  b.Set("Quick", 1);
  b.Cycle("Execute", true);
  EXPECT_EQ(SentWith(kAxisStop, 2, 0), 1u);
  EXPECT_EQ(SentWith(kAxisStop, 2, 1), 1u);
  a.Cycle();
  EXPECT_EQ(StopOut(a), (std::vector<int64_t>{1, 0, 0, 0, 0}));  // at rest at once
  EXPECT_EQ(Axis(2).state, 3);

  ClearLog();
  a.Cycle("Execute", false);
  EXPECT_EQ(SentWith(kAxisStop, 2, 2), 0u);
  EXPECT_EQ(StopOut(a), (std::vector<int64_t>{0, 0, 0, 0, 0}));
  // Restarted with a stop that fails, then falling again: still no release.
  Card().SetResultForCode(kAxisStop, -1206);
  a.Cycle("Execute", true);
  EXPECT_EQ(StopOut(a), (std::vector<int64_t>{0, 0, 0, 1, -1206}));
  Card().ClearResultForCode(kAxisStop);
  a.Cycle("Execute", false);
  a.Cycle();
  EXPECT_EQ(SentWith(kAxisStop, 2, 2), 0u);
  EXPECT_EQ(Axis(2).state, 3);

  b.Cycle();
  b.Cycle("Execute", false);
  b.Cycle();
  EXPECT_EQ(SentWith(kAxisStop, 2, 2), 1u);
  EXPECT_EQ(Axis(2).state, 1);
}

// An application that ends (its instances ended before its class data is
// freed) leaves no stop holding an axis: the last holder lets it go.
TEST_F(PowerBlocks, StopsOfAnEndedApplicationLetTheAxisGo) {
  BlockClass cls(MC_STOP_I);
  BlockRig a = StopRig(MC_STOP_I, &cls), b = StopRig(MC_STOP_I, &cls);
  On(2);
  for (BlockRig* r : {&a, &b}) {
    r->Words("Axis", {0, 2});
    r->Cycle("Execute", true);
    r->Cycle();
    ASSERT_EQ(StopOut(*r), (std::vector<int64_t>{1, 0, 0, 0, 0}));
  }
  ASSERT_EQ(Axis(2).state, 3);
  ClearLog();
  EXPECT_EQ(a.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(SentWith(kAxisStop, 2, 2), 0u);  // b still holds it
  EXPECT_EQ(Axis(2).state, 3);
  EXPECT_EQ(b.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(SentWith(kAxisStop, 2, 2), 1u);
  EXPECT_EQ(Axis(2).state, 1);
  // An instance whose hold was already given up sends nothing more.
  ClearLog();
  EXPECT_EQ(b.Command(Z8FB_END_INSTANCE), 0u);
  EXPECT_EQ(SentWith(kAxisStop, 2, 2), 0u);
}

TEST_F(PowerBlocks, AStopFollowsTheAxisWhileHeld) {
  BlockClass cls(MC_STOP_I);
  BlockRig stop = StopRig(MC_STOP_I, &cls);
  stop.Words("Axis", {0, 3});
  On(3);
  ASSERT_EQ(ECAT_McAxisMoveVel(0, 3, 300.0), 0);
  Advance(500);
  stop.Cycle("Execute", true);
  EXPECT_EQ(StopOut(stop), (std::vector<int64_t>{0, 1, 0, 0, 0}));
  stop.Cycle();
  EXPECT_EQ(stop.Get("Busy"), 1);  // still braking
  Advance(1000);
  stop.Cycle();
  EXPECT_EQ(stop.Get("Done"), 1);
  // The axis error stops while held: the axis's code.
  sim::ForceErrorStop(Card(), 3, -3100);
  stop.Cycle();
  EXPECT_EQ(StopOut(stop), (std::vector<int64_t>{0, 0, 0, 1, -3100}));
  // A failing clear on release is reported and tried again.
  ASSERT_EQ(ECAT_McAxisErrorReset(0, 3), 0);
  stop.Cycle("Execute", false);
  BlockRig other = StopRig(MC_STOP_I, &cls);
  other.Words("Axis", {0, 3});
  other.Cycle("Execute", true);
  other.Cycle();
  Card().SetResultForCode(kAxisStop, -1206);
  other.Cycle("Execute", false);
  EXPECT_EQ(other.Id("ErrorID"), -1206);
  Card().ClearResultForCode(kAxisStop);
  ClearLog();
  other.Cycle();
  EXPECT_EQ(SentWith(kAxisStop, 2, 2), 1u);
  EXPECT_EQ(Axis(3).state, 1);
  // Disabled while busy: aborted.
  ASSERT_EQ(ECAT_McAxisMoveVel(0, 3, 300.0), 0);
  Advance(500);
  other.Cycle("Execute", true);
  sim::SwitchOn(Card(), 3, false);
  other.Cycle("Execute", false);
  EXPECT_EQ(StopOut(other), (std::vector<int64_t>{0, 0, 1, 0, 0}));
}

// An online change initialises every class's data again (command 4), then
// sends command 8 to each instance that lives on.
void OnlineChange(BlockClass& cls, std::initializer_list<BlockRig*> living) {
  BlockRig& any = **living.begin();
  any.handler(Z8FB_INIT_CLASS, any.vm.db(), cls.data(), nullptr, nullptr);
  for (BlockRig* r : living) EXPECT_EQ(r->Command(Z8FB_RENUMBER), 0u);
}

TEST_F(PowerBlocks, ClaimsAndStopHoldsOutliveAnOnlineChange) {
  BlockClass power(MC_POWER_I);
  BlockRig owner = PowerRig(power), latecomer = PowerRig(power);
  owner.Words("Axis", {0, 3});
  latecomer.Words("Axis", {0, 3});
  owner.Cycle("Enable", true);
  OnlineChange(power, {&owner, &latecomer});
  latecomer.Cycle("Enable", true);
  EXPECT_EQ(PowerOut(latecomer), (std::vector<int64_t>{0, 0, 1, -2039}));
  owner.Cycle();
  EXPECT_EQ(owner.Get("Error"), 0);

  BlockClass stop(MC_STOP_I);
  BlockRig a = StopRig(MC_STOP_I, &stop), b = StopRig(MC_STOP_I, &stop);
  a.Words("Axis", {0, 2});
  b.Words("Axis", {0, 2});
  On(2);
  a.Cycle("Execute", true);
  b.Cycle("Execute", true);
  OnlineChange(stop, {&a, &b});
  ClearLog();
  a.Cycle("Execute", false);
  a.Cycle();
  EXPECT_EQ(SentWith(kAxisStop, 2, 2), 0u);
  EXPECT_EQ(Axis(2).state, 3);
  b.Cycle("Execute", false);
  b.Cycle();
  EXPECT_EQ(SentWith(kAxisStop, 2, 2), 1u);
  EXPECT_EQ(Axis(2).state, 1);
}

// A hold whose release failed stays with the axis it holds, whatever
// reference the instance is started with next: that axis is let go once the
// instance falls, and the count of the other axis is not touched.
TEST_F(PowerBlocks, AHoldLeftByAFailedReleaseIsGivenUpOnItsOwnAxis) {
  const std::vector<std::vector<uint16_t>> restarts = {{0, 5}, {16, 0}, {0, 32}};
  for (const auto& ref : restarts) {
    SCOPED_TRACE(testing::Message() << "restarted on " << ref[0] << "," << ref[1]);
    BlockClass cls(MC_STOP_I);
    BlockRig a = StopRig(MC_STOP_I, &cls), b = StopRig(MC_STOP_I, &cls);
    a.Words("Axis", {0, 2});
    b.Words("Axis", {0, 2});
    On(2);
    On(5);
    a.Cycle("Execute", true);
    a.Cycle();
    ASSERT_EQ(a.Get("Done"), 1);
    Card().SetResultForCode(kAxisStop, -1206);
    a.Cycle("Execute", false);
    EXPECT_EQ(a.Id("ErrorID"), -1206);
    Card().ClearResultForCode(kAxisStop);
    a.Words("Axis", {ref[0], ref[1]});
    a.Cycle("Execute", true);
    a.Cycle("Execute", false);
    a.Cycle();
    EXPECT_EQ(a.Get("Error"), 0);
    // Axis 2 is free: another stop holds it and lets it go.
    b.Cycle("Execute", true);
    b.Cycle("Execute", false);
    b.Cycle();
    EXPECT_EQ(Axis(2).state, 1);
    EXPECT_EQ(Axis(5).state, 1);
  }
}

TEST_F(PowerBlocks, HaltWaitsForTheStopToFinish) {
  BlockRig halt = StopRig(MCV_HALT_I);
  halt.Words("Axis", {0, 4});
  On(4);
  ASSERT_EQ(ECAT_McAxisMoveVel(0, 4, 300.0), 0);
  Advance(500);
  halt.Cycle("Execute", true);
  EXPECT_EQ(Sent(kStop), 1u);
  EXPECT_EQ(StopOut(halt), (std::vector<int64_t>{0, 1, 0, 0, 0}));
  Advance(1000);
  halt.Cycle("Execute", false);
  EXPECT_EQ(StopOut(halt), (std::vector<int64_t>{1, 0, 0, 0, 0}));
  halt.Cycle();
  EXPECT_EQ(StopOut(halt), (std::vector<int64_t>{0, 0, 0, 0, 0}));
  halt.Set("Quick", 1);
  Card().SetResultForCode(kQuickStop, -1206);
  halt.Cycle("Execute", true);
  EXPECT_EQ(StopOut(halt), (std::vector<int64_t>{0, 0, 0, 1, -1206}));
}

}  // namespace
