// The driver's entry and its driver-wide state: the data-version check, the
// slot probe, the board list with one module driver per local slot board,
// the cycle exchange, and the forwarding to the remote-I/O plug-in.
#pragma once

#include <cstdint>

#include "z8/z8plugin.h"

namespace slotio {

// The name and version text of command 6.
constexpr const char* kDriverText = "Driver Ruve_Tevrin: q3000//q2000 V12.0.0";

// The bus-driver entry (exported as RUVE_TEVRIN).
uint32_t RuveTevrinEntry(uint16_t command, uint16_t version, Z8STR_DBTABLE* db, uint16_t kind, void* area,
                         uint32_t arg, const char** text);
// Stores the runtime's trace function and answers it.
TracePrintFunction SetDriverTrace(TracePrintFunction function);

}  // namespace slotio
