// An axis's settings in its drive's object dictionary: the velocity-mode
// objects scaled to pulses, and the homing-signal logic of the drives that
// have one, against the virtual card's slaves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "card_driver/slave_sim.h"
#include "card_record.h"
#include "maker_constants.h"
#include "motion_fixture.h"
#include "zorvex/axis_params.h"

namespace {

using ecattest::Bytes;
using ecattest::MotionCard;
namespace slaves = cardsim::slaves;

// One SDO command as the card receives it.
struct Sent {
  // The tests meet three codes: 7 writes an object, 6 reads one, and 3 is the identity read that
  // goes ahead of the homing-logic objects.
  int32_t code = 0;
  uint16_t slave = 0, index = 0;
  uint8_t subindex = 0;
  uint16_t size = 0;
  uint32_t value = 0;  // writes only
};

// Lays the command out as the card's parameter block: slave at byte 0, index at 2, subindex at 4,
// size at 6, and for a write the value at 8. A write is therefore 12 bytes and a read 8; the value
// always takes four bytes, even when size says 1 or 2.
std::vector<uint8_t> Block(const Sent& s) {
  Bytes b(s.code == 7 ? 12 : 8);
  b.Put<uint16_t>(0, s.slave).Put<uint16_t>(2, s.index).Put<uint8_t>(4, s.subindex).Put<uint16_t>(6, s.size);
  if (s.code == 7) b.Put<uint32_t>(8, s.value);
  return b.v();
}

class AxisSdo : public MotionCard {
 protected:
  // Axes 0..3 on slaves 11..14 (sub-axes 0, 1, 2, 0); axis 4 has no slave.
  void MapDrives() {
    const uint16_t slaveNo[5] = {11, 12, 13, 14, 0xFFFF};
    const uint16_t subs[5] = {0, 1, 2, 0, 0};
    // The set-up may itself send commands, so the log is cleared after it and a test sees only its
    // own.
    ASSERT_EQ(ECAT_McInit(0, slaveNo, subs, 5), 0);
    card_->ClearLog();
  }
  // The commands the card received since the last clear, each against what the table says.
  void ExpectSent(const std::vector<Sent>& want) {
    auto log = card_->Log();
    // The sizes must match before the loop, which indexes the log by the expected entries. A
    // mismatch leaves this helper only; the test that called it runs on.
    ASSERT_EQ(log.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(log[i].code, want[i].code) << i;
      // Identity reads are compared by code alone, so an expected entry for one needs no more than
      // {3}.
      if (want[i].code == 6 || want[i].code == 7) {
        EXPECT_EQ(log[i].params, Block(want[i])) << i;
      }
    }
  }
  // Reads the value back from the simulated slave, not from the log. If the object is missing, the
  // filler value is returned and the caller's comparison normally fails as well.
  uint32_t Object(uint16_t slave, uint16_t index, uint8_t sub) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(slaves::ObjectValue(*card_, slave, index, sub, &v));
    return v;
  }
};

TEST_F(AxisSdo, VelocityLimitIsWrittenInPulsesToTheAxisSlave) {
  MapDrives();
  // At 1000 pulses per unit the limits 2 and 3 become 2000 and 3000, the minimum in subindex 1 and
  // the maximum in subindex 2.
  ASSERT_EQ(ECAT_McSetAxisPPU(0, 1, 1000.0), 0);
  slaves::AddSlave(*card_, 12, {});
  slaves::SetObject(*card_, 12, 0x6046, 1, 0);
  slaves::SetObject(*card_, 12, 0x6046, 2, 0);
  card_->ClearLog();
  // A value the call would not produce by itself: finding 77 again shows that success leaves the
  // abort code untouched.
  int32_t abort = 77;
  ASSERT_EQ(ECAT_McSetAxisVl_VelLimit(0, 1, 2, 3, &abort), 0);
  ExpectSent({{7, 12, 0x6046, 1, 4, 2000}, {7, 12, 0x6046, 2, 4, 3000}});
  EXPECT_EQ(Object(12, 0x6046, 1), 2000u);
  EXPECT_EQ(Object(12, 0x6046, 2), 3000u);
  EXPECT_EQ(abort, 77);

  // A refused first write ends the call with its abort code.
  slaves::RefuseObject(*card_, 12, 0x6046, 1, 0x06090030);
  card_->ClearLog();
  EXPECT_EQ(ECAT_McSetAxisVl_VelLimit(0, 1, 5, 6, &abort), slaves::kSdoRefused);
  EXPECT_EQ(abort, 0x06090030);
  ExpectSent({{7, 12, 0x6046, 1, 4, 5000}});
  // The maximum still holds the 3000 of the first call, as the second write was not sent.
  EXPECT_EQ(Object(12, 0x6046, 2), 3000u);
}

TEST_F(AxisSdo, RampsAndPoleNumberWriteTheirObjects) {
  MapDrives();
  ASSERT_EQ(ECAT_McSetAxisPPU(0, 3, 2.5), 0);
  slaves::AddSlave(*card_, 14, {});
  for (uint16_t index : {0x6048, 0x6049, 0x604A}) {
    slaves::SetObject(*card_, 14, index, 1, 0);
    slaves::SetObject(*card_, 14, index, 2, 0);
  }
  slaves::SetObject(*card_, 14, 0x604D, 0, 0);
  struct Case {
    const char* name;
    uint16_t index;
    std::function<int32_t(int32_t*)> call;
  };
  std::vector<Case> cases = {
      {"Acc", 0x6048, [](int32_t* a) { return ECAT_McSetAxisVl_Acc(0, 3, 401, 0x1234, a); }},
      {"Dec", 0x6049, [](int32_t* a) { return ECAT_McSetAxisVl_Dec(0, 3, 401, 0x1234, a); }},
      {"QS_Dec", 0x604A, [](int32_t* a) { return ECAT_McSetAxisVl_QS_Dec(0, 3, 401, 0x1234, a); }},
  };
  for (const Case& c : cases) {
    card_->ClearLog();
    // A null abort pointer is accepted, here and in the pole number call.
    ASSERT_EQ(c.call(nullptr), 0) << c.name;
    // 401 x 2.5 = 1002.5, truncated; the time unscaled in 2 bytes.
    ExpectSent({{7, 14, c.index, 1, 4, 1002}, {7, 14, c.index, 2, 2, 0x1234}});
    EXPECT_EQ(Object(14, c.index, 2), 0x1234u) << c.name;
  }
  card_->ClearLog();
  ASSERT_EQ(ECAT_McSetAxisVl_PoleNumber(0, 3, 8, nullptr), 0);
  // The pole number goes unscaled into subindex 0 as a single byte, whatever the axis's pulses per
  // unit.
  ExpectSent({{7, 14, 0x604D, 0, 1, 8}});
}

TEST_F(AxisSdo, VelocityModeRefusesBeforeAnySdo) {
  MapDrives();
  auto& rec = zorvex::Card(0);
  struct Case {
    const char* name;
    uint16_t axis;
    double ppu;
    uint32_t value;
    int32_t result;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Axis 5 lies beyond the five that were mapped, and axis 4 is mapped without a slave. 5000 x 1e6
  // is 5e9, above the 4294967295 an unsigned 32-bit object can hold; 1 x -2.0 is below zero.
  for (Case c : {Case{"axis not mapped", 5, 1.0, 1, -1104}, Case{"no slave", 4, 1.0, 1, -1028},
                 Case{"too many pulses", 0, 1e6, 5000, -1017}, Case{"negative pulses", 0, -2.0, 1, -1017},
                 Case{"not a number", 0, nan, 1, -1017}}) {
    SCOPED_TRACE(c.name);
    // The factor is put straight into the card's record, so that values such as a negative one or
    // NaN reach the conversion whatever the setter would say to them.
    rec.axisPulsesPerUnit[c.axis < 64 ? c.axis : 0] = c.ppu;
    card_->ClearLog();
    int32_t abort = 5;
    // The minimum is 1, which fits even at 1e6 pulses per unit; only the maximum overflows. The
    // empty log then proves that both values are converted before the first is written.
    EXPECT_EQ(ECAT_McSetAxisVl_VelLimit(0, c.axis, 1, c.value, &abort), c.result);
    EXPECT_EQ(ECAT_McSetAxisVl_Acc(0, c.axis, c.value, 1, &abort), c.result);
    EXPECT_EQ(abort, 5);
    EXPECT_TRUE(card_->Log().empty());
  }
  // The largest count that fits is taken.
  rec.axisPulsesPerUnit[0] = 1.0;
  slaves::AddSlave(*card_, 11, {});
  slaves::SetObject(*card_, 11, 0x6046, 1, 0);
  slaves::SetObject(*card_, 11, 0x6046, 2, 0);
  EXPECT_EQ(ECAT_McSetAxisVl_VelLimit(0, 0, 0, 4294967295u, nullptr), 0);
  EXPECT_EQ(Object(11, 0x6046, 2), 4294967295u);
  EXPECT_EQ(ECAT_McSetAxisVl_PoleNumber(0, 4, 2, nullptr), -1028);
  EXPECT_EQ(ECAT_McSetAxisVl_PoleNumber(16, 0, 2, nullptr), -1201);
  EXPECT_EQ(ECAT_McSetAxisVl_PoleNumber(1, 0, 2, nullptr), -1203);
}

// ---- homing-signal logic ----

TEST_F(AxisSdo, HomeLogicOfTheVendorDriveWritesItsSixObjectsAndReadsThreeBack) {
  MapDrives();
  slaves::AddSlave(*card_, 11, {0, 0x66F, 0x1, 0, 0, "drive"});
  card_->ClearLog();
  // Any nonzero low byte counts as on: 2 switches logic3 on, while 0x100 has a low byte of 0 and
  // leaves logic2 off. The objects run against the arguments, logic3 in 0x3404 and logic1 in
  // 0x3406.
  ASSERT_EQ(ECAT_McSetAxisHomeLogic_zezaroz(0, 0, 1, 0x100, 2), 0);
  ExpectSent({{3},
              {7, 11, 0x3401, 0, 4, 0},
              {7, 11, 0x3402, 0, 4, 0},
              {7, 11, 0x3403, 0, 4, 0},
              {7, 11, 0x3404, 0, 4, 0x222222},  // logic3 on
              {7, 11, 0x3405, 0, 4, 0x818181},  // logic2: low byte 0, off
              {7, 11, 0x3406, 0, 4, 0x020202}});  // logic1 on
  uint8_t l1 = 9, l2 = 9, l3 = 9;
  card_->ClearLog();
  ASSERT_EQ(ECAT_McGetAxisHomeLogic_zezaroz(0, 0, &l1, &l2, &l3), 0);
  ExpectSent({{3}, {6, 11, 0x3404, 0, 4}, {6, 11, 0x3405, 0, 4}, {6, 11, 0x3406, 0, 4}});
  EXPECT_EQ(l1, 1);
  EXPECT_EQ(l2, 0);
  EXPECT_EQ(l3, 1);

  // A code that is neither: -1140, the logics read before it stay set.
  slaves::SetObject(*card_, 11, 0x3405, 0, 0x123456);
  l1 = l2 = l3 = 9;
  // Reading starts with logic3, so l3 is already set when 0x3405 fails; l2 and l1 keep their 9.
  EXPECT_EQ(ECAT_McGetAxisHomeLogic_zezaroz(0, 0, &l1, &l2, &l3), -1140);
  EXPECT_EQ(l3, 1);
  EXPECT_EQ(l2, 9);
  EXPECT_EQ(l1, 9);

  // A refused write stops the sequence there.
  slaves::RefuseObject(*card_, 11, 0x3402, 0, 0x08000022);
  card_->ClearLog();
  EXPECT_EQ(ECAT_McSetAxisHomeLogic_zezaroz(0, 0, 0, 0, 0), slaves::kSdoRefused);
  // The write to 0x3401 is not taken back, and the four objects after 0x3402 are not sent.
  ExpectSent({{3}, {7, 11, 0x3401, 0, 4, 0}, {7, 11, 0x3402, 0, 4, 0}});
}

TEST_F(AxisSdo, HomeLogicOfTheMakersModulesUsesTheAxisInsideTheModule) {
  MapDrives();
  // Axis 1 is sub-axis 1 of a per-axis module, axis 2 sub-axis 2 of a drive with one shared object.
  slaves::AddSlave(*card_, 12, {0, maker::MakerVendorId, maker::HomeLogicPerAxisProducts[1], 0, 0, "module"});
  slaves::AddSlave(*card_, 13, {0, maker::MakerVendorId, maker::HomeLogicSharedObjectProducts[0], 0, 0, "drive"});
  card_->ClearLog();
  // The module takes logic1 and logic2 only. The 7 is stored as 1 in subindex 0x30, logic2 goes to
  // 0x31, and logic3 is ignored.
  ASSERT_EQ(ECAT_McSetAxisHomeLogic_zezaroz(0, 1, 7, 0, 1), 0);
  ExpectSent({{3}, {7, 12, 0x8112, 0x30, 1, 1}, {7, 12, 0x8112, 0x31, 1, 0}});
  uint8_t l1 = 9, l2 = 9, l3 = 9;
  card_->ClearLog();
  ASSERT_EQ(ECAT_McGetAxisHomeLogic_zezaroz(0, 1, &l1, &l2, &l3), 0);
  ExpectSent({{3}, {6, 12, 0x8112, 0x30, 1}, {6, 12, 0x8112, 0x31, 1}});
  EXPECT_EQ(l1, 1);
  EXPECT_EQ(l2, 0);
  // 255 marks a logic this kind of slave does not have.
  EXPECT_EQ(l3, 255);

  card_->ClearLog();
  ASSERT_EQ(ECAT_McSetAxisHomeLogic_zezaroz(0, 2, 0, 1, 0x200), 0);  // only logic3's low byte counts: 0
  // Sub-axis 2 lands in subindex 3 of the shared object, and only logic3 is written.
  ExpectSent({{3}, {7, 13, 0x2001, 3, 1, 0}});
  ASSERT_EQ(ECAT_McSetAxisHomeLogic_zezaroz(0, 2, 0, 0, 1), 0);
  l1 = l2 = l3 = 9;
  ASSERT_EQ(ECAT_McGetAxisHomeLogic_zezaroz(0, 2, &l1, &l2, &l3), 0);
  EXPECT_EQ(l1, 255);
  EXPECT_EQ(l2, 255);
  EXPECT_EQ(l3, 1);
}

TEST_F(AxisSdo, HomeLogicOfAnUnknownDriveIsRefusedAfterItsIdentity) {
  MapDrives();
  slaves::AddSlave(*card_, 11, {0, 0x1234, 0x1, 0, 0, "other"});
  // The maker's vendor with a product of neither pair is unknown too.
  slaves::AddSlave(*card_, 12, {0, maker::MakerVendorId, 0x1, 0, 0, "other"});
  for (uint16_t axis : {0, 1}) {
    card_->ClearLog();
    uint8_t l = 9;
    EXPECT_EQ(ECAT_McSetAxisHomeLogic_zezaroz(0, axis, 1, 1, 1), -1028);
    EXPECT_EQ(ECAT_McGetAxisHomeLogic_zezaroz(0, axis, &l, &l, &l), -1028);
    // One identity read for the setter and one for the getter, with no object touched by either.
    ExpectSent({{3}, {3}});
    EXPECT_EQ(l, 9);
  }
  // A slave the network does not have: the identity read's failure.
  card_->ClearLog();
  // Axis 2 is mapped to slave 13, which this test has not added.
  EXPECT_EQ(ECAT_McSetAxisHomeLogic_zezaroz(0, 2, 1, 1, 1), slaves::kNoSlave);
  ExpectSent({{3}});
  card_->ClearLog();
  // Without a slave, or without a mapping, the call ends before even the identity read, hence the
  // empty log.
  EXPECT_EQ(ECAT_McSetAxisHomeLogic_zezaroz(0, 4, 1, 1, 1), -1028);
  EXPECT_EQ(ECAT_McSetAxisHomeLogic_zezaroz(0, 5, 1, 1, 1), -1104);
  EXPECT_TRUE(card_->Log().empty());
}

}  // namespace
