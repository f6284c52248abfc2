// The built-ins the block fuzz target calls, in one order for the target and
// its seed generator: every built-in block and named function with an
// argument list, except the serial blocks, which would open a real device.
#pragma once

#include <cstring>
#include <vector>

#include "z8/library.h"
#include "z8std/library.h"

struct BlockChoice {
  const char* name;
  BlockHandler handler;
  const char* args;
  bool named;  // a row of the named-function table
};

inline std::vector<BlockChoice> BlockChoices() {
  std::vector<BlockChoice> out;
  for (const FbBuiltinEntry& e : g_fbBuiltins) {
    if (!e.args || std::strncmp(e.name, "SERIO", 5) == 0) continue;
    out.push_back({e.name, e.handler, e.args, false});
  }
  for (const NamedFunctionRow& e : g_namedFunctionTable) {
    if (e.args) out.push_back({e.name, e.handler, e.args, true});
  }
  return out;
}
