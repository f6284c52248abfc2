// The logger's tag memory: what this library says over the shared core is
// only the layout of its tables and its codes.
#include "platform/tavrimmem.h"

#include <mutex>
#include <vector>

#include "shared_area.h"

namespace {

namespace shm = platform::shm;

// Serves bits, registers and strings out of one shared block in which the tables lie end to end.
// The read and write calls choose a table and go through Copy, which checks the request, links the
// memory if needed and turns an entry address into a byte offset. One process-wide mutex guards
// the link and each transfer. Registers are converted between host values and little-endian bytes
// outside that lock.
struct Table {
  uint32_t offset;   // of the table in the object
  uint32_t entries;  // bits, registers or string registers
  uint32_t unit;     // bytes per entry
};

// Areas 0 to 3, then the string registers.
constexpr Table kBits[2] = {{0, SM_AREA_ENTRIES, 1}, {SM_AREA_ENTRIES, SM_AREA_ENTRIES, 1}};
// Offsets are in bytes: the two bit tables fill 131072 bytes, so area 2 starts there, and area 3
// starts 65536 * 2 bytes later at 262144.
constexpr Table kRegisters[2] = {{2 * SM_AREA_ENTRIES, SM_AREA_ENTRIES, 2}, {4 * SM_AREA_ENTRIES, SM_AREA_ENTRIES, 2}};
constexpr Table kStrings = {6 * SM_AREA_ENTRIES, SM_STRING_REGISTERS, SM_STRING_BYTES};
// The strings start at 393216 and take 256 * 256 bytes, 458752 in all.
constexpr uint32_t kMemoryBytes = kStrings.offset + kStrings.entries * kStrings.unit;

std::mutex g_mutex;
shm::SharedArea g_area;

const Table* BitTable(int32_t area) { return area == 0 || area == 1 ? &kBits[area] : nullptr; }
const Table* RegisterTable(int32_t area) { return area == 2 || area == 3 ? &kRegisters[area - 2] : nullptr; }

int32_t Code(shm::AreaStatus s) {
  switch (s) {
    case shm::AreaStatus::kOk: return SM_OK;
    case shm::AreaStatus::kUnlinked: return SM_ERR_MEMORY;
    case shm::AreaStatus::kBusy: return SM_ERR_BUSY;
    case shm::AreaStatus::kOutside: return SM_ERR_ADDRESS;
    case shm::AreaStatus::kShrunk: return SM_ERR_SHRUNK;
  }
  return SM_ERR_ARGUMENT;
}

// Copies `count` entries of `t` from `address` (`bytes` bytes of them when
// given, for a string register's length).
int32_t Copy(const Table* t, int64_t address, int64_t count, void* buffer, bool write, int64_t bytes = -1) {
  if (!t) return SM_ERR_AREA;
  if (count <= 0) return SM_ERR_COUNT;
  if (!buffer) return SM_ERR_ARGUMENT;
  // The count is compared with the room left, not added to the address, so a huge address cannot
  // overflow: at address 65535 a count of 1 passes and 2 is refused.
  if (address < 0 || address >= t->entries || count > t->entries - address) return SM_ERR_ADDRESS;
  if (bytes < 0) bytes = count * t->unit;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_area.EnsureLinked(TAVRIM_MEMORY_NAME, kMemoryBytes)) return SM_ERR_MEMORY;
  // Register 10 of area 3 lies at 262144 + 10 * 2 = 262164.
  const int64_t at = t->offset + address * t->unit;
  return Code(write ? g_area.Write(at, buffer, static_cast<uint32_t>(bytes))
                    : g_area.Read(at, buffer, static_cast<uint32_t>(bytes)));
}

// Registers are little-endian in the memory.
int32_t ReadRegisters(int32_t area, int64_t address, int32_t count, uint16_t* values) {
  const int32_t r = Copy(RegisterTable(area), address, count, values, false);
  if (r == SM_OK) {
    // Converts in place, and only after a successful copy; the bytes 0x34 0x12 become 0x1234
    // whatever the host's byte order.
    for (int32_t i = 0; i < count; ++i) {
      const auto* b = reinterpret_cast<const uint8_t*>(&values[i]);
      values[i] = static_cast<uint16_t>(b[0] | b[1] << 8);
    }
  }
  return r;
}

}  // namespace

extern "C" {

int32_t sm_ReadBitsExt(int32_t area, int64_t address, int32_t count, uint8_t* values) {
  return Copy(BitTable(area), address, count, values, false);
}

int32_t sm_ReadInt16RegsExt(int32_t area, int64_t address, int32_t count, uint16_t* values) {
  return ReadRegisters(area, address, count, values);
}

int32_t sm_ReadStrRegsExt(int64_t address, int32_t length, uint8_t* text) {
  if (length <= 0 || length > SM_STRING_BYTES) return SM_ERR_COUNT;
  // Copies just the first `length` bytes of the register and adds no terminator.
  return Copy(&kStrings, address, 1, text, false, length);
}

int32_t sm_WriteOneBitExt(int32_t area, int64_t address, uint8_t value) {
  return Copy(BitTable(area), address, 1, &value, true);
}

int32_t sm_WriteOneInt16RegExt(int32_t area, int64_t address, uint16_t value) {
  return sm_WriteInt16RegsExt(area, address, 1, &value);
}

int32_t sm_WriteInt16RegsExt(int32_t area, int64_t address, int32_t count, const uint16_t* values) {
  if (!RegisterTable(area)) return SM_ERR_AREA;
  // Checked ahead of Copy because the count sizes the buffer below. A count above 65536 answers
  // SM_ERR_COUNT here, whereas a read answers SM_ERR_ADDRESS.
  if (count <= 0 || count > SM_AREA_ENTRIES) return SM_ERR_COUNT;
  if (!values) return SM_ERR_ARGUMENT;
  std::vector<uint8_t> bytes(2 * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(values[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
  }
  return Copy(RegisterTable(area), address, count, bytes.data(), true);
}

int32_t sm_WriteStrRegsExt(int64_t address, int32_t length, const uint8_t* text) {
  if (length <= 0 || length > SM_STRING_BYTES) return SM_ERR_COUNT;
  // A shorter text leaves the rest of the register as it was: after 5 bytes, bytes 5 to 255 keep
  // their old content. The cast is sound because Copy only reads the buffer when writing.
  return Copy(&kStrings, address, 1, const_cast<uint8_t*>(text), true, length);
}

// The next read or write links the memory again through EnsureLinked.
void sm_CloseExt() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_area.Close();
}

}  // extern "C"
