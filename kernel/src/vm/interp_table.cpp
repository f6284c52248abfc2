// The opcode table: one row per instruction with its operand shape and its
// handler, assembled from the families' row lists. The dispatch array has
// one handler per opcode; numbers without an instruction take the
// unknown-opcode path.
#include <algorithm>
#include <array>
#include <iterator>

#include "interp_internal.h"

namespace z8vm {

StepTable g_steps __attribute__((visibility("hidden")));

namespace {

struct Tables {
  std::array<OpInfo, kOpcodeCount> info{};
  unsigned duplicates = 0;

  Tables() {
    std::fill(std::begin(g_steps.fn), std::end(g_steps.fn), &Threaded<&OpUnknown, false>);
    for (const OpRowList* list : {&kCoreOps, &kArithOps, &kMoveOps, &kRefOps, &kFlowOps}) {
      for (unsigned i = 0; i < list->count; ++i) {
        const OpRow& row = list->rows[i];
        if (row.op == 0 || row.op >= kOpcodeCount) {
          ++duplicates;
          continue;
        }
        if (info[row.op].shape) ++duplicates;
        info[row.op] = OpInfo{row.shape, row.fn, row.flags};
        if (!row.fn) {
          g_steps.fn[row.op] = &Threaded<&OpUnknown, false>;
        } else {
          g_steps.fn[row.op] = row.step ? row.step : list->threaded[i];
        }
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
const StepTable* Steps() {
  TheTables();
  return &g_steps;
}
unsigned OpTableDuplicates() { return TheTables().duplicates; }

}  // namespace z8vm
