// Expectations on a hand-built machine shared by the interpreter tests.
#pragma once

#include <gtest/gtest.h>

#include "vm_fixture.h"

namespace z8test {

// Error 32 for variable `var` at byte offset `at` (the word after the
// opcode) of program p as the only queued error, and the error stop.
inline void ExpectRangeStop(const VmMachine& m, uint16_t var, uint32_t at, uint16_t p) {
  auto e = m.errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, 32);
  EXPECT_EQ(e[0].arg16, var);
  EXPECT_EQ(e[0].arg32, (at << 16) | p);
  EXPECT_TRUE(m.status()->statusWord & Z8S_STOPPED);
  EXPECT_FALSE(m.status()->statusWord & Z8S_RUN);
}

}  // namespace z8test
