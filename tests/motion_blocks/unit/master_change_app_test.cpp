// An application made by the code builder with two EM_INITMASTER_I and two
// EM_WRITESDO_I instances on card 0, built by the kernel with Fb_Ostrel.so
// loaded from the runtime's folder, changed online while the first of each
// pair is in the middle of its work: the change must not free the card for
// the second.
#include <gtest/gtest.h>

#include <ostream>

#include "app_rig.h"
#include "card_driver/slave_sim.h"
#include "z8/change.h"

namespace master_change_app_test {

using namespace z8test;
namespace sim = cardsim::motion;
namespace slaves = cardsim::slaves;

// BOOL / USINT variables: the masters', then the writes' pins.
enum : uint16_t { kM1Exec = 1, kM1Done, kM1Busy, kM1Error, kM2Exec, kM2Done, kM2Busy, kM2Error, kTask2 };
enum : uint16_t { kW1Exec = 10, kW1Done, kW1Busy, kW1Error, kW2Exec, kW2Done, kW2Busy, kW2Error, kSubIndex };
// UINT: card, task value 1, slave, object index, size.
enum : uint16_t { kCard = 1, kTask1, kSlaveNo, kIndex, kSize };
// DINT: the ErrorIDs, task value 3, the two values written.
enum : uint16_t { kM1Id = 1, kM2Id, kTask3, kData1, kData2, kW1Id, kW2Id };
constexpr uint16_t kTimeout = 1;
constexpr uint16_t kSlave = 5, kObject = 0x6060;
constexpr int32_t kStopOpTask = 9, kStartOpTask = 538, kRequestWrite = 104;

CodeBuilder MasterApp() {
  CodeBuilder b = MinimalApp();
  b.appExec(0x44, 0x55);  // a code that may be changed online
  b.table(kCount8, 18).table(kCount16, 5).table(kCount32, 7).table(kCountTime, 1);
  b.init16(kSlaveNo, kSlave).init16(kIndex, kObject).init16(kSize, 1);
  b.init32(kData1, 8).init32(kData2, 6).initTime(kTimeout, 500);
  SetClassList(b, {{100, 1, "EM_INITMASTER_I"}, {101, 1, "EM_WRITESDO_I"}});
  SetInstances(b, {{0, 100, 0x10}, {0, 100, 0x11}, {0, 101, 0x12}, {0, 101, 0x13}});
  SetInstanceNames(b, {"MASTER1", "MASTER2", "WRITE1", "WRITE2"});
  b.program({287, 1, 9, kCard, kM1Exec, kTask1, kTask2, kTask3, kM1Done, kM1Busy, kM1Error, kM1Id,
             287, 2, 9, kCard, kM2Exec, kTask1, kTask2, kTask3, kM2Done, kM2Busy, kM2Error, kM2Id,
             287, 3, 12, kCard, kSlaveNo, kW1Exec, kIndex, kSubIndex, kSize, kData1, kTimeout, kW1Done, kW1Busy,
             kW1Error, kW1Id,
             287, 4, 12, kCard, kSlaveNo, kW2Exec, kIndex, kSubIndex, kSize, kData2, kTimeout, kW2Done, kW2Busy,
             kW2Error, kW2Id, 68});
  return b;
}

struct Outputs {
  uint8_t done, busy, error;
  int32_t errorId;
  bool operator==(const Outputs&) const = default;
};
void PrintTo(const Outputs& o, std::ostream* os) {
  *os << "{Done " << int(o.done) << ", Busy " << int(o.busy) << ", Error " << int(o.error) << ", ErrorID "
      << o.errorId << "}";
}

class MasterChangeApp : public blocktest::AppRig {
 protected:
  void SetUp() override {
    app_ = MasterApp();
    // The master is left for the application to start.
    Start(app_, 2, false);
    slaves::Identity id;
    id.position = 4;
    slaves::AddSlave(*card, kSlave, id);
    slaves::SetObject(*card, kSlave, kObject, 0, 0);
    slaves::SetSdoRunning(*card, 3);  // a write runs three queries before it ends
    card->ClearLog();
  }

  // The same code applied online, as the runtime applies a change: checked,
  // then the machine rebuilt with the change flag set.
  void OnlineChange() {
    update_ = app_.build();
    CodeImage image{update_.data(), update_.size()};
    ASSERT_EQ(VmCheckChange(image, db), 0);
    VmStatus(db)->optionFlags |= Z8O_ONLINE_CHANGE;
    ASSERT_EQ(VmApplyChange(image, db, clock), 0);
    VmStatus(db)->optionFlags &= ~static_cast<uint32_t>(Z8O_ONLINE_CHANGE);
  }

  size_t Sent(int32_t code) {
    size_t n = 0;
    for (auto& r : card->Log()) n += r.code == code;
    return n;
  }

  Outputs Master(int n) {
    return n == 1 ? Outputs{B(kM1Done), B(kM1Busy), B(kM1Error), D(kM1Id)}
                  : Outputs{B(kM2Done), B(kM2Busy), B(kM2Error), D(kM2Id)};
  }
  Outputs Write(int n) {
    return n == 1 ? Outputs{B(kW1Done), B(kW1Busy), B(kW1Error), D(kW1Id)}
                  : Outputs{B(kW2Done), B(kW2Busy), B(kW2Error), D(kW2Id)};
  }

  CodeBuilder app_;
  Bytes update_;  // the changed code stays in place while the machine lives
};

const Outputs kBusy{0, 1, 0, 0}, kDone{1, 0, 0, 0}, kInUse{0, 0, 1, -2024};

TEST_F(MasterChangeApp, AnOnlineChangeKeepsTheCardForAStartAndAWriteInProgress) {
  Set8(kM1Exec, 1);
  Set8(kW1Exec, 1);
  Cycle();
  ASSERT_EQ(Master(1), kBusy);
  ASSERT_EQ(Write(1), kBusy);
  ASSERT_EQ(Sent(kStopOpTask), 1u);
  ASSERT_EQ(Sent(kRequestWrite), 1u);

  OnlineChange();
  card->ClearLog();
  Set8(kM2Exec, 1);
  Set8(kW2Exec, 1);
  Cycle();
  EXPECT_EQ(Master(2), kInUse);
  EXPECT_EQ(Write(2), kInUse);
  EXPECT_EQ(Sent(kStopOpTask), 0u) << "the second start must not stop the first one's operation task";
  EXPECT_EQ(Sent(kRequestWrite), 0u) << "the second write must not replace the first one's request";

  // The first of each pair ends with its own result.
  for (int i = 0; i < 50 && !(B(kM1Done) && B(kW1Done)); ++i) Cycle(100);
  EXPECT_EQ(Master(1), kDone);
  EXPECT_EQ(Write(1), kDone);
  uint32_t value = 0;
  ASSERT_TRUE(slaves::ObjectValue(*card, kSlave, kObject, 0, &value));
  EXPECT_EQ(value, 8u);
  EXPECT_EQ(Sent(kStopOpTask), 0u);
  EXPECT_EQ(Sent(kStartOpTask), 1u);
  EXPECT_EQ(Master(2), kInUse);
  EXPECT_EQ(Write(2), kInUse);

  // The write's end gives its card back; the start keeps it until its
  // Execute falls.
  Set8(kW2Exec, 0);
  Set8(kM2Exec, 0);
  Cycle();
  Set8(kW2Exec, 1);
  Set8(kM2Exec, 1);
  Cycle();
  EXPECT_EQ(Write(2), kBusy);
  EXPECT_EQ(Master(2), kInUse);
}

}  // namespace master_change_app_test
