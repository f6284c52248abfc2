// Calls a standard function the way the interpreter does: index, argument
// count, argument words (result first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm_fixture.h"
#include "z8std/stdfunc.h"

namespace z8test {

// The trace lines written while Collect is the trace sink
// (SetTraceSink(&Collect)), one each; a test clears them before it starts.
inline std::vector<std::string> g_trace;
inline void Collect(const char* text) { g_trace.push_back(text); }

inline uint8_t CallStd(Z8STR_DBTABLE* db, uint16_t index, const std::vector<uint16_t>& args) {
  std::vector<uint16_t> w{index, static_cast<uint16_t>(args.size())};
  w.insert(w.end(), args.begin(), args.end());
  return VmCallStdFunction(db, w.data());
}

inline uint8_t CallStd(const VmMachine& m, uint16_t index, const std::vector<uint16_t>& args) {
  return CallStd(m.db(), index, args);
}

// A layout whose arrays lie in the value tables (no structured data area).
inline VmLayout TableArrays() {
  VmLayout l;
  l.structBytes = 0;
  return l;
}

}  // namespace z8test
