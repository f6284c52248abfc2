/* A driver plug-in whose loading leaves a mark: its constructor sets
   TEST_LOADED_MARK in the environment, before any export is looked up.
   The driver tests place it where no driver name may reach. */
#include <stdlib.h>

#include "test_plugins.h"
#include "z8/z8plugin.h"

#define EXPORT __attribute__((visibility("default")))

__attribute__((constructor)) static void LeaveMark(void) { setenv(TEST_LOADED_MARK, "1", 1); }

EXPORT uint32_t DRV_MARK(uint16_t command, uint16_t version, Z8STR_DBTABLE* db, uint16_t kind, void* area,
                         uint32_t arg, const char** text) {
  (void)command, (void)version, (void)db, (void)kind, (void)area, (void)arg, (void)text;
  return 0;
}
