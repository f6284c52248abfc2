// The built-in driver "Z8BusShm2" against another program that maps the same
// named area and mutex.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "lock_holder.h"
#include "platform/ipc.h"
#include "plugin_fixture.h"
#include "registry_builder.h"
#include "trace_capture.h"
#include "z8/wstring.h"

namespace z8test {
namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Clock = std::chrono::steady_clock;

struct Group {
  std::string name;
  uint32_t size;
  uint8_t mode;
  uint8_t useMutex;
};

struct Var {
  uint8_t type;
  uint16_t index;
  uint32_t offset;
  uint16_t size;
  uint8_t cls;
  uint8_t direction;
};

DriverItem GroupOf(const Group& g) { return Shm2GroupItem(g.name, g.size, g.mode, g.useMutex); }

DriverItem VarOf(const Var& v) { return Shm2VariableItem(v.type, v.index, v.offset, v.size, v.cls, v.direction); }

// A machine with one Shm2 group and its variables; STRING 1 holds up to 40
// characters.
class Shm2Vm {
 public:
  Shm2Vm(const Group& g, const std::vector<Var>& vars) {
    std::vector<DriverItem> items = {ConfigItem(0x1000), GroupOf(g), SubgroupItem()};
    for (const Var& v : vars) items.push_back(VarOf(v));
    CodeBuilder b;
    SetDrivers(b, {{"Z8BusShm2", items}});
    vm_ = std::make_unique<TestVm>(b);
    *vm_->at<uint32_t>(Z8T_STRING_PTRS, 1) = vm_->addr(Z8T_STRING_STORE, 0);
    str()->maxLen = 40;
  }
  ~Shm2Vm() { BusDriversClose(db()); }
  Z8STR_DBTABLE* db() const { return vm_->db(); }
  uint32_t open() const { return BusDriversOpen(db(), vm_->code()); }
  void exchange() const { BusDriversExchange(db(), 0); }
  void close() const { BusDriversClose(db()); }
  int32_t& dint(uint16_t i) const { return *vm_->at<int32_t>(Z8T_VAR32, i); }
  Z8String* str() const { return vm_->host<Z8String>(*vm_->at<uint32_t>(Z8T_STRING_PTRS, 1)); }
  std::string text() const { return std::string(str()->text, str()->len); }

 private:
  std::unique_ptr<TestVm> vm_;
};

// The other program, in this test's namespace.
struct Peer : ChildProcess {
  Peer() : ChildProcess(SHM_PEER, {}) {}
  std::string Ask(const std::string& line, const std::string& answer) {
    Send(line + "\n");
    return ReadLine(answer);
  }
};

class Shm2 : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    ns_ = "corvane-shm2-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    ::setenv(platform::ipc::kNamespaceEnv, ns_.c_str(), 1);
  }
  void TearDown() override {
    platform::ipc::RemoveNamespaceObjects();
    ::unsetenv(platform::ipc::kNamespaceEnv);
  }
  bool Traced(const std::string& text) const { return trace_.has(text); }

  std::string ns_;
  TraceCapture trace_;
};

TEST_F(Shm2, CreateOnlyOnAnExistingAreaLeavesTheGroupUnmapped) {
  Peer peer;
  ASSERT_EQ(peer.Ask("create T_AREA 16", "open"), "open 1");
  Shm2Vm vm({"T_AREA", 16, 2, 0}, {{Z8TC_DINT, 1, 0, 4, 0, 1}});
  vm.dint(1) = 5;
  CaptureStdout();
  EXPECT_EQ(vm.open(), 0u);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Create shared memory (embedded systems): T_AREA, dwSize: 16\n"));
  EXPECT_TRUE(Traced("Driver Z8BusShm2: Named shared memory V12.0.0\n"));
  EXPECT_TRUE(Traced("Cannot create or link to shared memory\n"));
  vm.exchange();
  EXPECT_EQ(peer.Ask("read 0 4", "read"), "read 00000000");
  const char* text = nullptr;
  EXPECT_EQ(Shm2DriverHandler(Z8DRV_TEXT, 0, nullptr, 0, nullptr, 0, &text), 0u);
  EXPECT_STREQ(text, "Driver Z8BusShm2: Named shared memory V12.0.0");
}

// Mode 0 links to the other program's area; the classes read its bytes into
// the variables' own types.
TEST_F(Shm2, LinkedAreaIsReadByClass) {
  Peer peer;
  ASSERT_EQ(peer.Ask("create T_AREA 32", "open"), "open 1");
  ASSERT_EQ(peer.Ask("write 0 FEFF", "written"), "written");
  ASSERT_EQ(peer.Ask("write 4 FEFF", "written"), "written");
  ASSERT_EQ(peer.Ask("write 8 0000C03F", "written"), "written");  // REAL 1.5
  ASSERT_EQ(peer.Ask("write 12 4142434445464748494A4B4C", "written"), "written");  // no zero
  Shm2Vm vm({"T_AREA", 32, 0, 1},
            {{Z8TC_DINT, 1, 0, 2, 0, 0}, {Z8TC_DINT, 2, 4, 2, 1, 0}, {Z8TC_DINT, 3, 8, 4, 2, 0},
             {Z8TC_STRING, 1, 12, 10, 3, 0}});
  CaptureStdout();
  ASSERT_EQ(vm.open(), 0u);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Link shared memory (embedded systems): T_AREA, dwSize: 32\n"));
  vm.exchange();
  EXPECT_EQ(vm.dint(1), -2);
  EXPECT_EQ(vm.dint(2), 65534);
  EXPECT_EQ(vm.dint(3), 1);
  EXPECT_EQ(vm.text(), "ABCDEFGHIJ");  // the scan stops at the variable's 10 bytes
}

TEST_F(Shm2, WritesAreBoundedByTheVariableAndTheGroup) {
  Peer peer;
  Shm2Vm vm({"T_AREA", 16, 2, 0},
            {{Z8TC_STRING, 1, 0, 10, 3, 1}, {Z8TC_DINT, 1, 14, 4, 0, 1}, {Z8TC_DINT, 2, 10, 0, 3, 1}});
  vm.dint(1) = 0x11223344;
  z8_string_assign(vm.str(), "ABCDEFGHIJKLMNOPQRST", 20);
  CaptureStdout();
  ASSERT_EQ(vm.open(), 0u);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Create shared memory (embedded systems): T_AREA, dwSize: 16\n"));
  EXPECT_TRUE(Traced("T_AREA: the variable at offset 14 (4 bytes) lies outside its 16 bytes\n"));
  vm.exchange();
  ASSERT_EQ(peer.Ask("link T_AREA 16", "open"), "open 1");
  // Nine characters and a zero; nothing past the group's end; a size of 0 writes nothing.
  EXPECT_EQ(peer.Ask("read 0 16", "read"), "read 41424344454647484900000000000000");
}

// Direction 2: a value the other program changed since the last exchange
// wins over the machine's own change.
TEST_F(Shm2, BothWaysTheOtherProgramsChangeWins) {
  Peer peer;
  Shm2Vm vm({"T_AREA", 8, 0, 1}, {{Z8TC_DINT, 1, 0, 4, 0, 2}});
  ASSERT_EQ(vm.open(), 0u);
  ASSERT_EQ(peer.Ask("link T_AREA 8", "open"), "open 1");
  vm.dint(1) = 1;
  vm.exchange();
  EXPECT_EQ(peer.Ask("read 0 4", "read"), "read 01000000");
  ASSERT_EQ(peer.Ask("write 0 09000000", "written"), "written");
  vm.dint(1) = 2;
  vm.exchange();
  EXPECT_EQ(vm.dint(1), 9);
  vm.exchange();
  EXPECT_EQ(peer.Ask("read 0 4", "read"), "read 09000000");
  vm.dint(1) = 3;
  vm.exchange();
  EXPECT_EQ(peer.Ask("read 0 4", "read"), "read 03000000");
}

// The area's mutex: a holder delays an exchange by at most about a second,
// and a holder that died delays nothing.
TEST_F(Shm2, MutexWaitsAreBoundedAndADeadHolderLetsGo) {
  Shm2Vm vm({"T_AREA", 8, 0, 1}, {{Z8TC_DINT, 1, 0, 4, 0, 1}});
  ASSERT_EQ(vm.open(), 0u);
  {
    Peer holder;
    ASSERT_EQ(holder.Ask("link T_AREA 8", "open"), "open 1");
    ASSERT_EQ(holder.Ask("lock", "locked"), "locked");
    vm.dint(1) = 77;
    auto t0 = Clock::now();
    vm.exchange();
    auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::milliseconds(5000)) << "the exchange stops waiting after its time-out";
    EXPECT_EQ(holder.Ask("read 0 4", "read"), "read 4D000000");  // the exchange went ahead
    EXPECT_EQ(holder.Ask("unlock", "unlocked"), "unlocked");
  }
  Peer dying;
  ASSERT_EQ(dying.Ask("link T_AREA 8", "open"), "open 1");
  ASSERT_EQ(dying.Ask("lock", "locked"), "locked");
  dying.Kill();
  vm.dint(1) = 78;
  auto t0 = Clock::now();
  vm.exchange();
  // Short of the 1 s time-out: the lock of a dead holder is taken at once.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900));
}

TEST_F(Shm2, CloseEndsTheAreaWithItsLastHolder) {
  Peer peer;
  Shm2Vm vm({"T_AREA", 8, 2, 1}, {{Z8TC_DINT, 1, 0, 4, 0, 1}});
  ASSERT_EQ(vm.open(), 0u);
  ASSERT_EQ(peer.Ask("link T_AREA 8", "open"), "open 1");
  CaptureStdout();
  vm.close();
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Close shared memory (embedded systems)\n"));
  Shm2Vm again({"T_AREA", 8, 2, 1}, {{Z8TC_DINT, 1, 0, 4, 0, 1}});
  trace_.clear();
  CaptureStdout();
  ASSERT_EQ(again.open(), 0u);
  GetCapturedStdout();
  EXPECT_TRUE(Traced("Cannot create or link to shared memory"));  // the other program still holds it
  again.close();
  ASSERT_EQ(peer.Ask("close", "closed"), "closed");
  trace_.clear();
  CaptureStdout();
  ASSERT_EQ(again.open(), 0u);
  GetCapturedStdout();
  EXPECT_FALSE(Traced("Cannot create or link to shared memory"));
}

// Another program shrinks the area while the machine exchanges through it
// (the system lets it on Linux, never on Windows): the exchange skips the
// group with one trace line instead of faulting, the machine cycles on, and
// the group is exchanged again once the area is back to its size.
TEST_F(Shm2, AnAreaShrunkByAnotherProgramWaitsUntilItIsBack) {
  const std::string shrunk =
      "Shared memory T_AREA is smaller than its 16 bytes: its variables are not exchanged until it is that big again\n";
  Peer peer;
  ASSERT_EQ(peer.Ask("create T_AREA 16", "open"), "open 1");
  Shm2Vm vm({"T_AREA", 16, 1, 1}, {{Z8TC_DINT, 1, 0, 4, 0, 1}, {Z8TC_DINT, 2, 8, 4, 0, 0}});
  CaptureStdout();
  ASSERT_EQ(vm.open(), 0u);
  GetCapturedStdout();
  vm.dint(1) = 5;
  vm.exchange();
  EXPECT_EQ(peer.Ask("read 0 4", "read"), "read 05000000");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(peer.Ask("truncate T_AREA 0", "truncated"), "truncated");
    trace_.clear();
    for (int i = 0; i < 50; ++i) {
      vm.dint(1) = 100 + i;
      vm.exchange();
    }
    const std::string traced = trace_.text();
    EXPECT_EQ(traced, shrunk);  // once, however many cycles
    // Back to its size (zero), as the other program may put it.
    ASSERT_EQ(peer.Ask("truncate T_AREA 16", "truncated"), "truncated");
    ASSERT_EQ(peer.Ask("write 8 2A000000", "written"), "written");
    vm.dint(1) = 7;
    vm.exchange();
    EXPECT_EQ(vm.dint(2), 42);
    EXPECT_EQ(peer.Ask("read 0 4", "read"), "read 07000000");
  }
  // Grown past its size: exchanged as before.
  ASSERT_EQ(peer.Ask("truncate T_AREA 4096", "truncated"), "truncated");
  trace_.clear();
  vm.dint(1) = 9;
  vm.exchange();
  EXPECT_EQ(peer.Ask("read 0 4", "read"), "read 09000000");
  EXPECT_EQ(trace_.text(), "");
}

// Another program holds a plain POSIX lock on the area: the group's open
// gives up within its deadline as any failed open does (the trace line, no
// mapping), the machine's other groups open, and a later open links.
TEST_F(Shm2, AnAreaLockedByAnotherProgramFailsItsOpenInTime) {
  Shm2Vm vm({"T_AREA", 16, 0, 1}, {{Z8TC_DINT, 1, 0, 4, 0, 1}});
  {
    PosixLockHolder holder(platform::ipc::PosixName("T_AREA"));
    ASSERT_TRUE(holder.holding());
    CaptureStdout();
    const auto t0 = Clock::now();
    EXPECT_EQ(vm.open(), 0u);
    const auto took = Clock::now() - t0;
    GetCapturedStdout();
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_TRUE(Traced("Cannot create or link to shared memory\n"));
    vm.dint(1) = 3;
    vm.exchange();  // no mapping: nothing moves
    vm.close();
  }
  trace_.clear();
  CaptureStdout();
  ASSERT_EQ(vm.open(), 0u);
  GetCapturedStdout();
  EXPECT_FALSE(Traced("Cannot create or link to shared memory"));
  vm.exchange();
  Peer peer;
  ASSERT_EQ(peer.Ask("link T_AREA 16", "open"), "open 1");
  EXPECT_EQ(peer.Ask("read 0 4", "read"), "read 03000000");
}

TEST_F(Shm2, GroupsThatCannotBeMappedFailAlone) {
  const Group bad[] = {{"T_ZERO", 0, 2, 0}, {"T_NONE", 8, 1, 0}};
  for (const Group& g : bad) {
    SCOPED_TRACE(g.name);
    trace_.clear();
    Shm2Vm vm(g, {{Z8TC_DINT, 1, 0, 4, 0, 0}});
    CaptureStdout();
    EXPECT_EQ(vm.open(), 0u);
    GetCapturedStdout();
    EXPECT_TRUE(Traced("Cannot create or link to shared memory"));
    vm.exchange();
    EXPECT_TRUE(BusDriversAreOpen(vm.db()));
  }
}

// A text read from the area is a kernel STRING assignment to the maximum the
// code gave: a first byte rewritten since (as the workbench could) is put
// back, and the STRING after the record keeps its bytes.
TEST_F(Shm2, AStringReadKeepsTheMaximumTheCodeGave) {
  Shm2Vm vm({"T_AREA", 64, 2, 0}, {{Z8TC_STRING, 1, 0, 60, 3, 0}});
  VmKeepStringLimits(vm.db());  // as a build keeps them
  CaptureStdout();
  ASSERT_EQ(vm.open(), 0u);
  GetCapturedStdout();
  std::unique_ptr<platform::ipc::Mapping> area =
      platform::ipc::Mapping::Open("T_AREA", 64, platform::ipc::OpenMode::LinkOnly, nullptr);
  ASSERT_NE(area, nullptr);
  auto* view = static_cast<uint8_t*>(area->Map());
  ASSERT_NE(view, nullptr);
  std::memset(view, 'A', 60);
  auto* store = static_cast<uint8_t*>(z8_table(vm.db(), Z8T_STRING_STORE));
  const uint64_t bytes = z8_table_bytes(&vm.db()[Z8T_STRING_STORE]);
  const Bytes behind(store + Z8_STRING_SIZE(40), store + bytes);
  vm.str()->maxLen = static_cast<uint8_t>(bytes - 3);
  vm.exchange();
  EXPECT_EQ(vm.str()->maxLen, 40);
  EXPECT_EQ(vm.text(), std::string(40, 'A'));
  EXPECT_EQ(Bytes(store + Z8_STRING_SIZE(40), store + bytes), behind);
  platform::ipc::Mapping::Unmap(view);
}

}  // namespace
}  // namespace z8test
