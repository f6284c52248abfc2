// Two tasks on one card at once, each on a thread of its own, with the
// card's clock running: one rewrites a profile table and has an axis follow
// it, the other writes and reads back a profile text and a cam table (also
// under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "motion_fixture.h"
#include "zorvex/status_readers.h"

namespace ecattest {
namespace {

class TableThreads : public MotionCard {};

TEST_F(TableThreads, TablesMovesAndTextsOfTwoTasksOnOneCard) {
  Map(2);
  On(0);
  On(1);
  cardsim::motion::UseMonotonicClock(*card_);
  constexpr int kRounds = 40;
  // Both threads count their failed writes.
  std::atomic<int> writesFailed{0};
  int textsWrong = 0, camsWrong = 0;
  std::thread moving([&] {
    std::vector<double> values(64);
    for (int r = 0; r < kRounds; ++r) {
      for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(r) + 0.01 * static_cast<double>(i);
      writesFailed += ECAT_McSetProfileData(0, 0, values.data(), 64) != 0;
      ECAT_McSetProfileInterval(0, 0, 1);
      ECAT_McAxisMoveProfile(0, 0, 0, 0);  // refused while the last one still runs
      int32_t state = 0;
      ECAT_McGetAxisState_Ex(0, 0, &state);
    }
  });
  std::thread reading([&] {
    std::vector<double> cam(100), back(100);
    for (int r = 0; r < kRounds; ++r) {
      const std::string text = std::to_string(r) + "\n" + std::to_string(r + 1) + "\n";
      writesFailed += ECAT_McSetProfileCSV(0, 1, 0, text.data(), static_cast<uint32_t>(text.size()), 1) != 0;
      std::vector<char> buffer(1024);
      uint32_t size = 0;
      uint8_t last = 255;
      ECAT_McGetProfileCSV(0, 1, nullptr, buffer.data(), &size, &last);
      size = 1024;
      last = 0;
      textsWrong += ECAT_McGetProfileCSV(0, 1, nullptr, buffer.data(), &size, &last) != 0 ||
                    std::string(buffer.data(), size) != text;
      for (size_t i = 0; i < cam.size(); ++i) cam[i] = static_cast<double>(r * 1000 + static_cast<int>(i));
      writesFailed += ECAT_McSetEcamTable(0, 2, cam.data(), 100) != 0;
      camsWrong += ECAT_McGetEcamTable(0, 2, back.data(), 100) != 0 || back != cam;
    }
  });
  moving.join();
  reading.join();
  cardsim::motion::UseManualClock(*card_);
  EXPECT_EQ(writesFailed.load(), 0);
  EXPECT_EQ(textsWrong, 0);
  EXPECT_EQ(camsWrong, 0);
}

}  // namespace
}  // namespace ecattest
