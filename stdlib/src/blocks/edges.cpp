// Edge detection, bistables, the semaphore, the counters and the
// comparator. Counters count once per cycle in which their input is TRUE;
// edge detection of the inputs is the program's business.
#include <cstddef>

#include "block_args.h"
#include "blocks.h"

namespace z8std {
namespace {

struct Memory {
  uint8_t value;
};
static_assert(sizeof(Memory) == 1);

struct Count {
  int32_t cv;
};
static_assert(sizeof(Count) == 4);

// CLK; out Q. The memory starts TRUE after creation when the application
// asks for it, so a CLK already TRUE in the first cycle is no edge.
struct RTrig {
  using Instance = Memory;
  static constexpr uint32_t kNumber = 4;
  static void Execute(FbArgs& a, Memory& m) {
    bool clk = a.boolean(0);
    a.outBool(1, clk && !m.value);
    m.value = clk;
  }
  static void Command(uint16_t command, const Z8VmStatus& st, Memory& m) {
    if (command == Z8FB_INIT_INSTANCE && (st.optionFlags & Z8O_RTRIG_MEMORY)) m.value = 1;
  }
};

struct FTrig : NoCommands {
  using Instance = Memory;
  static constexpr uint32_t kNumber = 5;
  static void Execute(FbArgs& a, Memory& m) {
    bool clk = a.boolean(0);
    a.outBool(1, !clk && m.value);
    m.value = clk;
  }
};

// S; R1; out Q1: reset dominant.
struct Rs : NoCommands {
  using Instance = Memory;
  static constexpr uint32_t kNumber = 2;
  static void Execute(FbArgs& a, Memory& m) {
    if (a.boolean(1)) m.value = 0;
    else if (a.boolean(0)) m.value = 1;
    a.outBool(2, m.value);
  }
};

// S1; R; out Q1: set dominant.
struct Sr : NoCommands {
  using Instance = Memory;
  static constexpr uint32_t kNumber = 3;
  static void Execute(FbArgs& a, Memory& m) {
    if (a.boolean(0)) m.value = 1;
    else if (a.boolean(1)) m.value = 0;
    a.outBool(2, m.value);
  }
};

// CLAIM; RELEASE; out BUSY: BUSY shows the semaphore as it stood.
struct Sema : NoCommands {
  using Instance = Memory;
  static constexpr uint32_t kNumber = 12;
  static void Execute(FbArgs& a, Memory& m) {
    a.outBool(2, m.value);
    if (a.boolean(0)) {
      m.value = 1;
    } else if (a.boolean(1)) {
      m.value = 0;
      a.outBool(2, false);
    }
  }
};

// CU; R; PV; out Q; out CV.
struct Ctu : NoCommands {
  using Instance = Count;
  static constexpr uint32_t kNumber = 6;
  static void Execute(FbArgs& a, Count& c) {
    int32_t pv = a.dint(2);
    if (a.boolean(1)) c.cv = 0;
    else if (a.boolean(0) && c.cv < pv) ++c.cv;
    a.outBool(3, c.cv >= pv);
    a.outDint(4, c.cv);
  }
};

// CD; LD; PV; out Q; out CV.
struct Ctd : NoCommands {
  using Instance = Count;
  static constexpr uint32_t kNumber = 7;
  static void Execute(FbArgs& a, Count& c) {
    if (a.boolean(1)) c.cv = a.dint(2);
    else if (a.boolean(0) && c.cv >= 1) --c.cv;
    a.outBool(3, c.cv < 1);
    a.outDint(4, c.cv);
  }
};

// CU; CD; R; LD; PV; out QU; out QD; out CV.
struct Ctud : NoCommands {
  using Instance = Count;
  static constexpr uint32_t kNumber = 8;
  static void Execute(FbArgs& a, Count& c) {
    bool cu = a.boolean(0), cd = a.boolean(1);
    int32_t pv = a.dint(4);
    if (a.boolean(2)) c.cv = 0;
    else if (a.boolean(3)) c.cv = pv;
    else if (cu && c.cv < pv) ++c.cv;
    else if (cd && !cu && c.cv >= 1) --c.cv;
    a.outBool(5, c.cv >= pv);
    a.outBool(6, c.cv < 1);
    a.outDint(7, c.cv);
  }
};

// first; second; out LT; out EQ; out GT. Its four bytes are never read.
struct Cmp : NoCommands {
  using Instance = Count;
  static constexpr uint32_t kNumber = 13;
  static void Execute(FbArgs& a, Count&) {
    int32_t x = a.dint(0), y = a.dint(1);
    a.outBool(2, x < y);
    a.outBool(3, x == y);
    a.outBool(4, x > y);
  }
};

}  // namespace

Z8_BUILTIN(RTrigBlock) { return BlockHandlerOf<RTrig>(command, db, classData, instanceData, args); }
Z8_BUILTIN(FTrigBlock) { return BlockHandlerOf<FTrig>(command, db, classData, instanceData, args); }
Z8_BUILTIN(RsBlock) { return BlockHandlerOf<Rs>(command, db, classData, instanceData, args); }
Z8_BUILTIN(SrBlock) { return BlockHandlerOf<Sr>(command, db, classData, instanceData, args); }
Z8_BUILTIN(SemaBlock) { return BlockHandlerOf<Sema>(command, db, classData, instanceData, args); }
Z8_BUILTIN(CtuBlock) { return BlockHandlerOf<Ctu>(command, db, classData, instanceData, args); }
Z8_BUILTIN(CtdBlock) { return BlockHandlerOf<Ctd>(command, db, classData, instanceData, args); }
Z8_BUILTIN(CtudBlock) { return BlockHandlerOf<Ctud>(command, db, classData, instanceData, args); }
Z8_BUILTIN(CmpBlock) { return BlockHandlerOf<Cmp>(command, db, classData, instanceData, args); }

}  // namespace z8std
