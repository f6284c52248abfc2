// An application made by the code builder that starts the master, writes a
// path file of four points, loads it into table 3 and runs group 0 along
// it, built by the kernel with Fb_Ostrel.so loaded from the runtime's folder
// and run cycle by cycle while the virtual card's clock advances. The file
// lies in Motion/CSV beside the test program, under a name of the run's own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_rig.h"
#include "platform/paths.h"
#include "test_util.h"

namespace path_app_test {

using namespace z8test;
namespace fs = std::filesystem;
namespace sim = cardsim::motion;

// BOOL / USINT variables.
enum : uint16_t { kImExec = 1, kImDone, kImBusy, kImError, kTask2, kMode, kOk1, kOk2, kOk3, kOk4, kCloseOk };
enum : uint16_t { kLdExec = 12, kLdDone, kLdBusy, kLdError, kMvExec, kMvDone, kMvBusy, kMvActive, kMvAborted, kMvError };
// UINT / INT: card, task value 1, table, interval.
enum : uint16_t { kCard = 1, kTask1, kTable, kInterval };
// DINT: error codes, the handle, the structured pins' offsets, the load's counts.
enum : uint16_t { kImId = 1, kTask3, kHandle, kVals1, kVals2, kVals3, kVals4, kLdId, kSysErr, kLoaded, kGroupRef, kMvId };
constexpr uint16_t kName = 1;

CodeBuilder PathApp(const std::string& fileName) {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 21).table(kCount16, 4).table(kCount32, 12).table(kCount64, 1);
  b.table(kCountString, 1).stringMax({64}).initString(kName, fileName);
  b.init8(kMode, 1).init16(kTable, 3).init16(kInterval, 2);
  b.init32(kGroupRef, 0).init32(kVals1, 8).init32(kVals2, 24).init32(kVals3, 40).init32(kVals4, 56);
  SetClassList(b, {{100, 1, "EM_INITMASTER_I"}, {101, 1, "MCV_CSVFILE_OPE"}, {102, 1, "MCV_CSVFILE_ADD"},
                   {103, 1, "MCV_CSVFILE_CLO"}, {104, 1, "MCV_INCPATHLOAD"}, {105, 1, "MCV_GRPMOVEINCP"}});
  SetLongNames(b, {{1, 101, "MCV_CSVFILE_OPEN_I"}, {1, 102, "MCV_CSVFILE_ADDPOINT_I"},
                   {1, 103, "MCV_CSVFILE_CLOSE_I"}, {1, 104, "MCV_INCPATHLOADFILECSV_I"},
                   {1, 105, "MCV_GRPMOVEINCPATH_I"}});
  SetInstances(b, {{0, 100, 0x10}, {0, 101, 0x11}, {0, 102, 0x12}, {0, 102, 0x13}, {0, 102, 0x14},
                   {0, 102, 0x15}, {0, 103, 0x16}, {0, 104, 0x17}, {0, 105, 0x18}});
  SetInstanceNames(b, {"MASTER", "OPEN", "ADD1", "ADD2", "ADD3", "ADD4", "CLOSE", "LOAD", "MOVE"});
  // The group reference {card 0, group 0} at 0, then four points of two values.
  auto point = [](double x, double y) {
    Bytes p(16);
    std::memcpy(p.data(), &x, 8);
    std::memcpy(p.data() + 8, &y, 8);
    return p;
  };
  b.extSection(9, StructSection(80, 0, {{0, Bytes(4, 0)}, {8, point(1, -1)}, {24, point(2, -2)},
                                        {40, point(3, -3)}, {56, point(4, -4)}}));
  b.program({287, 1, 9, kCard, kImExec, kTask1, kTask2, kTask3, kImDone, kImBusy, kImError, kImId,
             287, 2, 3, kName, kMode, kHandle,
             287, 3, 4, kHandle, kVals1, 2, kOk1,
             287, 4, 4, kHandle, kVals2, 2, kOk2,
             287, 5, 4, kHandle, kVals3, 2, kOk3,
             287, 6, 4, kHandle, kVals4, 2, kOk4,
             287, 7, 2, kHandle, kCloseOk,
             287, 8, 10, kCard, kLdExec, kName, kTable, kLdDone, kLdBusy, kLdError, kLdId, kSysErr, kLoaded,
             287, 9, 10, kGroupRef, kMvExec, kTable, kInterval, kMvDone, kMvBusy, kMvActive, kMvAborted, kMvError,
             kMvId, 68});
  return b;
}

class PathApp_ : public blocktest::AppRig {
 protected:
  void SetUp() override {
    folder = platform::ProgramFolder() + "/Motion/CSV";
    fileName = "PathApp" + std::to_string(::getpid());
    // Two axes on, in group 0; the master is left for the application to start.
    Start(PathApp(fileName), 2, false);
    sim::SwitchOn(*card, 0, true);
    sim::SwitchOn(*card, 1, true);
    sim::FormGroup(*card, 0, {0, 1});
    card->ClearLog();
  }
  void TearDown() override {
    AppRig::TearDown();
    std::error_code ec;
    fs::remove(folder + "/" + fileName + ".csv", ec);
    fs::remove(folder, ec);  // only when empty
    fs::remove(fs::path(folder).parent_path(), ec);
  }

  std::string folder, fileName;
};

TEST_F(PathApp_, StartsTheMasterWritesLoadsAndRunsAPath) {
  // The first cycle writes the file: open, four lines, close.
  Cycle();
  EXPECT_NE(D(kHandle), 0);
  EXPECT_EQ(std::vector<int>({B(kOk1), B(kOk2), B(kOk3), B(kOk4), B(kCloseOk)}), std::vector<int>(5, 1));
  Set8(kMode, 5);  // no more opens
  Cycle();
  EXPECT_EQ(D(kHandle), 0);
  std::vector<uint8_t> text = ReadFileBytes(folder + "/" + fileName + ".csv");
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "1.000000,-1.000000\n2.000000,-2.000000\n3.000000,-3.000000\n4.000000,-4.000000\n");

  Set8(kImExec, 1);
  Cycle();
  EXPECT_EQ(B(kImBusy), 1);
  ASSERT_TRUE(RunUntil(kImDone));
  EXPECT_EQ(D(kImId), 0);

  Set8(kLdExec, 1);
  ASSERT_TRUE(RunUntil(kLdDone));
  EXPECT_EQ(D(kLoaded), static_cast<int32_t>(text.size()));
  EXPECT_EQ(D(kLdId), 0);
  EXPECT_EQ(sim::ProfileText(*card, 3), std::string(text.begin(), text.end()));

  Set8(kMvExec, 1);
  Cycle();
  EXPECT_EQ(B(kMvActive), 1);
  ASSERT_TRUE(RunUntil(kMvDone));
  EXPECT_EQ(D(kMvId), 0);
  EXPECT_EQ(B(kMvError), 0);
  EXPECT_DOUBLE_EQ(sim::Axis(*card, 0).position, 4.0);
  EXPECT_DOUBLE_EQ(sim::Axis(*card, 1).position, -4.0);
}

}  // namespace path_app_test
