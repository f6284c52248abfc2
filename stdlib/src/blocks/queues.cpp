// FIFO and LIFO queues of fixed-size values kept in an application array.
// The instance holds the array's VM address, so the storage test holds
// again after a hot restart; indexes that disagree with each other or with
// the array (an edited image) never reach outside it: the block then shows
// an empty queue until RST.
//
// WSTRING elements are their 4-byte identifiers: a pushed element and the
// variable it came from name the same WSTRING slot.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "block_args.h"
#include "blocks.h"

namespace z8std {
namespace {

struct QueueRecord {
  uint32_t read;
  uint32_t write;
  uint32_t count;
  uint32_t capacity;
  uint32_t buffer;  // VM address of the array's storage, 0 before the first call
  uint8_t previousPush;
  uint8_t previousPop;
  uint8_t reserved[2];
};
static_assert(sizeof(QueueRecord) == 24);
static_assert(offsetof(QueueRecord, buffer) == 16 && offsetof(QueueRecord, previousPush) == 20);

// Bytes of one element; 0 for types a queue does not hold.
unsigned ElementBytes(uint16_t type) { return type == Z8TC_WSTRING ? 4 : ValueWidth(type); }

// Words: 0 type, 1 PUSH, 2 POP, 3 RST, 4 IN, 5 OUT, 6 BUFFER, 7 its element
// count, 8 out EMPTY, 9 out OFLO, 10 out COUNT, 11 out PREAD, 12 out PWRITE.
// Outputs are written whatever the lock flags.
template <bool Lifo, uint32_t Number>
struct Queue : NoCommands {
  using Instance = QueueRecord;
  static constexpr uint32_t kNumber = Number;

  // The indexes agree with each other and with an array of n elements.
  static bool Consistent(const QueueRecord& q, uint32_t n) {
    if (q.capacity > n || q.count > q.capacity) return false;
    if (Lifo) return q.write == q.count && q.read == (q.count ? q.count - 1 : 0);
    if (q.capacity == 0) return q.read == 0 && q.write == 0;
    return q.read < q.capacity && q.write < q.capacity && (uint64_t{q.read} + q.count) % q.capacity == q.write;
  }

  // EMPTY, zeros and an empty OUT.
  static void ShowEmpty(FbArgs& a, void* out, unsigned bytes) {
    if (out) std::memset(out, 0, bytes);
    a.setBool(8, true);
    for (unsigned k = 10; k <= 12; ++k) a.setDint(k, 0);
  }

  static void Execute(FbArgs& a, QueueRecord& q) {
    const uint16_t type = a.word(0);
    a.setBool(9, false);
    if (type == Z8TC_STRING) {
      SetText(VmStringAt(a.db(), a.word(5)), "", 0);
      ShowEmpty(a, nullptr, 0);
      return;
    }
    const unsigned bytes = ElementBytes(type);
    void* out = bytes ? VmVarAddress(a.db(), type, a.word(5)) : nullptr;
    const uint32_t n = a.word(7);
    uint32_t room = 0;
    auto* base = bytes ? static_cast<uint8_t*>(ArrayArgAddress(a.db(), type, a.word(6), &room)) : nullptr;
    const uint32_t storage = base ? z8_addr_any(a.db(), base) : 0;
    if (storage == 0 || uint64_t{n} * bytes > room) return ShowEmpty(a, out, bytes);
    if (q.buffer == 0) {
      q = QueueRecord{};
      q.buffer = storage;
      q.capacity = n;
    }
    const bool push = a.boolean(1), pop = a.boolean(2);
    if (q.buffer != storage) return ShowEmpty(a, out, bytes);
    if (a.boolean(3)) {
      q.read = q.write = q.count = 0;
      q.capacity = std::min(q.capacity, n);
    } else if (!Consistent(q, n)) {
      return ShowEmpty(a, out, bytes);
    } else if (pop && !q.previousPop) {
      if (q.count > 0) {
        if (Lifo) {
          if (q.read > 0) --q.read;
          --q.write;
        } else {
          q.read = q.read + 1 >= q.capacity ? 0 : q.read + 1;
        }
        --q.count;
      }
    } else if (push && !q.previousPush) {
      if (q.count == q.capacity) {
        a.setBool(9, true);
      } else {
        uint8_t* slot = base + static_cast<size_t>(q.write) * bytes;
        if (const void* in = VmVarAddress(a.db(), type, a.word(4))) std::memmove(slot, in, bytes);
        else std::memset(slot, 0, bytes);
        if (Lifo) {
          if (q.count > 0) ++q.read;
          ++q.write;
        } else {
          q.write = q.write + 1 >= q.capacity ? 0 : q.write + 1;
        }
        ++q.count;
      }
    }
    q.previousPush = push;
    q.previousPop = pop;
    if (out) {
      if (q.count > 0) std::memmove(out, base + static_cast<size_t>(q.read) * bytes, bytes);
      else std::memset(out, 0, bytes);
    }
    a.setBool(8, q.count == 0);
    a.setDint(10, static_cast<int32_t>(q.count));
    a.setDint(11, static_cast<int32_t>(q.read));
    a.setDint(12, static_cast<int32_t>(q.write));
  }
};

}  // namespace

Z8_BUILTIN(FifoBlock) { return BlockHandlerOf<Queue<false, 31>>(command, db, classData, instanceData, args); }
Z8_BUILTIN(LifoBlock) { return BlockHandlerOf<Queue<true, 32>>(command, db, classData, instanceData, args); }

}  // namespace z8std
