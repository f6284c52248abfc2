// The built-in driver "Z8BusMTSH": tasks of one runtime share variables
// through one block, each variable in its slot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "registry_builder.h"
#include "trace_capture.h"

namespace z8test {
namespace {

// A machine whose MTSH configuration lists `vars`; STRING i (from 1) is a
// record of maximum length stringMax[i - 1].
class MtshVm {
 public:
  MtshVm(const std::vector<DriverItem>& vars, const std::vector<uint8_t>& stringMax = {}) {
    std::vector<DriverItem> items = {ConfigItem(0x1000), GroupItem(), SubgroupItem()};
    items.insert(items.end(), vars.begin(), vars.end());
    CodeBuilder b;
    layout_ = SetDrivers(b, {{"Z8BusMTSH", items}});
    vm_ = std::make_unique<TestVm>(b, [&](Z8STR_DBTABLE* d) {
      d[Z8T_STRING_PTRS] = Elements(4, static_cast<uint16_t>(stringMax.size() + 1));
      d[Z8T_STRING_STORE] = RawArea(static_cast<uint32_t>(stringMax.size()) * 258 + 8);
    });
    uint32_t off = 0;
    for (size_t i = 0; i < stringMax.size(); ++i) {
      *vm_->at<uint32_t>(Z8T_STRING_PTRS, static_cast<uint32_t>(i + 1)) = vm_->addr(Z8T_STRING_STORE, off);
      vm_->host(vm_->addr(Z8T_STRING_STORE, off))[0] = stringMax[i];
      off += Z8_STRING_SIZE(stringMax[i]);
    }
  }
  ~MtshVm() { BusDriversClose(db()); }

  Z8STR_DBTABLE* db() const { return vm_->db(); }
  uint32_t open() const { return BusDriversOpen(db(), vm_->code()); }
  void exchange() const { BusDriversExchange(db(), 0); }
  int32_t& dint(uint16_t i) const { return *vm_->at<int32_t>(Z8T_VAR32, i); }
  int64_t& lint(uint16_t i) const { return *vm_->at<int64_t>(Z8T_VAR64, i); }
  Z8String* str(uint16_t i) const {
    return vm_->host<Z8String>(*vm_->at<uint32_t>(Z8T_STRING_PTRS, i));
  }
  void setStr(uint16_t i, const std::string& text) const {
    z8_string_assign(str(i), text.data(), static_cast<uint32_t>(text.size()));
  }
  std::string text(uint16_t i) const { return std::string(str(i)->text, str(i)->len); }
  // The slot of variable n (counted from 0 in the configuration).
  uint32_t slot(size_t n) const {
    auto* t39 = static_cast<uint8_t*>(z8_table(db(), Z8T_DRIVERS));
    uint32_t item = z8_make_addr(Z8_REGION_CODE, layout_.items[0][3 + n]);
    // Every node is 16 bytes of header and 24 of private memory here.
    for (uint32_t at = 8 + 16; at + 40 <= z8_table_bytes(&db()[Z8T_DRIVERS]); at += 8) {
      auto* node = reinterpret_cast<Z8DriverNode*>(t39 + at);
      if (node->item == item) return z8_rd32(t39 + at + 16 + 4);
    }
    return 0xFFFFFFFFu;
  }

 private:
  DriverLayout layout_;
  std::unique_ptr<TestVm> vm_;
};

struct MtshTest : ::testing::Test {
  void SetUp() override { MtshClearBlock(); }
  TraceCapture trace;
};

TEST_F(MtshTest, TwoMachinesPassValuesBothWays) {
  MtshVm a({VariableItem(Z8TC_DINT, 1)}), b({VariableItem(Z8TC_DINT, 1)});
  ASSERT_EQ(a.open(), 0u);
  ASSERT_EQ(b.open(), 0u);
  EXPECT_TRUE(trace.has("Shared memory for public global variables: bi-directional exchanges\n"));
  a.dint(1) = 42;
  a.exchange();
  b.exchange();
  EXPECT_EQ(b.dint(1), 42);
  a.exchange();
  EXPECT_EQ(a.dint(1), 42);
  b.dint(1) = 7;
  b.exchange();
  a.exchange();
  EXPECT_EQ(a.dint(1), 7);
  b.exchange();
  EXPECT_EQ(b.dint(1), 7);
}

TEST_F(MtshTest, SlotsArePackedInNodeOrder) {
  MtshVm vm({VariableItem(Z8TC_DINT, 1), VariableItem(Z8TC_INT, 1), VariableItem(Z8TC_STRING, 1),
             VariableItem(Z8TC_BOOL, 1)},
            {10});
  ASSERT_EQ(vm.open(), 0u);
  EXPECT_EQ(vm.slot(0), 0u);
  EXPECT_EQ(vm.slot(1), 4u);
  EXPECT_EQ(vm.slot(2), 6u);
  EXPECT_EQ(vm.slot(3), 19u);  // STRING[10] takes its whole record: 13 bytes
}

// 254 records of STRING[255] (258 bytes each) and a DINT fill the block
// exactly; one byte more does not fit.
TEST_F(MtshTest, SixtyFourKiBOpenOneByteMoreFails) {
  std::vector<DriverItem> vars(254, VariableItem(Z8TC_STRING, 1));
  vars.push_back(VariableItem(Z8TC_DINT, 1));
  MtshVm full(vars, {255});
  EXPECT_EQ(full.open(), 0u);
  EXPECT_FALSE(trace.has("not enough memory"));
  vars.push_back(VariableItem(Z8TC_BOOL, 1));
  MtshVm over(vars, {255});
  EXPECT_EQ(over.open(), 1u);
  EXPECT_TRUE(trace.has("Error: not enough memory for shared variables\n"));
  EXPECT_FALSE(BusDriversAreOpen(over.db()));
}

// A STRING copied from the block is a kernel STRING assignment: each task
// keeps its own maximum, the length is cut to it and the text ends with a zero.
TEST_F(MtshTest, StringsOfDifferentCapacityKeepTheirMaximum) {
  MtshVm big({VariableItem(Z8TC_STRING, 1)}, {10}), small({VariableItem(Z8TC_STRING, 1)}, {5});
  ASSERT_EQ(big.open(), 0u);
  ASSERT_EQ(small.open(), 0u);
  big.setStr(1, "HelloWorld");
  big.exchange();
  small.exchange();
  EXPECT_EQ(small.str(1)->maxLen, 5);
  EXPECT_EQ(small.text(1), "Hello");
  EXPECT_EQ(small.str(1)->text[5], 0);
  small.exchange();  // unchanged since: it reads again, and stays the same
  EXPECT_EQ(small.text(1), "Hello");
  small.setStr(1, "abc");
  small.exchange();
  big.exchange();
  EXPECT_EQ(big.str(1)->maxLen, 10);
  EXPECT_EQ(big.text(1), "abc");
  EXPECT_EQ(big.str(1)->text[3], 0);
}

// Tasks exchange on threads of their own: an 8-byte value crosses whole,
// never half of one write and half of another.
TEST_F(MtshTest, TaskThreadsNeverSeeATornValue) {
  MtshVm writer({VariableItem(Z8TC_LINT, 1)}), reader({VariableItem(Z8TC_LINT, 1)});
  ASSERT_EQ(writer.open(), 0u);
  ASSERT_EQ(reader.open(), 0u);
  const int64_t patterns[2] = {0x1111111111111111, 0x2222222222222222};
  std::atomic<bool> done{false};
  std::thread w([&] {
    for (int i = 0; i < 20000; ++i) {
      writer.lint(1) = patterns[i % 2];
      writer.exchange();
    }
    done = true;
  });
  int torn = 0;
  while (!done) {
    reader.exchange();
    int64_t v = reader.lint(1);
    if (v != 0 && v != patterns[0] && v != patterns[1]) ++torn;
  }
  w.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(MtshTest, ConfigurationsWithoutAGroupOrSubgroupFail) {
  struct Case {
    const char* what;
    std::vector<DriverItem> items;
    uint32_t result;
  } cases[] = {
      {"no group", {ConfigItem(0x1000)}, 1},
      {"no subgroup", {ConfigItem(0x1000), GroupItem()}, 1},
      {"no variables", {ConfigItem(0x1000), GroupItem(), SubgroupItem()}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b;
    SetDrivers(b, {{"Z8BusMTSH", c.items}});
    TestVm vm(b);
    EXPECT_EQ(BusDriversOpen(vm.db(), vm.code()), c.result);
  }
}

TEST_F(MtshTest, TheTaskServiceClearsTheBlock) {
  MtshVm a({VariableItem(Z8TC_DINT, 1)}), b({VariableItem(Z8TC_DINT, 1)});
  ASSERT_EQ(a.open(), 0u);
  ASSERT_EQ(b.open(), 0u);
  a.dint(1) = 99;
  a.exchange();
  MtshClearBlock();
  b.exchange();
  EXPECT_EQ(b.dint(1), 0);
}

}  // namespace
}  // namespace z8test
