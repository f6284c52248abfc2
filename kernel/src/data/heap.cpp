#include "z8/heap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <queue>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "data/side_tables.h"
#include "z8/database.h"

namespace {

// The separate header of a block-mode heap, with the host side of its chain.
// Only the first 24 bytes are the machine's (region 5); the chain of pointer
// tables is host memory that no saved image ever holds.
struct BlockHeapHost {
  HandleHeap hdr;
  void** chain;  // first pointer table: 256 block pointers and the link
  // The chain's tables in order, so that a handle finds its slot in one
  // step, and the lowest handle whose slot may be empty: with them a heap of
  // millions of blocks allocates and locks as fast as a small one.
  void*** tables;
  uint32_t tableCount, tableRoom;
  uint32_t lowestFree;
  // Large freed blocks kept for the next allocations, oldest first (see
  // TakeBlock).
  void* spares[4];
  uint32_t spareCount;
};

// A checked view of an arena: the header, the data area and the entries.
struct Arena {
  HandleHeap* h = nullptr;
  uint8_t* data = nullptr;  // host address of the data area
  uint32_t base = 0;        // its VM address

  HeapEntry* entry(uint32_t k) const {
    return reinterpret_cast<HeapEntry*>(reinterpret_cast<uint8_t*>(h) - static_cast<size_t>(k) * sizeof(HeapEntry));
  }
};

HandleHeap* HeapHeader(const Z8STR_DBTABLE* db, unsigned* region) {
  VmExecRecord* exec = db ? VmExec(db) : nullptr;
  if (!exec || exec->heap == 0) return nullptr;
  unsigned r = z8_addr_region(exec->heap);
  if (r != Z8_REGION_DB && r != Z8_REGION_HEAP) return nullptr;
  auto* h = static_cast<HandleHeap*>(z8_resolve_n(db, exec->heap, sizeof(HandleHeap)));
  if (!h || (reinterpret_cast<uintptr_t>(h) & 3u) != 0) return nullptr;
  *region = r;
  return h;
}

// A block-mode block keeps its size in front of the bytes its slot points
// at, so that a lock can say how far the block reaches, and the bytes it
// really has (more when a kept block is given out again for a smaller size).
struct BlockPrefix {
  uint64_t size;
  uint64_t room;  // also keeps the block's bytes 16-byte aligned
};

BlockPrefix* PrefixOf(void* block) { return static_cast<BlockPrefix*>(block) - 1; }
const BlockPrefix* PrefixOf(const void* block) { return static_cast<const BlockPrefix*>(block) - 1; }

void* NewBlock(uint32_t size) {
  auto* p = static_cast<BlockPrefix*>(std::calloc(1, sizeof(BlockPrefix) + size));
  if (!p) return nullptr;
  p->size = size;
  p->room = size;
  return p + 1;
}

// A kept block is freed memory to the program, and a block given out again
// reaches only as far as the size asked: under AddressSanitizer the rest is
// poisoned, so that a read through a stale pointer or past a block's size is
// reported as it would be for memory the system allocator took back.
void HideBytes(void* from, uint64_t n) { ASAN_POISON_MEMORY_REGION(from, n); }
void ShowBytes(void* from, uint64_t n) { ASAN_UNPOISON_MEMORY_REGION(from, n); }

void FreeBlock(void* block) {
  if (!block) return;
  ShowBytes(block, PrefixOf(block)->room);
  std::free(PrefixOf(block));
}

uint32_t BlockSize(const void* block) { return static_cast<uint32_t>(PrefixOf(block)->size); }

// Large blocks are where the system allocator hands out fresh pages and
// takes them back at free: every large block made anew would pay for
// mapping, faulting in and zeroing its pages, so that taking 256 KiB into a
// new buffer cost many times the copying of its bytes. The heap keeps a few
// freed blocks of this range for its next allocations instead, as an arena
// keeps its area: memory the task has used stays the task's, bounded by
// kSpareMax times the places for kept blocks, and all heaps of the process
// together keep at most kKeptMax bytes, so that many tasks that once freed
// large blocks do not hold hundreds of megabytes that none of them uses.
constexpr uint64_t kSpareMin = 64 * 1024;
constexpr uint64_t kSpareMax = 4 * 1024 * 1024;
constexpr uint64_t kKeptMax = 32 * 1024 * 1024;
constexpr uint32_t kSpareSlots = sizeof(BlockHeapHost::spares) / sizeof(void*);

// Bytes kept by every block-mode heap of the process (each heap runs on
// its own task's thread).
std::atomic<uint64_t> g_keptBytes{0};

// Counts `room` more kept bytes when they fit the process's bound.
bool KeepBytes(uint64_t room) {
  uint64_t now = g_keptBytes.load(std::memory_order_relaxed);
  do {
    if (now + room > kKeptMax) return false;
  } while (!g_keptBytes.compare_exchange_weak(now, now + room, std::memory_order_relaxed));
  return true;
}

void DropKeptBytes(uint64_t room) { g_keptBytes.fetch_sub(room, std::memory_order_relaxed); }

// The kept block at `i` leaves the places (and the count of kept bytes).
void* UnkeepSpare(BlockHeapHost* host, uint32_t i) {
  void* p = host->spares[i];
  std::copy(host->spares + i + 1, host->spares + host->spareCount, host->spares + i);
  --host->spareCount;
  DropKeptBytes(PrefixOf(p)->room);
  return p;
}

void ReleaseSpares(BlockHeapHost* host) {
  while (host->spareCount > 0) FreeBlock(UnkeepSpare(host, host->spareCount - 1));
}

// What make() answers, made again with the kept blocks released when it
// answers null (memory is short).
template <typename Make>
auto WithRoom(BlockHeapHost* host, Make make) -> decltype(make()) {
  auto p = make();
  if (!p && host->spareCount > 0) {
    ReleaseSpares(host);
    p = make();
  }
  return p;
}

// A zero-filled block of `size` bytes: the smallest kept block that holds it
// without wasting more than half of itself, else a new one (the kept blocks
// released first when memory is short).
void* TakeBlock(BlockHeapHost* host, uint32_t size) {
  uint32_t best = kSpareSlots;
  for (uint32_t i = 0; i < host->spareCount; ++i) {
    uint64_t room = PrefixOf(host->spares[i])->room;
    if (room >= size && room / 2 <= size && (best == kSpareSlots || room < PrefixOf(host->spares[best])->room))
      best = i;
  }
  if (best != kSpareSlots) {
    void* p = UnkeepSpare(host, best);
    ShowBytes(p, size);
    std::memset(p, 0, size);
    PrefixOf(p)->size = size;
    return p;
  }
  return WithRoom(host, [&] { return NewBlock(size); });
}

// A freed block: kept when large (this heap's oldest kept ones released for
// it when every place is taken or the process keeps its bound's worth),
// else back to the system allocator.
void GiveBackBlock(BlockHeapHost* host, void* block) {
  uint64_t room = PrefixOf(block)->room;
  if (room < kSpareMin || room > kSpareMax) {
    FreeBlock(block);
    return;
  }
  if (host->spareCount == kSpareSlots) FreeBlock(UnkeepSpare(host, 0));
  while (!KeepBytes(room)) {
    if (host->spareCount == 0) {
      FreeBlock(block);
      return;
    }
    FreeBlock(UnkeepSpare(host, 0));
  }
  HideBytes(block, room);
  host->spares[host->spareCount++] = block;
}

BlockHeapHost* OpenBlockHeap(const Z8STR_DBTABLE* db) {
  unsigned r = 0;
  HandleHeap* h = HeapHeader(db, &r);
  if (!h || r != Z8_REGION_HEAP || (h->mode & Z8_HEAP_BLOCK_MODE) == 0) return nullptr;
  return reinterpret_cast<BlockHeapHost*>(h);
}

// The arena of a database, checked so that no entry can lead outside it:
// the data area lies right below the header, used + the entries fit it.
bool OpenArena(const Z8STR_DBTABLE* db, Arena* a) {
  unsigned r = 0;
  HandleHeap* h = HeapHeader(db, &r);
  if (!h || r != Z8_REGION_DB || h->mode != 0) return false;
  uint32_t at = VmExec(db)->heap;
  uint32_t cap = h->capacity;
  if (z8_addr_offset(at) < static_cast<uint64_t>(cap) + sizeof(HeapArenaHead)) return false;
  uint32_t base = at - cap;
  if (h->dataBase != base || h->used > cap) return false;
  if (h->handleCount > (cap - h->used) / sizeof(HeapEntry)) return false;
  auto* data = static_cast<uint8_t*>(z8_resolve_n(db, base, static_cast<uint64_t>(cap) + sizeof(HandleHeap)));
  if (!data) return false;
  a->h = h;
  a->data = data;
  a->base = base;
  return true;
}

// Offset and size of an entry's block when it lies wholly in the used part.
bool BlockSpan(const Arena& a, const HeapEntry* e, uint32_t* off, uint32_t* size) {
  uint32_t s = e->sizeFlags & Z8HE_SIZE_MASK;
  if (e->block < a.base) return false;
  uint32_t o = e->block - a.base;
  if (o > a.h->used || s > a.h->used - o) return false;
  *off = o;
  *size = s;
  return true;
}

// The entry of a valid handle (in range, not empty, not freed), or null.
HeapEntry* ValidEntry(const Arena& a, uint32_t handle) {
  if (handle == 0 || handle > a.h->handleCount) return nullptr;
  HeapEntry* e = a.entry(handle);
  if (e->sizeFlags == 0 || (e->sizeFlags & Z8HE_FREED)) return nullptr;
  return e;
}

void** BlockSlot(BlockHeapHost* host, uint32_t handle) {
  if (handle == 0) return nullptr;
  uint32_t t = (handle - 1) / Z8_HEAP_TABLE_SLOTS;
  return t < host->tableCount ? &host->tables[t][(handle - 1) % Z8_HEAP_TABLE_SLOTS] : nullptr;
}

// The lowest empty slot gets the block, as a scan from handle 1 would find.
uint32_t BlockAlloc(BlockHeapHost* host, uint32_t size) {
  uint32_t handle = std::max(host->lowestFree, 1u);
  for (uint32_t t = (handle - 1) / Z8_HEAP_TABLE_SLOTS; t < host->tableCount; ++t) {
    void** table = host->tables[t];
    for (uint32_t s = (handle - 1) % Z8_HEAP_TABLE_SLOTS; s < Z8_HEAP_TABLE_SLOTS; ++s, ++handle) {
      if (table[s] == nullptr) {
        void* p = TakeBlock(host, size);
        if (!p) return 0;
        table[s] = p;
        host->lowestFree = handle + 1;
        return handle;
      }
    }
  }
  if (host->tableCount == UINT32_MAX / Z8_HEAP_TABLE_SLOTS) return 0;
  if (host->tableCount == host->tableRoom) {
    uint32_t room = host->tableRoom ? 2 * host->tableRoom : 16;
    auto*** grown =
        WithRoom(host, [&] { return static_cast<void***>(std::realloc(host->tables, sizeof(void**) * room)); });
    if (!grown) return 0;
    host->tables = grown;
    host->tableRoom = room;
  }
  auto** fresh = WithRoom(host, [] { return static_cast<void**>(std::calloc(Z8_HEAP_TABLE_SLOTS + 1, sizeof(void*))); });
  if (!fresh) return 0;
  void* p = TakeBlock(host, size);
  if (!p) {
    std::free(fresh);
    return 0;
  }
  fresh[0] = p;
  if (host->tableCount > 0) {
    host->tables[host->tableCount - 1][Z8_HEAP_TABLE_SLOTS] = fresh;
  } else {
    host->chain = fresh;
    // Non-zero while the chain exists: the host-side chain head behind the header.
    host->hdr.dataBase = z8_make_addr(Z8_REGION_HEAP, sizeof(HandleHeap));
  }
  host->tables[host->tableCount++] = fresh;
  handle = (host->tableCount - 1) * Z8_HEAP_TABLE_SLOTS + 1;
  host->lowestFree = handle + 1;
  return handle;
}

void BlockReset(BlockHeapHost* host) {
  void** table = host->chain;
  while (table) {
    for (uint32_t s = 0; s < Z8_HEAP_TABLE_SLOTS; ++s) FreeBlock(table[s]);
    void** next = static_cast<void**>(table[Z8_HEAP_TABLE_SLOTS]);
    std::free(table);
    table = next;
  }
  host->chain = nullptr;
  host->hdr.dataBase = 0;
  ReleaseSpares(host);
  std::free(host->tables);
  host->tables = nullptr;
  host->tableCount = host->tableRoom = 0;
  host->lowestFree = 0;
}

// Drops empty entries at the end of the handle table.
void TrimEntries(const Arena& a) {
  while (a.h->handleCount > 0 && a.entry(a.h->handleCount)->sizeFlags == 0) a.h->handleCount--;
}

constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

// What an arena's compaction keeps between calls, beside the machine (never
// in the arena, whose bytes stay those of the saved image): its blocks in
// address order, as a list linked by handle, and the freed entries whose
// action may be due, lowest handle first. A step takes the lowest such
// handle, the entry a scan from handle 1 upward would find first; each
// allocation, free, unpin and step changes the order of at most two
// neighbours, so all of them keep it true in a few steps, and a call with
// steps due costs about its steps, however large the arena.
//
// The index holds for the header the heap's own calls last left: a header
// changed behind their back (a reload, an edited area) makes it be built
// again, once, by the next compaction that needs it. A step also checks the
// entries it acts on against the order, and builds it again when they
// disagree.
struct HeapIndex {
  const HandleHeap* heap = nullptr;
  HandleHeap seen{};
  bool ordered = false;  // the order and the waiting entries are true
  bool regular = true;   // when ordered, the blocks tiled the used part
  uint32_t emptyFrom = 1;  // no empty entry below this handle
  std::vector<uint32_t> prev, next;  // by handle, kNone at either end
  std::vector<uint8_t> flags;        // by handle: kPlaced, kQueued
  uint32_t tail = kNone;
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> waiting;

  static constexpr uint8_t kPlaced = 1, kQueued = 2;

  void clear(bool isOrdered) {
    ordered = isOrdered;
    regular = true;
    emptyFrom = 1;
    prev.clear();
    next.clear();
    flags.clear();
    tail = kNone;
    waiting = {};
  }
  void room(uint32_t k) {
    if (k < prev.size()) return;
    size_t n = std::max<size_t>(static_cast<size_t>(k) + 1, prev.size() * 2);
    prev.resize(n, kNone);
    next.resize(n, kNone);
    flags.resize(n, 0);
  }
  bool placed(uint32_t k) const { return k < flags.size() && (flags[k] & kPlaced); }
  uint32_t before(uint32_t k) const { return placed(k) ? prev[k] : kNone; }
  void append(uint32_t k) {
    room(k);
    prev[k] = tail;
    next[k] = kNone;
    if (tail != kNone) next[tail] = k;
    tail = k;
    flags[k] |= kPlaced;
  }
  void unlink(uint32_t k) {
    uint32_t p = prev[k], n = next[k];
    if (p != kNone) next[p] = n;
    if (n != kNone) {
      prev[n] = p;
    } else {
      tail = p;
    }
    prev[k] = next[k] = kNone;
    flags[k] &= static_cast<uint8_t>(~kPlaced);
  }
  // k and its follower m change places.
  void swapWithNext(uint32_t k, uint32_t m) {
    uint32_t p = prev[k], n = next[m];
    if (p != kNone) next[p] = m;
    prev[m] = p;
    next[m] = k;
    prev[k] = m;
    next[k] = n;
    if (n != kNone) {
      prev[n] = k;
    } else {
      tail = k;
    }
  }
  void emptied(uint32_t k) { emptyFrom = std::min(emptyFrom, k); }
};

void HeapIndexDelete::operator()(HeapIndex* p) const { delete p; }

namespace {

// The index of an arena, kept with the machine's side tables; null without
// memory (each compaction then orders the arena for itself).
HeapIndex* IndexOf(Z8STR_DBTABLE* db, const HandleHeap* h) {
  VmSideTables* side = VmSideMake(db);
  if (!side) return nullptr;
  if (!side->heapIndex) {
    side->heapIndex.reset(new (std::nothrow) HeapIndex);
    if (!side->heapIndex) return nullptr;
  }
  HeapIndex* x = side->heapIndex.get();
  if (x->heap != h || std::memcmp(&x->seen, h, sizeof *h) != 0) {
    x->clear(false);
    x->heap = h;
    x->seen = *h;
  }
  return x;
}

// The header as the heap's own call leaves it.
void Seen(HeapIndex* x, const HandleHeap* h) {
  if (x) x->seen = *h;
}

// One arena's compaction over its index.
class Compactor {
 public:
  Compactor(const Arena& a, HeapIndex& x) : a_(a), x_(x) {}

  // Orders the arena from its entries.
  void build() {
    HandleHeap* h = a_.h;
    x_.clear(true);
    x_.room(h->handleCount);
    std::vector<uint64_t> order;
    order.reserve(h->handleCount);
    for (uint32_t k = 1; k <= h->handleCount; ++k) {
      uint32_t off = 0, size = 0;
      const HeapEntry* e = a_.entry(k);
      if (e->sizeFlags == 0) continue;
      x_.emptyFrom = x_.emptyFrom == k ? k + 1 : x_.emptyFrom;
      if (!BlockSpan(a_, e, &off, &size) || size == 0) continue;
      order.push_back(static_cast<uint64_t>(off) << 32 | k);
    }
    std::sort(order.begin(), order.end());
    uint64_t end = 0;
    for (uint64_t o : order) {
      auto k = static_cast<uint32_t>(o);
      x_.regular = x_.regular && (o >> 32) == end;
      end = (o >> 32) + (a_.entry(k)->sizeFlags & Z8HE_SIZE_MASK);
      x_.append(k);
    }
    x_.regular = x_.regular && end == h->used;
    for (uint32_t k = 1; k <= h->handleCount; ++k) {
      if (a_.entry(k)->sizeFlags & Z8HE_FREED) offer(k);
    }
  }

  // One step; false when no freed entry has an action.
  bool step() {
    while (!x_.waiting.empty()) {
      uint32_t k = x_.waiting.top();
      x_.waiting.pop();
      x_.flags[k] &= static_cast<uint8_t>(~HeapIndex::kQueued);
      if (k > a_.h->handleCount) continue;
      switch (act(k)) {
        case Outcome::kActed: return true;
        case Outcome::kNone: break;
        case Outcome::kStale:
          // The order no longer matches the entries: made again, once.
          if (rebuilt_) break;
          rebuilt_ = true;
          build();
          break;
      }
    }
    return false;
  }

  void offer(uint32_t k) {
    if (k == 0 || k == kNone || k > a_.h->handleCount) return;
    x_.room(k);
    if (x_.flags[k] & HeapIndex::kQueued) return;
    if ((a_.entry(k)->sizeFlags & Z8HE_FREED) == 0) return;
    x_.flags[k] |= HeapIndex::kQueued;
    x_.waiting.push(k);
  }

 private:
  enum class Action { kNone, kDrop, kRelease, kMerge, kMove, kStale };
  enum class Outcome { kNone, kActed, kStale };

  // What entry k's step would do; the follower's handle in `*follower`.
  Action action(uint32_t k, uint32_t* follower) const {
    const HeapEntry* e = a_.entry(k);
    if ((e->sizeFlags & Z8HE_FREED) == 0) return Action::kNone;
    if ((e->sizeFlags & Z8HE_SIZE_MASK) == 0) return Action::kDrop;  // holds no space: nothing to carry up
    uint32_t off = 0, size = 0;
    if (!BlockSpan(a_, e, &off, &size)) return Action::kNone;
    if (!x_.placed(k)) return x_.regular ? Action::kStale : Action::kNone;
    uint32_t f = x_.next[k];
    if (off + size == a_.h->used) {
      if (f == kNone) return Action::kRelease;
      return x_.regular ? Action::kStale : Action::kNone;
    }
    uint32_t fOff = 0, fSize = 0;
    if (f == kNone || !BlockSpan(a_, a_.entry(f), &fOff, &fSize) || fOff != off + size) {
      return x_.regular ? Action::kStale : Action::kNone;
    }
    const HeapEntry* n = a_.entry(f);
    *follower = f;
    if (n->sizeFlags & Z8HE_FREED) {
      return static_cast<uint64_t>(size) + (n->sizeFlags & Z8HE_SIZE_MASK) > Z8HE_SIZE_MASK ? Action::kNone
                                                                                            : Action::kMerge;
    }
    return (n->sizeFlags & Z8HE_LOCKED) ? Action::kNone : Action::kMove;
  }

  void empty(HeapEntry* e, uint32_t k) {
    *e = HeapEntry{0, 0};
    x_.emptied(k);
    if (a_.h->freedCount) a_.h->freedCount--;
  }

  Outcome act(uint32_t k) {
    uint32_t f = kNone;
    Action what = action(k, &f);
    HandleHeap* h = a_.h;
    HeapEntry* e = a_.entry(k);
    switch (what) {
      case Action::kNone: return Outcome::kNone;
      case Action::kStale: return Outcome::kStale;
      case Action::kDrop:
        if (x_.placed(k)) x_.unlink(k);
        empty(e, k);
        break;
      case Action::kRelease: {  // the topmost block: give its space back
        uint32_t before = x_.prev[k];
        h->used -= e->sizeFlags & Z8HE_SIZE_MASK;
        x_.unlink(k);
        empty(e, k);
        offer(before);
        break;
      }
      case Action::kMerge: {  // two holes become one
        HeapEntry* n = a_.entry(f);
        e->sizeFlags += n->sizeFlags & Z8HE_SIZE_MASK;
        x_.unlink(f);
        empty(n, f);
        offer(k);
        break;
      }
      case Action::kMove: {  // move the live block down and carry the hole up behind it
        HeapEntry* n = a_.entry(f);
        uint32_t off = e->block - a_.base;
        uint32_t nextOff = n->block - a_.base;
        uint32_t nextSize = n->sizeFlags & Z8HE_SIZE_MASK;
        std::memmove(a_.data + off, a_.data + nextOff, nextSize);
        n->block = a_.base + off;
        e->block = a_.base + off + nextSize;
        uint32_t before = x_.prev[k];
        x_.swapWithNext(k, f);
        offer(before);
        offer(k);
        break;
      }
    }
    return Outcome::kActed;
  }

  const Arena& a_;
  HeapIndex& x_;
  bool rebuilt_ = false;
};

}  // namespace

HandleHeap* VmHandleHeap(const Z8STR_DBTABLE* db) {
  if (BlockHeapHost* host = OpenBlockHeap(db)) return &host->hdr;
  Arena a;
  return OpenArena(db, &a) ? a.h : nullptr;
}

namespace {

// An arena block's size for `size` bytes, when the arena has room for it
// and one more entry; 0 otherwise.
uint64_t ArenaRoom(const Arena& a, uint32_t size) {
  uint64_t rounded = (static_cast<uint64_t>(size) + 3) & ~uint64_t{3};
  if (size == 0 || rounded > Z8HE_SIZE_MASK) return 0;
  const HandleHeap* h = a.h;
  if (h->used + rounded + sizeof(HeapEntry) * (static_cast<uint64_t>(h->handleCount) + 1) > h->capacity) return 0;
  return rounded;
}

}  // namespace

bool HeapRoomFor(Z8STR_DBTABLE* db, uint32_t size) {
  if (size == 0) return false;
  if (OpenBlockHeap(db)) return size <= Z8HE_SIZE_MASK;
  Arena a;
  return OpenArena(db, &a) && ArenaRoom(a, size) != 0;
}

uint32_t HandleHeapAlloc(Z8STR_DBTABLE* db, uint32_t size) {
  if (size == 0) return 0;
  if (BlockHeapHost* host = OpenBlockHeap(db)) return BlockAlloc(host, size);
  Arena a;
  if (!OpenArena(db, &a)) return 0;
  HandleHeap* h = a.h;
  uint64_t rounded = ArenaRoom(a, size);
  if (rounded == 0) return 0;
  // The first empty entry from handle 1 upward: none lies below the
  // index's mark, so a heap of many blocks allocates without walking them.
  HeapIndex* x = IndexOf(db, h);
  uint32_t handle = 0;
  for (uint32_t k = x ? std::max(x->emptyFrom, 1u) : 1; k <= h->handleCount; ++k) {
    if (a.entry(k)->sizeFlags == 0) {
      handle = k;
      break;
    }
  }
  if (handle == 0) handle = ++h->handleCount;
  HeapEntry* e = a.entry(handle);
  e->sizeFlags = static_cast<uint32_t>(rounded);
  e->block = a.base + h->used;
  std::memset(a.data + h->used, 0, rounded);
  h->used += static_cast<uint32_t>(rounded);
  if (x) {
    x->emptyFrom = handle + 1;
    if (x->ordered) {
      // The new block is the topmost; a hole below it now has a follower.
      uint32_t below = x->tail;
      x->append(handle);
      Compactor(a, *x).offer(below);
    }
    Seen(x, h);
  }
  return handle;
}

void HeapFree(Z8STR_DBTABLE* db, uint32_t handle) {
  if (BlockHeapHost* host = OpenBlockHeap(db)) {
    void** slot = BlockSlot(host, handle);
    if (slot && *slot) {
      GiveBackBlock(host, *slot);
      *slot = nullptr;
      host->lowestFree = std::min(host->lowestFree, handle);
    }
    return;
  }
  Arena a;
  if (!OpenArena(db, &a)) return;
  HeapEntry* e = ValidEntry(a, handle);
  if (!e) return;
  HeapIndex* x = IndexOf(db, a.h);
  e->sizeFlags |= Z8HE_FREED;
  a.h->freedCount++;
  if (x && x->ordered) {
    // The block's own step, and a freed block below it that may now merge.
    Compactor c(a, *x);
    c.offer(handle);
    c.offer(x->before(handle));
  }
  Seen(x, a.h);
}

uint32_t HeapCompact(Z8STR_DBTABLE* db, uint32_t steps) {
  Arena a;
  if (steps == 0 || !OpenArena(db, &a)) return 0;
  if (a.h->freedCount == 0) return 0;
  HeapIndex* x = IndexOf(db, a.h);
  HeapIndex own;  // without memory for a kept index: one for this call
  if (!x) x = &own;
  Compactor c(a, *x);
  if (!x->ordered) c.build();
  uint32_t done = 0;
  while (done < steps && a.h->freedCount > 0) {
    bool acted = c.step();
    TrimEntries(a);
    if (!acted) break;
    ++done;
  }
  Seen(x, a.h);
  return done;
}

void* HeapLock(Z8STR_DBTABLE* db, uint32_t handle) { return HeapLockSized(db, handle, nullptr); }

void* HeapLockSized(Z8STR_DBTABLE* db, uint32_t handle, uint32_t* bytes) {
  if (bytes) *bytes = 0;
  if (BlockHeapHost* host = OpenBlockHeap(db)) {
    void** slot = BlockSlot(host, handle);
    void* p = slot ? *slot : nullptr;
    if (p && bytes) *bytes = BlockSize(p);
    return p;
  }
  Arena a;
  if (!OpenArena(db, &a)) return nullptr;
  HeapEntry* e = ValidEntry(a, handle);
  uint32_t off = 0, size = 0;
  if (!e || (e->sizeFlags & Z8HE_LOCKED) || !BlockSpan(a, e, &off, &size)) return nullptr;
  e->sizeFlags |= Z8HE_LOCKED;
  if (bytes) *bytes = size;
  return a.data + off;
}

void HeapUnlock(Z8STR_DBTABLE* db, uint32_t handle) {
  Arena a;
  if (!OpenArena(db, &a)) return;
  HeapEntry* e = ValidEntry(a, handle);
  if (!e || (e->sizeFlags & Z8HE_LOCKED) == 0) return;
  e->sizeFlags &= ~Z8HE_LOCKED;
  // A hole held below the block may move again.
  HeapIndex* x = IndexOf(db, a.h);
  if (x && x->ordered) Compactor(a, *x).offer(x->before(handle));
}

void HeapReset(Z8STR_DBTABLE* db) {
  if (BlockHeapHost* host = OpenBlockHeap(db)) {
    BlockReset(host);
    return;
  }
  Arena a;
  if (!OpenArena(db, &a)) return;
  a.h->handleCount = 0;
  a.h->used = 0;
  a.h->freedCount = 0;
  if (HeapIndex* x = IndexOf(db, a.h)) {
    x->clear(true);
    Seen(x, a.h);
  }
}

uint32_t HeapArenaBytes(int32_t heapSize) {
  if (heapSize <= 0) return 0;
  uint32_t bytes = static_cast<uint32_t>(heapSize) & ~3u;
  return bytes > 32 ? bytes : 0;
}

int HeapCreate(Z8STR_DBTABLE* db, int32_t heapSize) {
  VmExecRecord* exec = db ? VmExec(db) : nullptr;
  if (!exec) return 1;
  exec->heap = 0;
  if (heapSize < 0) {
    auto* host = static_cast<BlockHeapHost*>(std::calloc(1, sizeof(BlockHeapHost)));
    if (!host) return 1;
    host->hdr.mode = Z8_HEAP_BLOCK_MODE;
    host->hdr.used = Z8_HEAP_TABLE_SLOTS;
    z8_set_region(db, Z8_REGION_HEAP, host, sizeof(HandleHeap));
    exec->heap = z8_make_addr(Z8_REGION_HEAP, 0);
    return 0;
  }
  uint32_t bytes = HeapArenaBytes(heapSize);
  if (bytes == 0) return 0;
  const Z8STR_DBTABLE& d = db[Z8T_EXEC];
  if (d.rawSize < Z8_EXEC_BASE_SIZE || bytes > d.rawSize - Z8_EXEC_BASE_SIZE) return 1;
  uint32_t areaAt = d.data + Z8_EXEC_BASE_SIZE;
  auto* area = static_cast<uint8_t*>(z8_resolve_n(db, areaAt, bytes));
  if (!area) return 1;
  std::memset(area, 0, bytes);
  auto* head = reinterpret_cast<HeapArenaHead*>(area);
  head->signature = Z8_HEAP_SIGNATURE;
  head->areaSize = bytes;
  head->areaBase = areaAt + sizeof(HeapArenaHead);
  auto* h = reinterpret_cast<HandleHeap*>(area + bytes - sizeof(HandleHeap));
  h->dataBase = head->areaBase;
  h->capacity = bytes - Z8_HEAP_AREA_OVERHEAD;
  exec->heap = areaAt + bytes - sizeof(HandleHeap);
  if (HeapIndex* x = IndexOf(db, h)) x->clear(true);  // an empty arena is in order
  return 0;
}

int HeapRelocate(Z8STR_DBTABLE* db, int32_t heapSize) {
  VmExecRecord* exec = db ? VmExec(db) : nullptr;
  if (!exec || heapSize < 0) return 71;
  uint32_t bytes = HeapArenaBytes(heapSize);
  if (bytes == 0) {
    exec->heap = 0;
    return 0;
  }
  const Z8STR_DBTABLE& d = db[Z8T_EXEC];
  if (d.rawSize < Z8_EXEC_BASE_SIZE || bytes > d.rawSize - Z8_EXEC_BASE_SIZE) return 71;
  uint32_t areaAt = d.data + Z8_EXEC_BASE_SIZE;
  auto* area = static_cast<uint8_t*>(z8_resolve_n(db, areaAt, bytes));
  if (!area) return 71;
  auto* head = reinterpret_cast<HeapArenaHead*>(area);
  if (head->signature != Z8_HEAP_SIGNATURE || head->areaSize != bytes) return 71;
  auto* h = reinterpret_cast<HandleHeap*>(area + bytes - sizeof(HandleHeap));
  uint32_t cap = bytes - Z8_HEAP_AREA_OVERHEAD;
  if (h->mode != 0 || h->capacity != cap || h->used > cap) return 71;
  if (h->handleCount > (cap - h->used) / sizeof(HeapEntry)) return 71;
  uint32_t newBase = areaAt + sizeof(HeapArenaHead);
  uint32_t shift = newBase - head->areaBase;
  auto entry = [&](uint32_t k) {
    return reinterpret_cast<HeapEntry*>(reinterpret_cast<uint8_t*>(h) - static_cast<size_t>(k) * sizeof(HeapEntry));
  };
  // Check every entry first, so that a bad area is refused untouched: each
  // non-empty entry holds a block of some size in the used part, and no two
  // blocks overlap (entries this heap never writes).
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (uint32_t k = 1; k <= h->handleCount; ++k) {
    const HeapEntry* e = entry(k);
    if (e->sizeFlags == 0 && e->block == 0) continue;
    uint32_t size = e->sizeFlags & Z8HE_SIZE_MASK;
    if (size == 0 || e->block == 0) return 71;
    uint32_t moved = e->block + shift;
    if (moved < newBase) return 71;
    uint32_t off = moved - newBase;
    if (off > h->used || size > h->used - off) return 71;
    spans.emplace_back(off, size);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].first + spans[i - 1].second) return 71;
  }
  // No pin outlives the process that took it.
  for (uint32_t k = 1; k <= h->handleCount; ++k) {
    HeapEntry* e = entry(k);
    e->sizeFlags &= ~Z8HE_LOCKED;
    if (e->block) e->block += shift;
  }
  h->dataBase = newBase;
  head->areaBase = newBase;
  exec->heap = areaAt + bytes - sizeof(HandleHeap);
  // The image's order is made again by the first compaction that needs it.
  if (VmSideTables* side = VmSide(db)) side->heapIndex.reset();
  return 0;
}

void HeapRelease(Z8STR_DBTABLE* db) {
  if (BlockHeapHost* host = OpenBlockHeap(db)) {
    BlockReset(host);
    std::free(host);
    z8_set_region(db, Z8_REGION_HEAP, nullptr, 0);
    VmExec(db)->heap = 0;
    return;
  }
  HeapReset(db);
}
