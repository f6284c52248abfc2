/* A block plug-in that lists 250 names ("MANY_1" ... "MANY_250"); only a few
   of them have a handler export. */
#include <stdio.h>

#include "z8/z8plugin.h"

#define EXPORT __attribute__((visibility("default")))

/* One buffer per number keeps a returned pointer's text in place when other names are asked for.
   The longest, MANY_250, takes 9 of the 12 bytes with its final zero. */
static char g_names[250][12];

EXPORT uint32_t FbDll_IsValid(void) { return 1; }

EXPORT const char* FbDll_GetBlockName(int32_t number) {
  /* Numbers start at 1, so 0 and 251 get a null pointer. */
  if (number < 1 || number > 250) return 0;
  snprintf(g_names[number - 1], sizeof(g_names[0]), "MANY_%d", (int)number);
  return g_names[number - 1];
}

/* The handlers share this: command 9 gives 1, others 0. */
static uint32_t Answer(uint16_t command) { return command == 9 ? 1 : 0; }

EXPORT uint32_t MANY_1(uint16_t c, Z8STR_DBTABLE* d, void* k, void* i, const uint16_t* a) {
  (void)d, (void)k, (void)i, (void)a;
  return Answer(c);
}
EXPORT uint32_t MANY_200(uint16_t c, Z8STR_DBTABLE* d, void* k, void* i, const uint16_t* a) {
  (void)d, (void)k, (void)i, (void)a;
  return Answer(c);
}
EXPORT uint32_t MANY_201(uint16_t c, Z8STR_DBTABLE* d, void* k, void* i, const uint16_t* a) {
  (void)d, (void)k, (void)i, (void)a;
  return Answer(c);
}
