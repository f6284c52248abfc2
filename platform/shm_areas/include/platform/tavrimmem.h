// tavrimmem: the tag memory of the logger: two bit areas (0 DO, 1 DI) of
// 65536 bytes, one byte per bit kept as written, two areas of 65536 16-bit
// registers (2 AI, 3 AO, little-endian), and 256 string registers of 256
// bytes. All of it lies in one named shared-memory object with its mutex
// "<name>.mutex"; the library links it (or creates it zeroed) on first use
// and tries again at most once a second while it cannot.
//
// Results: 0 on success, otherwise one of the codes below. Nothing is read or
// written outside the areas.
#pragma once

#include <cstdint>

extern "C" {

#define TAVRIM_MEMORY_NAME "Local\\Tavrim_TagMemory"

enum {
  SM_OK = 0,
  SM_ERR_MEMORY = 1,    // the tag memory could not be linked or created
  SM_ERR_BUSY = 2,      // its mutex was not had in time
  SM_ERR_AREA = 3,      // no such area for this call
  SM_ERR_COUNT = 4,     // a count of 0, or a string length outside 1..256
  SM_ERR_ADDRESS = 5,   // address and count reach outside the area
  SM_ERR_SHRUNK = 6,    // the object is shorter than the tag memory (a peer shrank it)
  SM_ERR_ARGUMENT = 7,  // a null buffer
};

enum { SM_AREA_ENTRIES = 65536, SM_STRING_REGISTERS = 256, SM_STRING_BYTES = 256 };

int32_t sm_ReadBitsExt(int32_t area, int64_t address, int32_t count, uint8_t* values);
int32_t sm_ReadInt16RegsExt(int32_t area, int64_t address, int32_t count, uint16_t* values);
int32_t sm_ReadStrRegsExt(int64_t address, int32_t length, uint8_t* text);
int32_t sm_WriteOneBitExt(int32_t area, int64_t address, uint8_t value);
int32_t sm_WriteOneInt16RegExt(int32_t area, int64_t address, uint16_t value);
int32_t sm_WriteInt16RegsExt(int32_t area, int64_t address, int32_t count, const uint16_t* values);
int32_t sm_WriteStrRegsExt(int64_t address, int32_t length, const uint8_t* text);
// Drops the link (the memory ends with its last holder in any program).
void sm_CloseExt();

}  // extern "C"
