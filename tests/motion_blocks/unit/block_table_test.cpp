// Discovery, the block table, the commands every handler answers alike, the
// class-data lock and the lock slots.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "block_table.h"
#include "handlers.h"
#include "motion_state.h"
#include "move_rig.h"

namespace {

// Checks the block table from both sides: names by number through the discovery calls, then sizes
// and start state through the handlers themselves, and finally class data and the locks. RowNamed
// joins the two views, since each handler in kHandlers is compared with the row that carries its
// name. The lock tests start further threads and join them before reading what they left behind.
TEST(Discovery, NamesInTableOrderAndNothingOutsideIt) {
  EXPECT_EQ(FbDll_IsValid(), 1u);
  EXPECT_STREQ(FbDll_GetBlockName(1), "MC_GEARIN_I");
  EXPECT_STREQ(FbDll_GetBlockName(4), "MC_MOVEABSOLUTE_I");
  EXPECT_STREQ(FbDll_GetBlockName(30), "EM_MASTEROPMODE");
  EXPECT_STREQ(FbDll_GetBlockName(57), "EM_WRITECMDBUFF");
  EXPECT_STREQ(FbDll_GetBlockName(58), "EM_READCMDBUFFE");
  EXPECT_STREQ(FbDll_GetBlockName(66), "XN4_TEST_GET");
  for (int i : {0, 67, -1, 1000}) EXPECT_EQ(FbDll_GetBlockName(i), nullptr) << i;
  std::set<std::string> names;
  for (int i = 1; i <= 66; ++i) {
    const char* n = FbDll_GetBlockName(i);
    ASSERT_NE(n, nullptr) << i;
    EXPECT_LE(std::strlen(n), 31u) << n;
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 66u);
}

struct Handler {
  const char* name;
  BlockHandler h;
};

const Handler kHandlers[] = {
    {"MC_GEARIN_I", MC_GEARIN_I},         {"MC_GEAROUT_I", MC_GEAROUT_I},
    {"MC_MOVEADDITIVE_I", MC_MOVEADDITIVE_I}, {"MC_PHASING_I", MC_PHASING_I},
    {"MC_HALT_I", MC_HALT_I},             {"EM_GROUPENABLE_I", EM_GROUPENABLE_I},
    {"EM_WRITECMDBUFF", EM_WRITECMDBUFF}, {"EM_READCMDBUFFE", EM_READCMDBUFFE},
    {"MC_MOVEABSOLUTE_I", MC_MOVEABSOLUTE_I}, {"MC_MOVERELATIVE_I", MC_MOVERELATIVE_I},
    {"MC_MOVEVELOCITY_I", MC_MOVEVELOCITY_I},
};

// Row numbers start at 1. An unknown name throws, so a misspelt one fails the test instead of
// yielding some other row.
const ostrel::BlockRow& RowNamed(const std::string& name) {
  for (int i = 1; i <= 66; ++i) {
    if (name == ostrel::Row(i)->name) return *ostrel::Row(i);
  }
  throw std::runtime_error(name);
}

TEST(CommonCommands, SizesInitialisationAndTheCommandsAboveNine) {
  z8test::VmMachine vm;
  for (const Handler& h : kHandlers) {
    SCOPED_TRACE(h.name);
    const ostrel::BlockRow& row = RowNamed(h.name);
    EXPECT_EQ(h.h(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr), row.instanceBytes);
    EXPECT_EQ(h.h(Z8FB_CLASS_SIZE, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(h.h(Z8FB_IS_FUNCTION, nullptr, nullptr, nullptr, nullptr), 1u);

    // Command 6 zeroes exactly the instance and sets the idle flag where the block has one.
    std::vector<uint8_t> inst(row.instanceBytes + 8, 0xA5);
    EXPECT_EQ(h.h(Z8FB_INIT_INSTANCE, vm.db(), nullptr, inst.data(), nullptr), 0u);
    // The 8 bytes past the instance must keep 0xA5, so an overrun shows; an idleOffset of -1
    // matches no index, and such a block must be zero throughout.
    for (size_t i = 0; i < inst.size(); ++i) {
      uint8_t want = i >= row.instanceBytes ? 0xA5 : static_cast<int>(i) == row.idleOffset ? 1 : 0;
      ASSERT_EQ(inst[i], want) << i;
    }
    // Above 9: 0 before any work, nothing touched.
    const std::vector<uint8_t> before = inst;
    for (uint16_t c : {10, 11, 12, 255, 65535}) {
      EXPECT_EQ(h.h(c, vm.db(), nullptr, inst.data(), nullptr), 0u) << c;
    }
    for (uint16_t c : {1, 4, 5, 7, 8}) EXPECT_EQ(h.h(c, vm.db(), nullptr, inst.data(), nullptr), 0u) << c;
    // Compared after both loops, so commands 1, 4, 5, 7 and 8 must leave the instance alone as
    // well.
    EXPECT_EQ(inst, before);
  }
  EXPECT_EQ(RowNamed("MC_HALT_I").idleOffset >= 0, true);
  EXPECT_EQ(RowNamed("EM_WRITECMDBUFF").idleOffset >= 0, true);
  EXPECT_EQ(RowNamed("MC_GEARIN_I").idleOffset, -1);
}

// Done and ErrorID are preset to 7 and 9, so even a write of 0 on either edge of Execute would
// show.
TEST(CommonCommands, AStubWritesNoPin) {
  movetest::MoveRig rig(MC_GEARIN_I);
  rig.vm.setB(movetest::kDoneVar, 7);
  rig.vm.setD(movetest::kErrorIdVar, 9);
  rig.Cycle(true);
  rig.Cycle(false);
  EXPECT_EQ(rig.vm.b(movetest::kDoneVar), 7);
  EXPECT_EQ(rig.vm.d(movetest::kErrorIdVar), 9u);
  EXPECT_EQ(rig.inst.size(), 4u);
}

TEST(CommonCommands, ClassDataKeepsItsSizeAndLockWord) {
  // The blocks with class data are answered from the table too.
  EXPECT_EQ(RowNamed("MC_POWER_I").classBytes, 220);
  EXPECT_EQ(RowNamed("MC_STOP_I").classBytes, 2072);
  EXPECT_EQ(RowNamed("MC_GRPSTOP_I").classBytes, 536);
  int power = 0;
  // Adds up the matching row numbers; as the names are unique, the sum is the one row of
  // MC_POWER_I.
  for (int i = 1; i <= 66; ++i) power += std::string(ostrel::Row(i)->name) == "MC_POWER_I" ? i : 0;
  // 55 words with every bit set: a word the command skipped would stay nonzero.
  std::vector<uint32_t> cls(220 / 4, 0xFFFFFFFF);
  uint32_t result = 7;
  EXPECT_TRUE(ostrel::CommonCommand(power, Z8FB_INIT_CLASS, cls.data(), nullptr, &result));
  EXPECT_EQ(result, 0u);
  for (uint32_t w : cls) EXPECT_EQ(w, 0u);

  // Two threads count under the lock: nothing is lost.
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      // The counter is a plain long, so only this lock orders the increments; it is released at
      // the end of each pass.
      ostrel::ClassLock lock(cls.data());
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(cls[0], 0u);
}

TEST(LockSlots, IndexesAndAClaimThatNeverBlocks) {
  // An axis slot is card * 32 + axis, here 2 * 32 + 5 = 69; a group slot is card * 8 + group, 1 *
  // 8 + 3 = 11.
  EXPECT_EQ(&ostrel::AxisSlot({2, 5}), &ostrel::FbAxisSlots[69]);
  EXPECT_EQ(&ostrel::GroupSlot({1, 3}), &ostrel::FbGroupSlots[11]);
  EXPECT_EQ(&ostrel::GroupMoveSlot({1, 3}), &ostrel::FbGroupMoveSlots[11]);
  ostrel::FbLockSlot& slot = ostrel::AxisSlot({15, 31});
  EXPECT_EQ(&slot, &ostrel::FbAxisSlots[511]);
  {
    ostrel::FbLockGuard first(slot);
    ASSERT_TRUE(first.owned());
    // Starts true, so only a refused claim can make it false.
    bool otherOwned = true;
    std::thread([&] { otherOwned = ostrel::FbLockGuard(slot).owned(); }).join();
    EXPECT_FALSE(otherOwned);
    // The refused guard is already destroyed here and must not have released the first one's
    // claim.
    EXPECT_EQ(slot.busy, 1u);
  }
  EXPECT_EQ(slot.busy, 0u);
  EXPECT_TRUE(ostrel::FbLockGuard(slot).owned());
}

}  // namespace
