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
      g_ranges[i].base.store(base, std::memory_order_release);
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

}  // namespace detail

void Write32(CardAddr addr, uint32_t value) {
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
