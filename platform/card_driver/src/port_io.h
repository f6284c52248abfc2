// The port-I/O driver of the simulated machine: configuration space,
// physical memory (the cards' windows at their BAR addresses) and the I/O
// port space.
#pragma once

#include <cstdint>

namespace carddrv::detail {

// Configuration space: all ones where no function answers; false for a
// register range outside the 256 bytes.
bool ReadConfig(uint32_t bus, uint32_t slot, uint32_t function, uint32_t reg, uint32_t width, uint32_t* out);

// A control sent on the port-I/O driver's handle.
bool PortControl(uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes, uint32_t* returned);

uint64_t PciReadCount();
void ResetPciReadCount();

}  // namespace carddrv::detail
