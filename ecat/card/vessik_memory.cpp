// Card memory and I/O ports: block reads of the card's input image and its
// copy setting through the card driver, reads and writes of mapped card
// windows, and physical memory, I/O ports and PCI configuration space
// through the port-I/O driver (on Linux the port instructions are not open
// to user code, so every port access goes through that driver).
#include <cstring>
#include <vector>

#include "card_driver/card_memory.h"
#include "vessik_internal.h"

namespace vessik {
namespace {

// Given when the port number is 0; the port functions test this before the width, so port 0 with a
// bad width gives 9, not 10.
constexpr int32_t kErrPort = 9;
constexpr int32_t kErrWidth = 10;
constexpr int32_t kErrConfig = 58;
constexpr int32_t kErrPhysical = 59;

// Bytes of a width in bits: 8, 16 or 32; 0 for any other.
uint32_t WidthBytes(uint16_t bits) { return bits == 8 || bits == 16 || bits == 32 ? bits / 8u : 0; }

// Clearing the count first means a handle of 0, which sends no request, leaves 0 bytes for callers
// that compare it with the size they asked for.
bool Control(carddrv::Handle h, uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
             uint32_t* got) {
  *got = 0;
  return h && carddrv::DeviceIoControl(h, code, in, inBytes, out, outBytes, got);
}

// `bytes` indexes the code table directly, so it must be 1, 2 or 4; callers pass a checked width
// or a literal 4. `value` must not be null and becomes 0 on failure.
int32_t PortRead(uint16_t port, uint32_t bytes, uint32_t* value) {
  static constexpr uint32_t kCodes[5] = {0, carddrv::kCtlPortRead8, carddrv::kCtlPortRead16, 0,
                                         carddrv::kCtlPortRead32};
  // Starting from 0 keeps the upper bytes clear when only 1 or 2 bytes come back.
  uint32_t v = 0, got = 0;
  bool ok = Control(PortDriver(), kCodes[bytes], &port, sizeof(port), &v, bytes, &got) && got == bytes;
  *value = ok ? v : 0;
  return ok ? 0 : VESSIK_ERR_CONTROL;
}

int32_t PortWrite(uint16_t port, uint32_t bytes, uint32_t value) {
  static constexpr uint32_t kCodes[5] = {0, carddrv::kCtlPortWrite8, carddrv::kCtlPortWrite16, 0,
                                         carddrv::kCtlPortWrite32};
  // The request is a 4-byte port number followed by 1, 2 or 4 value bytes, so a 16-bit write sends
  // 6 bytes. Copying from the start of `value` takes its low bytes on a little-endian machine.
  uint8_t in[8];
  uint32_t wide = port;
  std::memcpy(in, &wide, 4);
  std::memcpy(in + 4, &value, bytes);
  uint32_t got = 0;
  return Control(PortDriver(), kCodes[bytes], in, 4 + bytes, nullptr, 0, &got) ? 0 : VESSIK_ERR_CONTROL;
}

// The configuration-space address word; device modulo 32, function modulo 8.
uint32_t ConfigAddress(uint32_t bus, uint32_t device, uint32_t function) {
  // Bus 1, device 3, function 2 gives 0x100 | 0x18 | 2 = 0x11A. The modulo keeps a large device or
  // function from spilling into the neighbouring field.
  return bus << 8 | (device % 32) << 3 | (function % 8);
}

}  // namespace

uint32_t MemReadBlock(carddrv::Handle port, uint32_t address, void* buffer, uint32_t count, uint32_t unitSize) {
  // The product needs 64 bits: 0x40000000 units of 8 bytes would wrap to 0 in 32 bits and pass the
  // size check.
  uint64_t bytes = static_cast<uint64_t>(count) * unitSize;
  if (bytes > UINT32_MAX || (bytes > 0 && !buffer)) return 0;
  uint32_t in[3] = {address, unitSize, count};
  uint32_t got = 0;
  // A short answer counts as failure, so a caller never gets a partial count. A count of 0 returns
  // 0 whether or not the request succeeds.
  if (!Control(port, carddrv::kCtlPhysRead, in, sizeof(in), buffer, static_cast<uint32_t>(bytes), &got) ||
      got != bytes)
    return 0;
  return count;
}

uint32_t MemWriteBlock(carddrv::Handle port, uint32_t address, const void* data, uint32_t count, uint32_t unitSize) {
  uint64_t bytes = static_cast<uint64_t>(count) * unitSize;
  // The 12 bytes held back are the header's, so that header and data together still fit the 32-bit
  // size of the request.
  if (bytes > UINT32_MAX - 12 || (bytes > 0 && !data)) return 0;
  std::vector<uint8_t> in(12 + bytes);
  uint32_t header[3] = {address, unitSize, count};
  std::memcpy(in.data(), header, 12);
  // With no bytes to send `data` may be null, which memcpy must not be given.
  if (bytes) std::memcpy(in.data() + 12, data, bytes);
  uint32_t got = 0;
  return Control(port, carddrv::kCtlPhysWrite, in.data(), static_cast<uint32_t>(in.size()), nullptr, 0, &got) ? count
                                                                                                                : 0;
}

int32_t ReadPhysical(uint32_t address, uint32_t bytes, uint32_t* value) {
  uint32_t v = 0;
  // One unit of `bytes` bytes lands in a 4-byte local, so `bytes` must not exceed 4. On failure
  // the caller's value stays untouched.
  if (!value || MemReadBlock(PortDriver(), address, &v, 1, bytes) != 1) return kErrPhysical;
  *value = v;
  return 0;
}

int32_t WritePhysical(uint32_t address, uint32_t bytes, uint32_t value) {
  // Sends the first `bytes` bytes of the local copy as one unit, so here too 4 is the upper limit.
  return MemWriteBlock(PortDriver(), address, &value, 1, bytes) == 1 ? 0 : kErrPhysical;
}

int32_t PciConfigRead(carddrv::Handle port, uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                      void* buffer, uint32_t bytes) {
  if ((bytes != 1 && bytes != 2 && bytes != 4) || !buffer) return kErrConfig;
  uint32_t in[2] = {ConfigAddress(bus, device, function), reg};
  uint32_t got = 0;
  // Success needs the exact width back; a shorter answer is reported as 58, though the buffer may
  // already have been written.
  return Control(port, carddrv::kCtlPciConfigRead, in, sizeof(in), buffer, bytes, &got) && got == bytes ? 0
                                                                                                       : kErrConfig;
}

int32_t PciConfigWrite(carddrv::Handle port, uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                       const void* data, uint32_t bytes) {
  if ((bytes != 1 && bytes != 2 && bytes != 4) || !data) return kErrConfig;
  // Room for the 8-byte head and at most 4 data bytes; the width check above keeps the copy inside
  // it.
  uint8_t in[12];
  uint32_t head[2] = {ConfigAddress(bus, device, function), reg};
  std::memcpy(in, head, 8);
  std::memcpy(in + 8, data, bytes);
  uint32_t got = 0;
  return Control(port, carddrv::kCtlPciConfigWrite, in, 8 + bytes, nullptr, 0, &got) ? 0 : kErrConfig;
}

}  // namespace vessik

using namespace vessik;

extern "C" {

VESSIK_API int32_t Vessik_ReadMem(uint16_t card, uint32_t value, void* buffer) {
  // `value` is both the request's 4-byte input and the size of the output: 64 sends the number 64
  // and lets up to 64 bytes come back, so `buffer` needs that much room.
  return CardControl(card, carddrv::kCtlReadInputImage, &value, 4, buffer, value) ? 0 : VESSIK_ERR_CONTROL;
}

VESSIK_API int32_t Vessik_SetCpyDpram(uint16_t card, uint32_t first, uint32_t second) {
  uint32_t in[2] = {first, second};
  return CardControl(card, carddrv::kCtlCopySetting, in, sizeof(in), nullptr, 0) ? 0 : VESSIK_ERR_CONTROL;
}

// Only an address inside a card window mapped into this process is touched.
VESSIK_API int32_t Vessik_ReadPhyMemory(uintptr_t address, uint16_t width, uint32_t* value) {
  uint32_t bytes = WidthBytes(width);
  if (!bytes) return kErrWidth;
  uint32_t v = 0;
  // The read takes place even when `value` is null; on failure the caller's value is left as it
  // was.
  if (!cardmem::ReadMapped(address, bytes, &v)) return kErrPhysical;
  if (value) *value = v;
  return 0;
}

VESSIK_API int32_t Vessik_WritePhyMemory(uintptr_t address, uint16_t width, uint32_t value) {
  uint32_t bytes = WidthBytes(width);
  if (!bytes) return kErrWidth;
  return cardmem::WriteMapped(address, bytes, value) ? 0 : kErrPhysical;
}

// A failed driver request stores 0 in `value`, while the early returns for port 0 or a bad width
// leave it untouched.
VESSIK_API int32_t Vessik_ReadPort(uint16_t port, uint16_t width, uint32_t* value) {
  if (port == 0) return kErrPort;
  uint32_t bytes = WidthBytes(width);
  if (!bytes) return kErrWidth;
  uint32_t v = 0;
  int32_t r = PortRead(port, bytes, &v);
  if (value) *value = v;
  return r;
}

VESSIK_API int32_t Vessik_WritePort(uint16_t port, uint16_t width, uint32_t value) {
  if (port == 0) return kErrPort;
  uint32_t bytes = WidthBytes(width);
  if (!bytes) return kErrWidth;
  return PortWrite(port, bytes, value);
}

// Splits one 32-bit read: 0x12345678 gives low 0x5678 and high 0x1234. Either pointer may be null,
// and a failed read stores 0 in both halves.
VESSIK_API int32_t Vessik_ReadPort32(uint16_t port, uint32_t* low, uint32_t* high) {
  if (port == 0) return kErrPort;
  uint32_t v = 0;
  int32_t r = PortRead(port, 4, &v);
  if (low) *low = v & 0xFFFF;
  if (high) *high = v >> 16;
  return r;
}

VESSIK_API int32_t Vessik_WritePort32(uint16_t port, uint16_t low, uint16_t high) {
  if (port == 0) return kErrPort;
  // Widening before the shift keeps a high half of 0x8000 or more out of the sign bit of an int.
  return PortWrite(port, 4, static_cast<uint32_t>(high) << 16 | low);
}

// Supplies the library's own port driver handle; while the library is closed that is 0 and the
// result is 0.
VESSIK_API uint32_t MemReadBlock(uint32_t address, void* buffer, uint32_t count, uint32_t unitSize) {
  return vessik::MemReadBlock(PortDriver(), address, buffer, count, unitSize);
}

VESSIK_API int32_t read_mem_dword(uint32_t address, uint32_t* value) { return ReadPhysical(address, 4, value); }

// A null pointer gives the same 59 as a failed write, so the two cannot be told apart by the code.
VESSIK_API int32_t write_mem_dword(uint32_t address, const uint32_t* value) {
  return value ? WritePhysical(address, 4, *value) : kErrPhysical;
}

}  // extern "C"
