// Random code against the code check and the interpreter: the check never
// reads outside the code it is given, and whatever it accepts runs without
// touching memory outside the database (the sanitizer build watches both).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../../kernel/src/vm/interp_internal.h"
#include "vm_fixture.h"
#include "z8/interp.h"

namespace {

using z8test::VmMachine;

// Instructions that can go backwards (and so could loop without end in
// random code) are not run; the check still sees them.
bool MayLoop(uint16_t word) {
  const z8vm::OpInfo* t = z8vm::OpTable();
  if (word >= z8vm::kOpcodeCount || !t[word].shape) return false;
  std::string s = t[word].shape;
  return word == 565 || s.find('j') != std::string::npos || s.find('J') != std::string::npos;
}

TEST(InterpRandom, CheckedRandomCodeRunsInsideTheDatabase) {
  std::mt19937 rng(20240611);
  std::vector<uint16_t> opcodes;
  const z8vm::OpInfo* t = z8vm::OpTable();
  for (uint16_t op = 1; op < z8vm::kOpcodeCount; ++op) {
    if (t[op].shape && !MayLoop(op)) opcodes.push_back(op);
  }
  VmMachine m;
  m.addProgram({8, 1, 1, 2, 68});
  m.addProgram({285, 22, 3, 1, 2, 3, 423, 1, 68});
  int accepted = 0, ran = 0;
  for (int iter = 0; iter < 10000; ++iter) {
    std::vector<uint16_t> words;
    size_t n = 1 + rng() % 40;
    for (size_t i = 0; i < n; ++i) {
      switch (rng() % 4) {
        case 0: words.push_back(opcodes[rng() % opcodes.size()]); break;
        case 1: words.push_back(static_cast<uint16_t>(rng() % 8)); break;
        case 2: words.push_back(static_cast<uint16_t>(rng() % 70)); break;
        default: words.push_back(static_cast<uint16_t>(rng())); break;
      }
    }
    if (rng() % 2) words.push_back(68);
    auto* buf = static_cast<uint8_t*>(z8_table(m.db(), Z8T_PENDING_CODE));
    std::memcpy(buf, words.data(), words.size() * 2);
    uint32_t bytes = static_cast<uint32_t>(words.size() * 2);
    if (VmVerifyFragment(m.db(), m.db()[Z8T_PENDING_CODE].data, bytes) != 0) continue;
    ++accepted;
    bool loops = false;
    for (uint16_t w : words) loops = loops || MayLoop(w);
    if (loops) continue;
    ++ran;
    m.status()->statusWord = Z8S_RUN;
    m.db()[Z8T_CALL_STACK].usedEnd = 0;
    m.clearErrors();
    VmExecute(m.db(), m.status(), m.db()[Z8T_PENDING_CODE].data, bytes, 0);
  }
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(ran, 1000);
}

}  // namespace
