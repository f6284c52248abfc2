/*
 * Carries out the port-I/O driver's controls on the simulated machine. PortControl picks a handler
 * by code; the handler checks the raw buffers, then moves bytes between them and a card window,
 * the port array or a function's configuration bytes. A refused control sets the last error and
 * answers false, and the returned length is set only by a successful read. Port and configuration
 * accesses hold the machine's hardwareMutex, while card windows are copied with byte-wise atomics.
 */
#include "port_io.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "card_driver/driver.h"
#include "machine.h"

namespace carddrv::detail {
namespace {

using cardsim::detail::CardImpl;
using cardsim::detail::Machine;

// Last error for a control code that PortControl does not know.
constexpr uint32_t kErrorInvalidFunction = 1;

// Counts the configuration reads that arrive as controls and pass the buffer check. Direct calls
// of ReadConfig are not counted. Relaxed order is enough, because no other data depends on the
// count.
std::atomic<uint64_t> g_pciReads{0};

// Answers false so that a handler can set the error and leave in one statement.
bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// Reads a word at any alignment; callers check the buffer's length first.
uint32_t In32(const void* in, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(in) + at, 4);
  return v;
}

// The configuration-space address word: bus << 8 | device << 3 | function.
void SplitAddress(uint32_t word, uint32_t* bus, uint32_t* slot, uint32_t* function) {
  *bus = word >> 8 & 0xFF;
  *slot = word >> 3 & 0x1F;
  *function = word & 7;
}

// The card window that holds physical address `address`: its card, BAR and
// the offset of the address in it.
struct WindowHit {
  CardImpl* card = nullptr;
  int bar = 0;
  uint32_t offset = 0;
  uint32_t bytes = 0;  // from the offset to the window's end
  // Start of the whole window, not of the hit, so accesses add `offset` to it.
  uint8_t* base = nullptr;
};

// Tries BAR 0 (registers) and BAR 2 (mailbox) of each card and stops at the first window holding
// the address. With a window of 0x1000 bytes at 0xF0000000, address 0xF0000010 gives offset 0x10
// and 0xFF0 bytes left.
bool FindWindow(Machine& m, uint64_t address, WindowHit* hit) {
  for (auto& c : m.cards) {
    for (int bar : {0, 2}) {
      uint32_t raw = c->pci().bar[bar];
      uint32_t size = c->WindowBytes(bar);
      uint8_t* base = bar == 0 ? c->registers() : c->mailbox();
      // Skips a BAR that is unset, one whose bit 0 marks it as I/O space, and a window without
      // size or memory.
      if (raw == 0 || (raw & 1) || size == 0 || !base) continue;
      uint64_t start = raw & ~1u;
      // The lower bound is tested first so that the subtraction cannot wrap.
      if (address < start || address - start >= size) continue;
      hit->card = c.get();
      hit->bar = bar;
      hit->offset = static_cast<uint32_t>(address - start);
      hit->bytes = size - hit->offset;
      hit->base = base;
      return true;
    }
  }
  return false;
}

// The input holds the address at 0 and two factors at 4 and 8 whose product is the byte count. A
// read that runs past the window is cut short, unlike a write, which is refused.
bool PhysRead(const void* in, uint32_t inBytes, void* out, uint32_t outBytes, uint32_t* returned) {
  if (!in || inBytes < 12) return Fail(kErrorInvalidParameter);
  // Multiplied in 64 bits, so two large factors cannot wrap to a small count that would pass the
  // check.
  uint64_t want = static_cast<uint64_t>(In32(in, 4)) * In32(in, 8);
  if (want > outBytes || (want > 0 && !out)) return Fail(kErrorInsufficientBuffer);
  WindowHit w;
  if (!FindWindow(*cardsim::detail::CurrentMachine(), In32(in, 0), &w)) return Fail(kErrorInvalidParameter);
  // With 32 bytes wanted and 16 left in the window, 16 are copied and reported.
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(want, w.bytes));
  uint8_t* o = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < n; ++i) o[i] = __atomic_load_n(w.base + w.offset + i, __ATOMIC_ACQUIRE);
  *returned = n;
  return true;
}

bool PhysWrite(const void* in, uint32_t inBytes) {
  if (!in || inBytes < 12) return Fail(kErrorInvalidParameter);
  uint64_t n = static_cast<uint64_t>(In32(in, 4)) * In32(in, 8);
  // The data follows the 12-byte header. The subtraction cannot wrap, since shorter input was
  // refused above.
  if (n > inBytes - 12) return Fail(kErrorInvalidParameter);
  WindowHit w;
  if (!FindWindow(*cardsim::detail::CurrentMachine(), In32(in, 0), &w) || n > w.bytes)
    return Fail(kErrorInvalidParameter);
  const uint8_t* data = static_cast<const uint8_t*>(in) + 12;
  for (uint32_t i = 0; i < n; ++i) __atomic_store_n(w.base + w.offset + i, data[i], __ATOMIC_RELEASE);
  // The card sees each word the write touched, as it sees the host's stores.
  for (uint32_t word = w.offset & ~3u; word < w.offset + n; word += 4) {
    // The full word is read back from the window, so the card also gets the neighbouring bytes the
    // write left alone. Four bytes written at offset 6 touch the words at 4 and 8, giving two
    // calls.
    uint32_t v;
    std::memcpy(&v, w.base + word, 4);
    w.card->OnHostWrite(w.bar, word, v);
  }
  return true;
}

bool PortRead(uint32_t width, const void* in, uint32_t inBytes, void* out, uint32_t outBytes, uint32_t* returned) {
  if (!in || inBytes < 2 || !out || outBytes < width) return Fail(kErrorInvalidParameter);
  uint16_t port;
  std::memcpy(&port, in, 2);
  // The last byte must still lie in the 64 KiB port space: port 65535 passes with width 1 and
  // fails with width 2.
  if (port + width > 65536u) return Fail(kErrorInvalidParameter);
  auto m = cardsim::detail::CurrentMachine();
  std::lock_guard<std::mutex> lock(m->hardwareMutex);
  std::memcpy(out, m->ports.data() + port, width);
  *returned = width;
  return true;
}

// Here the port is a 32-bit word with the data after it at byte 4, whereas PortRead takes a 16-bit
// port.
bool PortWrite(uint32_t width, const void* in, uint32_t inBytes) {
  if (!in || inBytes < 4 + width) return Fail(kErrorInvalidParameter);
  uint32_t port = In32(in, 0);
  // Subtracting from the limit keeps a very large port number from wrapping past the check.
  if (port > 65536u - width) return Fail(kErrorInvalidParameter);
  auto m = cardsim::detail::CurrentMachine();
  std::lock_guard<std::mutex> lock(m->hardwareMutex);
  std::memcpy(m->ports.data() + port, static_cast<const uint8_t*>(in) + 4, width);
  return true;
}

// The size of the output buffer selects the access width, so it must be exactly 1, 2 or 4.
bool ConfigRead(const void* in, uint32_t inBytes, void* out, uint32_t outBytes, uint32_t* returned) {
  if (!in || inBytes < 8 || !out || (outBytes != 1 && outBytes != 2 && outBytes != 4))
    return Fail(kErrorInvalidParameter);
  g_pciReads.fetch_add(1, std::memory_order_relaxed);
  uint32_t bus, slot, function, v;
  SplitAddress(In32(in, 0), &bus, &slot, &function);
  if (!ReadConfig(bus, slot, function, In32(in, 4), outBytes, &v)) return Fail(kErrorInvalidParameter);
  std::memcpy(out, &v, outBytes);
  *returned = outBytes;
  return true;
}

bool ConfigWrite(const void* in, uint32_t inBytes) {
  // The data length is what follows the 8-byte header. Input shorter than that wraps here and is
  // caught by the `inBytes < 9` test.
  uint32_t width = inBytes - 8;
  if (!in || inBytes < 9 || (width != 1 && width != 2 && width != 4)) return Fail(kErrorInvalidParameter);
  uint32_t bus, slot, function;
  SplitAddress(In32(in, 0), &bus, &slot, &function);
  uint32_t reg = In32(in, 4);
  auto m = cardsim::detail::CurrentMachine();
  std::lock_guard<std::mutex> lock(m->hardwareMutex);
  // Only function 0 exists. A write to an absent function fails, while a read of one gives all
  // ones.
  cardsim::detail::PciFunction* f = function == 0 ? m->Find(bus, slot) : nullptr;
  if (!f || reg > 256 - width) return Fail(kErrorInvalidParameter);
  std::memcpy(f->config + reg, static_cast<const uint8_t*>(in) + 8, width);
  return true;
}

}  // namespace

// Width is in bytes and must not exceed 4, the size of the local word.
bool ReadConfig(uint32_t bus, uint32_t slot, uint32_t function, uint32_t reg, uint32_t width, uint32_t* out) {
  if (reg > 256 || width > 256 - reg) return false;
  std::shared_ptr<Machine> m = cardsim::detail::CurrentMachine();
  std::lock_guard<std::mutex> lock(m->hardwareMutex);
  const cardsim::detail::PciFunction* f = function == 0 ? m->Find(bus, slot) : nullptr;
  uint32_t v = 0xFFFFFFFFu;
  if (f) {
    // Cleared so that a narrow read leaves the upper bytes zero.
    v = 0;
    std::memcpy(&v, f->config + reg, width);
  } else if (width < 4) {
    // All ones in the width asked for: 0xFF for one byte, 0xFFFF for two. Width 4 keeps the
    // initial value, since a shift by 32 would be undefined.
    v = (1u << (8 * width)) - 1;
  }
  *out = v;
  return true;
}

// The write handlers are not given `returned`, so the caller's value stays as it was.
bool PortControl(uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes, uint32_t* returned) {
  switch (code) {
    case kCtlPhysRead: return PhysRead(in, inBytes, out, outBytes, returned);
    case kCtlPhysWrite: return PhysWrite(in, inBytes);
    case kCtlPortRead8: return PortRead(1, in, inBytes, out, outBytes, returned);
    case kCtlPortRead16: return PortRead(2, in, inBytes, out, outBytes, returned);
    case kCtlPortRead32: return PortRead(4, in, inBytes, out, outBytes, returned);
    case kCtlPortWrite8: return PortWrite(1, in, inBytes);
    case kCtlPortWrite16: return PortWrite(2, in, inBytes);
    case kCtlPortWrite32: return PortWrite(4, in, inBytes);
    case kCtlPciConfigRead: return ConfigRead(in, inBytes, out, outBytes, returned);
    case kCtlPciConfigWrite: return ConfigWrite(in, inBytes);
    default: return Fail(kErrorInvalidFunction);
  }
}

uint64_t PciReadCount() { return g_pciReads.load(); }
void ResetPciReadCount() { g_pciReads = 0; }

}  // namespace carddrv::detail
