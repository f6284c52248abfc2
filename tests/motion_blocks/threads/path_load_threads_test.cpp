// Path loads and path moves of two tasks aimed at one table of one card,
// each task on a thread of its own, their rising edges in the same moment:
// exactly one of them may have the table, and what the card's table holds
// afterwards is the file of the load that ended Done, whole (run under
// ThreadSanitizer, any touch of the table's marks outside its order is
// reported). And a load while another task records points into its file.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "block_rig.h"
#include "card_rig.h"
#include "csv_files.h"
#include "handlers.h"
#include "test_util.h"

namespace {

using namespace blocktest;
namespace fs = std::filesystem;
namespace sim = cardsim::motion;

constexpr int32_t kGroupText = 140, kGroupState = 52;
constexpr uint16_t kTable = 2;
constexpr int kRounds = 20;

BlockRig LoadRig() {
  return BlockRig(MCV_INCPATHLOADFILECSV_I,
                  {{"Card", Pin::kUint}, {"Execute", Pin::kBool}, {"FileName", Pin::kString}, {"Table", Pin::kUint},
                   {"Done", Pin::kBool}, {"Busy", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint},
                   {"SystemError", Pin::kDint}, {"BytesLoaded", Pin::kDint}});
}
void AimLoad(BlockRig& rig, const char* file) {
  rig.Text("FileName", file);
  rig.Set("Table", kTable);
}

BlockRig MoveRig() {
  return BlockRig(MCV_GRPMOVEINCPATH_I,
                  {{"AxesGroup", Pin::kRecord, 4}, {"Execute", Pin::kBool}, {"Table", Pin::kUint},
                   {"Interval", Pin::kInt}, {"Done", Pin::kBool}, {"Busy", Pin::kBool}, {"Active", Pin::kBool},
                   {"CommandAborted", Pin::kBool}, {"Error", Pin::kBool}, {"ErrorID", Pin::kDint}});
}
void AimMove(BlockRig& rig) {
  rig.Words("AxesGroup", {0, 0});
  rig.Set("Table", kTable);
  rig.Set("Interval", 2);
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

// The group answers Standby (1) while the test lets the move run.
int32_t StandbyGroup(cardsim::CommandCall& call) {
  const int32_t standby = 1;
  std::memset(call.reply, 0, 12);
  std::memcpy(call.reply + 8, &standby, 4);
  call.replyBytes = 12;
  return 0;
}

class PathLoadThreads : public CardRig {
 protected:
  void SetUp() override {
    CardRig::SetUp();
    ostrel::SetCsvBaseFolder(base_.path());
    fs::create_directories(base_.path() + "/Motion/CSV");
    // Six chunks each: a load holds the table for six cycles.
    z8test::WriteFileBytes(base_.path() + "/Motion/CSV/a.csv", a_);
    z8test::WriteFileBytes(base_.path() + "/Motion/CSV/b.csv", b_);
  }
  void TearDown() override {
    ostrel::CsvCloseAll();
    ostrel::SetCsvBaseFolder("");
    CardRig::TearDown();
  }

  // Both rigs' Execute rises on threads of their own in the same moment;
  // then a load runs its cycles until it is no longer busy (a move is left
  // running).
  static void RaceStarts(BlockRig& first, BlockRig& second, bool secondMoves = false) {
    std::barrier<> together(2);
    auto run = [&together](BlockRig& rig, bool loads) {
      together.arrive_and_wait();
      rig.Cycle("Execute", true);
      together.arrive_and_wait();  // both started before either goes on
      for (int i = 0; loads && i < 20 && rig.Get("Busy"); ++i) rig.Cycle();
    };
    std::thread one([&] { run(first, true); });
    std::thread two([&] { run(second, !secondMoves); });
    one.join();
    two.join();
  }

  z8test::TempDir base_{false};
  const std::vector<uint8_t> a_ = Bytes(6 * 512 - 100, 1), b_ = Bytes(6 * 512 - 100, 3);
};

TEST_F(PathLoadThreads, TwoLoadsIntoOneTableAtOnceLeaveOneWholeFile) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    BlockRig first = LoadRig(), second = LoadRig();
    AimLoad(first, "a");
    AimLoad(second, "b");
    RaceStarts(first, second);
    const bool firstDone = first.Get("Done") == 1, secondDone = second.Get("Done") == 1;
    ASSERT_NE(firstDone, secondDone) << "exactly one load may have the table";
    BlockRig& refused = firstDone ? second : first;
    EXPECT_EQ(Values(refused, {"Done", "Busy", "Error", "ErrorID"}), (std::vector<int64_t>{0, 0, 1, -2046}));
    const std::vector<uint8_t>& file = firstDone ? a_ : b_;
    ASSERT_TRUE(sim::ProfileText(Card(), kTable) == std::string(file.begin(), file.end()))
        << "the table holds neither file whole";
  }
}

TEST_F(PathLoadThreads, ALoadAndAMoveOnOneTableAtOnceLeaveItToOne) {
  cardsim::CommandHandler saved = cardsim::CommandFor(kGroupState);
  cardsim::RegisterCommand(kGroupState, StandbyGroup);
  Card().SetResultForCode(kGroupText, 0);  // the card takes the move and leaves the group at rest
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    BlockRig load = LoadRig(), move = MoveRig();
    AimLoad(load, "a");
    AimMove(move);
    RaceStarts(load, move, true);
    const bool moved = move.Get("Active") == 1 || move.Get("Done") == 1;
    const bool loaded = load.Get("Done") == 1;
    EXPECT_NE(moved, loaded) << "exactly one of them may have the table";
    EXPECT_EQ(loaded ? move.Id("ErrorID") : load.Id("ErrorID"), -2046);
    // The move ends (its group is at rest) and gives the table back.
    move.Cycle();
    EXPECT_EQ(move.Get("Busy"), 0);
  }
  Card().ClearResultForCode(kGroupText);
  cardsim::RegisterCommand(kGroupState, saved);
}

// A task that records a teach-in path into the file a load of another task
// reads: a point of 35 bytes by the file block every second cycle of the
// load, written while the load's cycles run. The load ends within three times the cycles the file takes
// unchanged, Done with a prefix of the file as it is now, or -2041; the
// table is free again.
TEST_F(PathLoadThreads, ALoadEndsWhileAnotherTaskRecordsPointsIntoItsFile) {
  const std::string path = base_.path() + "/Motion/CSV/teach.csv";
  const std::vector<uint8_t> old = Bytes(66 * 1024, 5);
  z8test::WriteFileBytes(path, old);
  const int bound = 3 * static_cast<int>(old.size() / 512);

  BlockRig open(MCV_CSVFILE_OPEN_I, {{"FileName", Pin::kString}, {"Mode", Pin::kUsint}, {"Handle", Pin::kDint}});
  open.Text("FileName", "teach");
  open.Set("Mode", 2);
  open.Cycle();
  const int32_t writer = open.Id("Handle");
  ASSERT_NE(writer, 0);

  std::atomic<int> loadCycles{0};
  std::atomic<bool> stop{false};
  std::atomic<int> points{0}, failedPoints{0};
  std::thread recorder([&] {
    BlockRig add(MCV_CSVFILE_ADDPOINT_I,
                 {{"Handle", Pin::kDint}, {"Values", Pin::kRecord, 64}, {"Count", Pin::kCount}, {"Ok", Pin::kBool}});
    const double values[] = {1234.56789, -123.456789, 100};
    add.Record("Values", std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(values),
                                              reinterpret_cast<const uint8_t*>(values) + sizeof values));
    add.Set("Count", 3);
    add.Set("Handle", writer);
    for (int next = 2; !stop.load();) {
      if (loadCycles.load() < next) {
        std::this_thread::yield();
        continue;
      }
      add.Cycle();
      (add.Get("Ok") == 1 ? points : failedPoints) += 1;
      next += 2;
    }
  });

  BlockRig load = LoadRig();
  AimLoad(load, "teach");
  load.Cycle("Execute", true);
  for (loadCycles = 1; loadCycles <= bound && load.Get("Busy"); ++loadCycles) {
    // The recorder keeps its pace: no more than a point behind, the last
    // one maybe still being written while this cycle runs.
    while (points.load() + failedPoints.load() < loadCycles.load() / 2 - 1) std::this_thread::yield();
    load.Cycle();
  }
  stop = true;
  recorder.join();
  EXPECT_EQ(failedPoints.load(), 0);
  BlockRig close(MCV_CSVFILE_CLOSE_I, {{"Handle", Pin::kDint}, {"Ok", Pin::kBool}});
  close.Set("Handle", writer);
  close.Cycle();
  EXPECT_EQ(close.Get("Ok"), 1);

  EXPECT_EQ(load.Get("Busy"), 0) << "still busy after " << bound << " cycles, " << points.load() << " points added";
  if (load.Get("Done") == 1) {
    const std::vector<uint8_t> now = z8test::ReadFileBytes(path);
    const size_t loaded = static_cast<size_t>(load.Id("BytesLoaded"));
    ASSERT_LE(loaded, now.size());
    EXPECT_TRUE(sim::ProfileText(Card(), kTable) == std::string(now.begin(), now.begin() + static_cast<long>(loaded)));
  } else {
    EXPECT_EQ(Values(load, {"Error", "ErrorID"}), (std::vector<int64_t>{1, -2041}));
  }
  EXPECT_EQ(load.Command(Z8FB_END_INSTANCE), 0u);  // a load still busy gives its table back
  BlockRig next = LoadRig();
  AimLoad(next, "a");
  next.Cycle("Execute", true);
  EXPECT_EQ(Values(next, {"Busy", "Error"}), (std::vector<int64_t>{1, 0})) << "the table is still held";
  EXPECT_EQ(next.Command(Z8FB_END_INSTANCE), 0u);
}

}  // namespace
