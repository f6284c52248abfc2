// The opcode table: one row per instruction with its operand shape and its
// handler, assembled from the families' row lists. The dispatch array has
// one handler per opcode; numbers without an instruction take the
// unknown-opcode path.
#include <algorithm>
#include <array>
#include <iterator>

#include "interp_internal.h"

namespace z8vm {

OpFn g_dispatch[kDispatchSize] __attribute__((visibility("hidden")));

namespace {

struct Tables {
  std::array<OpInfo, kOpcodeCount> info{};
  std::array<OpFn, kOpcodeCount> dispatch{};
  unsigned duplicates = 0;

  Tables() {
    dispatch.fill(&OpUnknown);
    std::fill(std::begin(g_dispatch), std::end(g_dispatch), &OpUnknown);
    for (const OpRowList* list : {&kCoreOps, &kArithOps, &kMoveOps, &kRefOps, &kFlowOps}) {
      for (unsigned i = 0; i < list->count; ++i) {
        const OpRow& row = list->rows[i];
        if (row.op == 0 || row.op >= kOpcodeCount) {
          ++duplicates;
          continue;
        }
        if (info[row.op].shape) ++duplicates;
        info[row.op] = OpInfo{row.shape, row.fn, row.flags};
        dispatch[row.op] = row.fn ? row.fn : &OpUnknown;
        g_dispatch[row.op] = row.fn ? list->threaded[i] : &OpUnknown;
      }
    }
  }
};

const Tables& TheTables() {
  static const Tables t;
  return t;
}

}  // namespace

const OpInfo* OpTable() { return TheTables().info.data(); }
const OpFn* OpDispatch() { return TheTables().dispatch.data(); }
unsigned OpTableDuplicates() { return TheTables().duplicates; }

}  // namespace z8vm
