// Checks shared by the change check and the change itself (kernel-private).
#pragma once

#include <cstdint>

#include "build_layout.h"
#include "z8/database.h"

namespace z8change {

// The checks both run in the same order: execution-record magic (29),
// header word 15 (76), application name (44), application-record word 9
// (26), breakpoints or single step (72), a suspended program (73), word 10
// (27). 0 when they pass.
uint16_t CheckCommon(const CodeImage& code, const z8build::Layout& l, const Z8STR_DBTABLE* db,
                     const Z8VmStatus* st, const VmExecRecord* ex);

// A resource handle of table 19 is in use.
bool HandlesInUse(const Z8STR_DBTABLE* db);

// The retained layout's signature (0 without a layout).
uint32_t RetainSignatureOf(const CodeImage& code, const z8build::Layout& l);

// Named special programs of the code (counted up to one more than 8).
uint32_t SpecialProgramCount(const CodeImage& code);

// Instance records bound in the running machine.
uint32_t OldInstanceCount(const Z8STR_DBTABLE* db);

// Runs the change of `db` to `code` on a copy of its database, which it
// frees again: 0 when the change would pass every step, else the error the
// change would fail with (its trace line written). The machine itself is
// only read.
uint16_t TrialChange(const CodeImage& code, const Z8STR_DBTABLE* db);

}  // namespace z8change
