// The digital-output words of many slaves in one command (the 452-byte
// arrays block and the packed forms), the output list the card keeps and
// its length in the card record, and the card's preset queue.
//
// A count above what the block holds would write past it: refused with
// -1005 before any command. A count with a missing array: -1018.
#include <initializer_list>

#include "device_command.h"
#include "do_preset_file.h"
#include "zorvex/digital_outputs.h"

namespace zorvex {
namespace {

constexpr uint32_t kMultiMax = 32;
constexpr uint32_t kListMax = 64;

constexpr CommandRow kSetMulti{397};
constexpr CommandRow kGetMulti{398};
constexpr CommandRow kSetMultiAutoOff{406};
constexpr CommandRow kSetMultiPacked{527};
constexpr CommandRow kGetMultiPacked{528};
constexpr CommandRow kSetMultiPackedAutoOff{529};
constexpr CommandRow kListValues{476};
constexpr CommandRow kListConfig{477};
constexpr CommandRow kClearQueue{480};
constexpr CommandRow kPreset{481, 2000};

// The arrays block of 397, 398 and 406: the count, then arrays of 32.
struct ArraysBlock {
  static constexpr uint32_t kBytes = 452;
  static constexpr uint32_t kSlaves = 2, kValues = 68, kSeconds = 196, kThirds = 324;
};
static_assert(ArraysBlock::kSlaves + 2 * kMultiMax <= ArraysBlock::kValues);
static_assert(ArraysBlock::kThirds + 4 * kMultiMax == ArraysBlock::kBytes);

// The packed blocks: the count at +0, entries from +4.
constexpr uint32_t kPackedAt = 4;
constexpr uint32_t PackedBytes(uint32_t entries, uint32_t entryBytes) { return kPackedAt + entries * entryBytes; }
constexpr uint32_t Words(uint32_t bytes) { return (bytes + 3) / 4 * 4; }

// The list configuration: +0 count, +4 slaves, +132 second values.
struct ListBlock {
  static constexpr uint32_t kBytes = 260;
  static constexpr uint32_t kSlaves = 4, kSeconds = 132;
};
static_assert(ListBlock::kSeconds + 2 * kListMax == ListBlock::kBytes);

struct PresetBlock {
  static constexpr uint32_t kSlave = 0, kOffset = 2, kValue = 4;
};

int32_t SendPreset(CardRecord& rec, const DoPreset& e) {
  Block<8> b;
  b.Put(PresetBlock::kSlave, e.slave).Put(PresetBlock::kOffset, e.offset).Put(PresetBlock::kValue, e.value);
  return Exchange(rec, kPreset.code, b.bytes, b.kBytes, nullptr, 0, kPreset.timeoutMs);
}

// The card checks, then the count against the block's room and the arrays it needs.
int32_t CheckList(uint16_t card, uint32_t count, uint32_t max, std::initializer_list<const void*> arrays) {
  if (int32_t r = CheckCard(card)) return r;
  if (count > max) return kErrTooMany;
  if (count > 0) {
    for (const void* a : arrays) {
      if (!a) return kErrDataLength;
    }
  }
  return 0;
}

// The four setting forms: the arrays block (397, 406) or packed entries
// (527, 529), each with or without the auto-off values.
struct SetForm {
  CommandRow row;
  bool packed;
  bool autoOff;
};
constexpr SetForm kSetArrays{kSetMulti, false, false};
constexpr SetForm kSetArraysAutoOff{kSetMultiAutoOff, false, true};
constexpr SetForm kSetPacked{kSetMultiPacked, true, false};
constexpr SetForm kSetPackedAutoOff{kSetMultiPackedAutoOff, true, true};

int32_t SetArrays(uint16_t card, const SetForm& form, const uint16_t* slaves, const uint32_t* values,
                  const uint32_t* second, const uint32_t* third, uint16_t count) {
  Block<ArraysBlock::kBytes> b;
  b.Put<uint16_t>(0, count);
  b.PutBytes(ArraysBlock::kSlaves, slaves, 2 * count).PutBytes(ArraysBlock::kValues, values, 4 * count);
  if (form.autoOff) {
    b.PutBytes(ArraysBlock::kSeconds, second, 4 * count).PutBytes(ArraysBlock::kThirds, third, 4 * count);
  }
  return Command(card, form.row, b);
}

// Entries {slave, -, value} or {slave, -, value, second, third}.
int32_t SetPacked(uint16_t card, const SetForm& form, const uint16_t* slaves, const uint32_t* values,
                  const uint32_t* second, const uint32_t* third, uint16_t count) {
  const uint32_t entryBytes = form.autoOff ? 16 : 8;
  Block<PackedBytes(kMultiMax, 16)> b;
  b.Put<uint16_t>(0, count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = kPackedAt + i * entryBytes;
    b.Put<uint16_t>(at, slaves[i]).Put<uint32_t>(at + 4, values[i]);
    if (form.autoOff) b.Put<uint32_t>(at + 8, second[i]).Put<uint32_t>(at + 12, third[i]);
  }
  return Command(card, form.row.code, b.bytes, PackedBytes(count, entryBytes), nullptr, 0, form.row.timeoutMs);
}

int32_t SetOutputs(uint16_t card, const SetForm& form, const uint16_t* slaves, const uint32_t* values,
                   const uint32_t* second, const uint32_t* third, uint16_t count) {
  int32_t r = form.autoOff ? CheckList(card, count, kMultiMax, {slaves, values, second, third})
                           : CheckList(card, count, kMultiMax, {slaves, values});
  if (r != 0) return r;
  return (form.packed ? SetPacked : SetArrays)(card, form, slaves, values, second, third, count);
}

}  // namespace

// One hold of the card for the clear and every preset: a load that another
// thread or program runs at the same time comes wholly before or after, so
// the queue never holds the presets of two loads mixed. A close asked for
// meanwhile waits for the preset being sent only: the load ends with -1203.
int32_t QueuePresets(uint16_t card, const std::vector<DoPreset>& presets) {
  return Locked(card, [&](CardRecord& rec) {
    if (int32_t r = Exchange(rec, kClearQueue.code, nullptr, 0, nullptr, 0, kClearQueue.timeoutMs)) return r;
    for (const DoPreset& e : presets) {
      if (rec.closing) return kErrNotOpen;
      if (int32_t r = SendPreset(rec, e)) return r;
    }
    return 0;
  });
}

}  // namespace zorvex

using namespace zorvex;

extern "C" {

ZORVEX_API int32_t ECAT_SetMultiSlaveDO(uint16_t card, const uint16_t* slaves, const uint32_t* values,
                                        uint16_t count) {
  return SetOutputs(card, kSetArrays, slaves, values, nullptr, nullptr, count);
}

ZORVEX_API int32_t ECAT_SetMultiSlaveDO_AutoOff(uint16_t card, const uint16_t* slaves, const uint32_t* values,
                                                const uint32_t* second, const uint32_t* third, uint16_t count) {
  return SetOutputs(card, kSetArraysAutoOff, slaves, values, second, third, count);
}

ZORVEX_API int32_t ECAT_GetMultiSlaveDO(uint16_t card, const uint16_t* slaves, uint32_t* values, uint16_t count) {
  if (int32_t r = CheckList(card, count, kMultiMax, {slaves})) return r;
  Block<ArraysBlock::kBytes> b;
  b.Put<uint16_t>(0, count).PutBytes(ArraysBlock::kSlaves, slaves, 2 * count);
  Reply<ArraysBlock::kBytes> reply;
  int32_t r = Command(card, kGetMulti, b, &reply);
  if (r == 0 && count > 0 && values) std::memcpy(values, reply.bytes + ArraysBlock::kValues, 4 * count);
  return r;
}

ZORVEX_API int32_t ECAT_SetMultiSlaveDO_Ex(uint16_t card, const uint16_t* slaves, const uint32_t* values,
                                           uint16_t count) {
  return SetOutputs(card, kSetPacked, slaves, values, nullptr, nullptr, count);
}

ZORVEX_API int32_t ECAT_SetMultiSlaveDO_AutoOff_Ex(uint16_t card, const uint16_t* slaves, const uint32_t* values,
                                                   const uint32_t* second, const uint32_t* third, uint16_t count) {
  return SetOutputs(card, kSetPackedAutoOff, slaves, values, second, third, count);
}

// 528: +0 a u32 count, +4 the slaves; the words come back from +0.
ZORVEX_API int32_t ECAT_GetMultiSlaveDO_Ex(uint16_t card, const uint16_t* slaves, uint32_t* values,
                                           uint16_t count) {
  if (int32_t r = CheckList(card, count, kMultiMax, {slaves})) return r;
  Block<Words(PackedBytes(kMultiMax, 2))> b;
  b.Put<uint32_t>(0, count).PutBytes(kPackedAt, slaves, 2 * count);
  Reply<4 * kMultiMax> reply;
  int32_t r = Command(card, kGetMultiPacked.code, b.bytes, Words(PackedBytes(count, 2)), reply.bytes, 4 * count,
                      kGetMultiPacked.timeoutMs);
  if (r == 0 && count > 0 && values) std::memcpy(values, reply.bytes, 4 * count);
  return r;
}

ZORVEX_API int32_t ECAT_SetSlaveDO_Ex_Config(uint16_t card, const uint16_t* slaves, const uint16_t* second,
                                             uint16_t count) {
  if (int32_t r = CheckList(card, count, kListMax, {slaves, second})) return r;
  Block<ListBlock::kBytes> b;
  b.Put<uint32_t>(0, count).PutBytes(ListBlock::kSlaves, slaves, 2 * count);
  b.PutBytes(ListBlock::kSeconds, second, 2 * count);
  return Locked(card, [&](CardRecord& rec) {
    int32_t r = Exchange(rec, kListConfig.code, b.bytes, ListBlock::kBytes, nullptr, 0, kListConfig.timeoutMs);
    if (r == 0) rec.doListLength = count;
    return r;
  });
}

// n values, n the list length the card accepted last (read under the semaphore).
ZORVEX_API int32_t ECAT_SetSlaveDO_Ex(uint16_t card, const uint16_t* values) {
  return Locked(card, [&](CardRecord& rec) {
    const uint32_t n = rec.doListLength;
    if (n > kListMax) return kErrTooMany;
    if (n > 0 && !values) return kErrDataLength;
    Block<Words(PackedBytes(kListMax, 2))> b;
    b.Put<uint32_t>(0, n).PutBytes(kPackedAt, values, 2 * n);
    return Exchange(rec, kListValues.code, b.bytes, Words(PackedBytes(n, 2)), nullptr, 0, kListValues.timeoutMs);
  });
}

ZORVEX_API int32_t ECAT_ClearDoQueue(uint16_t card) { return Command(card, kClearQueue); }

ZORVEX_API int32_t ECAT_PreSetSlaveDO(uint16_t card, uint16_t slave, uint16_t offset, uint16_t value) {
  return Locked(card, [&](CardRecord& rec) { return SendPreset(rec, DoPreset{slave, offset, value}); });
}

}  // extern "C"
