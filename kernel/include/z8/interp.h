// The virtual machine's interpreter: runs one program of a task's
// application over its database, and the small services that the opcodes
// share (locks, breakpoints, the call stack, STRING copies).
//
// Code is untrusted. `VmVerifyCode` checks every program once, when the
// machine is built, from the same table of operand shapes that drives the
// dispatch: every static operand index against its table's capacity, every
// jump target against the program's instruction starts, and that no
// instruction runs past its program's end. `VmExecute` then trusts the
// static operands and checks only what is computed while it runs.
#pragma once

#include <cstdint>

#include "z8/database.h"

// ---- Program run ----------------------------------------------------------

// Runs program `program` (an index of table 4) until it ends for this cycle,
// waits, breaks or stops on an error. True: the program is done for this
// cycle; false: the run list stops (error stop or break).
//
// For a program other than 0 the code comes from its table-4 entry and
// `second` is not used. Program 0 runs the code fragment at VM address
// `code` that has no program entry (the pending call); `second` is then the
// fragment's length in bytes, its closing word included: the fragment is
// checked like a program before it runs, and one that fails the check is
// refused with error 8 (argument 0) without stopping the machine.
bool VmExecute(Z8STR_DBTABLE* db, Z8VmStatus* st, uint32_t code, uint32_t second, uint16_t program);

// ---- Code check -----------------------------------------------------------

// Where and why a check failed (for the build's log line).
struct VmVerifyReport {
  uint16_t program = 0;   // program index (0: the fragment or no program)
  uint32_t offset = 0;    // byte offset of the instruction in the program
  uint16_t opcode = 0;
  const char* reason = "";
};

// Checks the value tables that the interpreter reads, every program of
// table 4 and the run state kept in the database (resume positions, the
// call stack and its save slots), so that a restored ".hot" image passes the
// same check. 0: the machine may run; 1: it must not (build error 1).
// The VM build calls it after all tables are filled, the hot restart after
// the image is restored and an online change after the new code is in place.
int VmVerifyCode(Z8STR_DBTABLE* db, VmVerifyReport* why = nullptr);

// Checks one code fragment of `bytes` bytes at VM address `code` as program
// 0 (jumps relative to its start). 0 or 1 as above.
int VmVerifyFragment(Z8STR_DBTABLE* db, uint32_t code, uint32_t bytes, VmVerifyReport* why = nullptr);

// ---- References (table 26) ----------------------------------------------------

// Host address of `bytes` bytes at the VM address that reference `index`
// holds, or null (no such reference, or the bytes do not lie wholly in the
// task's memory). Reads may reach any memory of the task; writes only the
// value tables, block data, chart steps, WSTRING identifiers and the
// structured-data area, as the interpreter's stores through references.
void* VmReferenceTarget(const Z8STR_DBTABLE* db, uint32_t index, uint32_t bytes, bool write);
// The STRING record that reference `index` names, or null; a record of the
// STRING store as VmStringRecordAt gives it.
Z8String* VmReferenceString(const Z8STR_DBTABLE* db, uint32_t index, bool write);

// ---- Variable locks (table 5) -----------------------------------------------

void VmLockVariable(Z8STR_DBTABLE* db, uint16_t index, uint8_t bit);
void VmUnlockVariable(Z8STR_DBTABLE* db, uint16_t index, uint8_t bit);
void VmUnlockAll(Z8STR_DBTABLE* db);

// ---- Breakpoints ------------------------------------------------------------

void VmSetBreakpoint(Z8STR_DBTABLE* db, uint16_t program, uint16_t offset, uint16_t kind);
bool VmCheckBreakpoint(Z8STR_DBTABLE* db, uint16_t program, uint16_t offset, uint16_t marker);

// ---- Call stack save slots ----------------------------------------------------

void VmSaveCallStack(Z8STR_DBTABLE* db);
void VmRestoreCallStack(Z8STR_DBTABLE* db, uint16_t program);

// ---- STRING copies ------------------------------------------------------------

// (The STRING record of a variable is VmStringAt of z8/wstring.h.)
// Destination `dst` := the counted text {u8 length, characters} at `src`.
void StrAssignCounted(Z8STR_DBTABLE* db, uint16_t dst, const uint8_t* src);
// Record to record, cut to the destination's capacity.
void StrAssignRecord(Z8String* dst, const Z8String* src);
// {u16 count, one word per character}: count and characters are the low bytes.
void StrAssignWideConst(Z8String* dst, const uint16_t* src);
void StrConcat(Z8STR_DBTABLE* db, uint16_t dst, uint16_t a, uint16_t b);
int StrCompare(Z8STR_DBTABLE* db, uint16_t a, uint16_t b);
