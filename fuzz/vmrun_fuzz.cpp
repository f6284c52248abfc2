// Runs fuzzed application code: program words and initial values go into a
// builder-made application with value tables, STRINGs, WSTRINGs, references
// and a structured area. When the build and its code check pass, the machine
// runs several cycles (waking waiting programs between them) and a pending
// call, then closes. Code that could loop without end (a backward jump other
// than the loop guard's) is built and checked but not run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "built_machine.h"
#include "code_builder.h"
#include "code_loops.h"
#include "empty_plugin_folder.h"
#include "vm_sections.h"
#include "vmrun_input.h"
#include "z8/vmcycle.h"

namespace {

using fuzzcode::MayLoop;
using z8test::CodeBuilder;

constexpr uint16_t kVars8 = 32, kVars16 = 16, kVars32 = 32, kVars64 = 16, kVarsTime = 8;
constexpr uint16_t kStrings = 4, kWstrings = 4, kSteps = 4, kTransitions = 4;
constexpr uint32_t kStructBytes = 64;

// Fuzzed words with a return behind them, so that the code can end.
std::vector<uint16_t> Ended(std::vector<uint16_t> words) {
  words.push_back(68);
  return words;
}

CodeBuilder Application(const vmrun::Input& in) {
  CodeBuilder b = z8test::MinimalApp();
  b.stackDepth(in.stackDepth);
  b.table(z8test::kCount8, kVars8).table(z8test::kCount16, kVars16).table(z8test::kCount32, kVars32);
  b.table(z8test::kCount64, kVars64).table(z8test::kCountTime, kVarsTime, 1);
  b.table(z8test::kCountString, kStrings).stringMax({4, 16, 0, 80});
  b.initString(1, "abcd").initString(2, "hello world");
  b.extWords(29).table(z8test::kCountWString, kWstrings);
  b.count(36, kSteps).count(42, kTransitions).count(29, 4);
  b.extSection(9, z8test::StructSection(kStructBytes, 0, {{0, {10, 3, 'a', 'b', 'c'}}}));
  for (unsigned i = 0; i < 8; ++i) b.init8(static_cast<uint16_t>(i + 1), in.init8[i]);
  for (unsigned i = 0; i < 8; ++i) b.init32(static_cast<uint16_t>(i + 1), in.init32[i]);
  if (!in.references.empty()) {
    auto n = static_cast<uint16_t>(in.references.size());
    b.count(40, n).count(41, n);
    for (const vmrun::Reference& r : in.references) {
      uint16_t type = vmrun::kReferenceTypes[r.type % 6];
      uint16_t vars = type == 1 ? kVars8 : type == 2 ? kVars32 : type == 4 ? kVarsTime
                    : type == 5 ? kStrings : type == 11 ? kVars16 : kVars64;
      b.reference(type, static_cast<uint16_t>(1 + r.index % vars));
    }
  }
  for (size_t i = 0; i < in.programs.size(); ++i) b.program(Ended(in.programs[i]), in.kinds[i]);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UseEmptyPluginFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmrun::Input in = vmrun::Decode(data, size);
  z8test::BuiltMachine m(Application(in));
  if (!m.db) return 0;
  for (const std::vector<uint16_t>& p : in.programs) {
    if (MayLoop(Ended(p))) return 0;
  }
  uint32_t clock = 1000;
  for (int cycle = 0; cycle < 6; ++cycle) {
    if (cycle == 3) {
      for (unsigned i = 0; i < 8; ++i) {
        if (in.wake & (1u << i)) *m.at(Z8T_VAR8, i + 1) = 1;
      }
    }
    VmRunCycle(m.db, clock);
    clock += 10;
  }
  // A pending call, as the workbench sends one, between two more cycles.
  std::vector<uint16_t> frag = Ended(in.fragment);
  Z8VmStatus* st = VmStatus(m.db);
  if (in.pendingCall && !MayLoop(frag) && frag.size() * 2 <= m.db[Z8T_PENDING_CODE].capacity) {
    auto* buf = static_cast<uint8_t*>(z8_table(m.db, Z8T_PENDING_CODE));
    std::memcpy(buf, frag.data(), frag.size() * 2);
    st->pendingLength = static_cast<uint16_t>(frag.size() * 2);
    st->statusWord = static_cast<uint16_t>((st->statusWord & ~Z8S_STOPPED) | Z8S_RUN);
  }
  VmRunCycle(m.db, clock);
  VmRunCycle(m.db, clock + 10);
  VmClose(m.db, nullptr);
  return 0;
}
