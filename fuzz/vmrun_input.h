// The input of the run-time fuzz target: fuzzed program words and initial
// values that go into a builder-made application. Bytes, in order (missing
// bytes read as 0):
//   u8  bits 0-1: stack depth - 1; bits 2-3: programs - 1; bit 4: a pending call
//   u8  kinds: bit i set makes program i a called program (kind 2), else kind 0
//   u8  BOOLs 1..8 set before the later cycles (wakes waiting programs)
//   u8  references (0..4), then per reference u8 type selector and u8 index
//   8 x u8  initial values of the 8-bit variables 1..8
//   8 x u32 initial values of the 32-bit variables 1..8 (little-endian)
//   per program, then for the pending call: u8 word count, then the words
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vmrun {

struct Reference {
  uint8_t type = 0;   // selector into kReferenceTypes
  uint8_t index = 0;  // variable index - 1 (taken modulo the table's variables)
};

struct Input {
  uint8_t stackDepth = 1;           // 1..4
  std::vector<uint8_t> kinds;       // 0 or 2, one per program (1..4)
  uint8_t wake = 0;
  std::vector<Reference> references;
  uint8_t init8[8] = {};
  uint32_t init32[8] = {};
  std::vector<std::vector<uint16_t>> programs;
  bool pendingCall = false;
  std::vector<uint16_t> fragment;
};

// Type codes a reference may name: BOOL, DINT, TIME, STRING, INT, LINT.
inline constexpr uint16_t kReferenceTypes[] = {1, 2, 4, 5, 11, 12};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t u8() { return at_ < n_ ? p_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

inline Input Decode(const uint8_t* data, size_t size) {
  Reader r(data, size);
  Input in;
  uint8_t head = r.u8();
  in.stackDepth = static_cast<uint8_t>(1 + (head & 3));
  unsigned programs = 1 + ((head >> 2) & 3);
  in.pendingCall = (head & 0x10) != 0;
  uint8_t kinds = r.u8();
  for (unsigned i = 0; i < programs; ++i) in.kinds.push_back((kinds >> i) & 1 ? 2 : 0);
  in.wake = r.u8();
  unsigned refs = r.u8() % 5;
  for (unsigned i = 0; i < refs; ++i) {
    Reference ref;
    ref.type = r.u8();
    ref.index = r.u8();
    in.references.push_back(ref);
  }
  for (uint8_t& v : in.init8) v = r.u8();
  for (uint32_t& v : in.init32) v = r.u32();
  auto words = [&r] {
    std::vector<uint16_t> w(r.u8());
    for (uint16_t& x : w) x = r.u16();
    return w;
  };
  for (unsigned i = 0; i < programs; ++i) in.programs.push_back(words());
  in.fragment = words();
  return in;
}

inline std::vector<uint8_t> Encode(const Input& in) {
  std::vector<uint8_t> b;
  auto u8 = [&b](unsigned v) { b.push_back(static_cast<uint8_t>(v)); };
  auto u16 = [&](unsigned v) { u8(v & 0xFF); u8(v >> 8); };
  size_t programs = in.programs.empty() ? 1 : in.programs.size();
  u8(((in.stackDepth - 1) & 3) | (((programs - 1) & 3) << 2) | (in.pendingCall ? 0x10 : 0));
  unsigned kinds = 0;
  for (size_t i = 0; i < in.kinds.size() && i < 8; ++i) kinds |= (in.kinds[i] == 2 ? 1u : 0u) << i;
  u8(kinds);
  u8(in.wake);
  u8(static_cast<unsigned>(in.references.size()));
  for (const Reference& ref : in.references) {
    u8(ref.type);
    u8(ref.index);
  }
  for (uint8_t v : in.init8) u8(v);
  for (uint32_t v : in.init32) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  auto words = [&](const std::vector<uint16_t>& w) {
    u8(static_cast<unsigned>(w.size()));
    for (uint16_t x : w) u16(x);
  };
  for (size_t i = 0; i < programs; ++i) words(i < in.programs.size() ? in.programs[i] : std::vector<uint16_t>{});
  words(in.fragment);
  return b;
}

}  // namespace vmrun
