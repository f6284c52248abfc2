// The direct status readers and the slave map. A reader sends no command:
// it checks the card and its gate (direct mode or slave map), then reads
// the status ring's last finished slot while it holds the card's semaphore,
// so that it keeps its turn with the commands of other threads and programs.
#include <cstring>
#include <vector>

#include "device_command.h"
#include "mailbox.h"
#include "motion_command.h"
#include "zorvex/direct_readers.h"

namespace zorvex {
namespace {

// Where the card publishes what, within one ring slot.
struct RingRow {
  uint32_t base;
  uint32_t width;  // 4: one 32-bit word per axis; 1: one byte per axis
};
constexpr RingRow kActualPos{0, 4};
constexpr RingRow kCommandPos{256, 4};
constexpr RingRow kState{512, 1};
constexpr RingRow kSecondInputs{576, 1};
constexpr RingRow kSlaveWords{640, 4};
constexpr RingRow kInputs{768, 1};
constexpr RingRow kTest{896, 4};

constexpr uint16_t kMapEntries32 = 32;
constexpr uint16_t kMapEntries16 = 64;
constexpr uint16_t kKindInput = 0;
constexpr uint16_t kKindOutput = 1;

int32_t DirectGate(uint16_t card) {
  if (int32_t r = CheckCard(card)) return r;
  return Card(card).directReadMode == 0 ? kErrDirectOff : 0;
}

int32_t MapGate(uint16_t card) {
  if (int32_t r = CheckCard(card)) return r;
  return Card(card).slaveDiMapMode != 1 ? kErrDirectOff : 0;
}

// The ring read itself, under the card's semaphore.
template <class F>
int32_t UnderSemaphore(uint16_t card, F read) {
  CardRecord& rec = Card(card);
  TransactionLock lock(rec);
  if (int32_t r = lock.result()) return r;
  return read(rec);
}

// One row of the ring for one axis or, with axis 0xFFFF, for every mapped
// axis; `convert(rec, axis, word)` turns the ring's entry into the output.
template <class T, class F>
int32_t ReadAxisRow(uint16_t card, const RingRow& row, uint16_t axis, T* out, F convert) {
  if (int32_t r = DirectGate(card)) return r;
  return UnderSemaphore(card, [&](CardRecord& rec) -> int32_t {
    const uint32_t n = rec.axisCount < motion::kAxes ? rec.axisCount : motion::kAxes;
    // The entry at index `at` of `bytes`, converted for axis `a`.
    auto entry = [&](const uint8_t* bytes, uint32_t at, uint32_t a) {
      uint32_t word;
      if (row.width == 4) {
        std::memcpy(&word, bytes + 4 * at, 4);
      } else {
        word = bytes[at];
      }
      return convert(rec, static_cast<uint16_t>(a), word);
    };
    if (axis < n) {
      const uint32_t at = row.width == 4 ? 4u * axis : axis & ~3u;
      uint32_t word = 0;
      if (int32_t r = ReadImageDirect(rec, row.base + at, word)) return r;
      uint8_t bytes[4];
      std::memcpy(bytes, &word, 4);
      if (out) *out = entry(bytes, row.width == 4 ? 0 : axis % 4, axis);
      return 0;
    }
    if (axis != motion::kAllAxes) return kErrChannel;
    const uint32_t bytes = row.width == 4 ? 4 * n : 4 * (n / 4) + 4;
    std::vector<uint32_t> words(bytes / 4);
    if (int32_t r = ReadImageDirectBlock(rec, row.base, words.data(), bytes)) return r;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(words.data());
    if (out) {
      for (uint32_t a = 0; a < n; ++a) out[a] = entry(raw, a, a);
    }
    return 0;
  });
}

double Position(const CardRecord& rec, uint16_t axis, uint32_t word) {
  return static_cast<int32_t>(word) / motion::ScalePpu(rec, axis);
}
int32_t Raw(const CardRecord&, uint16_t, uint32_t word) { return static_cast<int32_t>(word); }

// The first map entry of `slave` with `kind`, or -1140.
int32_t MapEntry(const CardRecord& rec, uint16_t slave, uint16_t kind, uint32_t* entry) {
  const uint16_t count = rec.slaveDiMapCount < kMapEntries16 ? rec.slaveDiMapCount : kMapEntries16;
  for (uint32_t i = 0; i < count; ++i) {
    if (rec.slaveDiMapSlave[i] == slave && rec.slaveDiMapKind[i] == kind) {
      *entry = i;
      return 0;
    }
  }
  return kErrDirectOff;
}

// The slave's published word of `kind`; with `bit` given, that bit of it.
int32_t ReadSlaveWord(uint16_t card, uint16_t slave, uint16_t kind, const uint32_t* bit, uint32_t* out) {
  if (int32_t r = MapGate(card)) return r;
  return UnderSemaphore(card, [&](CardRecord& rec) -> int32_t {
    uint32_t i = 0;
    if (int32_t r = MapEntry(rec, slave, kind, &i)) return r;
    uint32_t word = 0;
    if (int32_t r = ReadImageDirect(rec, kSlaveWords.base + 4 * i, word)) return r;
    if (out) *out = bit ? word >> (*bit % 32) & 1u : word;
    return 0;
  });
}

// Sends a map and, once the card took it, keeps it.
template <uint32_t N>
int32_t SetMap(uint16_t card, int32_t code, uint16_t count, uint16_t most, const uint16_t* slaves,
               const uint16_t* kinds, const Block<N>& block) {
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    int32_t r = Exchange(rec, code, block.bytes, N, nullptr, 0);
    if (r != 0) return r;
    rec.slaveDiMapMode = 1;
    rec.slaveDiMapCount = count;
    std::memset(rec.slaveDiMapSlave, 0, sizeof(rec.slaveDiMapSlave));
    std::memset(rec.slaveDiMapKind, 0, sizeof(rec.slaveDiMapKind));
    for (uint32_t i = 0; i < count && i < most; ++i) {
      rec.slaveDiMapSlave[i] = slaves[i];
      rec.slaveDiMapKind[i] = kinds[i];
    }
    return 0;
  });
}

// A map's checks: the card, then too many entries (-1005), then missing arrays.
int32_t CheckMap(uint16_t card, uint16_t count, uint16_t most, std::initializer_list<const uint16_t*> arrays) {
  if (int32_t r = CheckCard(card)) return r;
  if (count > most) return kErrTooMany;
  for (const uint16_t* a : arrays) {
    if (count > 0 && a == nullptr) return kErrDataLength;
  }
  return 0;
}

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_McGetAxisActualPos_Directly(uint16_t card, uint16_t axis, double* pos) {
  return ReadAxisRow(card, kActualPos, axis, pos, Position);
}
extern "C" ZORVEX_API int32_t ECAT_McGetAxisCommandPos_Directly(uint16_t card, uint16_t axis, double* pos) {
  return ReadAxisRow(card, kCommandPos, axis, pos, Position);
}
extern "C" ZORVEX_API int32_t ECAT_McGetAxisState_Directly(uint16_t card, uint16_t axis, int32_t* state) {
  return ReadAxisRow(card, kState, axis, state, Raw);
}
extern "C" ZORVEX_API int32_t ECAT_McGetAxisDI_zezaroz_Directly(uint16_t card, uint16_t axis, int32_t* di) {
  return ReadAxisRow(card, kSecondInputs, axis, di, Raw);
}
extern "C" ZORVEX_API int32_t ECAT_McGetAxisDI_Directly(uint16_t card, uint16_t axis, int32_t* di) {
  return ReadAxisRow(card, kInputs, axis, di, Raw);
}
extern "C" ZORVEX_API int32_t ECAT_McGetTEST_Directly(uint16_t card, uint16_t axis, int32_t* value) {
  return ReadAxisRow(card, kTest, axis, value, Raw);
}

extern "C" ZORVEX_API int32_t ECAT_SetSlaveDIMap(uint16_t card, uint16_t count, const uint16_t* slaves,
                                                 const uint16_t* kinds) {
  if (int32_t r = CheckMap(card, count, kMapEntries32, {slaves, kinds})) return r;
  Block<132> block;
  block.Put<uint16_t>(0, count).PutBytes(2, slaves, 2u * count).PutBytes(66, kinds, 2u * count);
  return SetMap(card, 429, count, kMapEntries32, slaves, kinds, block);
}

extern "C" ZORVEX_API int32_t ECAT_SetSlaveDIMap_16bit(uint16_t card, uint16_t count, const uint16_t* slaves,
                                                       const uint16_t* second, const uint16_t* kinds) {
  if (int32_t r = CheckMap(card, count, kMapEntries16, {slaves, second, kinds})) return r;
  Block<388> block;
  block.Put<uint16_t>(0, count).PutBytes(2, slaves, 2u * count).PutBytes(130, second, 2u * count)
      .PutBytes(258, kinds, 2u * count);
  return SetMap(card, 478, count, kMapEntries16, slaves, kinds, block);
}

extern "C" ZORVEX_API int32_t ECAT_GetSlaveDI_Directly(uint16_t card, uint16_t slave, uint32_t* di) {
  return ReadSlaveWord(card, slave, kKindInput, nullptr, di);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveDIBit_Directly(uint16_t card, uint16_t slave, uint32_t bit,
                                                          uint32_t* value) {
  return ReadSlaveWord(card, slave, kKindInput, &bit, value);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveDO_Directly(uint16_t card, uint16_t slave, uint32_t* out) {
  return ReadSlaveWord(card, slave, kKindOutput, nullptr, out);
}
extern "C" ZORVEX_API int32_t ECAT_GetSlaveDOBit_Directly(uint16_t card, uint16_t slave, uint32_t bit,
                                                          uint32_t* value) {
  return ReadSlaveWord(card, slave, kKindOutput, &bit, value);
}

extern "C" ZORVEX_API int32_t ECAT_GetSlaveDI_Directly_16bit(uint16_t card, void* words) {
  if (int32_t r = MapGate(card)) return r;
  return UnderSemaphore(card, [&](CardRecord& rec) -> int32_t {
    const uint32_t count = rec.slaveDiMapCount < kMapEntries16 ? rec.slaveDiMapCount : kMapEntries16;
    const uint32_t bytes = (2 * count + 3) / 4 * 4;
    std::vector<uint32_t> block(bytes / 4);
    if (int32_t r = ReadImageDirectBlock(rec, kSlaveWords.base, block.data(), bytes)) return r;
    if (words && count) std::memcpy(words, block.data(), 2 * count);
    return 0;
  });
}

extern "C" ZORVEX_API int32_t ECAT_McSetAxisPos_Ex_TimeOut(uint16_t card, uint32_t a, uint32_t b) {
  if (int32_t r = CheckCard(card)) return r;
  CardRecord& rec = Card(card);
  rec.axisPosTimeout[0] = a;
  rec.axisPosTimeout[1] = b;
  return 0;
}
