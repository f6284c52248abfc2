// System functions: run-state bits, user errors, trace output, system
// information, CSV characters and dynamic DINT arrays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/log.h"
#include "std_call.h"
#include "z8/resources.h"

namespace {

using z8test::CallStd;
using z8test::Collect;
using z8test::g_trace;
using z8test::VmMachine;

TEST(SystemFunctions, RunStateBits) {
  VmMachine m;
  m.setB(2, 1);
  EXPECT_EQ(CallStd(m, 135, {1, 2}), 0);  // stop: the call fails
  EXPECT_TRUE(m.errors().empty());
  m.setB(2, 0);
  // Preset to 1 so that the 0 expected below must have been written by the call.
  m.setB(1, 1);
  EXPECT_EQ(CallStd(m, 135, {1, 2}), 1);
  EXPECT_EQ(m.b(1), 0);

  // Index 136 has to clear the run and step bits while the error bit, set alongside them, stays.
  m.status()->statusWord = Z8S_RUN | Z8S_STEP | Z8S_ERROR;
  m.setB(2, 1);
  ASSERT_EQ(CallStd(m, 136, {1, 2}), 1);
  EXPECT_EQ(m.status()->statusWord, Z8S_ERROR);
  EXPECT_EQ(m.b(1), 1);

  // The input works inversely on the status bit: 0 sets Z8S_NO_EVENTS and 1 clears it, while BOOL
  // 1 repeats the input.
  m.setB(2, 0);
  ASSERT_EQ(CallStd(m, 156, {1, 2}), 1);
  EXPECT_TRUE(m.status()->statusWord & Z8S_NO_EVENTS);
  EXPECT_EQ(m.b(1), 0);
  m.setB(2, 1);
  ASSERT_EQ(CallStd(m, 156, {1, 2}), 1);
  EXPECT_FALSE(m.status()->statusWord & Z8S_NO_EVENTS);
  EXPECT_EQ(m.b(1), 1);
}

// The first two numbers are cut to their low 16 bits, so 0x10005 is recorded as 5 and 0x20007 as
// 7; the third keeps its 32 bits.
TEST(SystemFunctions, UserErrors) {
  VmMachine m;
  m.setD(1, 0x10005);
  m.setD(2, 0x20007);
  m.setD(3, 99);
  ASSERT_EQ(CallStd(m, 94, {1, 1, 2, 3}), 1);
  auto e = m.errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, 5);
  EXPECT_EQ(e[0].arg16, 7);
  EXPECT_EQ(e[0].arg32, 99u);
  // With the call above this makes 17 errors, one more than the count can reach.
  for (int i = 0; i < 16; ++i) CallStd(m, 94, {1, 1, 2, 3});
  EXPECT_EQ(m.status()->errorCount, 16);
  // Cleared first to show that a call on a full list still writes a true result, although the
  // count stays at 16.
  m.setB(1, 0);
  ASSERT_EQ(CallStd(m, 94, {1, 1, 2, 3}), 1);
  EXPECT_EQ(m.b(1), 1);
  EXPECT_EQ(m.status()->errorCount, 16);
}

// The four DINTs are used up in order: -7, 31, 3 and 65, and a fifth conversion gets 0.
// Conversions it does not handle, such as %f or %.3d, are copied as they stand. In the last row
// the field of 400 would end in -7, but the line is cut at 502 characters, so 302 blanks follow
// the 200 letters.
TEST(SystemFunctions, TraceFormatsOnlyIntegers) {
  struct Case {
    std::string format;
    std::string want;
  } cases[] = {
      {"%s %n", "%s %n"},
      {"v=%d %5x|%-3u|%c%%", "v=-7    1f|3  |A%"},
      {"%08X %o %i %+d", "FFFFFFF9 37 3 +65"},
      {"%d %d %d %d %d", "-7 31 3 65 0"},
      {"%f %p %.3d %", "%f %p %.3d %"},
      {std::string(200, 'x') + "%400d", std::string(200, 'x') + std::string(302, ' ')},
  };
  z8test::VmLayout l;
  // The longest format has 205 characters and must reach the function uncut.
  l.stringMax = 255;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    VmMachine m(l);
    m.setS(1, c.format);
    m.setD(1, static_cast<uint32_t>(-7));
    m.setD(2, 31);
    m.setD(3, 3);
    m.setD(4, 65);
    m.setB(1, 1);
    // g_trace outlives the row, so lines from the row before would spoil the count of one.
    g_trace.clear();
    SetTraceSink(&Collect);
    ASSERT_EQ(CallStd(m, 80, {1, 1, 1, 2, 3, 4}), 1);
    // Taken out before the trace is checked, so that the ASSERT below cannot return with the sink
    // still set.
    SetTraceSink(nullptr);
    ASSERT_EQ(g_trace.size(), 1u);
    EXPECT_EQ(g_trace[0], c.want.substr(0, 502));
    EXPECT_EQ(m.b(1), 0);
  }
}

// Codes 1 and 5 divide by 1000 and drop the remainder: 10500 gives 10 and 2999 gives 2. The
// unknown code -1 answers 0.
TEST(SystemFunctions, SystemInformation) {
  VmMachine m;
  Z8VmStatus* st = m.status();
  st->cycleTime = 10500;
  st->maxExecTime = 2999;
  st->cycleCounter = 77;
  st->identity[2] = 0x1234;
  st->lockCount = 3;
  st->breakpoints[0].kind = 1;
  st->breakpoints[1].kind = 3;
  st->breakpoints[2].kind = 2;
  st->optionFlags |= Z8O_WSTRING_FAILED;
  struct {
    int32_t code, want;
  } cases[] = {{0, 10500}, {1, 10}, {5, 2}, {8, 77}, {11, 0x1234}, {13, 0}, {14, 0}, {19, 3},
               {20, 2}, {21, 0}, {24, 1}, {25, 0}, {-1, 0}};
  for (auto c : cases) {
    m.setD(2, static_cast<uint32_t>(c.code));
    ASSERT_EQ(CallStd(m, 113, {1, 2}), 1);
    EXPECT_EQ(static_cast<int32_t>(m.d(1)), c.want) << c.code;
  }
  // Code 15 is held to a lower bound and to a multiple of 8, not to an exact number.
  m.setD(2, 15);
  ASSERT_EQ(CallStd(m, 113, {1, 2}), 1);
  EXPECT_GT(m.d(1), 672u);
  EXPECT_EQ(m.d(1) % 8, 0u);
}

TEST(SystemFunctions, CsvCharacters) {
  VmMachine m;
  m.status()->csvSeparator = ';';
  m.status()->csvDecimal = '.';
  m.setS(1, ",");
  // An empty decimal character refuses the whole call: the separator stays ';' although the comma
  // offered for it is not empty.
  m.setS(2, "");
  ASSERT_EQ(CallStd(m, 198, {1, 1, 2}), 1);
  EXPECT_EQ(m.b(1), 0);
  EXPECT_EQ(m.status()->csvSeparator, ';');
  m.setS(2, ",");
  m.setS(1, "\t");
  ASSERT_EQ(CallStd(m, 198, {1, 1, 2}), 1);
  EXPECT_EQ(m.b(1), 1);
  EXPECT_EQ(m.status()->csvSeparator, '\t');
  EXPECT_EQ(m.status()->csvDecimal, ',');
}

// Create and set answer 1 when done, 2 for an id they cannot use, 3 for a bad count or index, and
// create answers 4 for a size too large. Get has no such code: a missing array or a bad index
// reads as 0.
TEST(SystemFunctions, DynamicArrays) {
  VmMachine m;
  auto create = [&](int32_t id, int32_t count) {
    m.setD(2, static_cast<uint32_t>(id));
    m.setD(3, static_cast<uint32_t>(count));
    EXPECT_EQ(CallStd(m, 60, {1, 2, 3}), 1);
    return static_cast<int32_t>(m.d(1));
  };
  auto set = [&](int32_t id, int32_t i, int32_t v) {
    m.setD(2, static_cast<uint32_t>(id));
    m.setD(3, static_cast<uint32_t>(i));
    m.setD(4, static_cast<uint32_t>(v));
    EXPECT_EQ(CallStd(m, 62, {1, 2, 3, 4}), 1);
    return static_cast<int32_t>(m.d(1));
  };
  auto get = [&](int32_t id, int32_t i) {
    m.setD(2, static_cast<uint32_t>(id));
    m.setD(3, static_cast<uint32_t>(i));
    EXPECT_EQ(CallStd(m, 61, {1, 2, 3}), 1);
    return static_cast<int32_t>(m.d(1));
  };
  EXPECT_EQ(create(5, 3), 1);
  EXPECT_EQ(create(5, 3), 2);
  EXPECT_EQ(create(127, 3), 2);
  EXPECT_EQ(create(-1, 3), 2);
  EXPECT_EQ(create(6, 0), 3);
  // Multiplied by 4 in 32 bits this count wraps to 0, so the size must be checked before or in
  // wider arithmetic.
  EXPECT_EQ(create(6, 0x40000000), 4);  // four gigabytes
  EXPECT_EQ(create(6, 0x7FFFFFFF), 4);
  EXPECT_EQ(set(5, 2, 42), 1);
  EXPECT_EQ(get(5, 2), 42);
  // Three elements have indexes 0 to 2, so 3 is the first one outside.
  EXPECT_EQ(set(5, 3, 1), 3);
  EXPECT_EQ(set(5, -1, 1), 3);
  EXPECT_EQ(get(5, -1), 0);
  EXPECT_EQ(set(9, 0, 1), 2);
  EXPECT_EQ(get(9, 0), 0);
  // The application's close frees the arrays and their entries.
  VmReleaseResources(m.db());
  EXPECT_EQ(get(5, 2), 0);
  // Answer 1 instead of 2 shows that the id itself was given back, not just the memory.
  EXPECT_EQ(create(5, 1), 1);
  VmReleaseResources(m.db());
}

// A new array holds zeros, never what the process's memory held before (the
// texts, buffers and pointers of other tasks and of the runtime).
TEST(SystemFunctions, ANewArrayShowsNoEarlierMemory) {
  VmMachine m;
  for (int32_t id = 0; id < 4; ++id) {
    // Memory that held other data and was given back just before.
    auto* used = static_cast<uint32_t*>(std::malloc(64 * 4));
    ASSERT_NE(used, nullptr);
    for (int i = 0; i < 64; ++i) used[i] = 0x5A5A5A5Au;
    // Makes the compiler assume the memory is read here; without it the writes just before free
    // could be dropped as useless.
    asm volatile("" : : "r"(used) : "memory");
    // The block has 256 bytes, the size of 64 DINTs, so the allocator may well hand the same
    // memory to the array made next.
    std::free(used);
    m.setD(2, static_cast<uint32_t>(id));
    m.setD(3, 64);
    ASSERT_EQ(CallStd(m, 60, {1, 2, 3}), 1);
    ASSERT_EQ(m.d(1), 1u);
    unsigned nonZero = 0;
    for (uint32_t i = 0; i < 64; ++i) {
      m.setD(3, i);
      ASSERT_EQ(CallStd(m, 61, {1, 2, 3}), 1);
      // Counted rather than checked one by one, so a bad array gives one failure instead of up to
      // 64.
      nonZero += m.d(1) != 0;
    }
    EXPECT_EQ(nonZero, 0u) << "array " << id;
  }
  VmReleaseResources(m.db());
}

}  // namespace
