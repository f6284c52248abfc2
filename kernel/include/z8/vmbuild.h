// Building a task's virtual machine from a loaded code image.
//
//   VmGetDbSizes  fills the 42 table descriptors from the code;
//   VmCreateDatabase allocates the zero-filled block and places the tables;
//   VmBuild       fills the tables: status header, execution record,
//                 programs, strings, initial values, symbols, blocks,
//                 called functions, bus drivers, Modbus client and public
//                 variables.
//
// The code image is untrusted: every section, count, index and chain that
// the build follows is checked against the image and against the table it
// lands in. A bad image fails with a build error and a trace line.
//
// Count array: position 0 of a value table (and the single positions of
// tables 11, 20, 21, 26) is its variable count; the table's capacity is that
// count + 1 (index 0 is reserved). The used end and change start are the
// stored values + 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "z8/codefile.h"

// Build error numbers.
enum : uint16_t {
  Z8E_BUILD = 1,              // header, symbols, programs, references, allocation, a bad section
  Z8E_FORMAT = 2,
  Z8E_MAGIC = 3,
  Z8E_VERSION = 4,
  Z8E_VAR8_RANGE = 9,
  Z8E_VAR16_RANGE = 10,
  Z8E_VAR32_RANGE = 11,
  Z8E_TIME_RANGE = 13,
  Z8E_VAR64_RANGE = 19,
  Z8E_STRING_RANGE = 20,
  Z8E_REFERENCE_RANGE = 34,
  Z8E_SPECIAL_COUNT = 36,
  Z8E_HEAP_AREA = 71,
  Z8E_WSTRING_RANGE = 78
};

// Index of the standard-function dispatcher in the kernel's function table,
// as the execution record names it.
#define Z8_STD_CALLER_INDEX 1u

// Fills every descriptor (element size, capacity, raw size) from the code.
// 0, or 1 when the header check fails, the symbol section is absent or
// invalid, or a section it reads does not hold together.
int VmGetDbSizes(const CodeImage& code, Z8STR_DBTABLE* desc);

// Fills the tables of a database made from VmGetDbSizes' descriptors, and
// registers the code image as the machine's region 2 (the image must stay
// in place while the machine lives). 0 for a ready machine, else the error
// number. After any result the machine is released with VmReleaseMachine.
uint16_t VmBuild(const CodeImage& code, Z8STR_DBTABLE* db);

// The heap size that the code asks for (extension word 18, when the section
// has at least 16 words), 0 when none.
int32_t VmHeapSize(const CodeImage& code);

// VmGetDbSizes, VmCreateDatabase and VmBuild in one: the ready machine, or
// null with the error number in *error (and nothing left allocated).
Z8STR_DBTABLE* VmCreateMachine(const CodeImage& code, uint16_t* error);

// Releases what the build opened and allocated outside the database (bus
// drivers, the WSTRING slot array and its texts, a separate heap header)
// and frees the database block. Null is ignored.
void VmReleaseMachine(Z8STR_DBTABLE* db);
