// The plug-in's exports, as the runtime's bus-driver manager looks them up.
#include "entry.h"

#define SLOTIO_EXPORT extern "C" __attribute__((visibility("default")))

SLOTIO_EXPORT uint32_t RUVE_TEVRIN(uint16_t command, uint16_t version, Z8STR_DBTABLE* db, uint16_t kind, void* area,
                                   uint32_t arg, const char** text) {
  return slotio::RuveTevrinEntry(command, version, db, kind, area, arg, text);
}

SLOTIO_EXPORT TracePrintFunction SetTracePrintFunction(TracePrintFunction function) {
  return slotio::SetDriverTrace(function);
}
