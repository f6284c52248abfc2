// Card interrupts, the event handed to the card driver, and the cyclic timer.
#include <atomic>

#include "card_driver/events.h"
#include "vessik_internal.h"

namespace vessik {
namespace {

// These tables serve card indexes 0..15.
constexpr uint16_t kEventCards = 16;

std::atomic<int64_t> g_apiEvent[kEventCards];
std::atomic<uint32_t> g_timerPeriod[kEventCards];
std::atomic<int64_t> g_timerEvent[kEventCards];

// How long a timer wait blocks before it looks whether its timer still runs.
constexpr uint32_t kTimerLookMs = 20;

// An event handle as the tables keep it: sign-extended to 64 bits.
int64_t Stored(carddrv::Handle h) { return static_cast<int64_t>(static_cast<int32_t>(h)); }
carddrv::Handle Loaded(int64_t v) { return static_cast<carddrv::Handle>(v); }

// Ends an event that a thread may be waiting on: it is signalled first, so
// the waiter wakes up instead of being left on an event no one will set.
void EndEvent(std::atomic<int64_t>& slot) {
  carddrv::Handle ev = Loaded(slot.exchange(0));
  if (!ev) return;
  carddrv::SetEvent(ev);
  carddrv::CloseHandle(ev);
}

// Puts a new event in a slot. An event that another thread put there since
// this one ended the old is ended too: no event is ever dropped unended.
void Install(std::atomic<int64_t>& slot, carddrv::Handle ev) {
  carddrv::Handle other = Loaded(slot.exchange(Stored(ev)));
  if (!other) return;
  carddrv::SetEvent(other);
  carddrv::CloseHandle(other);
}

int32_t Interrupt(uint16_t card, uint32_t code) {
  if (card >= kEventCards) return VESSIK_ERR_CONTROL;
  g_timerPeriod[card] = 0;
  return CardControl(card, code, nullptr, 0, nullptr, 0) ? 0 : VESSIK_ERR_CONTROL;
}

int32_t SetTimer(uint16_t card, uint32_t period, bool manualReset) {
  if (card >= kEventCards) return VESSIK_ERR_CONTROL;
  g_timerPeriod[card] = period;
  if (!CardControl(card, carddrv::kCtlTimerPeriod, &period, 4, nullptr, 0)) return VESSIK_ERR_CONTROL;
  if (period != 0) {
    EndEvent(g_timerEvent[card]);  // a waiter on the old timer wakes as for a tick
    carddrv::Handle ev = carddrv::CreateEvent(manualReset, false);
    if (!ev) return VESSIK_ERR_CONTROL;
    Install(g_timerEvent[card], ev);
    int64_t v = Stored(ev);
    if (!CardControl(card, carddrv::kCtlUserEvent, &v, 8, nullptr, 0)) return VESSIK_ERR_CONTROL;
  } else {
    EndEvent(g_timerEvent[card]);  // a waiter wakes up and sees the timer stopped
  }
  return 0;
}

int32_t WaitTimer(uint16_t card, bool manualReset) {
  if (card >= kEventCards) return VESSIK_TIMER_STOPPED;
  carddrv::Handle ev = Loaded(g_timerEvent[card].load());
  if (g_timerPeriod[card].load() == 0 || !ev) return VESSIK_TIMER_STOPPED;
  // The end of a timer's event wakes one of its waiters only: the others
  // look again now and then whether their event is still the running one.
  uint32_t waited;
  do {
    waited = carddrv::WaitForEvent(ev, kTimerLookMs);
  } while (waited == carddrv::kWaitTimeout && g_timerPeriod[card].load() != 0 &&
           Loaded(g_timerEvent[card].load()) == ev);
  if (waited != carddrv::kWaitObject0) {
    // The event ended before or while this wait ran: stopped, or replaced
    // by a new period (as if its last tick had come).
    if (g_timerPeriod[card].load() == 0) return VESSIK_TIMER_STOPPED;
    if (Loaded(g_timerEvent[card].load()) != ev) return 0;
    return VESSIK_TIMER_WAIT_FAILED;
  }
  if (g_timerPeriod[card].load() == 0) return VESSIK_TIMER_STOPPED;
  if (manualReset) carddrv::ResetEvent(ev);
  return 0;
}

}  // namespace

void EndCardEvents() {
  for (uint16_t card = 0; card < kEventCards; ++card) {
    g_timerPeriod[card] = 0;
    EndEvent(g_timerEvent[card]);
    EndEvent(g_apiEvent[card]);
  }
}

}  // namespace vessik

using namespace vessik;

extern "C" {

VESSIK_API int32_t Vessik_GetIntCnt(uint16_t card, uint32_t* count) {
  uint32_t n = 0;
  if (CardControl(card, carddrv::kCtlIntCount, nullptr, 0, &n, 4) && count) *count = n;
  return 0;
}

VESSIK_API int32_t Vessik_IntInstall(uint16_t card) { return Interrupt(card, carddrv::kCtlIntEnable); }

VESSIK_API int32_t Vessik_IntRemove(uint16_t card) { return Interrupt(card, carddrv::kCtlIntDisable); }

VESSIK_API int32_t Vessik_PassEvent(uint16_t card, const uint32_t* eventHandle) {
  if (!eventHandle) return VESSIK_ERR_CONTROL;
  return CardControl(card, carddrv::kCtlUserEvent, eventHandle, 4, nullptr, 0) ? 0 : VESSIK_ERR_CONTROL;
}

VESSIK_API int32_t Vessik_PassEvent_Api(uint16_t card) {
  if (card >= kEventCards) return VESSIK_ERR_CONTROL;
  EndEvent(g_apiEvent[card]);  // a waiter on the previous event wakes up
  carddrv::Handle ev = carddrv::CreateEvent(false, false);
  if (!ev) return VESSIK_ERR_CONTROL;
  Install(g_apiEvent[card], ev);
  int64_t v = Stored(ev);
  if (!CardControl(card, carddrv::kCtlApiEvent, &v, 8, nullptr, 0)) return static_cast<int32_t>(carddrv::GetLastError());
  return 0;
}

VESSIK_API int32_t Vessik_AbortWaitforApi(uint16_t card) {
  if (card < kEventCards) {
    carddrv::Handle ev = Loaded(g_apiEvent[card].load());
    if (ev) carddrv::SetEvent(ev);
  }
  return 0;
}

VESSIK_API int32_t Vessik_WaitforApi(uint16_t card, uint32_t milliseconds) {
  if (card >= kEventCards) return VESSIK_ERR_WAIT;
  carddrv::Handle ev = Loaded(g_apiEvent[card].load());
  return carddrv::WaitForEvent(ev, milliseconds) == carddrv::kWaitObject0 ? 0 : VESSIK_ERR_WAIT;
}

VESSIK_API int32_t Vessik_SetTimer(uint16_t card, uint32_t period) { return SetTimer(card, period, false); }

VESSIK_API int32_t Vessik_SetTimer_Ex(uint16_t card, uint32_t period) { return SetTimer(card, period, true); }

VESSIK_API int32_t Vessik_WaitforTimer(uint16_t card) { return WaitTimer(card, false); }

VESSIK_API int32_t Vessik_WaitforTimer_Ex(uint16_t card) { return WaitTimer(card, true); }

}  // extern "C"
