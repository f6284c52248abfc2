// The slave map commands (429, 478) and the status ring's publish step
// (card_driver/status_ring_sim.h).
#include <cstring>
#include <memory>
#include <mutex>

#include "card_driver/status_ring_sim.h"
#include "card_driver/virtual_card.h"
#include "motion_model.h"
#include "slave_io_model.h"
#include "slave_model.h"
#include "wire.h"

namespace cardsim::ring {
namespace {

using detail::Get;
using detail::Put;

// Byte offset of the slave words in a slot. Both map forms fill 128 bytes, 32 words of 4 or 64 of
// 2, and so end at 768, where the low input bytes start.
constexpr uint32_t kSlaveWords = 640;
constexpr uint32_t kTestAxes = 32;

struct State {
  std::mutex mutex;
  SlaveMap map;
};

std::shared_ptr<State> Of(Card& card) {
  return std::static_pointer_cast<State>(
      card.FamilyState("status_ring", [] { return std::static_pointer_cast<void>(std::make_shared<State>()); }));
}

// Reads without a bound, so the caller must check count first.
std::vector<uint16_t> Words(const uint8_t* p, uint32_t at, uint16_t count) {
  std::vector<uint16_t> v(count);
  for (uint16_t i = 0; i < count; ++i) v[i] = Get<uint16_t>(p, at + 2u * i);
  return v;
}

// The lists have fixed room whatever the count: narrow has 64 entries each at 2, 130 and 258; wide
// has 32 each at 2 and 66.
template <bool kNarrow>
int32_t SetMap(CommandCall& call) {
  const uint16_t count = Get<uint16_t>(call.params, 0);
  // A refused count leaves the earlier map in force.
  if (count > (kNarrow ? 64 : 32)) return kBadMapCount;
  SlaveMap map;
  map.set = true;
  map.narrow = kNarrow;
  map.slaves = Words(call.params, 2, count);
  if (kNarrow) map.second = Words(call.params, 130, count);
  map.kinds = Words(call.params, kNarrow ? 258 : 66, count);
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->map = std::move(map);
  return 0;
}

struct Registration {
  Registration() {
    RegisterCommand(429, SetMap<false>);
    RegisterCommand(478, SetMap<true>);
  }
} g_registration;

}  // namespace

// Returns a copy, so Publish can walk it without holding the ring's lock.
SlaveMap Map(Card& card) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->map;
}

void Publish(Card& card) {
  uint8_t slot[kMbRingSlotBytes] = {};
  {
    // The motion lock covers all axes and is released before any slave's lock is taken, so the two
    // are never held together here.
    auto m = motion::detail::Model::Of(card);
    std::lock_guard<std::mutex> lock(m->mutex);
    m->CatchUp();
    for (uint32_t n = 0; n < m->axes.size(); ++n) {
      const motion::detail::AxisModel& a = m->axes[n];
      const uint32_t inputs = static_cast<uint32_t>(motion::detail::Inputs(a));
      Put<int32_t>(slot, 4 * n, motion::detail::Pulses(motion::detail::ActualPosition(a), a.ppu));
      Put<int32_t>(slot, 256 + 4 * n, motion::detail::Pulses(a.m.x, a.ppu));
      slot[512 + n] = static_cast<uint8_t>(a.state);
      // The input bits are split: 0x0123 puts 0x01 at 576 + n and 0x23 at 768 + n.
      slot[576 + n] = static_cast<uint8_t>(inputs >> 8);
      slot[768 + n] = static_cast<uint8_t>(inputs);
      if (n < kTestAxes) Put<int32_t>(slot, 896 + 4 * n, a.error);
    }
  }
  const SlaveMap map = Map(card);
  for (size_t i = 0; i < map.slaves.size(); ++i) {
    // Stays 0 when the mapped slave is not on the network.
    uint32_t word = 0;
    slaves::detail::WithSlave(card, map.slaves[i], [&](slaves::detail::Slave& s) {
      // Kind 1 shows the outputs, any other kind the inputs.
      word = map.kinds[i] == 1 ? s.io.digitalOut : s.io.digitalIn;
    });
    if (map.narrow) {
      // Only the low 16 bits fit: 0x12345 is published as 0x2345.
      Put<uint16_t>(slot, kSlaveWords + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(word));
    } else {
      Put<uint32_t>(slot, kSlaveWords + 4 * static_cast<uint32_t>(i), word);
    }
  }
  uint32_t index;
  std::memcpy(&index, card.registers() + kRegRingIndex, 4);
  index &= 3;
  // The slot is written before the index moves on, so the index does not pass a slot still being
  // filled. After slot 3 comes slot 0.
  card.WriteRing(index, 0, slot, sizeof(slot));
  card.SetRingIndex((index + 1) & 3);
}

}  // namespace cardsim::ring
