// A saved ".hot" image hot-started by a second process, and a process that
// saves ".ret" and ".hot" killed at random moments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "code_builder.h"
#include "platform/atomic_file.h"
#include "z8/heap.h"
#include "test_util.h"
#include "vm_sections.h"
#include "z8/change.h"
#include "z8/codefile.h"
#include "z8/resources.h"
#include "z8/retain.h"
#include "z8/vmbuild.h"
#include "z8/vmcycle.h"

namespace {

using namespace z8test;

// Two lower-case digits per byte, high half first, so 0x5A gives "5a". This must match the "%02x"
// output of hot_peer, because whole lines are compared as text.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// A test calls Stop before it starts the peer, which reads app.cod and app.hot from dir. Stop
// closes the machine but does not release it; TearDown does that.
struct HotRestart : ::testing::Test {
  TempDir dir{false};
  SampleApp app;
  // Initialised from app, so it must stay declared after it. The machine runs on these bytes in
  // place, so they must outlive db.
  Bytes code = app.b.build();
  Z8STR_DBTABLE* db = nullptr;
  std::vector<std::string> expected;

  void SetUp() override {
    WriteFileBytes(dir.file("app.cod"), code);
    uint16_t error = 0;
    db = VmCreateMachine(CodeImage{code.data(), code.size()}, &error);
    ASSERT_NE(db, nullptr) << error;
    // The application runs a few cycles and its values change.
    for (uint32_t c = 0; c < 5; ++c) VmRunCycle(db, 1000 + c);
    // Written after the last cycle, so no program can change them again before the save.
    static_cast<uint32_t*>(z8_table(db, Z8T_VAR32))[2] = 0xC0FFEE;
    static_cast<uint8_t*>(z8_table(db, Z8T_STRUCT))[20] = 0x5A;
    uint32_t block = HandleHeapAlloc(db, 16);
    ASSERT_NE(block, 0u);
    std::memset(HeapLock(db, block), 0x3C, 16);
    HeapUnlock(db, block);
  }
  void TearDown() override { VmReleaseMachine(db); }

  // Saves the image as the stop does, then closes the machine.
  void Stop() {
    ASSERT_TRUE(platform::SaveFileAtomic(dir.file("app.hot"), db, VmDatabaseSize(db)));
    // Same tables in the same order as hot_peer prints them, since the lines are matched one by
    // one. They are taken before VmClose can touch the memory that was just saved.
    for (unsigned t : {Z8T_VAR8, Z8T_VAR16, Z8T_VAR32, Z8T_VAR64, Z8T_TIME, Z8T_STRING_STORE, Z8T_STRUCT}) {
      expected.push_back("bytes " + std::to_string(t) + " " +
                         Hex(static_cast<const uint8_t*>(z8_table(db, t)), z8_table_bytes(&db[t])));
    }
    const auto* exec = static_cast<const uint8_t*>(z8_table(db, Z8T_EXEC));
    expected.push_back("bytes " + std::to_string(Z8T_EXEC) + " " +
                       Hex(exec + Z8_EXEC_BASE_SIZE, db[Z8T_EXEC].rawSize - Z8_EXEC_BASE_SIZE));
    VmClose(db, dir.file("app.ret").c_str());
  }
};

// The peer prints its tables before it runs a cycle, so the lines show restored values, not
// results of a program.
TEST_F(HotRestart, ASecondProcessCarriesOnWithTheValues) {
  Stop();
  ChildProcess peer(HOT_PEER, {"start", dir.file("app.cod"), dir.file("app.hot")});
  ASSERT_TRUE(peer.started());
  EXPECT_EQ(peer.ReadLine("error"), "error 0");
  for (const std::string& want : expected) {
    std::string got = peer.ReadLine("bytes");
    // The heap arena's recorded base may differ; the rest of the line must not.
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(peer.ReadLine("done"), "done");
  EXPECT_EQ(peer.Wait(), 0);
}

TEST_F(HotRestart, HandlesStillInUseRefuseTheRestart) {
  auto* r = static_cast<Z8Resource*>(z8_element(db, Z8T_RESOURCES, 3));
  ASSERT_NE(r, nullptr);
  r->tag = 1;  // an open file at the stop
  r->kind = 0;
  Stop();
  ChildProcess peer(HOT_PEER, {"start", dir.file("app.cod"), dir.file("app.hot")});
  // A refused start gives the peer no machine, so it skips the table lines and goes straight to
  // "done".
  EXPECT_EQ(peer.ReadLine("error"), "error 23");
  EXPECT_EQ(peer.ReadLine("done"), "done");
}

// Killed while it saves, the process leaves files that load and hold one
// whole save each.
TEST(SaveKill, EveryFileHoldsOneCommittedSave) {
  TempDir dir(false);
  Bytes code = RetainApp(0x5EED).build();
  WriteFileBytes(dir.file("app.cod"), code);
  std::mt19937 rng(7);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    {
      ChildProcess saver(HOT_PEER, {"save", dir.file("app.cod"), dir.path()});
      ASSERT_TRUE(saver.started());
      // This line is printed after both saves, so app.ret and app.hot exist before the kill.
      ASSERT_NE(saver.ReadLine("saved"), "");
      // Waits at least 1000 to 20999 microseconds; the fixed seed repeats the same sequence of
      // delays on each run.
      usleep(1000 + rng() % 20000);
      saver.Kill();
    }
    uint16_t error = 0;
    Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{code.data(), code.size()}, &error);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(LoadRetainFile(db, dir.file("app.ret").c_str()), 0);
    uint32_t n = z8_rd32(z8_element(db, Z8T_VAR32, 1));
    EXPECT_NE(n, 0u);
    // Save n stores n beside ~n, so 5 goes with 0xFFFFFFFA. A file mixing saves 5 and 6 could hold
    // 5 with 0xFFFFFFF9 and fail here.
    EXPECT_EQ(z8_rd32(z8_element(db, Z8T_VAR32, 2)), ~n);
    VmReleaseMachine(db);
    Bytes hot = ReadFileBytes(dir.file("app.hot"));
    Z8STR_DBTABLE* restarted = VmHotStart(CodeImage{code.data(), code.size()}, hot.data(), hot.size(), 0, &error);
    ASSERT_NE(restarted, nullptr) << error;
    // Not compared with n: app.ret is saved first, so a kill between the two saves can leave it at
    // 6 and app.hot at 5.
    uint32_t m = z8_rd32(z8_element(restarted, Z8T_VAR32, 1));
    EXPECT_NE(m, 0u);
    EXPECT_EQ(z8_rd32(z8_element(restarted, Z8T_VAR32, 2)), ~m);
    VmReleaseMachine(restarted);
  }
}

}  // namespace
