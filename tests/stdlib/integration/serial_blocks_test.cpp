// The serial I/O blocks in applications, on a pseudo-terminal that stands
// for the COM port: open and settings, reading and writing, closing, and
// the port's life across an online change, a hot restart and the end.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

#include "block_app.h"
#include "platform/serial.h"
#include "pty_pair.h"
#include "trace_capture.h"
#include "z8/change.h"
#include "z8/frames.h"

namespace {

using namespace z8test;

constexpr unsigned kCom = 47;

std::vector<uint8_t> Of(const std::string& s) { return {s.begin(), s.end()}; }

speed_t Speed(const PtyPair& line) {
  termios t = line.Settings();
  return cfgetospeed(&t);
}

// The line is held: nobody else can open it.
bool Held(const PtyPair& line) {
  uint32_t h = platform::ComOpen(line.device());
  platform::ComClose(h);
  return h == 0;
}

// SERIO: RUN b1, SND b2, CONF s1, DATA_SND s2 | OPEN b3, RCV b4, ERR b5, DATA_RCV s3.
const Words kSerio{1, 2, 1, 2, 3, 4, 5, 3};
BlockAppSpec SerioSpec() {
  BlockAppSpec s;
  s.strings = {32, 32, 8};
  return s;
}

TEST(SerialBlocks, SerioOpensReadsWritesAndFrees) {
  PtyPair line(kCom);
  BuiltMachine m(BlockAppCode("SERIO", kSerio, SerioSpec()));
  ASSERT_NE(m.db, nullptr) << m.error;
  SetString(m, 1, "COM47:9600,N,8,1");
  ASSERT_EQ(VmRunCycle(m.db, 1000), 0u);
  EXPECT_EQ(*m.at(Z8T_VAR8, 3), 0);
  EXPECT_FALSE(Held(line));

  *m.at(Z8T_VAR8, 1) = 1;
  ASSERT_EQ(VmRunCycle(m.db, 1010), 0u);
  EXPECT_EQ(*m.at(Z8T_VAR8, 3), 1);
  EXPECT_TRUE(Held(line));
  EXPECT_EQ(Speed(line), B9600);  // the settings of CONF

  // Bytes of the peer arrive in DATA_RCV with RCV for one cycle, at most
  // DATA_RCV's capacity per cycle.
  line.Write(Of("hi"));
  ASSERT_EQ(VmRunCycle(m.db, 1020), 0u);
  EXPECT_EQ(GetString(m, 3), "hi");
  EXPECT_EQ(*m.at(Z8T_VAR8, 4), 1);
  ASSERT_EQ(VmRunCycle(m.db, 1030), 0u);
  EXPECT_EQ(GetString(m, 3), "");
  EXPECT_EQ(*m.at(Z8T_VAR8, 4), 0);
  line.Write(Of("0123456789AB"));
  ASSERT_EQ(VmRunCycle(m.db, 1040), 0u);
  EXPECT_EQ(GetString(m, 3), "01234567");
  ASSERT_EQ(VmRunCycle(m.db, 1050), 0u);
  EXPECT_EQ(GetString(m, 3), "89AB");

  // SND writes DATA_SND each cycle it is TRUE; an empty DATA_SND writes nothing.
  SetString(m, 2, "ping");
  *m.at(Z8T_VAR8, 2) = 1;
  ASSERT_EQ(VmRunCycle(m.db, 1060), 0u);
  EXPECT_EQ(line.Read(4), Of("ping"));
  EXPECT_EQ(*m.at(Z8T_VAR8, 5), 0);
  SetString(m, 2, "");
  ASSERT_EQ(VmRunCycle(m.db, 1070), 0u);
  EXPECT_TRUE(line.Drain(30).empty());

  // RUN FALSE closes the port and frees the line.
  *m.at(Z8T_VAR8, 1) = 0;
  ASSERT_EQ(VmRunCycle(m.db, 1080), 0u);
  EXPECT_EQ(*m.at(Z8T_VAR8, 3), 0);
  EXPECT_FALSE(Held(line));
  EXPECT_EQ(InstanceData<SerialPort>(m)->handle, 0u);
}

TEST(SerialBlocks, ARefusedSettingsTextLeavesThePortClosed) {
  PtyPair line(kCom);
  TraceCapture trace;
  BuiltMachine m(BlockAppCode("SERIO", kSerio, SerioSpec()));
  ASSERT_NE(m.db, nullptr) << m.error;
  SetString(m, 1, "COM47:fast");
  *m.at(Z8T_VAR8, 1) = 1;
  ASSERT_EQ(VmRunCycle(m.db, 1000), 0u);
  EXPECT_EQ(*m.at(Z8T_VAR8, 3), 0);
  EXPECT_FALSE(Held(line));
  EXPECT_TRUE(trace.has("[Serial] ERROR: COM port (\"COM47\") error: Failed to interpret the communication "
                        "parameter string: \"COM47:fast\""))
      << trace.text();
  // A good text opens it on the next cycle.
  SetString(m, 1, "COM47:19200,E,7,2");
  ASSERT_EQ(VmRunCycle(m.db, 1010), 0u);
  EXPECT_EQ(*m.at(Z8T_VAR8, 3), 1);
  EXPECT_EQ(Speed(line), B19200);
  VmClose(m.db, nullptr);
}

TEST(SerialBlocks, ThePortLivesAcrossAnOnlineChangeAndEndsWithTheMachine) {
  PtyPair line(kCom);
  CodeBuilder code = BlockAppCode("SERIO", kSerio, SerioSpec());
  BuiltMachine m(code);
  ASSERT_NE(m.db, nullptr) << m.error;
  SetString(m, 1, "COM47:9600,N,8,1");
  *m.at(Z8T_VAR8, 1) = 1;
  ASSERT_EQ(VmRunCycle(m.db, 1000), 0u);
  ASSERT_EQ(*m.at(Z8T_VAR8, 3), 1);
  const uint32_t handle = InstanceData<SerialPort>(m)->handle;

  Bytes update = code.build();
  CodeImage image{update.data(), update.size()};
  ASSERT_EQ(VmCheckChange(image, m.db), 0);
  VmStatus(m.db)->optionFlags |= Z8O_ONLINE_CHANGE;
  ASSERT_EQ(VmApplyChange(image, m.db, 1005), 0);
  VmStatus(m.db)->optionFlags &= ~static_cast<uint32_t>(Z8O_ONLINE_CHANGE);
  EXPECT_EQ(InstanceData<SerialPort>(m)->handle, handle);
  EXPECT_TRUE(platform::ComValid(handle));

  line.Write(Of("ok"));
  ASSERT_EQ(VmRunCycle(m.db, 1010), 0u);
  EXPECT_EQ(*m.at(Z8T_VAR8, 3), 1);
  EXPECT_EQ(GetString(m, 3), "ok");
  EXPECT_EQ(InstanceData<SerialPort>(m)->handle, handle);

  // The end of the machine (command 7) closes the port.
  VmClose(m.db, nullptr);
  EXPECT_FALSE(platform::ComValid(handle));
  EXPECT_FALSE(Held(line));
}

// A ".hot" image holds the handle its process had; here that value names
// another owner's live port. The restarted block leaves it alone and opens
// its own line.
TEST(SerialBlocks, AHotRestartNeverTakesAnotherOwnersPort) {
  PtyPair line(kCom);
  PtyPair other;
  for (const char* block : {"SERIO", "SERIO_B"}) {
    SCOPED_TRACE(block);
    const bool bytes = std::string(block) == "SERIO_B";
    CodeBuilder code = bytes ? BlockAppCode(block, {1, 1, 10, 12, 1, 2, 20, 12, 3, 4, 2, 5, 6}, SerioSpec())
                             : BlockAppCode(block, kSerio, SerioSpec());
    BuiltMachine m(code);
    ASSERT_NE(m.db, nullptr) << m.error;
    SetString(m, 1, "COM47");
    *m.at(Z8T_VAR8, 1) = 1;
    ASSERT_EQ(VmRunCycle(m.db, 1000), 0u);
    ASSERT_NE(InstanceData<SerialPort>(m)->handle, 0u);
    Bytes hot = SavedImage(m.db);
    VmClose(m.db, nullptr);

    const uint32_t foreign = platform::ComOpen(other.device());
    ASSERT_NE(foreign, 0u);
    const uint32_t at = z8_addr_offset(m.at<Z8BlockInstance>(Z8T_INSTANCES, 1)->instanceData);
    z8_wr32(hot.data() + at, foreign);
    uint16_t error = 0;
    Z8STR_DBTABLE* db = VmHotStart(m.code(), hot.data(), hot.size(), 2000, &error);
    ASSERT_NE(db, nullptr) << error;
    EXPECT_TRUE(platform::ComValid(foreign));
    ASSERT_EQ(VmRunCycle(db, 2010), 0u);
    uint32_t own = z8_rd32(z8_resolve(db, m.at<Z8BlockInstance>(Z8T_INSTANCES, 1)->instanceData));
    EXPECT_NE(own, foreign);
    EXPECT_TRUE(platform::ComValid(own));
    EXPECT_TRUE(Held(line));
    VmClose(db, nullptr);
    VmReleaseMachine(db);
    EXPECT_TRUE(platform::ComValid(foreign));
    platform::ComClose(foreign);
  }
}

// SERIO_B: RUN b1, CONF s1, send array b10 (12 bytes) at offset d1 count
// d2, receive array b24 (12 bytes) at offset d3 count d4 | OPEN b2, SENT d5,
// RECEIVED d6.
TEST(SerialBlocks, SerioBMovesOnlyWindowsThatFit) {
  PtyPair line(kCom);
  BlockAppSpec spec = SerioSpec();
  spec.vars8 = 40;
  BuiltMachine m(BlockAppCode("SERIO_B", {1, 1, 10, 12, 1, 2, 24, 12, 3, 4, 2, 5, 6}, spec));
  ASSERT_NE(m.db, nullptr) << m.error;
  SetString(m, 1, "COM47:9600");
  *m.at(Z8T_VAR8, 1) = 1;
  for (uint16_t i = 0; i < 12; ++i) *m.at(Z8T_VAR8, 10 + i) = static_cast<uint8_t>('a' + i);
  const struct {
    const char* name;
    int32_t off, count;
    std::string sent;
  } sends[] = {
      {"BeyondTheBuffer", 10, 5, ""}, {"Middle", 2, 3, "cde"},    {"Whole", 0, 12, "abcdefghijkl"},
      {"NoCount", 2, 0, ""},           {"NegativeOffset", -1, 3, ""}, {"NegativeCount", 2, -3, ""},
      {"OffsetAtTheEnd", 12, 1, ""},   {"LastByte", 11, 1, "l"},
  };
  uint32_t clock = 1000;
  for (const auto& s : sends) {
    SCOPED_TRACE(s.name);
    Set(m, {'d', 1, static_cast<double>(s.off)});
    Set(m, {'d', 2, static_cast<double>(s.count)});
    ASSERT_EQ(VmRunCycle(m.db, clock += 10), 0u);
    EXPECT_EQ(*m.at(Z8T_VAR8, 2), 1);
    EXPECT_EQ(Get(m, 'd', 5), static_cast<double>(s.sent.size()));
    if (!s.sent.empty()) {
      EXPECT_EQ(line.Read(s.sent.size()), Of(s.sent));
    }
    EXPECT_TRUE(line.Drain(20).empty());
  }
  Set(m, {'d', 2, 0});

  // Received bytes land at the offset, at most count of them per cycle.
  line.Write(Of("XYZW"));
  Set(m, {'d', 3, 9});
  Set(m, {'d', 4, 3});
  ASSERT_EQ(VmRunCycle(m.db, clock += 10), 0u);
  EXPECT_EQ(Get(m, 'd', 6), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.at(Z8T_VAR8, 33)), 3), "XYZ");
  Set(m, {'d', 3, 10});  // 10 + 3 does not fit: nothing is taken
  ASSERT_EQ(VmRunCycle(m.db, clock += 10), 0u);
  EXPECT_EQ(Get(m, 'd', 6), 0);
  Set(m, {'d', 3, 0});
  ASSERT_EQ(VmRunCycle(m.db, clock += 10), 0u);
  EXPECT_EQ(Get(m, 'd', 6), 1);
  EXPECT_EQ(*m.at(Z8T_VAR8, 24), 'W');
  EXPECT_EQ(*m.at(Z8T_VAR8, 25), 0);
  VmClose(m.db, nullptr);
}

// A stated size larger than the array's storage moves nothing.
TEST(SerialBlocks, SerioBStatedSizeBeyondTheStorage) {
  PtyPair line(kCom);
  BlockAppSpec spec = SerioSpec();
  spec.vars8 = 12;
  BuiltMachine m(BlockAppCode("SERIO_B", {1, 1, 10, 200, 1, 2, 10, 200, 3, 4, 2, 5, 6}, spec));
  ASSERT_NE(m.db, nullptr) << m.error;
  SetString(m, 1, "COM47");
  *m.at(Z8T_VAR8, 1) = 1;
  Set(m, {'d', 1, 0});
  Set(m, {'d', 2, 5});
  Set(m, {'d', 4, 5});
  line.Write(Of("12345"));
  ASSERT_EQ(VmRunCycle(m.db, 1000), 0u);
  EXPECT_EQ(*m.at(Z8T_VAR8, 2), 1);
  EXPECT_EQ(Get(m, 'd', 5), 0);
  EXPECT_EQ(Get(m, 'd', 6), 0);
  EXPECT_TRUE(line.Drain(20).empty());
  VmClose(m.db, nullptr);
}

}  // namespace
