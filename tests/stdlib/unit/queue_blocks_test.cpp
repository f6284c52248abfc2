// FIFO and LIFO blocks in applications: pushing and popping on edges, the
// array of the value tables or of the structured-data area, the storage
// kept across a hot restart, and instances or arrays they cannot use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "block_app.h"
#include "z8/change.h"

namespace {

using namespace z8test;

// Type; PUSH b1, POP b2, RST b3; IN d1, OUT d2 (by the type's table);
// BUFFER at word 10 of n elements | EMPTY b4, OFLO b5, COUNT d3, PREAD d4,
// PWRITE d5.
Words QueueCall(uint16_t type, uint16_t n, uint16_t in = 1, uint16_t out = 2, uint16_t buffer = 10) {
  return {type, 1, 2, 3, in, out, buffer, n, 4, 5, 3, 4, 5};
}

V Push(double v) { return {'d', 1, v}; }
const V kPushOn{'b', 1, 1}, kPushOff{'b', 1, 0}, kPopOn{'b', 2, 1}, kPopOff{'b', 2, 0};
std::vector<V> Out(double out, double count, double empty = -1) {
  std::vector<V> e{{'d', 2, out}, {'d', 3, count}, {'b', 5, 0}};
  e.push_back({'b', 4, empty >= 0 ? empty : count == 0 ? 1.0 : 0.0});
  return e;
}

TEST(QueueBlocks, StepByStep) {
  RunCases({
      {"FifoOfThree", "FIFO", QueueCall(Z8TC_DINT, 3),
       {{0, {Push(1), kPushOn}, Out(1, 1)},
        {0, {kPushOff}, Out(1, 1)},
        {0, {Push(2), kPushOn}, Out(1, 2)},
        {0, {kPushOff}, {}},
        {0, {Push(3), kPushOn}, Out(1, 3)},
        {0, {kPushOff, kPopOn}, Out(2, 2)},
        {0, {kPopOff, Push(4), kPushOn}, Out(2, 3)},
        {0, {kPushOff}, {}},
        {0, {Push(5), kPushOn}, {{'b', 5, 1}, {'d', 3, 3}, {'d', 2, 2}}},  // full: OFLO for this cycle
        {0, {kPushOff}, Out(2, 3)},
        {0, {kPopOn}, {{'d', 2, 3}, {'d', 4, 2}, {'d', 5, 1}}},  // indexes wrap
        {0, {kPopOff}, {}},
        {0, {kPopOn}, {{'d', 2, 4}, {'d', 3, 1}, {'d', 4, 0}, {'d', 5, 1}}},
        {0, {kPopOff}, {}},
        {0, {kPopOn}, Out(0, 0)},
        {0, {kPopOff}, {}},
        {0, {kPopOn}, Out(0, 0)}}},  // popping an empty queue
      {"LifoOfThree", "LIFO", QueueCall(Z8TC_DINT, 3),
       {{0, {Push(1), kPushOn}, Out(1, 1)},
        {0, {kPushOff}, {}},
        {0, {Push(2), kPushOn}, Out(2, 2)},
        {0, {kPushOff}, {}},
        {0, {Push(3), kPushOn}, {{'d', 2, 3}, {'d', 3, 3}, {'d', 4, 2}, {'d', 5, 3}}},
        {0, {kPushOff, kPopOn}, {{'d', 2, 2}, {'d', 3, 2}, {'d', 4, 1}, {'d', 5, 2}}},
        {0, {kPopOff}, {}},
        {0, {kPopOn}, Out(1, 1)},
        {0, {kPopOff}, {}},
        {0, {kPopOn}, {{'d', 2, 0}, {'d', 3, 0}, {'d', 4, 0}, {'d', 5, 0}, {'b', 4, 1}}}}},
      {"PopAndPushTogetherOnlyPop", "FIFO", QueueCall(Z8TC_DINT, 3),
       {{0, {Push(1), kPushOn}, Out(1, 1)},
        {0, {kPushOff}, {}},
        {0, {Push(2), kPushOn, kPopOn}, Out(0, 0)}}},
      {"PushHeldAddsOne", "LIFO", QueueCall(Z8TC_DINT, 3),
       {{0, {Push(7), kPushOn}, Out(7, 1)}, {0, {}, Out(7, 1)}, {0, {}, Out(7, 1)}}},
      {"RstEmpties", "FIFO", QueueCall(Z8TC_DINT, 3),
       {{0, {Push(1), kPushOn}, Out(1, 1)},
        {0, {{'b', 3, 1}}, {{'d', 2, 0}, {'d', 3, 0}, {'d', 4, 0}, {'d', 5, 0}, {'b', 4, 1}}}}},
      {"EmptyRealQueue", "FIFO", QueueCall(Z8TC_REAL, 3),
       {{0, {{'r', 2, 7.5}}, {{'r', 2, 0}, {'b', 4, 1}}}}},
      {"LrealElements", "FIFO", QueueCall(Z8TC_LREAL, 2, 1, 2, 3),
       {{0, {{'l', 1, 2.25}, kPushOn}, {{'l', 2, 2.25}, {'d', 3, 1}}}}},
      {"BoolElements", "LIFO", QueueCall(Z8TC_BOOL, 3, 20, 21, 10),
       {{0, {{'b', 20, 1}, kPushOn}, {{'b', 21, 1}, {'d', 3, 1}}}}},
      {"ArrayBeyondItsTable", "FIFO", QueueCall(Z8TC_DINT, 30),
       {{0, {Push(1), kPushOn, {'d', 2, 9}}, {{'d', 2, 0}, {'b', 4, 1}, {'d', 3, 0}}}}},
      {"TypeWithoutValues", "FIFO", QueueCall(Z8TC_REC12, 3),
       {{0, {Push(1), kPushOn}, {{'b', 4, 1}, {'d', 3, 0}}}}},
  });
}

TEST(QueueBlocks, StringElementsAreNotQueued) {
  BlockAppSpec spec;
  spec.strings = {8, 8};
  BuiltMachine m(BlockAppCode("FIFO", QueueCall(Z8TC_STRING, 2, 1, 2, 1), spec));
  ASSERT_NE(m.db, nullptr) << m.error;
  SetString(m, 1, "in");
  SetString(m, 2, "old");
  *m.at(Z8T_VAR8, 1) = 1;
  ASSERT_EQ(VmRunCycle(m.db, 0), 0u);
  EXPECT_EQ(GetString(m, 2), "");
  EXPECT_EQ(*m.at(Z8T_VAR8, 4), 1);
  EXPECT_EQ(Get(m, 'd', 3), 0);
}

// Instances an edited image brought: indexes that disagree show an empty
// queue and reach nothing outside the array, until RST.
TEST(QueueBlocks, IndexesThatDisagreeShowEmptyUntilRst) {
  const struct {
    const char* name;
    const char* block;
    uint32_t read, write, count, capacity;
  } cases[] = {
      {"FifoReadOutside", "FIFO", 50, 0, 1, 3},    {"FifoWriteOutside", "FIFO", 0, 70000, 1, 3},
      {"FifoCountAboveCapacity", "FIFO", 0, 0, 9, 3}, {"FifoCapacityAboveArray", "FIFO", 0, 1, 1, 1000},
      {"FifoIndexesApart", "FIFO", 0, 2, 1, 3},    {"LifoWriteNotCount", "LIFO", 0, 3, 1, 3},
      {"LifoReadNotTop", "LIFO", 2, 1, 1, 3},      {"LifoCapacityAboveArray", "LIFO", 0, 0, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltMachine m(BlockAppCode(c.block, QueueCall(Z8TC_DINT, 3)));
    ASSERT_NE(m.db, nullptr) << m.error;
    ASSERT_EQ(VmRunCycle(m.db, 0), 0u);  // takes the array
    auto* q = InstanceData<uint32_t>(m);
    uint32_t fields[] = {c.read, c.write, c.count, c.capacity};
    std::memcpy(q, fields, sizeof fields);
    std::vector<uint8_t> before(m.at(Z8T_VAR32, 0), m.at(Z8T_VAR32, 0) + 4 * 33);
    for (int cycle = 0; cycle < 4; ++cycle) {
      Set(m, {'b', 1, static_cast<double>(cycle % 2 == 0)});
      Set(m, {'b', 2, static_cast<double>(cycle % 2 == 1)});
      Set(m, {'d', 2, 99});
      ASSERT_EQ(VmRunCycle(m.db, 0), 0u);
      EXPECT_EQ(*m.at(Z8T_VAR8, 4), 1);
      EXPECT_EQ(Get(m, 'd', 2), 0);
      EXPECT_EQ(Get(m, 'd', 3), 0);
    }
    before[4 * 2] = 0;  // OUT, zeroed by the block
    std::vector<uint8_t> after(m.at(Z8T_VAR32, 0), m.at(Z8T_VAR32, 0) + 4 * 33);
    for (size_t k : {size_t{4 * 3}, size_t{4 * 4}, size_t{4 * 5}}) before[k] = after[k];  // the outputs
    EXPECT_EQ(after, before);
    Set(m, {'b', 1, 0});
    Set(m, {'b', 2, 0});
    Set(m, {'b', 3, 1});
    ASSERT_EQ(VmRunCycle(m.db, 0), 0u);
    Set(m, {'b', 3, 0});
    Set(m, {'b', 1, 1});
    Set(m, {'d', 1, 42});
    ASSERT_EQ(VmRunCycle(m.db, 0), 0u);
    EXPECT_EQ(*m.at(Z8T_VAR8, 4), 0);
    EXPECT_EQ(Get(m, 'd', 2), 42);
    EXPECT_EQ(Get(m, 'd', 3), 1);
  }
}

// With a structured-data area the array word is a DINT holding the array's
// offset there. The queue keeps its storage across a hot restart; another
// storage later shows an empty queue.
TEST(QueueBlocks, TheStorageHoldsAcrossAHotRestart) {
  BlockAppSpec spec;
  spec.sections = [](CodeBuilder& b) { b.extWords(10).extSection(9, StructSection(64, 0, {})); };
  BuiltMachine m(BlockAppCode("FIFO", QueueCall(Z8TC_DINT, 4, 1, 2, 10), spec));
  ASSERT_NE(m.db, nullptr) << m.error;
  Set(m, {'d', 10, 6});  // the array at byte 6 of the area
  uint32_t clock = 100;
  for (int v : {11, 22, 33}) {
    Set(m, {'d', 1, static_cast<double>(v)});
    Set(m, {'b', 1, 1});
    ASSERT_EQ(VmRunCycle(m.db, clock += 10), 0u);
    Set(m, {'b', 1, 0});
    ASSERT_EQ(VmRunCycle(m.db, clock += 10), 0u);
  }
  ASSERT_EQ(Get(m, 'd', 3), 3);
  EXPECT_EQ(z8_rd32(static_cast<uint8_t*>(z8_table(m.db, Z8T_STRUCT)) + 6 + 4), 22u);

  Bytes hot = SavedImage(m.db);
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmHotStart(m.code(), hot.data(), hot.size(), clock, &error);
  ASSERT_NE(db, nullptr) << error;
  auto d = [&](uint16_t i) { return static_cast<int32_t>(z8_rd32(z8_element(db, Z8T_VAR32, i))); };
  auto b = [&](uint16_t i) { return static_cast<uint8_t*>(z8_element(db, Z8T_VAR8, i)); };
  std::vector<int32_t> popped;
  for (int k = 0; k < 3; ++k) {
    *b(2) = 1;
    ASSERT_EQ(VmRunCycle(db, clock += 10), 0u);
    *b(2) = 0;
    ASSERT_EQ(VmRunCycle(db, clock += 10), 0u);
    popped.push_back(d(2));
  }
  EXPECT_EQ(popped, (std::vector<int32_t>{22, 33, 0}));
  EXPECT_EQ(*b(4), 1);
  // Another storage: an empty queue, whatever is pushed.
  *b(1) = 1;
  z8_wr32(z8_element(db, Z8T_VAR32, 10), 20);
  ASSERT_EQ(VmRunCycle(db, clock += 10), 0u);
  EXPECT_EQ(*b(4), 1);
  EXPECT_EQ(d(3), 0);
  z8_wr32(z8_element(db, Z8T_VAR32, 10), 60);  // 4 elements from 60 do not fit the area
  ASSERT_EQ(VmRunCycle(db, clock += 10), 0u);
  EXPECT_EQ(*b(4), 1);
  VmReleaseMachine(db);
}

}  // namespace
