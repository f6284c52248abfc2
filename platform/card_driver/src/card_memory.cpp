/*
 * Keeps a table of the mapped card windows and tells the owning card about host writes that land
 * in them. A window is entered and removed under one mutex, and a slot whose base is 0 is free.
 * Write32 stores its word first and then searches the table without the mutex, while ReadMapped
 * and WriteMapped hold it throughout and refuse an address outside the registered windows.
 */
#include "card_driver/card_memory.h"

#include <atomic>
#include <mutex>

#include "hooks.h"
#include "machine.h"

namespace cardmem {
namespace detail {
namespace {

struct Range {
  std::atomic<uint64_t> base{0};
  uint32_t bytes = 0;
  cardsim::detail::CardImpl* card = nullptr;
  int bar = 0;
};

constexpr int kRanges = 512;
Range g_ranges[kRanges];
std::atomic<int> g_highWater{0};
std::atomic<int> g_active{0};
std::mutex g_mutex;

}  // namespace

int RegisterWindow(uint64_t base, uint32_t bytes, cardsim::detail::CardImpl* card, int bar) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int i = 0; i < kRanges; ++i) {
    if (g_ranges[i].base.load(std::memory_order_relaxed) == 0) {
      g_ranges[i].bytes = bytes;
      g_ranges[i].card = card;
      g_ranges[i].bar = bar;
      // Stored last, with release order, so that Write32, which takes no lock, finds the other
      // fields filled in once it sees the base.
      g_ranges[i].base.store(base, std::memory_order_release);
      // The mark only grows; freed slots below it are skipped by their base of 0 and used again.
      if (i + 1 > g_highWater.load()) g_highWater.store(i + 1);
      g_active.fetch_add(1);
      return i;
    }
  }
  return -1;
}

void UnregisterWindow(int registration) {
  if (registration < 0 || registration >= kRanges) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_ranges[registration].base.exchange(0) != 0) g_active.fetch_sub(1);
}

// The registered range holding [addr, addr + bytes); the caller holds g_mutex.
Range* Holding(CardAddr addr, uint32_t bytes) {
  int n = g_highWater.load();
  for (int i = 0; i < n; ++i) {
    uint64_t base = g_ranges[i].base.load();
    // Compares by subtraction so that addr + bytes cannot overflow: 4 bytes at offset 4094 of a
    // 4096-byte window fail, as only 2 are left.
    if (base != 0 && addr >= base && addr - base <= g_ranges[i].bytes && bytes <= g_ranges[i].bytes - (addr - base))
      return &g_ranges[i];
  }
  return nullptr;
}

}  // namespace detail

// Both hold the registry's lock for the access: a window is unregistered
// before it is unmapped, so it cannot go away meanwhile.
bool ReadMapped(CardAddr addr, uint32_t bytes, uint32_t* value) {
  if (bytes != 1 && bytes != 2 && bytes != 4) return false;
  std::lock_guard<std::mutex> lock(detail::g_mutex);
  if (!detail::Holding(addr, bytes)) return false;
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i)
    v |= static_cast<uint32_t>(__atomic_load_n(reinterpret_cast<const volatile uint8_t*>(addr + i), __ATOMIC_ACQUIRE))
         << (8 * i);
  *value = v;
  return true;
}

bool WriteMapped(CardAddr addr, uint32_t bytes, uint32_t value) {
  if (bytes != 1 && bytes != 2 && bytes != 4) return false;
  std::lock_guard<std::mutex> lock(detail::g_mutex);
  detail::Range* r = detail::Holding(addr, bytes);
  if (!r) return false;
  for (uint32_t i = 0; i < bytes; ++i)
    __atomic_store_n(reinterpret_cast<volatile uint8_t*>(addr + i), static_cast<uint8_t>(value >> (8 * i)),
                     __ATOMIC_RELEASE);
  // OnHostWrite runs with g_mutex held here, so it must not call back into ReadMapped, WriteMapped
  // or the registration functions.
  uint64_t base = r->base.load();
  // The card is told whole words, so the start is rounded down: 2 bytes written at offset 7 report
  // words 4 and 8, each read back in full.
  uint32_t first = static_cast<uint32_t>(addr - base) & ~3u;
  for (uint32_t word = first; word < addr - base + bytes && word + 4 <= r->bytes; word += 4)
    r->card->OnHostWrite(r->bar, word, Read32(base + word));
  return true;
}

void Write32(CardAddr addr, uint32_t value) {
  // The store comes before the search, so the value is already in the window when OnHostWrite
  // runs.
  __atomic_store_n(reinterpret_cast<volatile uint32_t*>(addr), value, __ATOMIC_RELEASE);
  if (detail::g_active.load(std::memory_order_acquire) == 0) return;
  int n = detail::g_highWater.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    detail::Range& r = detail::g_ranges[i];
    uint64_t base = r.base.load(std::memory_order_acquire);
    if (base != 0 && addr >= base && addr - base < r.bytes) {
      r.card->OnHostWrite(r.bar, static_cast<uint32_t>(addr - base), value);
      return;
    }
  }
}

}  // namespace cardmem
