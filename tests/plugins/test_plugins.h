/* Call logs of the test plug-ins, read by the tests through the plug-ins'
   own exports ("TestBlocks_Log", "TestDriver_Log"). */
#pragma once

#include <stdint.h>

#define TEST_LOG_MAX 512

/* Commands 1, 2, 3 and 9 are questions and are not logged. */
typedef struct TestBlockCall {
  uint8_t block; /* 1 TB_COUNTER, 2 TB_FUNC, 3 TB_CYCLE, 5 TB_LONG_CLASS_NAME, 6 TB_LONG_FUNCTION_NAME */
  uint16_t command;
  const void* classData;
  const void* instanceData;
  char name[40]; /* command 12 */
} TestBlockCall;

typedef struct TestBlockLog {
  uint32_t count;
  TestBlockCall calls[TEST_LOG_MAX];
} TestBlockLog;

typedef struct TestDriverCall {
  uint16_t command;
  uint16_t version;
  uint16_t kind;
  const void* db;
  const void* area;
  uint32_t arg;
  const void* text; /* the last argument as given */
} TestDriverCall;

typedef struct TestDriverLog {
  uint32_t count;
  TestDriverCall calls[TEST_LOG_MAX];
  /* What the last open found walking its tree: nodes per kind, and the sum
     of the variable items' type codes. */
  uint32_t openNodes[5];
  uint32_t openTypeSum;
} TestDriverLog;

/* Private bytes the test drivers ask for, by item kind. */
#define TEST_DRIVER_SIZE_CONFIG 12
#define TEST_DRIVER_SIZE_GROUP 8
#define TEST_DRIVER_SIZE_SUBGROUP 0
#define TEST_DRIVER_SIZE_VARIABLE 4

/* The environment variable that the marking driver sets when it is loaded. */
#define TEST_LOADED_MARK "CORVANE_TEST_LOADED_MARK"
