// A virtual machine built by hand for tests: a database with the value
// tables, programs given as code words in a code image registered as
// region 2, and typed access to variables, locks and the error queue.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "z8/database.h"
#include "z8/interp.h"

namespace z8test {

struct VmLayout {
  uint16_t vars8 = 64, vars16 = 32, vars32 = 64, vars64 = 32, varsTime = 16;
  uint16_t strings = 8;
  uint8_t stringMax = 16;
  std::vector<uint8_t> stringMaxOf;  // capacity of STRING i at [i - 1], else stringMax
  uint16_t programs = 8;   // capacity of table 4, index 0 included
  uint16_t stackDepth = 4;
  uint16_t instances = 4, functions = 4, steps = 4, transitions = 4, references = 4, wstrings = 4;
  uint16_t timers = 8;
  uint16_t classes = 4;   // table 12 (known block classes, from index 0)
  uint32_t structBytes = 64;
  uint32_t codeBytes = 64 * 1024;
};

class VmMachine {
 public:
  explicit VmMachine(const VmLayout& layout = {});
  ~VmMachine();
  VmMachine(const VmMachine&) = delete;
  VmMachine& operator=(const VmMachine&) = delete;

  Z8STR_DBTABLE* db() const { return db_; }
  Z8VmStatus* status() const { return VmStatus(db_); }
  const VmLayout& layout() const { return layout_; }

  // Adds a program of kind 0, active, numbered from 1 in the order added,
  // with the call-stack save slot the build gives; answers its index.
  uint16_t addProgram(const std::vector<uint16_t>& words);
  Z8ProgramEntry& program(uint16_t p) const;
  // Overwrites one code word of a program (byte offset within it).
  void patch(uint16_t p, uint32_t byteOffset, uint16_t word);

  int verify(VmVerifyReport* why = nullptr) const { return VmVerifyCode(db_, why); }
  // One run of program p as the cycle does it: the call stack is emptied
  // first unless the machine broke at a step marker.
  bool run(uint16_t p);
  // Runs `words` once as program 0 from the pending-call buffer.
  bool runFragment(const std::vector<uint16_t>& words);

  // Values.
  uint8_t b(uint16_t i) const;
  void setB(uint16_t i, uint8_t v);
  uint16_t h(uint16_t i) const;
  void setH(uint16_t i, uint16_t v);
  uint32_t d(uint16_t i) const;
  void setD(uint16_t i, uint32_t v);
  float r(uint16_t i) const;
  void setR(uint16_t i, float v);
  uint64_t q(uint16_t i) const;
  void setQ(uint16_t i, uint64_t v);
  double lr(uint16_t i) const;
  void setLr(uint16_t i, double v);
  uint32_t t(uint16_t i) const;
  void setT(uint16_t i, uint32_t v);
  std::string s(uint16_t i) const;
  void setS(uint16_t i, const std::string& v);
  uint8_t& lock(uint16_t i) const;
  // Raw bytes of the 8-, 16-, 32-, 64-bit or TIME area (0..4) at index i.
  uint8_t* area(unsigned a, uint16_t i) const;

  std::vector<Z8ErrorEntry> errors() const;
  void clearErrors();
  uint16_t depth() const { return db_[Z8T_CALL_STACK].usedEnd; }
  Z8CallFrame frame(uint16_t i) const;

 private:
  VmLayout layout_;
  Z8STR_DBTABLE* db_ = nullptr;
  std::vector<uint8_t> code_;
  uint32_t codeUsed_ = 16;
  uint16_t programCount_ = 0;
};

// Values by operand-shape letter: 'b' 8-bit, 'h' 16-bit, 'd' 32-bit,
// 'q' 64-bit, anything else TIME. Area number, width in bytes, value mask,
// and raw little-endian access to variable i of that area.
inline unsigned AreaOf(char k) { return k == 'b' ? 0 : k == 'h' ? 1 : k == 'd' ? 2 : k == 'q' ? 3 : 4; }
inline unsigned SizeOf(char k) { return k == 'b' ? 1 : k == 'h' ? 2 : k == 'q' ? 8 : 4; }
inline uint64_t Mask(char k) { return SizeOf(k) == 8 ? ~0ull : (1ull << (8 * SizeOf(k))) - 1; }
inline void Put(const VmMachine& m, char k, uint16_t i, uint64_t bits) {
  std::memcpy(m.area(AreaOf(k), i), &bits, SizeOf(k));
}
inline uint64_t Get(const VmMachine& m, char k, uint16_t i) {
  uint64_t v = 0;
  std::memcpy(&v, m.area(AreaOf(k), i), SizeOf(k));
  return v;
}
// A value whose eight bytes all differ: a move that swaps, drops or widens
// a byte shows in it.
inline constexpr uint64_t kPattern = 0x8877665544332211ull;

// Splits 32- and 64-bit immediates into code words, high word first.
inline uint16_t Hi(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
inline uint16_t Lo(uint32_t v) { return static_cast<uint16_t>(v); }
// A jump's distance in bytes (negative: backwards) as its code word.
inline uint16_t Rel(int bytes) { return static_cast<uint16_t>(static_cast<int16_t>(bytes)); }

}  // namespace z8test
