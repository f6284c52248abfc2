// The opcode table: one row per instruction with its operand shape and its
// handler, assembled from the families' row lists. The dispatch array has
// one handler per opcode; numbers without an instruction, and instructions
// whose handler is not built yet, take the unknown-opcode path.
#include <array>

#include "interp_internal.h"

namespace z8vm {
namespace {

// Instructions whose operands are known but whose handlers live elsewhere
// and are not built yet. Moving a row into its family's list together with
// its handler is all it takes to add one.
constexpr OpRow kWaitingRows[] = {
    // Moves.
    {44, "bb", nullptr, 0}, {151, "Lbb", nullptr, 0}, {399, "bb", nullptr, 0}, {398, "Lbb", nullptr, 0},
    {371, "hh", nullptr, 0}, {370, "Lhh", nullptr, 0}, {45, "dd", nullptr, 0}, {152, "Ldd", nullptr, 0},
    {46, "dd", nullptr, 0}, {153, "Ldd", nullptr, 0}, {311, "qq", nullptr, 0}, {310, "Lqq", nullptr, 0},
    {343, "qq", nullptr, 0}, {342, "Lqq", nullptr, 0}, {47, "tt", nullptr, 0}, {155, "Ltt", nullptr, 0},
    {48, "ss", nullptr, 0}, {154, "Lss", nullptr, 0}, {571, "ww", nullptr, 0},
    // Array loads (d, base, i); the element index is computed and checked where used.
    {55, "bbd", nullptr, 0}, {161, "Lbbd", nullptr, 0}, {401, "bbd", nullptr, 0}, {400, "Lbbd", nullptr, 0},
    {373, "hhd", nullptr, 0}, {372, "Lhhd", nullptr, 0}, {56, "ddd", nullptr, 0}, {162, "Lddd", nullptr, 0},
    {57, "ddd", nullptr, 0}, {163, "Lddd", nullptr, 0}, {313, "qqd", nullptr, 0}, {312, "Lqqd", nullptr, 0},
    {345, "qqd", nullptr, 0}, {344, "Lqqd", nullptr, 0}, {58, "ttd", nullptr, 0}, {165, "Lttd", nullptr, 0},
    {59, "ssd", nullptr, 0}, {164, "Lssd", nullptr, 0},
    // Array stores (base, i, s); forms that test the element's lock byte compute it.
    {60, "bdb", nullptr, 0}, {166, "Lbdb", nullptr, 0}, {403, "bdb", nullptr, 0}, {402, "bdb", nullptr, 0},
    {375, "hdh", nullptr, 0}, {374, "hdh", nullptr, 0}, {61, "ddd", nullptr, 0}, {167, "ddd", nullptr, 0},
    {62, "ddd", nullptr, 0}, {168, "Lddd", nullptr, 0}, {315, "qdq", nullptr, 0}, {314, "qdq", nullptr, 0},
    {347, "qdq", nullptr, 0}, {346, "Lqdq", nullptr, 0}, {63, "tdt", nullptr, 0}, {256, "tdt", nullptr, 0},
    {64, "sds", nullptr, 0}, {169, "sds", nullptr, 0},
    // Constants.
    {404, "bk", nullptr, 0}, {405, "Lbk", nullptr, 0}, {267, "hk", nullptr, 0}, {268, "Lhk", nullptr, 0},
    {271, "dK", nullptr, 0}, {272, "LdK", nullptr, 0}, {279, "tK", nullptr, 0}, {280, "LtK", nullptr, 0},
    {316, "qQ", nullptr, 0}, {317, "LqQ", nullptr, 0}, {408, "snk", nullptr, 0}, {409, "Lsnk", nullptr, 0},
    {576, "wnk", nullptr, 0}, {533, "K", nullptr, 0},
    // References: loads, stores, constants, protection, elements.
    {424, "rb", nullptr, 0}, {425, "rh", nullptr, 0}, {426, "rd", nullptr, 0}, {427, "rq", nullptr, 0},
    {428, "rt", nullptr, 0}, {429, "rs", nullptr, 0}, {442, "rLb", nullptr, 0}, {443, "rLh", nullptr, 0},
    {444, "rLd", nullptr, 0}, {445, "rLq", nullptr, 0}, {446, "rLt", nullptr, 0}, {447, "rLs", nullptr, 0},
    {430, "rb", nullptr, 0}, {431, "rh", nullptr, 0}, {432, "rd", nullptr, 0}, {433, "rq", nullptr, 0},
    {434, "rt", nullptr, 0}, {435, "rs", nullptr, 0}, {448, "Lrb", nullptr, 0}, {449, "Lrh", nullptr, 0},
    {450, "Lrd", nullptr, 0}, {451, "Lrq", nullptr, 0}, {452, "Lrt", nullptr, 0}, {453, "Lrs", nullptr, 0},
    {436, "rk", nullptr, 0}, {437, "rk", nullptr, 0}, {438, "rK", nullptr, 0}, {440, "rK", nullptr, 0},
    {439, "rQ", nullptr, 0}, {441, "rnk", nullptr, 0}, {454, "Lr", nullptr, 0}, {455, "Lr", nullptr, 0},
    {456, "rbd", nullptr, 0}, {457, "rhd", nullptr, 0}, {458, "rdd", nullptr, 0}, {459, "rqd", nullptr, 0},
    {460, "rtd", nullptr, 0}, {461, "rsd", nullptr, 0}, {468, "rLbd", nullptr, 0}, {469, "rLhd", nullptr, 0},
    {470, "rLdd", nullptr, 0}, {471, "rLqd", nullptr, 0}, {472, "rLtd", nullptr, 0}, {473, "rLsd", nullptr, 0},
    {462, "rbd", nullptr, 0}, {463, "rhd", nullptr, 0}, {464, "rdd", nullptr, 0}, {465, "rqd", nullptr, 0},
    {466, "rtd", nullptr, 0}, {467, "rsd", nullptr, 0}, {474, "rbd", nullptr, 0}, {475, "rhd", nullptr, 0},
    {476, "rdd", nullptr, 0}, {477, "rqd", nullptr, 0}, {478, "rtd", nullptr, 0}, {479, "rsd", nullptr, 0},
    {553, "dd", nullptr, 0}, {552, "dckd", nullptr, 0},
    // Copies between variables and the structured-data area.
    {531, "cv0d", nullptr, 0}, {566, "cv0d", nullptr, 0}, {532, "cv0d", nullptr, 0}, {567, "cv0d", nullptr, 0},
    {555, "ddd", nullptr, 0},
    // Conversions, locks, timers, WSTRING comparison.
    {205, "v2v3cc", nullptr, 0}, {207, "Lv2v3cc", nullptr, 0},
    {265, "Lb", nullptr, 0}, {406, "Lb", nullptr, 0}, {269, "Lh", nullptr, 0}, {273, "Ld", nullptr, 0},
    {318, "Lq", nullptr, 0}, {281, "Lt", nullptr, 0}, {410, "Ls", nullptr, 0},
    {266, "Lb", nullptr, 0}, {407, "Lb", nullptr, 0}, {270, "Lh", nullptr, 0}, {274, "Ld", nullptr, 0},
    {319, "Lq", nullptr, 0}, {282, "Lt", nullptr, 0}, {411, "Ls", nullptr, 0}, {554, "", nullptr, 0},
    {275, "t", nullptr, 0}, {277, "Lt", nullptr, 0}, {276, "t", nullptr, 0}, {278, "Lt", nullptr, 0},
    {538, "d", nullptr, 0}, {539, "d", nullptr, 0},
    {572, "bww", nullptr, 0}, {573, "bww", nullptr, 0}, {574, "bww", nullptr, 0}, {575, "bww", nullptr, 0},
    // Jumps and range checks.
    {544, "Jdd", nullptr, 0}, {543, "dnJ", nullptr, 0}, {545, "kJ", nullptr, 0}, {550, "TJ", nullptr, 0},
    {551, "dJ", nullptr, 0}, {546, "k", nullptr, 0}, {542, "k", nullptr, 0}, {422, "dkk", nullptr, 0},
    {570, "ddd", nullptr, 0},
    // Program control.
    {187, "p", nullptr, 0}, {188, "p", nullptr, 0}, {189, "p", nullptr, 0}, {190, "p", nullptr, 0},
    {193, "dp", nullptr, 0}, {200, "Ldp", nullptr, 0},
    // Chart steps and transitions.
    {419, "kS", nullptr, 0}, {416, "knS", nullptr, 0}, {412, "Sjjj", nullptr, 0}, {417, "jTS", nullptr, 0},
    {413, "jTnS", nullptr, 0}, {107, "Tb", nullptr, 0}, {418, "TSS", nullptr, 0}, {414, "TnS", nullptr, 0},
    {415, "TnS", nullptr, 0}, {549, "T", nullptr, 0}, {420, "np", nullptr, kOpNoFall},
    {208, "LbS", nullptr, 0}, {209, "LtS", nullptr, 0}, {547, "Sk", nullptr, 0}, {548, "Sk", nullptr, 0},
    {540, "Sk", nullptr, 0}, {541, "Tk", nullptr, 0},
    // Status word, recorder, symbol entries.
    {257, "", nullptr, 0}, {258, "", nullptr, 0}, {259, "", nullptr, 0}, {525, "", nullptr, 0},
    {260, "K", nullptr, 0}, {480, "kkKbbkknb", nullptr, 0}, {481, "kb", nullptr, 0},
    {568, "kkKK", nullptr, 0}, {569, "kk", nullptr, 0},
};

constexpr OpRowList kWaitingOps = {kWaitingRows, sizeof(kWaitingRows) / sizeof(kWaitingRows[0])};

struct Tables {
  std::array<OpInfo, kOpcodeCount> info{};
  std::array<OpFn, kOpcodeCount> dispatch{};
  unsigned duplicates = 0;

  Tables() {
    dispatch.fill(&OpUnknown);
    for (const OpRowList* list : {&kCoreOps, &kArithOps, &kWaitingOps}) {
      for (unsigned i = 0; i < list->count; ++i) {
        const OpRow& row = list->rows[i];
        if (row.op == 0 || row.op >= kOpcodeCount) {
          ++duplicates;
          continue;
        }
        if (info[row.op].shape) ++duplicates;
        info[row.op] = OpInfo{row.shape, row.fn, row.flags};
        dispatch[row.op] = row.fn ? row.fn : &OpUnknown;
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
