// Writes the seed corpus of the run-time fuzz target into the folder given
// as the first argument: programs of the interpreter tests and applications
// whose programs call, wait and resume across cycles, reach STRINGs through
// references and keep WSTRINGs in the structured area.
#include <cstdio>
#include <string>
#include <vector>

#include "test_util.h"
#include "vmrun_input.h"

namespace {

using Words = std::vector<uint16_t>;

vmrun::Input App(std::vector<Words> programs, std::vector<uint8_t> kinds = {}) {
  vmrun::Input in;
  in.programs = std::move(programs);
  in.kinds = std::move(kinds);
  in.kinds.resize(in.programs.size(), 0);
  in.init8[0] = 0;
  in.init8[1] = 1;
  for (unsigned i = 0; i < 8; ++i) in.init32[i] = i + 1;
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  std::vector<std::pair<std::string, vmrun::Input>> seeds;

  // Two programs of kind 0 calling programs of kind 2 at depth 1: A's callee
  // waits for b1 while B calls its own; b1 is set after three cycles.
  vmrun::Input slots = App({{423, 3, 8, 2, 2, 1}, {423, 4, 8, 3, 3, 1}, {506, 507, 1, 8, 5, 5, 1}, {8, 4, 4, 1}},
                           {0, 0, 2, 2});
  slots.stackDepth = 1;
  slots.wake = 1;
  seeds.push_back({"wait_slots", slots});

  // A chain of calls three deep that waits at the bottom, and a pending call
  // into the chain.
  vmrun::Input deep = App({{423, 2, 8, 1, 1, 2}, {423, 3}, {506, 507, 3, 423, 4}, {12, 6, 6, 1}}, {0, 2, 2, 2});
  deep.stackDepth = 3;
  deep.wake = 4;
  deep.pendingCall = true;
  deep.fragment = {423, 2, 8, 7, 7, 1};
  seeds.push_back({"deep_calls", deep});

  // References to a STRING, a DINT and a BOOL: loads, stores, constants and
  // elements through them, and writes that land on a record's first byte.
  vmrun::Input refs = App({{436, 1, 255, 435, 1, 2, 441, 1, 3, 'x', 'y', 'z', 429, 1, 3, 432, 2, 1, 426, 2, 4,
                            464, 2, 1, 9, 461, 1, 4, 9, 438, 1, 0x4141, 0x41FF},
                           {48, 4, 2, 11, 4, 4, 2, 408, 2, 6, 'a', 'b', 'c', 'd', 'e', 'f'}});
  refs.references = {{3, 0}, {1, 2}, {0, 0}, {3, 3}};
  seeds.push_back({"string_references", refs});

  // WSTRINGs in the structured area: identifiers cleared and assigned again,
  // copies to and from variables, comparisons.
  Words wide;
  for (int k = 0; k < 3; ++k) {
    Words step = {533, 0, 8, 271, 0, 0, 0, 533, 0, 8, 576, 0, 3, 'a', 'b', 'c'};
    wide.insert(wide.end(), step.begin(), step.end());
  }
  Words copies = {271, 9, 0, 8, 531, 19, 1, 9, 576, 2, 2, 'h', 'i', 532, 19, 2, 9, 571, 3, 1, 572, 1, 1, 3,
                  271, 10, 0, 12, 532, 5, 1, 10, 531, 5, 2, 10, 555, 10, 9, 11};
  seeds.push_back({"wstring_members", App({wide, copies})});

  // Programs of the interpreter tests: arithmetic and comparisons, moves,
  // arrays, conversions, CASE, a guarded loop, locks, the cycle divider,
  // step markers with breakpoints and standard-function calls.
  seeds.push_back({"arith", App({{8, 3, 1, 2, 4, 4, 3, 2, 12, 5, 4, 1, 6, 6, 5, 9, 19, 1, 6, 3, 66, 1, 6, 45, 7, 6}})});
  seeds.push_back({"arrays", App({{271, 9, 0, 1, 56, 10, 1, 9, 61, 1, 9, 3, 55, 3, 1, 9, 60, 1, 9, 2, 422, 9, 0, 3},
                                  {271, 9, 0, 40, 56, 10, 1, 9}})});
  seeds.push_back({"convert", App({{205, 1, 2, 3, 2, 205, 1, 1, 5, 2, 205, 4, 2, 2, 5, 207, 5, 2, 1, 2}})});
  seeds.push_back({"case", App({{543, 1, 3, 12, 20, 28, 8, 1, 1, 1, 8, 2, 2, 1, 8, 3, 3, 1}})});
  seeds.push_back({"guarded_loop", App({{564, 8, 1, 1, 2, 19, 3, 1, 4, 65, 3, 4, 565, 5}})});
  seeds.push_back({"locks", App({{273, 1, 153, 1, 2, 274, 1, 265, 2, 151, 2, 3, 554}})});
  seeds.push_back({"divider", App({{421, 3, 0, 8, 1, 1, 2}, {421, 2, 1, 506, 507, 2}})});
  seeds.push_back({"breakpoints", App({{527, 1, 0, 2, 508, 1, 8, 1, 1, 2, 508, 2, 527, 0, 0, 0}})});
  seeds.push_back({"std_calls", App({{285, 22, 3, 1, 2, 3, 285, 1, 2, 4, 5, 285, 200, 2, 6, 7}})});
  seeds.push_back({"chart", App({{419, 0, 1, 412, 1, 4, 2, 0, 8, 1, 1, 2, 417, 4, 1, 1, 107, 1, 2, 418, 1, 1, 2, 420, 0}})});

  for (const auto& [name, in] : seeds) z8test::WriteFileBytes(dir + "/" + name, vmrun::Encode(in));
  return 0;
}
