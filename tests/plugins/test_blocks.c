/* A block plug-in with a block, a function, a block that wants the per-cycle
   call, a listed name without export and two long names. */
#include <string.h>

#include "test_plugins.h"
#include "z8/z8plugin.h"

/* Keeps a function visible to lookup by name even when the library is built with hidden
   visibility. */
#define EXPORT __attribute__((visibility("default")))

#ifndef TB_VALID
/* A build can define another value to get a plug-in that answers FbDll_IsValid differently;
   TB_NO_NAMES likewise leaves out the name list. */
#define TB_VALID 1
#endif

static TestBlockLog g_log;

/* The log belongs to the plug-in, so the pointer holds only while the library stays loaded. */
EXPORT TestBlockLog* TestBlocks_Log(void) { return &g_log; }

/* Called first by each block, so a call is logged before it has any effect. Once TEST_LOG_MAX
   entries are used, further calls are dropped from the log but still carried out. */
static void Note(uint8_t block, uint16_t command, void* cls, void* inst, const uint16_t* args) {
  if (command == 1 || command == 2 || command == 3 || command == 9) return;
  if (g_log.count >= TEST_LOG_MAX) return;
  TestBlockCall* c = &g_log.calls[g_log.count++];
  memset(c, 0, sizeof(*c));
  c->block = block;
  c->command = command;
  c->classData = cls;
  c->instanceData = inst;
  /* For command 12, args is not a list of indices but points to a string pointer. At most 39
     characters are copied into the zeroed entry, so the name always ends in a zero; a null name
     becomes "". */
  if (command == 12 && args) {
    const char* name = *(const char* const*)(const void*)args;
    strncpy(c->name, name ? name : "", sizeof(c->name) - 1);
  }
}

EXPORT uint32_t FbDll_IsValid(void) { return TB_VALID; }

#ifndef TB_NO_NAMES
/* The order fixes the block numbers used in the log. TB_NOEXPORT is fourth and has no function
   here, so no call is logged as block 4. */
static const char* const kNames[] = {"TB_COUNTER", "TB_FUNC", "TB_CYCLE", "TB_NOEXPORT",
                                     "TB_LONG_CLASS_NAME", "TB_LONG_FUNCTION_NAME"};

EXPORT const char* FbDll_GetBlockName(int32_t number) {
  /* Numbers count from 1: 1 gives TB_COUNTER, 6 gives the last name, and 0 or 7 gives null. */
  if (number < 1 || number > (int32_t)(sizeof(kNames) / sizeof(kNames[0]))) return 0;
  return kNames[number - 1];
}
#endif

/* Class data: u32 set by command 4. Instance data: u32 set by command 6,
   u32 count of executions. */
EXPORT uint32_t TB_COUNTER(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  (void)db;
  Note(1, command, cls, inst, args);
  /* Command 6 sets only the first word of the instance data. The execution count at offset 4 goes
     on from whatever the memory held before. */
  switch (command) {
    case 0: z8_wr32((uint8_t*)inst + 4, z8_rd32((uint8_t*)inst + 4) + 1); return 0;
    case 2: return 12;
    case 3: return 20;
    case 4: z8_wr32(cls, 0xC1A5u); return 0;
    case 6: z8_wr32(inst, 0x1A57u); return 0;
    case 9: return 1;
    default: return 0;
  }
}

/* DINT result := the sum of the DINT inputs. */
EXPORT uint32_t TB_FUNC(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  Note(2, command, cls, inst, args);
  if (command == 9) return 1;
  if (command != 0 || !args) return 0;
  /* The word before args holds the number of inputs, and the result's index follows the last
     input. With two inputs, args[-1] is 2, args[0] and args[1] are the inputs and args[2] is the
     result. */
  uint16_t n = z8_rd16(args - 1);
  int32_t sum = 0;
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t* v = (uint8_t*)z8_element(db, Z8T_VAR32, z8_rd16(args + i));
    /* An index outside the table yields null and adds nothing to the sum; a result index outside
       it drops the result. */
    if (v) sum += (int32_t)z8_rd32(v);
  }
  uint8_t* r = (uint8_t*)z8_element(db, Z8T_VAR32, z8_rd16(args + n));
  if (r) z8_wr32(r, (uint32_t)sum);
  return 0;
}

EXPORT uint32_t TB_CYCLE(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst, const uint16_t* args) {
  (void)db;
  Note(3, command, cls, inst, args);
  switch (command) {
    case 3: return 8;
    case 9: return 1;
    /* This is the one block that answers 1 to command 11, which marks it as wanting the per-cycle
       call. */
    case 11: return 1;
    default: return 0;
  }
}

EXPORT uint32_t TB_LONG_CLASS_NAME(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                   const uint16_t* args) {
  (void)db;
  Note(5, command, cls, inst, args);
  /* Answers 4 to command 3, where TB_LONG_FUNCTION_NAME answers 0 as TB_FUNC does. */
  return command == 3 ? 4 : command == 9 ? 1 : 0;
}

EXPORT uint32_t TB_LONG_FUNCTION_NAME(uint16_t command, Z8STR_DBTABLE* db, void* cls, void* inst,
                                      const uint16_t* args) {
  (void)db;
  Note(6, command, cls, inst, args);
  return command == 9 ? 1 : 0;
}
