// The event commands and the timer command of the firmware stand-in
// (card_driver/event_sim.h).
#include <map>
#include <memory>
#include <mutex>

#include "card_driver/event_sim.h"
#include "card_driver/virtual_card.h"
#include "wire.h"

namespace cardsim::events {
namespace {

using detail::Get;
using detail::Put;

constexpr uint32_t kBlockBytes = 44;

// One per card, made on first use by Of. The mutex guards all the other fields.
struct State {
  std::mutex mutex;
  // The number the next event gets, from 1 to 0xFFFF; 0 is never given out.
  uint32_t next = 1;
  std::map<uint32_t, EventState> events;
  uint32_t period = 0;
};

// The cast is unchecked, so the name "events" must stand for this type wherever it is used on a
// card.
std::shared_ptr<State> Of(Card& card) {
  return std::static_pointer_cast<State>(
      card.FamilyState("events", [] { return std::static_pointer_cast<void>(std::make_shared<State>()); }));
}

// `body` on the open event the block names at +0, under the state's lock.
template <class F>
int32_t OnEvent(CommandCall& call, F body) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->events.find(Get<uint32_t>(call.params, 0));
  // For an unknown number `body` does not run and nothing changes.
  if (it == s->events.end()) return kNoEvent;
  body(*s, it);
  return 0;
}

int32_t Create(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  // Only open events count, so closing one makes room again.
  if (s->events.size() >= kMaxEvents) return kTooManyEvents;
  uint32_t n = s->next++;
  // After 0xFFFF the numbers start over at 1, which keeps them within 16 bits.
  if (s->next == 0x10000) s->next = 1;
  s->events[n] = EventState{};
  Put<uint32_t>(call.reply, 0, n);
  call.replyBytes = 4;
  return 0;
}

int32_t Close(CommandCall& call) {
  // Erasing is fine here because OnEvent does not touch the iterator after `body`.
  return OnEvent(call, [](State& s, auto it) { s.events.erase(it); });
}

template <bool kOn>
int32_t Enable(CommandCall& call) {
  return OnEvent(call, [](State&, auto it) { it->second.enabled = kOn; });
}

// Serves nine codes alike: it keeps the raw block with the code that sent it, and each call
// replaces the one before.
int32_t Parameters(CommandCall& call) {
  return OnEvent(call, [&](State&, auto it) {
    it->second.parameterCode = call.code;
    it->second.parameters.assign(call.params, call.params + kBlockBytes);
  });
}

int32_t SetTimer(CommandCall& call) {
  auto s = Of(call.card);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->period = Get<uint32_t>(call.params, 0);
  return 0;
}

// Constructing the static object below enters the handlers during static initialisation, with no
// explicit call.
struct Registration {
  Registration() {
    RegisterCommand(165, Create);
    RegisterCommand(166, Close);
    RegisterCommand(167, Enable<true>);
    RegisterCommand(168, Enable<false>);
    for (int32_t code : {169, 170, 171, 183, 185, 187, 188, 262, 333}) RegisterCommand(code, Parameters);
    RegisterCommand(136, SetTimer);
  }
} g_registration;

}  // namespace

// A null `state` turns this into a plain test for existence; otherwise the caller gets a copy made
// under the lock.
bool Event(Card& card, uint32_t number, EventState* state) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->events.find(number);
  if (it == s->events.end()) return false;
  if (state) *state = it->second;
  return true;
}

// 0 until the timer command has been received.
uint32_t TimerPeriodSet(Card& card) {
  auto s = Of(card);
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->period;
}

}  // namespace cardsim::events
