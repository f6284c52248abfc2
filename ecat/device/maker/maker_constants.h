// Constants of the maker's own EtherCAT slave modules, shared by the device
// API (which recognises the modules by them) and the virtual card's slaves
// (which answer as those modules do).
#pragma once

#include <cstdint>

namespace maker {

// The maker's EtherCAT vendor identifier.
constexpr uint32_t MakerVendorId = 0x00000B95;

// The word a module's settings store (object 0xF008) must hold at
// subindex 1 before it saves its settings to its EEPROM.
constexpr uint32_t SaveUnlockWord = 0x72CB5A3E;

// Modules whose homing-signal logic is kept per axis in the objects
// 0x8012 + 0x100 x sub-axis, subindexes 0x30 and 0x31.
constexpr uint32_t HomeLogicPerAxisProducts[2] = {0x00209153, 0x00209453};
// Drives whose homing-signal logic is one byte of object 0x2001 per axis,
// at subindex sub-axis + 1.
constexpr uint32_t HomeLogicSharedObjectProducts[2] = {0x614F444D, 0x624F444D};

constexpr bool IsOneOf(uint32_t product, const uint32_t (&pair)[2]) { return product == pair[0] || product == pair[1]; }

}  // namespace maker
