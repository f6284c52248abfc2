// Online change and hot restart: a new code applied to a running machine's
// database, keeping every value both versions define.
//
//   VmCheckChange  decides whether the new code fits the database; a refused
//                  code changes nothing but the error queue.
//   VmApplyChange  rebuilds the machine on the new code (option flag 0x0010
//                  set: an online change; clear: a hot restart).
//   VmHotStart     turns a saved ".hot" image and its code into a machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/codefile.h"
#include "z8/database.h"

// Errors of the change checks (the build's numbers 1, 20, 23, 28, 36, 37, 71
// are shared).
enum : uint16_t {
  Z8E_CHANGE_HANDLES = 23,
  Z8E_CHANGE_TIMERS = 25,
  Z8E_CHANGE_WORD9 = 26,
  Z8E_CHANGE_WORD10 = 27,
  Z8E_CHANGE_RETAIN = 28,
  Z8E_CHANGE_MAGIC = 29,
  Z8E_CHANGE_STACK = 37,
  Z8E_CHANGE_HEADER = 43,
  Z8E_CHANGE_NAME = 44,
  Z8E_CHANGE_STRUCT = 46,
  Z8E_CHANGE_DRIVERS = 47,
  Z8E_CHANGE_SYMBOLS = 48,
  Z8E_CHANGE_SPECIALS = 49,
  Z8E_CHANGE_MODBUS = 50,
  Z8E_CHANGE_CONSUMERS = 52,
  Z8E_CHANGE_BREAKPOINTS = 72,
  Z8E_CHANGE_SUSPENDED = 73,
  Z8E_CHANGE_IDENTITY = 76
};

// The size checks: per value table (8-bit, 16-bit, 32-bit, 64-bit, TIME,
// STRING, WSTRING) an equal capacity (53 .. 58, 79) and a change start not
// below the running one (153 .. 158, 80); STRING storage (62) and maximum
// lengths (63); without apply the blocks (59, 159, 64, 65), called functions
// (60), program kinds and count (66, 67); the references (61, 161). With
// apply, each value table's used end and change start become the new code's,
// new indices are zeroed and new STRINGs placed. True when it fits; else
// false with the number in *error.
bool ChangeSizesFit(const CodeImage& code, Z8STR_DBTABLE* db, bool apply, uint16_t* error);

// 0 when the new code may replace the running one, else the error number;
// every refusal but 43 also stands in the error queue (44 as error 1).
uint16_t VmCheckChange(const CodeImage& code, Z8STR_DBTABLE* db);

// Rebuilds the machine on the new code (after VmCheckChange passed) with the
// VM clock `clock`; 0 or the error number. The code image must stay in place
// while the machine lives. After a failure the machine is only fit to be
// released.
uint16_t VmApplyChange(const CodeImage& code, Z8STR_DBTABLE* db, uint32_t clock);

// A hot restart: checks the saved image against the code (its size is the
// descriptors and the tables the code gives, every descriptor as the code
// and the table placement give it), places it in a new block, then checks
// and applies the code with the VM clock. The ready machine, or null with the
// error number in *error and nothing left allocated.
Z8STR_DBTABLE* VmHotStart(const CodeImage& code, const uint8_t* image, size_t size, uint32_t clock,
                          uint16_t* error);
