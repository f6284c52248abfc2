// Process-wide state of the card driver library.
#pragma once

#include <cstdint>

#include "card_driver/driver.h"
#include "vessik/vessik.h"

namespace vessik {

constexpr int kMaxCards = 32;

// The driver handle of a card index (0 when out of range or unbound).
carddrv::Handle CardHandle(uint16_t card);

// A card driver control on a card index's handle.
bool CardControl(uint16_t card, uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes);

// The port-I/O driver's handle (0 while the library is closed).
carddrv::Handle PortDriver();

// Physical memory through the port-I/O driver: `count` units of `unitSize`
// bytes; the unit count, or 0 when the request fails, the driver returns
// fewer bytes, or the size does not fit 32 bits (then nothing is sent).
uint32_t MemReadBlock(carddrv::Handle port, uint32_t address, void* buffer, uint32_t count, uint32_t unitSize);
uint32_t MemWriteBlock(carddrv::Handle port, uint32_t address, const void* data, uint32_t count, uint32_t unitSize);
// 8-, 16- and 32-bit physical reads and writes: 0 or 59.
int32_t ReadPhysical(uint32_t address, uint32_t bytes, uint32_t* value);
int32_t WritePhysical(uint32_t address, uint32_t bytes, uint32_t value);

// PCI configuration space through the port-I/O driver, 1, 2 or 4 bytes:
// 0 or 58.
int32_t PciConfigRead(carddrv::Handle port, uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                      void* buffer, uint32_t bytes);
int32_t PciConfigWrite(carddrv::Handle port, uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                       const void* data, uint32_t bytes);

// At the last close of the library: every card's API and timer event is
// signalled (a waiter wakes up) and closed, and every timer is stopped.
void EndCardEvents();

}  // namespace vessik
