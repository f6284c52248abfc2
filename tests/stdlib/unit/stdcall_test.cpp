// The standard-function dispatcher and the library's services: variable
// addresses by type, running timers, array arguments, the caller number.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vm_fixture.h"
#include "z8/wstring.h"
#include "z8std/stdfunc.h"

namespace {

using z8test::VmMachine;

// A fresh machine for each index keeps the error queue to that one call: the dispatcher returns 0,
// queues a single error 17 with the function index in arg16, and raises the error bit in the
// status word.
TEST(StdCall, UnknownAndFailingIndexesQueueError17) {
  for (uint16_t index : {0, 16, 19, 37, 130, 199, 238, 239, 0xFFFF}) {
    VmMachine m;
    const uint16_t call[] = {index, 1, 1};
    EXPECT_EQ(VmCallStdFunction(m.db(), call), 0) << index;
    auto e = m.errors();
    ASSERT_EQ(e.size(), 1u) << index;
    EXPECT_EQ(e[0].code, 17);
    EXPECT_EQ(e[0].arg16, index);
    EXPECT_EQ(e[0].arg32, 0u);
    EXPECT_TRUE(m.status()->statusWord & Z8S_ERROR);
  }
}

TEST(StdCall, FullQueueStillFails) {
  VmMachine m;
  // Sixteen errors fill the queue, so the failing call below has no room for its own: the count
  // stays at 16 and the result is still 0.
  for (int i = 0; i < 16; ++i) VmPushError(m.db(), 1, 0, 0);
  const uint16_t call[] = {0, 0};
  EXPECT_EQ(VmCallStdFunction(m.db(), call), 0);
  EXPECT_EQ(m.status()->errorCount, 16);
  EXPECT_EQ(VmCallStdFunction(nullptr, call), 0);
}

// The last family to arrive, the text-buffer conversions, on a machine
// without a heap: done, FALSE, the other arguments and the queue untouched.
TEST(StdCall, TextBufferSlotsWithoutAHeapLeaveTheirArguments) {
  VmMachine m;
  m.setD(1, 77);
  // BOOL 2 is the result word of the calls below. It starts at 1 so that the 0 read afterwards
  // must have been written by the call.
  m.setB(2, 1);
  for (uint16_t index : {236, 237}) {
    const uint16_t call[] = {index, 4, 2, 1, 1, 3};
    EXPECT_EQ(VmCallStdFunction(m.db(), call), 1);
    EXPECT_EQ(m.b(2), 0);
    EXPECT_EQ(m.d(1), 77u);
  }
  EXPECT_TRUE(m.errors().empty());
}

TEST(StdCall, IndexTableHasTheDocumentedSlots) {
  int handlers = 0, none = 0;
  for (uint16_t i = 0; i < Z8_STD_FUNCTION_COUNT; ++i) {
    const StdFunctionSlot* s = StdFunctionAt(i);
    ASSERT_NE(s, nullptr);
    s->fn ? ++handlers : ++none;
  }
  EXPECT_EQ(none, 21);
  EXPECT_EQ(handlers, Z8_STD_FUNCTION_COUNT - 21);
  // The index one past the last slot gives no slot at all, unlike an empty slot inside the table,
  // which exists but has a null fn.
  EXPECT_EQ(StdFunctionAt(Z8_STD_FUNCTION_COUNT), nullptr);
  EXPECT_STREQ(StdFunctionAt(157)->signature, "dddddd");
}

TEST(StdCall, CallerNumberInTheExecutionRecord) {
  VmMachine m;
  // The execution record keeps a number for the caller, not a pointer; VmStdCallerFromId turns it
  // back into a function and gives null for the numbers 0 and 2 tried below.
  VmSetStdCaller(m.db());
  EXPECT_EQ(VmExec(m.db())->stdCaller, Z8_STD_CALLER_ID);
  Z8StdCaller caller = VmStdCallerFromId(VmExec(m.db())->stdCaller);
  ASSERT_NE(caller, nullptr);
  m.setD(2, 3);
  m.setD(3, 8);
  const uint16_t call[] = {23, 3, 1, 2, 3};
  EXPECT_EQ(caller(m.db(), call), 1);
  EXPECT_EQ(m.d(1), 3u);
  EXPECT_EQ(VmStdCallerFromId(0), nullptr);
  EXPECT_EQ(VmStdCallerFromId(2), nullptr);
}

// ---- Variable address by type ----------------------------------------------------------------

TEST(StdServices, VarAddressByType) {
  VmMachine m;
  struct Case {
    uint16_t type;
    unsigned table;
    uint8_t bit;
    uint16_t size;
  } cases[] = {{1, Z8T_VAR8, 0x01, 1},   {10, Z8T_VAR8, 0x01, 1},  {14, Z8T_VAR8, 0x01, 1},
               {2, Z8T_VAR32, 0x04, 4},  {3, Z8T_VAR32, 0x04, 4},  {16, Z8T_VAR32, 0x04, 4},
               {4, Z8T_TIME, 0x10, 4},   {11, Z8T_VAR16, 0x02, 2}, {15, Z8T_VAR16, 0x02, 2},
               {12, Z8T_VAR64, 0x08, 8}, {13, Z8T_VAR64, 0x08, 8}, {17, Z8T_VAR64, 0x08, 8},
               {19, Z8T_WSTRING_IDS, 0, 4}};
  for (const Case& c : cases) {
    // The preset 0xEE shows that the bit is written even where it is 0, as for type 19.
    uint8_t bit = 0xEE;
    uint16_t size = 0;
    EXPECT_EQ(VmVarAddress(m.db(), c.type, 3, &bit, &size), z8_element(m.db(), c.table, 3)) << c.type;
    EXPECT_EQ(bit, c.bit) << c.type;
    EXPECT_EQ(size, c.size) << c.type;
  }
  uint8_t bit = 0;
  uint16_t size = 0;
  EXPECT_EQ(VmVarAddress(m.db(), 5, 2, &bit, &size), VmStringAt(m.db(), 2));
  EXPECT_EQ(bit, 0x20);
  // For a STRING the size is that of the whole element, the layout's maximum length plus 3 bytes,
  // not the length of its present text.
  EXPECT_EQ(size, m.layout().stringMax + 3);
  for (uint16_t type : {0, 6, 7, 8, 9, 18, 127}) EXPECT_EQ(VmVarAddress(m.db(), type, 1), nullptr) << type;
  EXPECT_EQ(VmVarAddress(m.db(), 2, 65), nullptr);  // beyond the table
  EXPECT_NE(VmVarAddress(m.db(), 2, 64), nullptr);
}

// ---- Running timers -----------------------------------------------------------------------------

Z8Addr TimeAddr(VmMachine& m, uint16_t i) { return z8_addr_of(m.db(), Z8_REGION_DB, m.area(4, i)); }

TEST(StdServices, TimerListAddsOnceAndHoldsCapacityMinusOne) {
  z8test::VmLayout l;
  // A capacity of 4 holds three running timers: the fourth start is refused and the count stays at
  // 3.
  l.timers = 4;
  VmMachine m(l);
  m.status()->clock = 500;
  EXPECT_TRUE(VmTimerStart(m.db(), TimeAddr(m, 1)));
  EXPECT_TRUE(VmTimerStart(m.db(), TimeAddr(m, 1)));
  EXPECT_EQ(m.status()->timerCount, 1);
  EXPECT_TRUE(VmTimerStart(m.db(), TimeAddr(m, 2)));
  EXPECT_TRUE(VmTimerStart(m.db(), TimeAddr(m, 3)));
  EXPECT_FALSE(VmTimerStart(m.db(), TimeAddr(m, 4)));
  EXPECT_EQ(m.status()->timerCount, 3);
  auto* t = static_cast<Z8RunningTimer*>(z8_table(m.db(), Z8T_TIMERS));
  EXPECT_EQ(t[0].lastClock, 500u);
  VmTimerStop(m.db(), TimeAddr(m, 1));
  EXPECT_EQ(m.status()->timerCount, 2);
  // Stopping the first timer moves the later ones down and clears the slot this frees, so the
  // entries in use stay contiguous from 0.
  EXPECT_EQ(t[0].var, TimeAddr(m, 2));
  EXPECT_EQ(t[1].var, TimeAddr(m, 3));
  EXPECT_EQ(t[2].var, 0u);
  VmTimerStop(m.db(), TimeAddr(m, 9));  // absent: nothing
  EXPECT_EQ(m.status()->timerCount, 2);
}

TEST(StdServices, TimersAdvanceAcrossMidnight) {
  VmMachine m;
  // The clock stands 500 ms before the end of the day of 86400000 ms. At 200 the next day, 500 +
  // 200 = 700 ms have passed, so 5 becomes 705 and 86399000 becomes 86399700: the timer value
  // itself does not wrap.
  m.status()->clock = 86399500;
  ASSERT_TRUE(VmTimerStart(m.db(), TimeAddr(m, 1)));
  ASSERT_TRUE(VmTimerStart(m.db(), TimeAddr(m, 2)));
  m.setT(1, 86399000);
  m.setT(2, 5);
  m.status()->clock = 200;
  VmTimersAdvance(m.db());
  EXPECT_EQ(m.t(1), 86399700u);
  EXPECT_EQ(m.t(2), 705u);
  VmTimersAdvance(m.db());  // same clock: unchanged
  EXPECT_EQ(m.t(2), 705u);
  // A timer whose address names nothing is skipped.
  auto* t = static_cast<Z8RunningTimer*>(z8_table(m.db(), Z8T_TIMERS));
  t[0].var = z8_make_addr(Z8_REGION_DB, 0x0FFFFFF0);
  m.status()->clock = 300;
  VmTimersAdvance(m.db());
  // The clock went from 200 to 300, so timer 2 gains 100 ms even though the entry before it in the
  // list was skipped.
  EXPECT_EQ(m.t(2), 805u);
}

// ---- Array arguments ------------------------------------------------------------------------------

TEST(StdServices, ArrayArgumentWithStructuredArea) {
  VmMachine m;
  // With a structured area the argument word names a DINT that holds a byte offset: DINT 4 = 16
  // gives the address 16 bytes into the area and the bytes left after it. An offset equal to the
  // area's size is already outside.
  m.setD(4, 16);
  uint32_t bytes = 0;
  auto* area = static_cast<uint8_t*>(z8_table(m.db(), Z8T_STRUCT));
  EXPECT_EQ(ArrayArgAddress(m.db(), 2, 4, &bytes), area + 16);
  EXPECT_EQ(bytes, m.layout().structBytes - 16);
  m.setD(4, m.layout().structBytes);
  EXPECT_EQ(ArrayArgAddress(m.db(), 2, 4, &bytes), nullptr);
  EXPECT_EQ(bytes, 0u);
}

TEST(StdServices, ArrayArgumentWithoutStructuredArea) {
  z8test::VmLayout l;
  // Without a structured area the argument word is itself the element index in the table of the
  // given type.
  l.structBytes = 0;
  VmMachine m(l);
  uint32_t bytes = 0;
  EXPECT_EQ(ArrayArgAddress(m.db(), 1, 10, &bytes), z8_element(m.db(), Z8T_VAR8, 10));
  // Tables run from index 0 to vars8 inclusive, so vars8 + 1 - 10 elements remain from element 10
  // on; the 16-bit case below doubles its count to get bytes.
  EXPECT_EQ(bytes, l.vars8 + 1u - 10u);
  EXPECT_EQ(ArrayArgAddress(m.db(), 11, 2, &bytes), z8_element(m.db(), Z8T_VAR16, 2));
  EXPECT_EQ(bytes, (l.vars16 + 1u - 2u) * 2);
  EXPECT_EQ(ArrayArgAddress(m.db(), 16, 3), z8_element(m.db(), Z8T_VAR32, 3));
  EXPECT_EQ(ArrayArgAddress(m.db(), 4, 3), z8_element(m.db(), Z8T_TIME, 3));
  EXPECT_EQ(ArrayArgAddress(m.db(), 17, 3), z8_element(m.db(), Z8T_VAR64, 3));
  EXPECT_EQ(ArrayArgAddress(m.db(), 5, 3), VmStringAt(m.db(), 3));
  // Type 19 has a variable address in VmVarAddress but is refused as an array argument.
  EXPECT_EQ(ArrayArgAddress(m.db(), 19, 1), nullptr);
  EXPECT_EQ(ArrayArgAddress(m.db(), 2, 1000), nullptr);
}

}  // namespace
