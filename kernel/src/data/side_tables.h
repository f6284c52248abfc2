// Records the kernel keeps beside a machine's database, outside the task's
// address space, so that nothing the application writes can change them:
// the maximum length the code gave each STRING, and the instruction starts
// of every program the code check walked. They hang off the database's
// region header (region Z8_REGION_AUX, with size 0 so that no VM address
// reaches them) and are freed together with the database.
#pragma once

#include <cstdint>
#include <vector>

#include "z8/database.h"

struct VmSideTables {
  // STRING i's record address and maximum length at [i], as the build
  // placed them (a record whose pointer has moved since is not covered),
  // and the same records in the order of their addresses.
  struct StringLimit {
    Z8Addr record = 0;
    uint8_t maxLen = 0;
  };
  std::vector<StringLimit> strings;
  std::vector<StringLimit> stringsByRecord;

  // Instruction starts of program p: bits [first, first + length / 2) of
  // `starts`, one per code word, for the code and length its entry had when
  // the starts were taken.
  struct ProgramStarts {
    Z8Addr code = 0;
    uint32_t length = 0;
    uint32_t first = 0;
    bool walked = false;  // false: the code did not walk, nothing starts in it
  };
  std::vector<ProgramStarts> programs;
  std::vector<bool> starts;
};

// The machine's side tables, or null when none were made.
VmSideTables* VmSide(const Z8STR_DBTABLE* db);
// The machine's side tables, made empty when there are none yet; null
// without memory.
VmSideTables* VmSideMake(Z8STR_DBTABLE* db);
// Frees them (VmFreeDatabase does it).
void VmSideFree(Z8STR_DBTABLE* db);
