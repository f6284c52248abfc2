// A card whose busy flag jams in the middle of one task's chunked transfer
// while another task's transfer waits for the card: the jammed one ends with
// the time-out, and the waiting one then goes through whole.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "motion_fixture.h"
#include "scripted_command.h"

namespace ecattest {
namespace {

class TransferJamThreads : public MotionCard {};

TEST_F(TransferJamThreads, AJamInOneTasksTableEndsItAndAnotherTasksTableGoesThrough) {
  ECAT_SetDeviceCmdDataTimeOut(0, 50);
  std::vector<double> profile(200), cam(200);
  for (size_t i = 0; i < 200; ++i) {
    profile[i] = 0.5 * static_cast<double>(i);
    cam[i] = -2.0 * static_cast<double>(i);
  }
  int32_t jammed = 1, waiting = 1;
  {
    const cardsim::CommandHandler write = cardsim::CommandFor(33);
    int calls = 0;
    ScriptedCommand jam(33, [&](cardsim::CommandCall& call) {
      return ++calls == 2 ? cardsim::kNoAnswer : write(call);
    });
    std::thread first([&] { jammed = ECAT_McSetProfileData(0, 1, profile.data(), 200); });
    std::thread second([&] { waiting = ECAT_McSetEcamTable(0, 1, cam.data(), 200); });
    first.join();
    second.join();
  }
  EXPECT_EQ(jammed, -1206);
  EXPECT_EQ(waiting, 0);
  std::vector<double> back(200);
  ASSERT_EQ(ECAT_McGetEcamTable(0, 1, back.data(), 200), 0);
  EXPECT_EQ(back, cam);
  ASSERT_EQ(ECAT_McSetProfileData(0, 1, profile.data(), 200), 0);
  ASSERT_EQ(ECAT_McGetProfileData(0, 1, back.data(), 200), 0);
  EXPECT_EQ(back, profile);
}

}  // namespace
}  // namespace ecattest
