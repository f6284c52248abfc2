// One built-in block in an application made by the code builder: value
// tables of every kind, the block's class and one instance, and a program
// that calls it with the given words. Cycles run at chosen VM clocks; the
// wall clock and the time zone are the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "block_call.h"
#include "built_machine.h"
#include "registry_builder.h"
#include "vm_sections.h"
#include "wall_clock.h"
#include "z8/vmcycle.h"
#include "z8/wstring.h"

namespace z8test {

struct BlockAppSpec {
  uint16_t vars8 = 32, vars16 = 4, vars32 = 32, vars64 = 8, varsTime = 8;
  std::vector<uint8_t> strings;  // maxima of STRINGs 1..n
  Words before;                  // code before the call, each cycle
  std::function<void(CodeBuilder&)> sections;  // further sections of the code
};

// The code: instance 1 of `block`, called once per cycle with `args`. A
// built-in block is listed under its own class number (instance kind 1); a
// block of the named-function table, which has none, by name (kind 0).
inline CodeBuilder BlockAppCode(const std::string& block, const Words& args, const BlockAppSpec& s = {}) {
  CodeBuilder b = MinimalApp();
  b.appExec(0x44, 0x55);  // a code that may be hot-started
  b.table(kCount8, s.vars8).table(kCount16, s.vars16).table(kCount32, s.vars32);
  b.table(kCount64, s.vars64).table(kCountTime, s.varsTime, 1);
  if (!s.strings.empty()) b.table(kCountString, static_cast<uint16_t>(s.strings.size())).stringMax(s.strings);
  uint32_t number = Builtin(block)(Z8FB_CLASS_NUMBER, nullptr, nullptr, nullptr, nullptr);
  uint16_t code = number ? static_cast<uint16_t>(number) : 100;
  SetClassList(b, {{code, 1, block}});
  SetInstances(b, {{static_cast<uint16_t>(number ? 1 : 0), code, 0}});
  if (s.sections) s.sections(b);
  Words program = s.before;
  program.insert(program.end(), {287, 1, static_cast<uint16_t>(args.size())});
  program.insert(program.end(), args.begin(), args.end());
  program.push_back(68);
  b.program(program);
  return b;
}

// A variable of the application and its value: kind 'b' 8-bit, 'd' DINT,
// 'u' UDINT, 'r' REAL, 'q' LINT, 'l' LREAL, 't' TIME.
struct V {
  char kind;
  uint16_t index;
  double value;
};

inline void* VarAt(const BuiltMachine& m, char kind, uint16_t i) {
  switch (kind) {
    case 'b': return m.at(Z8T_VAR8, i);
    case 'q': case 'l': return m.at(Z8T_VAR64, i);
    case 't': return m.at(Z8T_TIME, i);
    default: return m.at(Z8T_VAR32, i);
  }
}

inline void Set(const BuiltMachine& m, const V& v) {
  void* p = VarAt(m, v.kind, v.index);
  switch (v.kind) {
    case 'b': *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v.value); break;
    case 'r': { float f = static_cast<float>(v.value); std::memcpy(p, &f, 4); break; }
    case 'l': std::memcpy(p, &v.value, 8); break;
    case 'q': { int64_t q = static_cast<int64_t>(v.value); std::memcpy(p, &q, 8); break; }
    case 'd': { int32_t d = static_cast<int32_t>(v.value); std::memcpy(p, &d, 4); break; }
    default: { uint32_t u = static_cast<uint32_t>(v.value); std::memcpy(p, &u, 4); break; }
  }
}

inline double Get(const BuiltMachine& m, char kind, uint16_t i) {
  const void* p = VarAt(m, kind, i);
  switch (kind) {
    case 'b': return *static_cast<const uint8_t*>(p);
    case 'r': { float f; std::memcpy(&f, p, 4); return f; }
    case 'l': { double d; std::memcpy(&d, p, 8); return d; }
    case 'q': { int64_t q; std::memcpy(&q, p, 8); return static_cast<double>(q); }
    case 'd': { int32_t d; std::memcpy(&d, p, 4); return d; }
    default: { uint32_t u; std::memcpy(&u, p, 4); return u; }
  }
}

inline void SetString(const BuiltMachine& m, uint16_t i, const std::string& text) {
  z8_string_assign(VmStringAt(m.db, i), text.data(), static_cast<uint32_t>(text.size()));
}
inline std::string GetString(const BuiltMachine& m, uint16_t i) {
  const Z8String* s = VmStringAt(m.db, i);
  return s ? std::string(s->text, s->len) : std::string();
}

// The instance record of instance 1.
template <typename T = uint8_t>
T* InstanceData(const BuiltMachine& m) {
  const auto* inst = m.at<Z8BlockInstance>(Z8T_INSTANCES, 1);
  return static_cast<T*>(z8_resolve(m.db, inst->instanceData));
}

// The machine's block as the task service saves it in a ".hot" file.
inline Bytes SavedImage(const Z8STR_DBTABLE* db) {
  const auto* p = reinterpret_cast<const uint8_t*>(db);
  return Bytes(p, p + VmDatabaseSize(db));
}

// One cycle: the inputs set before it, the outputs expected after it.
struct Step {
  uint32_t clock;
  std::vector<V> set;
  std::vector<V> expect;
};

inline void RunSteps(const BuiltMachine& m, const std::vector<Step>& steps) {
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(n++) + " at " + std::to_string(s.clock));
    for (const V& v : s.set) Set(m, v);
    ASSERT_EQ(VmRunCycle(m.db, s.clock), 0u);
    for (const V& v : s.expect) EXPECT_EQ(Get(m, v.kind, v.index), v.value) << v.kind << v.index;
  }
}

// A table row: a block, its call and its cycles.
struct BlockCase {
  const char* name;
  const char* block;
  Words args;
  std::vector<Step> steps;
  BlockAppSpec spec = {};
};

inline void RunCases(const std::vector<BlockCase>& cases) {
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltMachine m(BlockAppCode(c.block, c.args, c.spec));
    ASSERT_NE(m.db, nullptr) << m.error;
    RunSteps(m, c.steps);
  }
}

}  // namespace z8test
